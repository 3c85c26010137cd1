// The splash picture: what is accepted of a BMP or PNG file, and the one opaque bitmap
// made of either.
#include "image/splash_resource.hpp"

#include <stdexcept>

#include "image/png_picture.hpp"
#include "support/byte_order.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace morvex {

namespace {

// A BMP file: its file header ("BM", the file's size, reserved, the pixels' offset),
// then an info header of at least the classic 40 bytes.
constexpr std::size_t file_header_size = 14, file_pixels_offset = 10;
constexpr std::size_t info_at = file_header_size;
constexpr std::uint32_t info_header_size = 40;
constexpr std::size_t info_width = 4, info_height = 8, info_planes = 12, info_bits = 14, info_compression = 16;
constexpr std::uint32_t compression_none = 0;

struct bmp_layout {
    unsigned width = 0, height = 0, bits = 0;
    bool top_down = false;
    std::size_t pixels = 0, row_bytes = 0;
};

bmp_layout layout_of(const std::vector<unsigned char> &b)
{
    bmp_layout l;
    auto height = static_cast<std::int32_t>(le32_at(b, info_at + info_height));
    l.width = static_cast<unsigned>(static_cast<std::int32_t>(le32_at(b, info_at + info_width)));
    l.top_down = height < 0;
    l.height = l.top_down ? 0u - static_cast<unsigned>(height) : static_cast<unsigned>(height);
    l.bits = le16_at(b, info_at + info_bits);
    l.pixels = le32_at(b, file_pixels_offset);
    // Each row is padded to whole 32-bit words.
    l.row_bytes = (static_cast<std::size_t>(l.width) * l.bits + 31) / 32 * 4;
    return l;
}

bool starts_as_bmp(const std::vector<unsigned char> &b)
{
    return b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
}

std::string header_problem(const std::vector<unsigned char> &b)
{
    if (b.size() < file_header_size + info_header_size || le32_at(b, info_at) < info_header_size)
        return "it is a BMP picture whose header is cut short";
    auto width = static_cast<std::int32_t>(le32_at(b, info_at + info_width));
    auto height = static_cast<std::int32_t>(le32_at(b, info_at + info_height));
    std::uint16_t bits = le16_at(b, info_at + info_bits);
    if (width <= 0 || height == 0 || height == INT32_MIN || le16_at(b, info_at + info_planes) != 1)
        return "it is a BMP picture with a damaged header";
    if ((bits != 24 && bits != 32) || le32_at(b, info_at + info_compression) != compression_none)
        return "it is a BMP picture of " + std::to_string(bits) +
               " bits a pixel or compressed; give an uncompressed 24- or 32-bit one";
    return {};
}

std::string size_problem(unsigned width, unsigned height)
{
    if (width > SPLASH_WIDTH_MAX || height > SPLASH_HEIGHT_MAX)
        return "it is " + std::to_string(width) + " x " + std::to_string(height) + " pixels; a splash picture is at most " +
               std::to_string(SPLASH_WIDTH_MAX) + " x " + std::to_string(SPLASH_HEIGHT_MAX);
    return {};
}

std::string bmp_problem(const std::vector<unsigned char> &b)
{
    std::string problem = header_problem(b);
    if (!problem.empty())
        return problem;
    bmp_layout l = layout_of(b);
    problem = size_problem(l.width, l.height);
    if (!problem.empty())
        return problem;
    if (l.pixels < file_header_size + info_header_size || l.pixels > b.size() ||
        (b.size() - l.pixels) / l.row_bytes < l.height)
        return "it is a damaged BMP picture: its pixels do not lie inside the file";
    return {};
}

// A BMP that passed bmp_problem as an opaque picture: the fourth byte of a 32-bit pixel is
// not an alpha every writer fills, so it is left unread.
rgba_picture bmp_picture(const std::vector<unsigned char> &b)
{
    const bmp_layout l = layout_of(b);
    const unsigned bytes_per_pixel = l.bits / 8;
    rgba_picture picture{l.width, l.height, {}};
    picture.pixels.reserve(std::size_t{l.width} * l.height);
    for (unsigned y = 0; y < l.height; y++) {
        const std::size_t row = l.pixels + l.row_bytes * (l.top_down ? y : l.height - 1 - y);
        for (unsigned x = 0; x < l.width; x++) {
            const std::size_t at = row + std::size_t{x} * bytes_per_pixel;
            picture.pixels.push_back(std::uint32_t{0xFF} << 24 | std::uint32_t{b[at + 2]} << 16 |
                                     std::uint32_t{b[at + 1]} << 8 | b[at]);
        }
    }
    return picture;
}

// One channel of a pixel laid over the window's background by its alpha, rounded.
unsigned char over_background(unsigned channel, unsigned alpha, unsigned background)
{
    return static_cast<unsigned char>((channel * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace

std::string splash_problem(const std::vector<unsigned char> &b)
{
    if (b.size() > splash_file_bytes_max)
        return "it is " + std::to_string(b.size()) + " bytes; a splash picture is at most " +
               std::to_string(splash_file_bytes_max) + " bytes";
    if (starts_as_png(b)) {
        rgba_picture unused;
        return decode_png(b, size_problem, unused);
    }
    if (starts_as_bmp(b))
        return bmp_problem(b);
    return "it is not a picture (neither BMP nor PNG)";
}

resource_entry splash_resource(const std::vector<unsigned char> &b, std::uint32_t language)
{
    rgba_picture picture;
    if (!starts_as_png(b))
        picture = bmp_picture(b);
    else if (std::string problem = decode_png(b, size_problem, picture); !problem.empty())
        throw std::invalid_argument("a splash picture that splash_problem refuses: " + problem);
    resource_entry entry{SPLASH_RESOURCE_TYPE, SPLASH_RESOURCE_ID, language, {}};
    std::vector<unsigned char> &out = entry.data;
    append_le32(out, info_header_size);
    append_le32(out, picture.width);
    append_le32(out, 0u - picture.height);  // negative: the first row is the top one
    append_le16(out, 1);
    append_le16(out, 32);
    append_le32(out, compression_none);
    for (int unused = 0; unused < 5; unused++)  // image size, resolutions, colours: 0
        append_le32(out, 0);
    for (std::uint32_t pixel : picture.pixels) {
        const unsigned alpha = pixel >> 24;
        out.insert(out.end(), {over_background(pixel & 0xFF, alpha, SPLASH_BACKGROUND_BLUE),
                               over_background(pixel >> 8 & 0xFF, alpha, SPLASH_BACKGROUND_GREEN),
                               over_background(pixel >> 16 & 0xFF, alpha, SPLASH_BACKGROUND_RED), 0});
    }
    return entry;
}

std::optional<splash_size> splash_size_of(const std::vector<unsigned char> &r)
{
    if (r.size() < info_header_size || le32_at(r, 0) != info_header_size || le16_at(r, info_bits) != 32)
        return std::nullopt;
    auto width = static_cast<std::int32_t>(le32_at(r, info_width));
    auto height = static_cast<std::int32_t>(le32_at(r, info_height));
    if (width <= 0 || height >= 0 || height == INT32_MIN)
        return std::nullopt;
    splash_size size{static_cast<unsigned>(width), 0u - static_cast<unsigned>(height)};
    if ((r.size() - info_header_size) / 4 / size.width < size.height)
        return std::nullopt;
    return size;
}

}  // namespace morvex
