// Icon and version resources: what is accepted, and the source the resource compiler gets.
#include "image/resources.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "payload/record_names.hpp"
#include "pe/pe_format.hpp"
#include "support/utf.hpp"

namespace morvex {

namespace {

// Longer texts are no name, description or notice that anyone reads in a properties
// dialog; the bound also keeps the whole block far below its 64 KiB.
constexpr std::size_t max_text_units = 1024;

std::runtime_error field_error(const char *field, const std::string &value, const std::string &reason)
{
    return std::runtime_error(std::string(field) + " \"" + printable_text(value) + "\": " + reason);
}

// Four decimal numbers of 0 to 65535, dot separated; leading zeros are read as numbers.
bool parse_version(const std::string &text, version_number &out)
{
    std::size_t part = 0, digits = 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || part == out.size())
                return false;
            out[part++] = static_cast<std::uint16_t>(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        digits++;
        if (value > 65535)
            return false;
    }
    return part == out.size();
}

version_number checked_version(const char *field, const std::string &text)
{
    version_number version{};
    if (!parse_version(text, version))
        throw field_error(field, text, "give four numbers a.b.c.d, each 0 to 65535");
    return version;
}

std::u16string checked_text(const char *field, const std::string &text)
{
    if (text.empty())
        throw field_error(field, text, "it is empty");
    std::u16string wide;
    try {
        wide = utf8_to_utf16(text);
    } catch (const std::runtime_error &) {
        throw field_error(field, text, "it is not valid UTF-8");
    }
    for (char16_t c : wide) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
            throw field_error(field, text, std::string("it holds the control character U+") + hex);
        }
    }
    if (wide.size() > max_text_units)
        throw field_error(field, text,
                          "it is " + std::to_string(wide.size()) + " UTF-16 units long; at most " +
                              std::to_string(max_text_units) + " fit");
    return wide;
}

