// A launcher image of the kit as the packed image's writer takes it: parsed like any PE
// image (parse_pe_headers), then checked for what adding two sections to it needs.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/pe_image.hpp"

namespace morvex {

// A PE32+ x86-64 executable without resources, payload section, certificate or debug
// data, whose section alignment is a multiple of the page size, whose base relocations
// (if any) are its last section, and with room in its headers for two more section
// headers.
struct launcher_template {
    // Throws std::runtime_error with the reason it is not one, in the words of
    // parse_pe_image where the image is no PE32+ image at all.
    explicit launcher_template(std::vector<unsigned char> image);

    std::vector<unsigned char> bytes;
    pe_image headers;                      // coff_at, optional_at, section_table_at, section_alignment
    std::vector<pe_section> sections;      // kept as they are, in address order
    std::vector<pe_section> relocations;   // the base relocation section, if any
    std::uint32_t relocations_size = 0;    // as the base relocation directory gives it
};

}  // namespace morvex
