// A kit's launcher image, checked before any section is added to it.
#include "pe/launcher_template.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "pe/pe_format.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace morvex {

namespace {

const char resource_section_name[] = ".rsrc";
const char relocation_section_name[] = ".reloc";

// An executable for x86-64 whose sections are laid out in whole pages.
void check_kind(const pe_image &image)
{
    std::string problem = pe_kind_problem(image, pe_kind::executable);
    if (!problem.empty())
        throw std::runtime_error(problem);
    const std::uint32_t alignment = image.section_alignment;
    if (alignment < pe::page_size || (alignment & (alignment - 1)) != 0)
        throw std::runtime_error("its section alignment is not a multiple of the page size");
}

// Tables whose place the added sections would move, or that the packed image writes itself.
void check_directories(byte_source &bytes, const pe_image &image)
{
    if (image.directory_count <= pe::debug_table)
        throw std::runtime_error("it has too few data directories");
    for (int index : {pe::resource_table, pe::certificate_table, pe::debug_table})
        if (pe_data_directory(bytes, image, index).size != 0)
            throw std::runtime_error("it already has resources, a certificate or debug data");
}

void check_section(const pe_section &s, const std::vector<unsigned char> &bytes, const pe_section *before)
{
    if (s.raw_size != 0 && (s.raw_offset > bytes.size() || s.raw_size > bytes.size() - s.raw_offset))
        throw std::runtime_error("section " + s.name + " lies outside the file");
    if (before != nullptr && s.virtual_address < before->virtual_address)
        throw std::runtime_error("its sections are not in address order");
    if (s.name == PAYLOAD_SECTION_NAME || s.name == resource_section_name)
        throw std::runtime_error("it already has a " + s.name + " section");
}

}  // namespace

launcher_template::launcher_template(std::vector<unsigned char> image) : bytes(std::move(image))
{
    memory_bytes source(bytes);
    headers = parse_pe_headers(source);
    check_kind(headers);
    check_directories(source, headers);
    std::uint32_t first_address = std::numeric_limits<std::uint32_t>::max();
    for (const pe_section &s : headers.sections) {
        check_section(s, bytes, sections.empty() ? nullptr : &sections.back());
        first_address = std::min(first_address, s.virtual_address);
        sections.push_back(s);
    }
    relocations_size = pe_data_directory(source, headers, pe::base_relocation_table).size;
    if (!sections.empty() && sections.back().name == relocation_section_name) {
        relocations.push_back(sections.back());
        sections.pop_back();
    }
    if (relocations_size != 0 && relocations.empty())
        throw std::runtime_error("its base relocations are not its last section");
    if (sections.empty())
        throw std::runtime_error("it has no sections");
    // Two more section headers must fit below the first section.
    if (headers.section_table_at + pe::section_header_size * (headers.sections.size() + 2) > first_address)
        throw std::runtime_error("its headers have no room for two more sections");
}

}  // namespace morvex