std::u16string ascii16(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

std::uint16_t u16_at(const std::vector<unsigned char> &b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32_at(const std::vector<unsigned char> &b, std::size_t at)
{
    return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}

std::uint32_t u32_be_at(const std::vector<unsigned char> &b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// One image of an icon file, known to lie inside it: a PNG with its header chunk, or a
// bitmap info header of one plane and a bit count that Windows draws.
std::string image_problem(const std::vector<unsigned char> &b, std::size_t at, std::size_t size)
{
    static const unsigned char png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::size_t png_header_end = 8 + 8 + 13;
    constexpr std::uint32_t bitmap_header_size = 40;
    if (size >= sizeof png_signature && std::equal(png_signature, png_signature + 8, b.begin() + at)) {
        if (size < png_header_end || u32_be_at(b, at + 8) != 13 || std::string(b.begin() + at + 12, b.begin() + at + 16) != "IHDR" ||
            u32_be_at(b, at + 16) == 0 || u32_be_at(b, at + 20) == 0)
            return "is a PNG without a valid header chunk";
        return {};
    }
    if (size >= bitmap_header_size && u32_at(b, at) == bitmap_header_size) {
        auto width = static_cast<std::int32_t>(u32_at(b, at + 4));
        auto height = static_cast<std::int32_t>(u32_at(b, at + 8));
        std::uint16_t planes = u16_at(b, at + 12), bits = u16_at(b, at + 14);
        bool drawable_bits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        if (width <= 0 || height <= 0 || planes != 1 || !drawable_bits)
            return "is a bitmap with a damaged header";
        return {};
    }
    return "is neither a PNG nor a bitmap";
}

}  // namespace

bool version_request::empty() const
{
    return !file_version && !product_version && !product_name && !company_name && !file_description &&
           !copyright;
}

std::string version_text(const version_number &version)
{
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
           "." + std::to_string(version[3]);
}

version_resource check_version_request(const version_request &request)
{
    version_resource out;
    if (request.file_version)
        out.file_version = checked_version("file version", *request.file_version);
    if (request.product_version)
        out.product_version = checked_version("product version", *request.product_version);
    if (!request.file_version)
        out.file_version = out.product_version;
    if (!request.product_version)
        out.product_version = out.file_version;

    using text = std::optional<std::u16string>;
    auto given_text = [](const char *field, const std::optional<std::string> &value) {
        return value ? text(checked_text(field, *value)) : std::nullopt;
    };
    auto given_version = [](const std::optional<std::string> &value, const version_number &version) {
        return value ? text(ascii16(version_text(version))) : std::nullopt;
    };
    // The standard keys, in the order of their names, which is also their order in the block.
    const std::pair<const char *, text> fields[] = {
        {"CompanyName", given_text("company name", request.company_name)},
        {"FileDescription", given_text("file description", request.file_description)},
        {"FileVersion", given_version(request.file_version, out.file_version)},
        {"LegalCopyright", given_text("copyright", request.copyright)},
        {"ProductName", given_text("product name", request.product_name)},
        {"ProductVersion", given_version(request.product_version, out.product_version)},
    };
    for (const auto &[key, value] : fields)
        if (value)
            out.strings.emplace_back(key, *value);
    return out;
}

std::string icon_problem(const std::vector<unsigned char> &b)
{
    constexpr std::size_t header_size = 6, entry_size = 16;
    if (b.size() < header_size)
        return "it is too short for an icon directory";
    if (u16_at(b, 0) == 0 && u16_at(b, 2) == 2)
        return "it is a cursor, not an icon";
    if (u16_at(b, 0) != 0 || u16_at(b, 2) != 1)
        return "it is not an icon (an icon file starts with the bytes 00 00 01 00)";
    std::size_t count = u16_at(b, 4);
    if (count == 0)
        return "its directory lists no image";
    std::size_t directory_end = header_size + entry_size * count;
    if (directory_end > b.size())
        return "its directory lists " + std::to_string(count) + " images, but the file ends inside it";
    for (std::size_t i = 0; i < count; i++) {
        std::size_t entry = header_size + entry_size * i;
        std::size_t size = u32_at(b, entry + 8), offset = u32_at(b, entry + 12);
        std::string image = "image " + std::to_string(i + 1) + " ";
        if (size == 0)
            return image + "is empty";
        if (offset < directory_end || offset > b.size() || size > b.size() - offset)
            return image + "lies outside the file";
        std::string problem = image_problem(b, offset, size);
        if (!problem.empty())
            return image + problem;
    }
    return {};
}

namespace {

// One node of a version resource: its length, its value's length (in UTF-16 units for
// text, in bytes for binary), its type, its key, its value and its children, each part
// starting at a multiple of 4 from the start of the resource, which is where every
// node starts.
struct version_node {
    std::u16string key;
    std::vector<unsigned char> value;
    bool text = false;
    std::vector<version_node> children;
};

void pad4(std::vector<unsigned char> &out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

void put_u16(std::vector<unsigned char> &out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put_u32(std::vector<unsigned char> &out, std::uint32_t value)
{
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}

std::vector<unsigned char> text_value(const std::u16string &text)
{
    std::vector<unsigned char> out;
    for (char16_t unit : text + u'\0')
        put_u16(out, unit);
    return out;
}

void write_node(std::vector<unsigned char> &out, const version_node &node)
{
    pad4(out);
    std::size_t start = out.size();
    put_u16(out, 0);  // the length, once known
    put_u16(out, static_cast<std::uint32_t>(node.text ? node.value.size() / 2 : node.value.size()));
    put_u16(out, node.text ? 1 : 0);
    for (char16_t unit : node.key + u'\0')
        put_u16(out, unit);
    if (!node.value.empty()) {
        pad4(out);
        out.insert(out.end(), node.value.begin(), node.value.end());
    }
    for (const version_node &child : node.children)
        write_node(out, child);
    std::size_t length = out.size() - start;
    out[start] = static_cast<unsigned char>(length);
    out[start + 1] = static_cast<unsigned char>(length >> 8);
}

}  // namespace

std::vector<unsigned char> version_resource_bytes(const version_resource &version)
{
    auto high_low = [](const version_number &v) {
        return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t{v[0]} << 16 | v[1],
                                                       std::uint32_t{v[2]} << 16 | v[3]);
    };
    version_node root{u"VS_VERSION_INFO", {}, false, {}};
    std::vector<unsigned char> &fixed = root.value;
    put_u32(fixed, 0xFEEF04BD);  // the signature
    put_u32(fixed, 0x00010000);  // the structure's version
    auto [file_high, file_low] = high_low(version.file_version);
    auto [product_high, product_low] = high_low(version.product_version);
    for (std::uint32_t v : {file_high, file_low, product_high, product_low})
        put_u32(fixed, v);
    // Every flag known, none set; 32-bit Windows NT (0x40004); an application (1); no
    // subtype and no date.
    for (std::uint32_t v : {0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
        put_u32(fixed, v);

    // US English (0409) in Unicode (04B0, code page 1200), as the translation says.
    version_node table{u"040904B0", {}, true, {}};
    for (const auto &[key, value] : version.strings)
        table.children.push_back({std::u16string(key.begin(), key.end()), text_value(value), true, {}});
    root.children.push_back({u"StringFileInfo", {}, true, {table}});
    version_node translation{u"Translation", {}, false, {}};
    put_u16(translation.value, 0x0409);
    put_u16(translation.value, 1200);
    root.children.push_back({u"VarFileInfo", {}, true, {translation}});

    std::vector<unsigned char> out;
    write_node(out, root);
    return out;
}

std::vector<resource_entry> icon_group_resources(const std::vector<icon_image> &images, std::uint32_t language)
{
    resource_entry group{rt_group_icon, 1, language, {}};
    put_u16(group.data, 0);
    put_u16(group.data, pe::icon_group_type_icon);
    put_u16(group.data, static_cast<std::uint32_t>(images.size()));
    std::vector<resource_entry> out;
    for (std::size_t i = 0; i < images.size(); i++) {
        auto id = static_cast<std::uint32_t>(i + 1);
        group.data.insert(group.data.end(), images[i].entry.begin(), images[i].entry.end());
        put_u16(group.data, id);
        out.push_back({rt_icon, id, language, images[i].data});
    }
    out.push_back(std::move(group));
    return out;
}

std::vector<resource_entry> icon_resources(const std::vector<unsigned char> &icon, std::uint32_t language)
{
    // An icon file's directory entry is 16 bytes and ends with the image's offset, after
    // the fields it shares with a group's entry.
    constexpr std::size_t file_entry_size = 16;
    std::size_t count = u16_at(icon, pe::icon_group_count);
    std::vector<icon_image> images(count);
    for (std::size_t i = 0; i < count; i++) {
        std::size_t entry = pe::icon_group_header_size + file_entry_size * i;
        std::size_t size = u32_at(icon, entry + pe::icon_entry_bytes), offset = u32_at(icon, entry + 12);
        std::copy(icon.begin() + entry, icon.begin() + entry + pe::icon_entry_shared_size, images[i].entry.begin());
        images[i].data.assign(icon.begin() + offset, icon.begin() + offset + size);
    }
    return icon_group_resources(images, language);
}

namespace {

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

}  // namespace

std::vector<unsigned char> manifest_bytes(const std::string &template_text, const std::string &name,
                                          bool utf8_code_page)
{
    std::string text = template_text;
    std::string escaped;
    for (char c : name) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    std::string::size_type at = placeholder_at(text, manifest_name_placeholder);
    text.replace(at, std::strlen(manifest_name_placeholder), escaped);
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
