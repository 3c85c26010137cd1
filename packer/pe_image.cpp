// PE32+ reader: headers, section table, the resource tree, the export names, and the
// icon group and version resources.
#include "pe_image.hpp"

#include <algorithm>
#include <stdexcept>

namespace morvex {

namespace {

struct reader {
    byte_source &source;

    void need(std::uint64_t offset, std::uint64_t size) const
    {
        if (offset > source.size() || size > source.size() - offset)
            throw std::runtime_error("not a valid PE image (truncated)");
    }
    // The bytes [offset, offset + size), which must lie inside the file.
    const unsigned char *at(std::uint64_t offset, std::uint64_t size) const
    {
        need(offset, size);
        return source.bytes(offset, static_cast<std::size_t>(size));
    }
    std::uint64_t le(std::uint64_t offset, int size) const
    {
        const unsigned char *p = at(offset, size);
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; i--)
            value = value << 8 | p[i];
        return value;
    }
    std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(le(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(le(offset, 4)); }
    std::string c_string(std::uint64_t offset) const
    {
        std::string out;
        for (char c; (c = static_cast<char>(le(offset, 1))) != 0; offset++)
            out.push_back(c);
        return out;
    }
};

constexpr std::uint16_t pe32_plus_magic = 0x20b;
constexpr int export_directory_index = 0;
constexpr int resource_directory_index = 2;

std::uint64_t rva_to_offset(const pe_image &image, std::uint32_t rva)
{
    for (const pe_section &s : image.sections)
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size)
            return s.raw_offset + (rva - s.virtual_address);
    throw std::runtime_error("not a valid PE image (address outside every section)");
}

// Walks the three levels of the resource tree: type, id, language.
void read_resources(const reader &r, pe_image &image, std::uint64_t root)
{
    auto entries = [&](std::uint64_t dir) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        unsigned count = r.u16(dir + 12) + r.u16(dir + 14);
        for (unsigned i = 0; i < count; i++) {
            std::uint64_t e = dir + 16 + 8 * i;
            std::uint32_t name = r.u32(e);
            out.emplace_back(name & 0x80000000u ? 0 : name, r.u32(e + 4));
        }
        return out;
    };
    auto timestamp = [&](std::uint64_t dir) { image.resource_timestamps.push_back(r.u32(dir + 4)); };
    constexpr std::uint32_t subdirectory = 0x80000000u;
    timestamp(root);
    for (auto [type, type_target] : entries(root)) {
        if (!(type_target & subdirectory))
            throw std::runtime_error("not a valid PE image (resource tree)");
        timestamp(root + (type_target & ~subdirectory));
        for (auto [id, id_target] : entries(root + (type_target & ~subdirectory))) {
            if (!(id_target & subdirectory))
                throw std::runtime_error("not a valid PE image (resource tree)");
            timestamp(root + (id_target & ~subdirectory));
            for (auto [language, leaf] : entries(root + (id_target & ~subdirectory))) {
                if (leaf & subdirectory)
                    throw std::runtime_error("not a valid PE image (resource tree)");
                std::uint64_t data_entry = root + leaf;
                std::uint64_t offset = rva_to_offset(image, r.u32(data_entry));
                std::uint32_t size = r.u32(data_entry + 4);
                const unsigned char *data = r.at(offset, size);
                pe_resource res;
                res.type = type;
                res.id = id;
                res.language = language;
                res.data.assign(data, data + size);
                image.resources.push_back(std::move(res));
            }
        }
    }
}

// The names of the export directory; exports by ordinal alone have none.
void read_export_names(const reader &r, pe_image &image, std::uint64_t directory)
{
    std::uint32_t name_count = r.u32(directory + 24);
    if (name_count == 0)
        return;
    std::uint64_t names = rva_to_offset(image, r.u32(directory + 32));
    r.need(names, 4ull * name_count);
    for (std::uint32_t i = 0; i < name_count; i++)
        image.exports.push_back(r.c_string(rva_to_offset(image, r.u32(names + 4ull * i))));
}

// One node of a version resource: a length, a value length, a type (1: text, whose value
// length counts UTF-16 units; 0: binary, counted in bytes), a key, the value, then the
// children, each part 32-bit aligned from the start of the resource.
struct version_node {
    std::u16string key;
    std::size_t value_at = 0;
    std::size_t value_bytes = 0;
    std::size_t children_at = 0;
    std::size_t end = 0;
};

