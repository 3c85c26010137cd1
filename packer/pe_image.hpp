// Reads what the packer needs to know of a built PE32+ image: its headers, sections and
// resources. Only what is asked is parsed; anything out of bounds is an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex {

struct pe_section {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
};

struct pe_resource {
    std::uint32_t type = 0;  // numeric ids only; named entries are listed with id 0
    std::uint32_t id = 0;
    std::uint32_t language = 0;
    std::vector<unsigned char> data;
};

struct pe_image {
    std::uint16_t machine = 0;
    std::uint16_t optional_magic = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dll_characteristics = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t timestamp = 0;
    std::uint64_t stack_reserve = 0;
    std::vector<pe_section> sections;
    std::vector<pe_resource> resources;
};

// Parses an image held in memory; throws std::runtime_error on anything malformed.
pe_image parse_pe_image(const std::vector<unsigned char> &bytes);

std::vector<unsigned char> read_whole_file(const std::string &path);

}  // namespace morvex
