// PE32+ reader: headers, section table, the export names, and the icon group and version
// resources; the resource tree has a reader of its own (pe_resources).
#include "pe/pe_image.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "pe/pe_format.hpp"
#include "pe/bounded_reader.hpp"
#include "pe/resource_tree.hpp"

namespace morvex {

namespace {

// The names of the export directory; exports by ordinal alone have none.
void read_export_names(const pe_reader &r, pe_image &image, std::uint64_t directory)
{
    std::uint32_t name_count = r.u32(directory + pe::export_number_of_names);
    if (name_count == 0)
        return;
    std::uint64_t names = pe_rva_to_offset(image.sections, r.u32(directory + pe::export_address_of_names));
    r.need(names, 4ull * name_count);
    for (std::uint32_t i = 0; i < name_count; i++)
        image.exports.push_back(r.c_string(pe_rva_to_offset(image.sections, r.u32(names + 4ull * i))));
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

version_node read_version_node(const pe_reader &r, std::size_t at, std::size_t limit)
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
void for_each_version_child(const pe_reader &r, const version_node &parent, Visit visit)
{
    for (std::size_t at = parent.children_at; at + 6 <= parent.end;) {
        version_node child = read_version_node(r, at, parent.end);
        visit(child);
        at = align4(child.end);
    }
}

std::u16string version_text_value(const pe_reader &r, const version_node &node)
{
    std::u16string value;
    r.need(node.value_at, node.value_bytes);
    for (std::size_t at = node.value_at; at < node.value_at + node.value_bytes; at += 2)
        value.push_back(static_cast<char16_t>(r.u16(at)));
    while (!value.empty() && value.back() == u'\0')
        value.pop_back();
    return value;
}

std::array<std::uint16_t, 4> version_of(const pe_reader &r, std::size_t most, std::size_t least)
{
    return {static_cast<std::uint16_t>(r.u32(most) >> 16), static_cast<std::uint16_t>(r.u32(most)),
            static_cast<std::uint16_t>(r.u32(least) >> 16), static_cast<std::uint16_t>(r.u32(least))};
}

}  // namespace

std::vector<pe_icon_entry> parse_icon_group(const std::vector<unsigned char> &data)
{
    memory_bytes source(data);
    pe_reader r{source};
    if (r.u16(pe::icon_group_reserved) != 0 || r.u16(pe::icon_group_type) != pe::icon_group_type_icon)
        throw std::runtime_error("not an icon group");
    // A width or height of 0 stands for 256, which a byte cannot hold.
    auto dimension = [&](std::uint64_t at) {
        auto value = static_cast<unsigned>(r.le(at, 1));
        return value == 0 ? 256 : value;
    };
    std::vector<pe_icon_entry> entries;
    for (unsigned i = 0, count = r.u16(pe::icon_group_count); i < count; i++) {
        std::uint64_t e = pe::icon_group_header_size + pe::icon_group_entry_size * i;
        pe_icon_entry entry;
        entry.width = dimension(e + pe::icon_entry_width);
        entry.height = dimension(e + pe::icon_entry_height);
        entry.color_count = static_cast<std::uint8_t>(r.le(e + pe::icon_entry_color_count, 1));
        entry.planes = r.u16(e + pe::icon_entry_planes);
        entry.bit_count = r.u16(e + pe::icon_entry_bit_count);
        entry.bytes = r.u32(e + pe::icon_entry_bytes);
        entry.id = r.u16(e + pe::icon_group_entry_id);
        entries.push_back(entry);
    }
    return entries;
}

pe_version_info parse_version_info(const std::vector<unsigned char> &data)
{
    memory_bytes source(data);
    pe_reader r{source};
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
std::pair<std::uint64_t, std::uint32_t> read_headers(const pe_reader &r, pe_image &image)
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
    std::uint64_t directories = opt + pe::opt_data_directories;
    if (directory_count > pe::resource_table) {
        std::uint64_t resources = directories + pe::directory_entry_size * pe::resource_table;
        image.resource_rva = r.u32(resources + pe::directory_rva);
        image.resource_size = r.u32(resources + pe::directory_size);
    }
    return {directories, directory_count};
}

}  // namespace

std::string pe_machine_name(std::uint16_t machine)
{
    switch (machine) {
    case 0x014C: return "x86 (32-bit)";
    case 0x01C4: return "ARM (32-bit)";
    case 0xAA64: return "ARM64";
    default: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04x", machine);
        return std::string("machine ") + hex;
    }
    }
}

pe_image parse_pe_headers(byte_source &bytes)
{
    pe_reader r{bytes};
    pe_image image;
    read_headers(r, image);
    return image;
}

pe_image parse_pe_image(byte_source &bytes)
{
    pe_reader r{bytes};
    pe_image image;
    auto [directories, directory_count] = read_headers(r, image);
    if (directory_count > pe::export_table) {
        std::uint32_t rva = r.u32(directories + pe::directory_entry_size * pe::export_table);
        if (rva != 0)
            read_export_names(r, image, pe_rva_to_offset(image.sections, rva));
    }
    read_pe_resources(bytes, image);
    return image;
}

std::vector<std::string> pe_imported_dlls(byte_source &bytes)
{
    pe_reader r{bytes};
    pe_image image;
    auto [directories, directory_count] = read_headers(r, image);
    std::vector<std::string> dlls;
    auto table = [&](int index) -> std::uint64_t {
        if (directory_count <= static_cast<std::uint32_t>(index))
            return 0;
        std::uint32_t rva = r.u32(directories + pe::directory_entry_size * index);
        return rva == 0 ? 0 : pe_rva_to_offset(image.sections, rva);
    };
    // The descriptors end with one of zeros; one without a name ends them too.
    if (std::uint64_t at = table(pe::import_table))
        for (;; at += pe::import_descriptor_size) {
            std::uint32_t name = r.u32(at + pe::import_descriptor_name);
            if (name == 0)
                break;
            dlls.push_back(r.c_string(pe_rva_to_offset(image.sections, name)));
        }
    // Delay-loaded DLLs fail only when first called, which is later and harder to trace.
    if (std::uint64_t at = table(pe::delay_import_table))
        for (;; at += pe::delay_descriptor_size) {
            std::uint64_t name = r.u32(at + pe::delay_descriptor_name);
            if (name == 0)
                break;
            if (!(r.u32(at + pe::delay_descriptor_attributes) & pe::delay_attribute_rva_based))
                name -= image.image_base;
            dlls.push_back(r.c_string(pe_rva_to_offset(image.sections, static_cast<std::uint32_t>(name))));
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
