// PE32+ reader: headers, section table, data directories, and the export and import
// names; the resource tree has a reader of its own (resource_tree).
#include "pe/pe_image.hpp"

#include <cstdio>
#include <stdexcept>

#include "pe/bounded_reader.hpp"
#include "pe/pe_format.hpp"
#include "pe/resource_tree.hpp"

namespace morvex {

namespace {

// The names of the export directory; exports by ordinal alone have none.
void read_export_names(const bounded_reader &r, pe_image &image, std::uint64_t directory)
{
    constexpr std::uint64_t name_rva_size = 4;
    std::uint32_t name_count = r.u32(directory + pe::export_number_of_names);
    if (name_count == 0)
        return;
    std::uint64_t names = pe_rva_to_offset(image.sections, r.u32(directory + pe::export_address_of_names));
    r.need(names, name_rva_size * name_count);
    for (std::uint32_t i = 0; i < name_count; i++)
        image.exports.push_back(
            r.c_string(pe_rva_to_offset(image.sections, r.u32(names + name_rva_size * i))));
}

pe_section read_section_header(const bounded_reader &r, std::uint64_t at)
{
    const unsigned char *header = r.at(at, pe::section_header_size);
    pe_section section;
    for (std::uint64_t k = 0; k < pe::section_name_size && header[k] != 0; k++)
        section.name.push_back(static_cast<char>(header[k]));
    section.virtual_size = r.u32(at + pe::section_virtual_size);
    section.virtual_address = r.u32(at + pe::section_virtual_address);
    section.raw_size = r.u32(at + pe::section_size_of_raw_data);
    section.raw_offset = r.u32(at + pe::section_pointer_to_raw_data);
    section.characteristics = r.u32(at + pe::section_characteristics);
    section.header_at = at;
    return section;
}

// The headers and the section table.
void read_headers(const bounded_reader &r, pe_image &image)
{
    if (!starts_as_pe_image(r.source))
        throw std::runtime_error("not a PE image (no MZ header)");
    std::uint64_t signature = r.u32(pe::dos_new_header_offset);
    if (r.u32(signature) != pe::signature_value)
        throw std::runtime_error("not a PE image (no PE signature)");
    const std::uint64_t coff = signature + pe::signature_size;
    image.coff_at = coff;
    image.machine = r.u16(coff + pe::coff_machine);
    unsigned section_count = r.u16(coff + pe::coff_number_of_sections);
    image.timestamp = r.u32(coff + pe::coff_time_date_stamp);
    std::uint16_t optional_size = r.u16(coff + pe::coff_size_of_optional_header);
    image.characteristics = r.u16(coff + pe::coff_characteristics);
    const std::uint64_t opt = coff + pe::coff_header_size;
    image.optional_at = opt;
    image.optional_magic = r.u16(opt + pe::opt_magic);
    if (image.optional_magic != pe::pe32_plus_magic)
        throw std::runtime_error("not a PE32+ (64-bit) image");
    image.image_base = r.u64(opt + pe::opt_image_base);
    image.section_alignment = r.u32(opt + pe::opt_section_alignment);
    image.subsystem = r.u16(opt + pe::opt_subsystem);
    image.dll_characteristics = r.u16(opt + pe::opt_dll_characteristics);
    image.stack_reserve = r.u64(opt + pe::opt_size_of_stack_reserve);
    image.directory_count = r.u32(opt + pe::opt_number_of_rva_and_sizes);

    image.section_table_at = opt + optional_size;
    for (unsigned i = 0; i < section_count; i++)
        image.sections.push_back(read_section_header(r, image.section_table_at + pe::section_header_size * i));
    pe_directory resources = pe_data_directory(r.source, image, pe::resource_table);
    image.resource_rva = resources.rva;
    image.resource_size = resources.size;
}

}  // namespace

bool starts_as_pe_image(byte_source &bytes)
{
    constexpr std::size_t magic_size = 2;
    return bytes.size() >= magic_size && load_le16(bytes.bytes(pe::dos_magic, magic_size)) == pe::dos_magic_value;
}

std::string pe_machine_name(std::uint16_t machine)
{
    switch (machine) {
    case pe::machine_i386: return "x86 (32-bit)";
    case pe::machine_arm: return "ARM (32-bit)";
    case pe::machine_arm64: return "ARM64";
    default: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04x", machine);
        return std::string("machine ") + hex;
    }
    }
}

std::string pe_kind_problem(const pe_image &image, pe_kind wanted)
{
    if (image.machine != pe::machine_amd64)
        return "built for " + pe_machine_name(image.machine) + ", not x86-64";
    bool dll = (image.characteristics & pe::characteristic_dll) != 0;
    if (dll && wanted == pe_kind::executable)
        return "a DLL, not an executable";
    if (!dll && wanted == pe_kind::dll)
        return "an executable, not a DLL";
    return {};
}

pe_directory pe_data_directory(byte_source &bytes, const pe_image &image, int index)
{
    if (image.directory_count <= static_cast<std::uint32_t>(index))
        return {};
    bounded_reader r{bytes};
    std::uint64_t at = image.optional_at + pe::opt_data_directories + pe::directory_entry_size * index;
    return {r.u32(at + pe::directory_rva), r.u32(at + pe::directory_size)};
}

pe_image parse_pe_headers(byte_source &bytes)
{
    bounded_reader r{bytes};
    pe_image image;
    read_headers(r, image);
    return image;
}

pe_image parse_pe_image(byte_source &bytes)
{
    bounded_reader r{bytes};
    pe_image image;
    read_headers(r, image);
    std::uint32_t exports = pe_data_directory(bytes, image, pe::export_table).rva;
    if (exports != 0)
        read_export_names(r, image, pe_rva_to_offset(image.sections, exports));
    read_pe_resources(bytes, image);
    return image;
}

pe_image parse_pe_image(const std::vector<unsigned char> &bytes)
{
    memory_bytes source(bytes);
    return parse_pe_image(source);
}

std::vector<std::string> pe_imported_dlls(byte_source &bytes)
{
    bounded_reader r{bytes};
    pe_image image = parse_pe_headers(bytes);
    std::vector<std::string> dlls;
    auto table = [&](int index) -> std::uint64_t {
        std::uint32_t rva = pe_data_directory(bytes, image, index).rva;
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

const pe_section *pe_section_of(const std::vector<pe_section> &sections, std::uint32_t rva)
{
    for (const pe_section &s : sections)
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size)
            return &s;
    return nullptr;
}

std::uint64_t pe_rva_to_offset(const std::vector<pe_section> &sections, std::uint32_t rva)
{
    const pe_section *s = pe_section_of(sections, rva);
    if (s == nullptr)
        throw std::runtime_error("not a valid PE image (address outside every section)");
    return s->raw_offset + (rva - s->virtual_address);
}

}  // namespace morvex