std::size_t align4(std::size_t at)
{
    return (at + 3) & ~std::size_t{3};
}

version_node read_version_node(const reader &r, std::size_t at, std::size_t limit)
{
    version_node node;
    std::size_t length = r.u16(at), value_length = r.u16(at + 2), type = r.u16(at + 4);
    if (length < 6 || length > limit - at)
        throw std::runtime_error("version information that does not hold together");
    node.end = at + length;
    std::size_t key_at = at + 6;
    for (; r.u16(key_at) != 0; key_at += 2)
        node.key.push_back(static_cast<char16_t>(r.u16(key_at)));
    node.value_at = align4(key_at + 2);
    node.value_bytes = type == 1 ? 2 * value_length : value_length;
    node.children_at = align4(node.value_at + node.value_bytes);
    if (node.value_at + node.value_bytes > node.end)
        throw std::runtime_error("version information that does not hold together");
    return node;
}

template <typename Visit>
void for_each_version_child(const reader &r, const version_node &parent, Visit visit)
{
    for (std::size_t at = parent.children_at; at + 6 <= parent.end;) {
        version_node child = read_version_node(r, at, parent.end);
        visit(child);
        at = align4(child.end);
    }
}

std::u16string version_text_value(const reader &r, const version_node &node)
{
    std::u16string value;
    r.need(node.value_at, node.value_bytes);
    for (std::size_t at = node.value_at; at < node.value_at + node.value_bytes; at += 2)
        value.push_back(static_cast<char16_t>(r.u16(at)));
    while (!value.empty() && value.back() == u'\0')
        value.pop_back();
    return value;
}

std::array<std::uint16_t, 4> version_of(const reader &r, std::size_t most, std::size_t least)
{
    return {static_cast<std::uint16_t>(r.u32(most) >> 16), static_cast<std::uint16_t>(r.u32(most)),
            static_cast<std::uint16_t>(r.u32(least) >> 16), static_cast<std::uint16_t>(r.u32(least))};
}

}  // namespace

std::vector<pe_icon_entry> parse_icon_group(const std::vector<unsigned char> &data)
{
    memory_bytes source(data);
    reader r{source};
    if (r.u16(0) != 0 || r.u16(2) != 1)
        throw std::runtime_error("not an icon group");
    std::vector<pe_icon_entry> entries;
    for (unsigned i = 0, count = r.u16(4); i < count; i++) {
        std::uint64_t e = 6 + 14 * i;
        pe_icon_entry entry;
        entry.width = r.le(e, 1) == 0 ? 256 : static_cast<unsigned>(r.le(e, 1));
        entry.height = r.le(e + 1, 1) == 0 ? 256 : static_cast<unsigned>(r.le(e + 1, 1));
        entry.color_count = static_cast<std::uint8_t>(r.le(e + 2, 1));
        entry.planes = r.u16(e + 4);
        entry.bit_count = r.u16(e + 6);
        entry.bytes = r.u32(e + 8);
        entry.id = r.u16(e + 12);
        entries.push_back(entry);
    }
    return entries;
}

pe_version_info parse_version_info(const std::vector<unsigned char> &data)
{
    memory_bytes source(data);
    reader r{source};
    version_node root = read_version_node(r, 0, data.size());
    if (root.key != u"VS_VERSION_INFO" || root.value_bytes < 52)
        throw std::runtime_error("not version information");
    pe_version_info info;
    std::size_t fixed = root.value_at;
    info.signature = r.u32(fixed);
    info.file_version = version_of(r, fixed + 8, fixed + 12);
    info.product_version = version_of(r, fixed + 16, fixed + 20);
    info.file_os = r.u32(fixed + 32);
    info.file_type = r.u32(fixed + 36);
    for_each_version_child(r, root, [&](const version_node &block) {
        if (block.key == u"StringFileInfo") {
            for_each_version_child(r, block, [&](const version_node &table) {
                info.string_table = table.key;
                for_each_version_child(r, table, [&](const version_node &string) {
                    info.strings.emplace_back(string.key, version_text_value(r, string));
                });
            });
        } else if (block.key == u"VarFileInfo") {
            for_each_version_child(r, block, [&](const version_node &var) {
                for (std::size_t at = var.value_at; at + 4 <= var.value_at + var.value_bytes; at += 4)
                    info.translations.push_back(r.u32(at));
            });
        }
    });
    return info;
}

