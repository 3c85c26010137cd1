// Reads what the packer needs to know of a built PE32+ image: its headers, sections,
// resources and exported names. Anything out of bounds is an error.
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
    std::vector<std::uint32_t> resource_timestamps;  // one per resource directory
    std::vector<std::string> exports;                // the names of the export directory
};

constexpr std::uint16_t pe_machine_amd64 = 0x8664;
constexpr std::uint16_t pe_characteristic_dll = 0x2000;

// Parses an image held in memory; throws std::runtime_error with a reason ("not a PE
// image (no MZ header)", "not a PE32+ (64-bit) image", ...) on anything else.
pe_image parse_pe_image(const std::vector<unsigned char> &bytes);

std::vector<unsigned char> read_whole_file(const std::string &path);

}  // namespace morvex
