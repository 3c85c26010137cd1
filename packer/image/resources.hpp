// The resources of a packed executable: its manifest, and on request an icon and version
// information, checked before anything is written, then encoded for the resource section.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pe/pe_format.hpp"
#include "pe/pe_image.hpp"
#include "pe/packed_image_writer.hpp"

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

// Checked version information, ready to be encoded. A version that is not
// given takes the other one's value (0.0.0.0 when neither is given); its text is then
// left out of the strings, which hold exactly what the user gave.
struct version_resource {
    version_number file_version{};
    version_number product_version{};
    std::vector<std::pair<std::string, std::u16string>> strings;  // key, value; by key
};

// Throws std::runtime_error naming the field, its value and the rule it breaks.
version_resource check_version_request(const version_request &request);

// Why the bytes of a file are not an icon that can be taken apart into images, or an empty string: an icon directory (reserved 0, type 1, at least one image)
// whose every image lies inside the file and is a PNG or a device-independent bitmap.
std::string icon_problem(const std::vector<unsigned char> &bytes);

// Every resource of a packed executable is US English, as its version information says.
constexpr std::uint32_t resource_language = 0x0409;

// The version information resource: US English, Unicode strings.
std::vector<unsigned char> version_resource_bytes(const version_resource &version);

// One image of an icon: the fields of its directory entry that an icon file and an icon
// group share (size, colours, planes, bits, bytes), and the image itself.
struct icon_image {
    std::array<unsigned char, pe::icon_entry_shared_size> entry{};
    std::vector<unsigned char> data;
};

// The resources of an icon: an icon resource per image (ids from 1, in this order) and the
// icon group 1 that lists them.
std::vector<resource_entry> icon_group_resources(const std::vector<icon_image> &images, std::uint32_t language);

// An icon file that passed icon_problem taken apart: an icon resource per image (ids from
// 1, in the file's order) and the icon group 1 that lists them.
std::vector<resource_entry> icon_resources(const std::vector<unsigned char> &icon, std::uint32_t language);

// Where the kit's manifest template takes the assembly name, and the active code page:
// the packer puts in the code page's element, or nothing, so that a manifest without it
// is the template's own text.
constexpr char manifest_name_placeholder[] = "@NAME@";
constexpr char code_page_placeholder[] = "@ACTIVE_CODE_PAGE@";

// The manifest from the kit's template with the assembly name put in, XML-escaped, and,
// with utf8_code_page, the UTF-8 active code page among the Windows settings.
// Throws std::runtime_error when the template has no place for either.
std::vector<unsigned char> manifest_bytes(const std::string &template_text, const std::string &name,
                                          bool utf8_code_page);

// Whether a manifest asks for the UTF-8 active code page as manifest_bytes writes it.
bool asks_utf8_code_page(const std::string &manifest);

}  // namespace morvex
