// Icons: what is accepted of an icon file, the resources made of it, and a group read back.
#include "image/icon_resource.hpp"

#include <algorithm>
#include <stdexcept>

#include "image/png_picture.hpp"
#include "pe/bounded_reader.hpp"
#include "support/byte_order.hpp"

namespace morvex {

namespace {

// An icon file's directory: the header an icon group shares, then an entry per image,
// which ends with the image's offset in the file after the fields a group shares.
constexpr std::size_t file_entry_size = 16;
constexpr std::size_t file_entry_offset = 12;
constexpr std::uint16_t icon_type_cursor = 2;

// A PNG: its signature (png_picture.hpp's), then the header chunk (its length, "IHDR",
// width and height).
constexpr std::size_t png_chunk_length = 8, png_chunk_type = 12, png_width = 16, png_height = 20;
constexpr std::uint32_t png_header_length = 13;
constexpr std::size_t png_header_end = png_chunk_type + 4 + png_header_length;

// A bitmap info header: its size, width, height, planes and bits per pixel.
constexpr std::uint32_t bitmap_header_size = 40;
constexpr std::size_t bitmap_width = 4, bitmap_height = 8, bitmap_planes = 12, bitmap_bits = 14;

std::string png_problem(const std::vector<unsigned char> &b, std::size_t at, std::size_t size)
{
    if (size < png_header_end || be32_at(b, at + png_chunk_length) != png_header_length ||
        std::string(b.begin() + at + png_chunk_type, b.begin() + at + png_chunk_type + 4) != "IHDR" ||
        be32_at(b, at + png_width) == 0 || be32_at(b, at + png_height) == 0)
        return "is a PNG without a valid header chunk";
    return {};
}

std::string bitmap_problem(const std::vector<unsigned char> &b, std::size_t at)
{
    auto width = static_cast<std::int32_t>(le32_at(b, at + bitmap_width));
    auto height = static_cast<std::int32_t>(le32_at(b, at + bitmap_height));
    std::uint16_t planes = le16_at(b, at + bitmap_planes), bits = le16_at(b, at + bitmap_bits);
    bool drawable_bits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (width <= 0 || height <= 0 || planes != 1 || !drawable_bits)
        return "is a bitmap with a damaged header";
    return {};
}

// One image of an icon file, known to lie inside it: a PNG with its header chunk, or a
// bitmap info header of one plane and a bit count that Windows draws.
std::string image_problem(const std::vector<unsigned char> &b, std::size_t at, std::size_t size)
{
    if (size >= sizeof png_signature && std::equal(std::begin(png_signature), std::end(png_signature), b.begin() + at))
        return png_problem(b, at, size);
    if (size >= bitmap_header_size && le32_at(b, at) == bitmap_header_size)
        return bitmap_problem(b, at);
    return "is neither a PNG nor a bitmap";
}

}  // namespace

std::string icon_problem(const std::vector<unsigned char> &b)
{
    if (b.size() < pe::icon_group_header_size)
        return "it is too short for an icon directory";
    std::uint16_t reserved = le16_at(b, pe::icon_group_reserved), type = le16_at(b, pe::icon_group_type);
    if (reserved == 0 && type == icon_type_cursor)
        return "it is a cursor, not an icon";
    if (reserved != 0 || type != pe::icon_group_type_icon)
        return "it is not an icon (an icon file starts with the bytes 00 00 01 00)";
    std::size_t count = le16_at(b, pe::icon_group_count);
    if (count == 0)
        return "its directory lists no image";
    std::size_t directory_end = pe::icon_group_header_size + file_entry_size * count;
    if (directory_end > b.size())
        return "its directory lists " + std::to_string(count) + " images, but the file ends inside it";
    for (std::size_t i = 0; i < count; i++) {
        std::size_t entry = pe::icon_group_header_size + file_entry_size * i;
        std::size_t size = le32_at(b, entry + pe::icon_entry_bytes), offset = le32_at(b, entry + file_entry_offset);
        std::string image = "image " + std::to_string(i + 1) + " ";
        if (size == 0)
            return image + "is empty";
        if (offset < directory_end || offset > b.size() || size > b.size() - offset)
            return image + "lies outside the file";
        std::string problem = image_problem(b, offset, size);
        if (!problem.empty())
            return image + problem;
    }
    return {};
}

std::vector<resource_entry> icon_group_resources(const std::vector<icon_image> &images, std::uint32_t language)
{
    resource_entry group{pe::rt_group_icon, 1, language, {}};
    append_le16(group.data, 0);
    append_le16(group.data, pe::icon_group_type_icon);
    append_le16(group.data, images.size());
    std::vector<resource_entry> out;
    for (std::size_t i = 0; i < images.size(); i++) {
        auto id = static_cast<std::uint32_t>(i + 1);
        group.data.insert(group.data.end(), images[i].entry.begin(), images[i].entry.end());
        append_le16(group.data, id);
        out.push_back({pe::rt_icon, id, language, images[i].data});
    }
    out.push_back(std::move(group));
    return out;
}

std::vector<resource_entry> icon_resources(const std::vector<unsigned char> &icon, std::uint32_t language)
{
    std::size_t count = le16_at(icon, pe::icon_group_count);
    std::vector<icon_image> images(count);
    for (std::size_t i = 0; i < count; i++) {
        std::size_t entry = pe::icon_group_header_size + file_entry_size * i;
        std::size_t size = le32_at(icon, entry + pe::icon_entry_bytes);
        std::size_t offset = le32_at(icon, entry + file_entry_offset);
        std::copy(icon.begin() + entry, icon.begin() + entry + pe::icon_entry_shared_size, images[i].entry.begin());
        images[i].data.assign(icon.begin() + offset, icon.begin() + offset + size);
    }
    return icon_group_resources(images, language);
}

std::vector<pe_icon_entry> parse_icon_group(const std::vector<unsigned char> &data)
{
    memory_bytes source(data);
    bounded_reader r{source};
    if (r.u16(pe::icon_group_reserved) != 0 || r.u16(pe::icon_group_type) != pe::icon_group_type_icon)
        throw std::runtime_error("not an icon group");
    // A width or height of 0 stands for 256, which a byte cannot hold.
    constexpr unsigned largest_dimension = 256;
    auto dimension = [&](std::uint64_t at) {
        unsigned value = r.u8(at);
        return value == 0 ? largest_dimension : value;
    };
    std::vector<pe_icon_entry> entries;
    for (unsigned i = 0, count = r.u16(pe::icon_group_count); i < count; i++) {
        std::uint64_t e = pe::icon_group_header_size + pe::icon_group_entry_size * i;
        pe_icon_entry entry;
        entry.width = dimension(e + pe::icon_entry_width);
        entry.height = dimension(e + pe::icon_entry_height);
        entry.color_count = r.u8(e + pe::icon_entry_color_count);
        entry.planes = r.u16(e + pe::icon_entry_planes);
        entry.bit_count = r.u16(e + pe::icon_entry_bit_count);
        entry.bytes = r.u32(e + pe::icon_entry_bytes);
        entry.id = r.u16(e + pe::icon_group_entry_id);
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace morvex
