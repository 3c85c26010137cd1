// PE32+ reader: headers, section table, the resource tree, the export names, and the
// icon group and version resources.
#include "pe_image.hpp"

#include <algorithm>
#include <stdexcept>

#include "pe_format.hpp"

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
        unsigned count = r.u16(dir + pe::resource_directory_named_entries) +
                         r.u16(dir + pe::resource_directory_id_entries);
        for (unsigned i = 0; i < count; i++) {
            std::uint64_t e = dir + pe::resource_directory_size + pe::resource_entry_size * i;
            std::uint32_t name = r.u32(e);
            // A named entry's high bit marks its name as a string: listed with id 0.
            out.emplace_back(name & pe::resource_subdirectory ? 0 : name, r.u32(e + 4));
        }
        return out;
    };
    auto timestamp = [&](std::uint64_t dir) {
        image.resource_timestamps.push_back(r.u32(dir + pe::resource_directory_time_date_stamp));
    };
    constexpr std::uint32_t subdirectory = pe::resource_subdirectory;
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
                std::uint64_t offset = rva_to_offset(image, r.u32(data_entry + pe::resource_data_rva));
                std::uint32_t size = r.u32(data_entry + pe::resource_data_size);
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
    std::uint32_t name_count = r.u32(directory + pe::export_number_of_names);
    if (name_count == 0)
        return;
    std::uint64_t names = rva_to_offset(image, r.u32(directory + pe::export_address_of_names));
    r.need(names, 4ull * name_count);
    for (std::uint32_t i = 0; i < name_count; i++)
        image.exports.push_back(r.c_string(rva_to_offset(image, r.u32(names + 4ull * i))));
}

// One node of a version resource: a length, a value length, a type (1: text, whose value
// length counts UTF-16 units; 0: binary, counted in bytes), a key, the value, then the
// children, each part 32-bit aligned from the start of the resource.
struct version_node {
    // Positions count from the start of the resource, value_bytes is in bytes whatever the node's
    // type, and end is one past the node's last byte. A node whose children_at reaches end has no
    // children.
    std::u16string key;
    std::size_t value_at = 0;
    std::size_t value_bytes = 0;
    std::size_t children_at = 0;
    std::size_t end = 0;
};

std::size_t align4(std::size_t at)
{
    // Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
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
    if (r.source.size() < 2 || r.u16(pe::dos_magic) != pe::dos_magic_value)
        throw std::runtime_error("not a PE image (no MZ header)");
    std::uint64_t signature = r.u32(pe::dos_new_header_offset);
    if (r.u32(signature) != pe::signature_value)
        throw std::runtime_error("not a PE image (no PE signature)");
    std::uint64_t coff = signature + pe::signature_size;
    image.machine = r.u16(coff + pe::coff_machine);
    unsigned section_count = r.u16(coff + pe::coff_number_of_sections);
    image.timestamp = r.u32(coff + pe::coff_time_date_stamp);
    std::uint16_t optional_size = r.u16(coff + pe::coff_size_of_optional_header);
    image.characteristics = r.u16(coff + pe::coff_characteristics);
    std::uint64_t opt = coff + pe::coff_header_size;
    image.optional_magic = r.u16(opt + pe::opt_magic);
    if (image.optional_magic != pe::pe32_plus_magic)
        throw std::runtime_error("not a PE32+ (64-bit) image");
    image.image_base = r.le(opt + pe::opt_image_base, 8);
    image.subsystem = r.u16(opt + pe::opt_subsystem);
    image.dll_characteristics = r.u16(opt + pe::opt_dll_characteristics);
    image.stack_reserve = r.le(opt + pe::opt_size_of_stack_reserve, 8);
    std::uint32_t directory_count = r.u32(opt + pe::opt_number_of_rva_and_sizes);

    std::uint64_t table = opt + optional_size;
    for (unsigned i = 0; i < section_count; i++) {
        std::uint64_t s = table + pe::section_header_size * i;
        const unsigned char *header = r.at(s, pe::section_header_size);
        pe_section section;
        for (std::uint64_t k = 0; k < pe::section_name_size && header[k] != 0; k++)
            section.name.push_back(static_cast<char>(header[k]));
        section.virtual_size = r.u32(s + pe::section_virtual_size);
        section.virtual_address = r.u32(s + pe::section_virtual_address);
        section.raw_size = r.u32(s + pe::section_size_of_raw_data);
        section.raw_offset = r.u32(s + pe::section_pointer_to_raw_data);
        image.sections.push_back(section);
    }
    return {opt + pe::opt_data_directories, directory_count};
}

}  // namespace

pe_image parse_pe_image(byte_source &bytes)
{
    reader r{bytes};
    pe_image image;
    auto [directories, directory_count] = read_headers(r, image);
    if (directory_count > pe::export_table) {
        std::uint32_t rva = r.u32(directories + pe::directory_entry_size * pe::export_table);
        if (rva != 0)
            read_export_names(r, image, rva_to_offset(image, rva));
    }
    if (directory_count > pe::resource_table) {
        std::uint32_t rva = r.u32(directories + pe::directory_entry_size * pe::resource_table);
        if (rva != 0)
            read_resources(r, image, rva_to_offset(image, rva));
    }
    return image;
}

std::vector<std::string> pe_imported_dlls(byte_source &bytes)
{
    reader r{bytes};
    pe_image image;
    auto [directories, directory_count] = read_headers(r, image);
    std::vector<std::string> dlls;
    auto table = [&](int index) -> std::uint64_t {
        if (directory_count <= static_cast<std::uint32_t>(index))
            return 0;
        std::uint32_t rva = r.u32(directories + pe::directory_entry_size * index);
        return rva == 0 ? 0 : rva_to_offset(image, rva);
    };
    // The descriptors end with one of zeros; one without a name ends them too.
    if (std::uint64_t at = table(pe::import_table))
        for (;; at += pe::import_descriptor_size) {
            std::uint32_t name = r.u32(at + pe::import_descriptor_name);
            if (name == 0)
                break;
            dlls.push_back(r.c_string(rva_to_offset(image, name)));
        }
    // Delay-loaded DLLs fail only when first called, which is later and harder to trace.
    if (std::uint64_t at = table(pe::delay_import_table))
        for (;; at += pe::delay_descriptor_size) {
            std::uint64_t name = r.u32(at + pe::delay_descriptor_name);
            if (name == 0)
                break;
            if (!(r.u32(at + pe::delay_descriptor_attributes) & pe::delay_attribute_rva_based))
                name -= image.image_base;
            dlls.push_back(r.c_string(rva_to_offset(image, static_cast<std::uint32_t>(name))));
        }
    return dlls;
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
        // A request across a block's end stretches the piece: 100 bytes at 131,000 read from
        // 65,536 up to 131,100, not just to 131,072. The end of the file cuts the last block
        // short. Larger requests are read exactly as asked.
        begin = offset / block * block;
        end = std::min(std::max(end, begin + block), file_.size());
    }
    piece &added = pieces_.emplace_back(piece{begin, std::vector<unsigned char>(end - begin)});
    try {
        file_.read_at(begin, added.bytes.data(), added.bytes.size());
    } catch (...) {
        // Without this a piece whose read failed would stay in the list with its zeros, and a
        // later request would take them for the file's content.
        pieces_.pop_back();
        throw;
    }
    return added.bytes.data() + (offset - begin);
}

}  // namespace morvex
