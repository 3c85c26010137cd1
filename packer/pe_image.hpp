// Reads what the packer needs to know of a built PE32+ image: its headers, sections,
// resources and exported names. Anything out of bounds is an error.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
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
constexpr std::uint16_t pe_subsystem_gui = 2;
constexpr std::uint16_t pe_subsystem_console = 3;

// Resource types.
constexpr std::uint32_t rt_icon = 3;
constexpr std::uint32_t rt_group_icon = 14;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t rt_manifest = 24;

// One image of an icon group resource; the image itself is the icon resource of that id.
struct pe_icon_entry {
    unsigned width = 0;  // 256 where the entry says 0
    unsigned height = 0;
    std::uint8_t color_count = 0;
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t bytes = 0;
    std::uint16_t id = 0;
};

// The fixed part of version information and its strings, each table's in order.
struct pe_version_info {
    std::uint32_t signature = 0;
    std::array<std::uint16_t, 4> file_version{};
    std::array<std::uint16_t, 4> product_version{};
    std::uint32_t file_os = 0;
    std::uint32_t file_type = 0;
    std::u16string string_table;  // the key of the string table, such as 040904B0
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::vector<std::uint32_t> translations;  // language in the low half, code page above
};

// Parses an image held in memory; throws std::runtime_error with a reason ("not a PE
// image (no MZ header)", "not a PE32+ (64-bit) image", ...) on anything else.
pe_image parse_pe_image(const std::vector<unsigned char> &bytes);

// The data of an icon group resource and of a version resource; both throw
// std::runtime_error on data that does not hold together.
std::vector<pe_icon_entry> parse_icon_group(const std::vector<unsigned char> &data);
pe_version_info parse_version_info(const std::vector<unsigned char> &data);

std::vector<unsigned char> read_whole_file(const std::string &path);

}  // namespace morvex
