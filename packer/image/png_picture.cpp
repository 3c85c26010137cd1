// PNG pictures: the chunks read and checked in the order the format requires, then the
// pixel data inflated to exactly the size the header implies, unfiltered and expanded,
// one interlace pass after another.
#include "image/png_picture.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <zlib.h>

#include "support/byte_order.hpp"

namespace morvex {

namespace {

using bytes = std::vector<unsigned char>;

// A chunk: its data's length, its four-letter type, the data, and a CRC-32 of the type
// and the data.
constexpr std::size_t chunk_head = 8, chunk_type_at = 4, chunk_type_size = 4, chunk_crc = 4;
constexpr std::uint32_t chunk_length_max = 0x7FFFFFFF;
constexpr std::size_t header_length = 13;
constexpr std::size_t palette_entries_max = 256, palette_entry_size = 3;
// The zlib stream around the deflate data: two bytes before it, an Adler-32 after it.
constexpr std::size_t zlib_head = 2, zlib_check = 4;
constexpr unsigned opaque = 255;

enum colour_type : unsigned { grey = 0, rgb = 2, indexed = 3, grey_alpha = 4, rgb_alpha = 6 };

struct png_header {
    unsigned width = 0, height = 0, depth = 0, colour = 0;
    bool interlaced = false;
};

struct png_chunks {
    png_header header;
    std::vector<std::uint32_t> palette;  // opaque pixels
    bytes transparency;                  // tRNS's data: alphas by palette index, or a colour key
    bool has_transparency = false;
    bytes compressed;  // the data of every IDAT, in order
};

// Where the chunks after the header stand: the pixel data must be one unbroken run.
enum class stage { before_data, in_data, after_data, ended };

struct chunk {
    std::string type;
    const unsigned char *data = nullptr;
    std::size_t length = 0;
};

const std::string cut_short = "it is a PNG picture cut short";

std::string damaged(const std::string &why)
{
    return "it is a damaged PNG picture: " + why;
}

unsigned samples_of(unsigned colour)
{
    switch (colour) {
    case rgb: return 3;
    case grey_alpha: return 2;
    case rgb_alpha: return 4;
    default: return 1;
    }
}

bool depth_allowed(unsigned colour, unsigned depth)
{
    switch (colour) {
    case grey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case indexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case rgb:
    case grey_alpha:
    case rgb_alpha: return depth == 8 || depth == 16;
    default: return false;
    }
}

std::string header_problem(const unsigned char *d, png_header &h, const picture_size_rule &size_rule)
{
    h.width = load_be32(d);
    h.height = load_be32(d + 4);
    h.depth = d[8];
    h.colour = d[9];
    if (h.width == 0 || h.height == 0 || h.width > chunk_length_max || h.height > chunk_length_max)
        return damaged("its header gives no size");
    if (!depth_allowed(h.colour, h.depth))
        return damaged("its header gives " + std::to_string(h.depth) + " bits a sample for colour type " +
                       std::to_string(h.colour));
    // Compression and filter method 0 are the only ones; interlace 0 (none) or 1 (Adam7).
    if (d[10] != 0 || d[11] != 0 || d[12] > 1)
        return damaged("its header names an unknown compression, filter or interlace method");
    h.interlaced = d[12] == 1;
    return size_rule(h.width, h.height);
}

bool is_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The chunk at `at`, which must lie inside the file and match its checksum; `at` moves
// past it.
std::string next_chunk(const bytes &b, std::size_t &at, chunk &c)
{
    if (b.size() - at < chunk_head)
        return cut_short;
    const std::uint32_t length = load_be32(&b[at]);
    const unsigned char *type = &b[at + chunk_type_at];
    if (!std::all_of(type, type + chunk_type_size, is_letter))
        return damaged("a chunk has no valid name");
    c.type.assign(type, type + chunk_type_size);
    if (length > chunk_length_max)
        return damaged("chunk " + c.type + " claims " + std::to_string(length) + " bytes");
    if (b.size() - at - chunk_head < std::size_t{length} + chunk_crc)
        return cut_short;
    c.data = &b[at + chunk_head];
    c.length = length;
    const uLong crc = crc32(crc32(0, nullptr, 0), type, static_cast<uInt>(chunk_type_size + length));
    if (crc != load_be32(c.data + length))
        return damaged("the checksum of chunk " + c.type + " does not match");
    at += chunk_head + length + chunk_crc;
    return {};
}

std::string take_palette(const chunk &c, png_chunks &p)
{
    const png_header &h = p.header;
    if (h.colour == grey || h.colour == grey_alpha)
        return damaged("a greyscale picture has a palette");
    const std::size_t entries = c.length / palette_entry_size;
    if (c.length % palette_entry_size != 0 || entries == 0 || entries > palette_entries_max ||
        (h.colour == indexed && entries > std::size_t{1} << h.depth))
        return damaged("its palette has " + std::to_string(c.length) + " bytes");
    for (std::size_t i = 0; i < entries; i++) {
        const unsigned char *e = c.data + i * palette_entry_size;
        p.palette.push_back(std::uint32_t{opaque} << 24 | std::uint32_t{e[0]} << 16 | std::uint32_t{e[1]} << 8 | e[2]);
    }
    return {};
}

std::string take_transparency(const chunk &c, png_chunks &p)
{
    const unsigned colour = p.header.colour;
    const bool fits = (colour == grey && c.length == 2) || (colour == rgb && c.length == 6) ||
                      (colour == indexed && !p.palette.empty() && c.length <= p.palette.size());
    if (!fits)
        return damaged("its transparency chunk does not fit its colour type or palette");
    p.transparency.assign(c.data, c.data + c.length);
    p.has_transparency = true;
    return {};
}

// What one chunk after the header adds, in the order the format requires: the palette and
// the transparency before the pixel data, the pixel data unbroken, the end last.
std::string take_chunk(const chunk &c, png_chunks &p, stage &at)
{
    if (c.type == "IDAT") {
        if (at == stage::after_data)
            return damaged("its pixel data is split by other chunks");
        at = stage::in_data;
        p.compressed.insert(p.compressed.end(), c.data, c.data + c.length);
        return {};
    }
    if (at == stage::in_data)
        at = stage::after_data;
    if (c.type == "IEND") {
        at = stage::ended;
        return {};
    }
    if (c.type == "PLTE" || c.type == "tRNS") {
        const bool twice = c.type == "PLTE" ? !p.palette.empty() : p.has_transparency;
        if (at != stage::before_data || twice)
            return damaged("chunk " + c.type + " is out of place");
        return c.type == "PLTE" ? take_palette(c, p) : take_transparency(c, p);
    }
    // The case of a type's first letter tells whether a reader may skip what it does not know.
    const bool critical = (c.type[0] & 0x20) == 0;
    if (c.type == "IHDR" || critical)
        return "it is a PNG picture with a chunk " + c.type + " that must be understood and is not known here";
    return {};
}

std::string read_chunks(const bytes &b, const picture_size_rule &size_rule, png_chunks &p)
{
    std::size_t at = sizeof png_signature;
    chunk c;
    std::string problem = next_chunk(b, at, c);
    if (problem.empty() && (c.type != "IHDR" || c.length != header_length))
        problem = damaged("it does not start with its header");
    if (problem.empty())
        problem = header_problem(c.data, p.header, size_rule);
    for (stage now = stage::before_data; problem.empty() && now != stage::ended;) {
        problem = next_chunk(b, at, c);
        if (problem.empty())
            problem = take_chunk(c, p, now);
    }
    if (!problem.empty())
        return problem;
    if (at != b.size())
        return damaged("bytes follow its end");
    if (p.compressed.empty())
        return damaged("it has no pixel data");
    if (p.header.colour == indexed && p.palette.empty())
        return damaged("it has no palette");
    return {};
}

// One interlace pass: the pixels from (x0, y0) on, every dx-th of every dy-th row.
struct pass {
    unsigned x0, y0, dx, dy;
};
constexpr pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr pass whole_picture[] = {{0, 0, 1, 1}};

std::vector<pass> passes_of(const png_header &h)
{
    if (h.interlaced)
        return std::vector<pass>(std::begin(adam7), std::end(adam7));
    return std::vector<pass>(std::begin(whole_picture), std::end(whole_picture));
}

unsigned pass_columns(const png_header &h, const pass &s)
{
    return h.width > s.x0 ? (h.width - s.x0 + s.dx - 1) / s.dx : 0;
}

unsigned pass_rows(const png_header &h, const pass &s)
{
    return h.height > s.y0 ? (h.height - s.y0 + s.dy - 1) / s.dy : 0;
}

std::size_t row_bytes(const png_header &h, unsigned columns)
{
    return (std::size_t{columns} * h.depth * samples_of(h.colour) + 7) / 8;
}

// The decompressed size the header implies: each row of each pass that has pixels, after
// its filter's type byte.
std::size_t data_size(const png_header &h)
{
    std::size_t size = 0;
    for (const pass &s : passes_of(h))
        if (pass_columns(h, s) != 0)
            size += pass_rows(h, s) * (1 + row_bytes(h, pass_columns(h, s)));
    return size;
}

// The zlib stream of the pixel data inflated into exactly `needed` bytes. zlib inflates
// the raw deflate data only, into a buffer one byte larger than needed, so that a stream
// holding more shows and nothing beyond that byte is ever written; its two wrapping
// fields are checked here.
std::string inflate_exact(const bytes &z, std::size_t needed, bytes &out)
{
    const bool zlib_header = z.size() >= zlib_head && (z[0] & 0x0F) == Z_DEFLATED && (z[0] >> 4) <= MAX_WBITS - 8 &&
                             (z[0] * 256 + z[1]) % 31 == 0 && (z[1] & 0x20) == 0;
    if (!zlib_header)
        return damaged("its pixel data is not a zlib stream");
    out.assign(needed + 1, 0);
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    s.next_in = const_cast<Bytef *>(z.data() + zlib_head);
    s.avail_in = static_cast<uInt>(z.size() - zlib_head);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&s, Z_FINISH);
    const std::size_t produced = s.total_out, rest = s.avail_in;
    const unsigned char *after = s.next_in;
    inflateEnd(&s);
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (result == Z_DATA_ERROR)
        return damaged("its compressed pixel data is corrupt");
    if (produced > needed)
        return damaged("its pixel data holds more bytes than its size needs");
    if (result != Z_STREAM_END)
        return damaged("its compressed pixel data stops short");
    if (produced < needed)
        return damaged("its pixel data holds " + std::to_string(produced) + " bytes where its size needs " +
                       std::to_string(needed));
    if (rest < zlib_check)
        return damaged("its compressed pixel data stops short of its checksum");
    if (load_be32(after) != adler32(adler32(0, nullptr, 0), out.data(), static_cast<uInt>(needed)))
        return damaged("the checksum of its pixel data does not match");
    if (rest > zlib_check)
        return damaged("bytes follow its compressed pixel data");
    out.resize(needed);
    return {};
}

unsigned char predictor(unsigned type, int left, int up, int up_left)
{
    switch (type) {
    case 1: return static_cast<unsigned char>(left);
    case 2: return static_cast<unsigned char>(up);
    case 3: return static_cast<unsigned char>((left + up) / 2);
    case 4: {
        const int estimate = left + up - up_left;
        const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up),
                  to_up_left = std::abs(estimate - up_left);
        if (to_left <= to_up && to_left <= to_up_left)
            return static_cast<unsigned char>(left);
        return static_cast<unsigned char>(to_up <= to_up_left ? up : up_left);
    }
    default: return 0;
    }
}

