// Version information: what the user gives, checked; the resource a packed executable
// carries; and the resource read back from an image (list, and --run's executable).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pe/pe_format.hpp"

namespace morvex {

// Every resource of a packed executable is US English, as its version information says.
constexpr std::uint32_t resource_language = pe::language_us_english;

// Version information as the user gives it, in UTF-8; nullopt stands for not given.
struct version_request {
    std::optional<std::string> file_version;     // a.b.c.d
    std::optional<std::string> product_version;  // a.b.c.d
    std::optional<std::string> product_name;
    std::optional<std::string> company_name;
    std::optional<std::string> file_description;
    std::optional<std::string> copyright;

    bool empty() const;
};

using version_number = std::array<std::uint16_t, 4>;

std::string version_text(const version_number &version);

// Checked version information, ready to be encoded. A version that is not
// given takes the other one's value (0.0.0.0 when neither is given); its text is then
// left out of the strings, which hold exactly what the user gave.
struct version_resource {
    version_number file_version{};
    version_number product_version{};
    std::vector<std::pair<std::string, std::u16string>> strings;  // key, value; by key
};

// Throws usage_error naming the field, its value and the rule it breaks.
version_resource check_version_request(const version_request &request);

// The version information resource: US English, Unicode strings.
std::vector<unsigned char> version_resource_bytes(const version_resource &version);

// The fixed part of version information and its strings, each table's in order.
struct pe_version_info {
    std::uint32_t signature = 0;
    version_number file_version{};
    version_number product_version{};
    std::uint32_t file_os = 0;
    std::uint32_t file_type = 0;
    std::u16string string_table;  // the key of the string table, such as 040904B0
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::vector<std::uint32_t> translations;  // language in the low half, code page above
};

// A version resource's data read back; throws std::runtime_error on data that does not
// hold together.
pe_version_info parse_version_info(const std::vector<unsigned char> &data);

}  // namespace morvex