namespace {

// The headers and the section table; returns where the data directories begin and how
// many there are.
std::pair<std::uint64_t, std::uint32_t> read_headers(const reader &r, pe_image &image)
{
    if (r.source.size() < 2 || r.u16(0) != 0x5A4D)
        throw std::runtime_error("not a PE image (no MZ header)");
    std::uint64_t pe = r.u32(0x3C);
    if (r.u32(pe) != 0x00004550)
        throw std::runtime_error("not a PE image (no PE signature)");
    std::uint64_t coff = pe + 4;
    image.machine = r.u16(coff);
    unsigned section_count = r.u16(coff + 2);
    image.timestamp = r.u32(coff + 4);
    std::uint16_t optional_size = r.u16(coff + 16);
    image.characteristics = r.u16(coff + 18);
    std::uint64_t opt = coff + 20;
    image.optional_magic = r.u16(opt);
    if (image.optional_magic != pe32_plus_magic)
        throw std::runtime_error("not a PE32+ (64-bit) image");
    image.subsystem = r.u16(opt + 68);
    image.dll_characteristics = r.u16(opt + 70);
    image.stack_reserve = r.le(opt + 72, 8);
    std::uint32_t directory_count = r.u32(opt + 108);

    std::uint64_t table = opt + optional_size;
    for (unsigned i = 0; i < section_count; i++) {
        std::uint64_t s = table + 40 * i;
        const unsigned char *header = r.at(s, 40);
        pe_section section;
        for (int k = 0; k < 8 && header[k] != 0; k++)
            section.name.push_back(static_cast<char>(header[k]));
        section.virtual_size = r.u32(s + 8);
        section.virtual_address = r.u32(s + 12);
        section.raw_size = r.u32(s + 16);
        section.raw_offset = r.u32(s + 20);
        image.sections.push_back(section);
    }
    return {opt + 112, directory_count};
}

}  // namespace

pe_image parse_pe_image(byte_source &bytes)
{
    reader r{bytes};
    pe_image image;
    auto [directories, directory_count] = read_headers(r, image);
    if (directory_count > export_directory_index) {
        std::uint32_t rva = r.u32(directories + 8 * export_directory_index);
        if (rva != 0)
            read_export_names(r, image, rva_to_offset(image, rva));
    }
    if (directory_count > resource_directory_index) {
        std::uint32_t rva = r.u32(directories + 8 * resource_directory_index);
        if (rva != 0)
            read_resources(r, image, rva_to_offset(image, rva));
    }
    return image;
}

std::vector<std::string> pe_imported_dlls(byte_source &bytes)
{
    constexpr int import_directory_index = 1;
    constexpr std::uint64_t descriptor_size = 20;
    reader r{bytes};
    pe_image image;
    auto [directories, directory_count] = read_headers(r, image);
    std::vector<std::string> dlls;
    if (directory_count <= import_directory_index)
        return dlls;
    std::uint32_t rva = r.u32(directories + 8 * import_directory_index);
    if (rva == 0)
        return dlls;
    // The descriptors end with one of zeros; one without a name ends them too.
    for (std::uint64_t at = rva_to_offset(image, rva);; at += descriptor_size) {
        std::uint32_t name = r.u32(at + 12);
        if (name == 0)
            return dlls;
        dlls.push_back(r.c_string(rva_to_offset(image, name)));
    }
}

pe_image parse_pe_image(const std::vector<unsigned char> &bytes)
{
    memory_bytes source(bytes);
    return parse_pe_image(source);
}

const unsigned char *file_bytes::bytes(std::uint64_t offset, std::size_t size)
{
    for (const piece &p : pieces_)
        if (offset >= p.offset && offset - p.offset <= p.bytes.size() && size <= p.bytes.size() - (offset - p.offset))
            return p.bytes.data() + (offset - p.offset);
    // The parsers ask for a few bytes at a time from the headers and the resource tree:
    // a small request reads the block around it, so they cost a read per block.
    constexpr std::uint64_t block = 64 * 1024;
    std::uint64_t begin = offset, end = offset + size;
    if (size < block) {
        begin = offset / block * block;
        end = std::min(std::max(end, begin + block), file_.size());
    }
    piece &added = pieces_.emplace_back(piece{begin, std::vector<unsigned char>(end - begin)});
    try {
        file_.read_at(begin, added.bytes.data(), added.bytes.size());
    } catch (...) {
        pieces_.pop_back();
        throw;
    }
    return added.bytes.data() + (offset - begin);
}

}  // namespace morvex