// Undoes the filter of each of `rows` rows in place: a type byte, then row_size bytes
// that predict from the byte one pixel to the left and from the row above.
std::string unfilter(unsigned char *data, std::size_t rows, std::size_t row_size, std::size_t pixel_size)
{
    const unsigned char *above = nullptr;
    for (std::size_t r = 0; r < rows; r++, data += 1 + row_size) {
        const unsigned type = data[0];
        unsigned char *row = data + 1;
        if (type > 4)
            return damaged("a row has the unknown filter type " + std::to_string(type));
        for (std::size_t i = 0; i < row_size; i++) {
            const int left = i >= pixel_size ? row[i - pixel_size] : 0;
            const int up = above != nullptr ? above[i] : 0;
            const int up_left = above != nullptr && i >= pixel_size ? above[i - pixel_size] : 0;
            row[i] = static_cast<unsigned char>(row[i] + predictor(type, left, up, up_left));
        }
        above = row;
    }
    return {};
}

// The index-th sample of a row at the header's depth; those below 8 bits are packed from
// each byte's most significant bit down.
unsigned sample_at(const unsigned char *row, std::size_t index, unsigned depth)
{
    if (depth == 16)
        return unsigned{row[2 * index]} << 8 | row[2 * index + 1];
    const std::size_t bit = index * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

unsigned to_8_bits(unsigned sample, unsigned depth)
{
    const unsigned most = (1u << depth) - 1;
    return (sample * 255 + most / 2) / most;
}

unsigned key_at(const bytes &key, std::size_t index)
{
    return unsigned{key[2 * index]} << 8 | key[2 * index + 1];
}

// One pixel of an unfiltered row; false for a palette index beyond the palette.
bool pixel_at(const png_chunks &p, const unsigned char *row, unsigned column, std::uint32_t &pixel)
{
    const png_header &h = p.header;
    const unsigned count = samples_of(h.colour);
    unsigned s[4];
    for (unsigned i = 0; i < count; i++)
        s[i] = sample_at(row, std::size_t{column} * count + i, h.depth);
    if (h.colour == indexed) {
        if (s[0] >= p.palette.size())
            return false;
        const unsigned alpha = s[0] < p.transparency.size() ? p.transparency[s[0]] : opaque;
        pixel = (p.palette[s[0]] & 0xFFFFFF) | std::uint32_t{alpha} << 24;
        return true;
    }
    const bool has_colour = h.colour == rgb || h.colour == rgb_alpha;
    const unsigned colours = has_colour ? 3 : 1;
    bool keyed = p.has_transparency;
    for (unsigned i = 0; i < colours; i++)
        keyed = keyed && s[i] == key_at(p.transparency, i);
    const unsigned alpha = colours < count ? to_8_bits(s[colours], h.depth) : keyed ? 0 : opaque;
    const unsigned red = to_8_bits(s[0], h.depth);
    const unsigned green = has_colour ? to_8_bits(s[1], h.depth) : red, blue = has_colour ? to_8_bits(s[2], h.depth) : red;
    pixel = std::uint32_t{alpha} << 24 | red << 16 | green << 8 | blue;
    return true;
}

// The pixels of one pass, unfiltered, to their places in the picture.
std::string place_pass(const png_chunks &p, const pass &s, const unsigned char *data, rgba_picture &picture)
{
    const png_header &h = p.header;
    const unsigned columns = pass_columns(h, s), rows = pass_rows(h, s);
    const std::size_t row_size = row_bytes(h, columns);
    for (unsigned r = 0; r < rows; r++) {
        const unsigned char *row = data + r * (1 + row_size) + 1;
        for (unsigned c = 0; c < columns; c++) {
            const std::size_t at = std::size_t{s.y0 + r * s.dy} * h.width + s.x0 + c * s.dx;
            if (!pixel_at(p, row, c, picture.pixels[at]))
                return damaged("a pixel's colour is not in its palette");
        }
    }
    return {};
}

std::string decode_pixels(const png_chunks &p, bytes &data, rgba_picture &picture)
{
    const png_header &h = p.header;
    const std::size_t pixel_size = std::max<std::size_t>(1, h.depth * samples_of(h.colour) / 8);
    picture.width = h.width;
    picture.height = h.height;
    picture.pixels.assign(std::size_t{h.width} * h.height, 0);
    unsigned char *at = data.data();
    for (const pass &s : passes_of(h)) {
        if (pass_columns(h, s) == 0 || pass_rows(h, s) == 0)
            continue;
        const std::size_t row_size = row_bytes(h, pass_columns(h, s));
        std::string problem = unfilter(at, pass_rows(h, s), row_size, pixel_size);
        if (problem.empty())
            problem = place_pass(p, s, at, picture);
        if (!problem.empty())
            return problem;
        at += pass_rows(h, s) * (1 + row_size);
    }
    return {};
}

}  // namespace

bool starts_as_png(const std::vector<unsigned char> &b)
{
    return b.size() >= sizeof png_signature && std::memcmp(b.data(), png_signature, sizeof png_signature) == 0;
}

std::string decode_png(const std::vector<unsigned char> &b, const picture_size_rule &size_rule, rgba_picture &picture)
{
    if (!starts_as_png(b))
        return "it is not a PNG picture";
    png_chunks p;
    std::string problem = read_chunks(b, size_rule, p);
    if (!problem.empty())
        return problem;
    bytes data;
    problem = inflate_exact(p.compressed, data_size(p.header), data);
    if (!problem.empty())
        return problem;
    return decode_pixels(p, data, picture);
}

}  // namespace morvex
