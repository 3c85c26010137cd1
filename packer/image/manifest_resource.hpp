// The application manifest a packed executable carries: the kit's template with the
// assembly's name and, on request, the UTF-8 active code page put in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvex {

// Where the kit's manifest template takes the assembly name, and the active code page:
// the packer puts in the code page's element, or nothing, so that a manifest without it
// is the template's own text.
constexpr char manifest_name_placeholder[] = "@NAME@";
constexpr char code_page_placeholder[] = "@ACTIVE_CODE_PAGE@";

// The assembly name of a manifest: letters, digits, ".", "-" and "_", neither starting
// nor ending with a dot. Returns why a name is not one, or an empty string.
std::string manifest_name_problem(const std::string &name);

// The output's base name with every character a manifest name cannot hold made "_".
std::string default_manifest_name(const std::filesystem::path &output);

// The manifest from the kit's template with the assembly name put in, XML-escaped, and,
// with utf8_code_page, the UTF-8 active code page among the Windows settings.
// Throws std::runtime_error when the template has no place for either.
std::vector<unsigned char> manifest_bytes(const std::string &template_text, const std::string &name,
                                          bool utf8_code_page);

// Whether a manifest asks for the UTF-8 active code page as manifest_bytes writes it.
bool asks_utf8_code_page(const std::string &manifest);

}  // namespace morvex
