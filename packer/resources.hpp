// The optional resources of a packed executable, an icon and version information:
// checked before anything is written, then given to the resource compiler as source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvex {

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

// Checked version information, ready for the resource compiler. A version that is not
// given takes the other one's value (0.0.0.0 when neither is given); its text is then
// left out of the strings, which hold exactly what the user gave.
struct version_resource {
    version_number file_version{};
    version_number product_version{};
    std::vector<std::pair<std::string, std::u16string>> strings;  // key, value; by key
};

// Throws std::runtime_error naming the field, its value and the rule it breaks.
version_resource check_version_request(const version_request &request);

// Why the bytes of a file are not an icon the resource compiler can take apart into
// images, or an empty string: an icon directory (reserved 0, type 1, at least one image)
// whose every image lies inside the file and is a PNG or a device-independent bitmap.
std::string icon_problem(const std::vector<unsigned char> &bytes);

// Resource compiler source for the version information, US English, Unicode strings.
std::string version_resource_source(const version_resource &version);

}  // namespace morvex
