// The manifest: its assembly name's rules and the kit's template filled in.
#include "image/manifest_resource.hpp"

#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace morvex {

namespace {

bool manifest_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Honoured from Windows 10 version 1903 on (older systems ignore the element): the
// process's ANSI code page becomes UTF-8, for the "A" functions and the C run time's
// narrow text alike.
const std::string utf8_code_page_element =
    "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>";

// Where the template's placeholder stands; a template without it cannot be filled.
std::string::size_type placeholder_at(const std::string &text, const std::string &placeholder)
{
    std::string::size_type at = text.find(placeholder);
    if (at == std::string::npos)
        throw std::runtime_error("no " + placeholder + " placeholder");
    return at;
}

// The white space that starts the line holding position at.
std::string indentation_of_line(const std::string &text, std::string::size_type at)
{
    std::string::size_type start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, text.find_first_not_of(" \t", start) - start);
}

std::string xml_escaped(const std::string &text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string manifest_name_problem(const std::string &name)
{
    if (name.empty())
        return "it is empty";
    for (char c : name)
        if (!manifest_name_char(c))
            return "use only letters, digits, \".\", \"-\" and \"_\"";
    if (name.front() == '.' || name.back() == '.')
        return "it starts or ends with a dot";
    return {};
}

std::string default_manifest_name(const fs::path &output)
{
    std::string name = output.stem().u8string();
    for (char &c : name)
        if (!manifest_name_char(c))
            c = '_';
    while (!name.empty() && name.front() == '.')
        name.erase(name.begin());
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name.empty() ? "app" : name;
}

std::vector<unsigned char> manifest_bytes(const std::string &template_text, const std::string &name,
                                          bool utf8_code_page)
{
    std::string text = template_text;
    std::string::size_type at = placeholder_at(text, manifest_name_placeholder);
    text.replace(at, std::strlen(manifest_name_placeholder), xml_escaped(name));
    // The element goes on a line of its own, indented as the setting it follows.
    at = placeholder_at(text, code_page_placeholder);
    std::string element = utf8_code_page ? "\n" + indentation_of_line(text, at) + utf8_code_page_element : "";
    text.replace(at, std::strlen(code_page_placeholder), element);
    return std::vector<unsigned char>(text.begin(), text.end());
}

bool asks_utf8_code_page(const std::string &manifest)
{
    return manifest.find(utf8_code_page_element) != std::string::npos;
}

}  // namespace morvex
