// Icon and version resources: what is accepted, and the source the resource compiler gets.
#include "resources.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "names.hpp"
#include "utf.hpp"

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

// A wide string literal for the resource compiler. Everything but plain printable ASCII
// goes in as a \x escape of one UTF-16 unit, which the compiler reads as exactly four
// hex digits, so no code page and no quoting rule of its own comes into play.
std::string wide_literal(const std::u16string &text)
{
    std::string out = "L\"";
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%04X", static_cast<unsigned>(c));
        out += escape;
    }
    return out + "\"";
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

std::string version_resource_source(const version_resource &version)
{
    auto numbers = [](const version_number &v) {
        return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
               std::to_string(v[3]);
    };
    // An application (type 1) for 32-bit Windows NT (0x40004), no flags.
    std::string out = "1 VERSIONINFO\n"
                      "FILEVERSION " + numbers(version.file_version) + "\n"
                      "PRODUCTVERSION " + numbers(version.product_version) + "\n"
                      "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n"
                      "BEGIN\n"
                      "  BLOCK \"StringFileInfo\"\n"
                      "  BEGIN\n"
                      // US English (0409) in Unicode (04B0, code page 1200), as the translation says.
                      "    BLOCK \"040904B0\"\n"
                      "    BEGIN\n";
    for (const auto &[key, value] : version.strings)
        out += "      VALUE \"" + key + "\", " + wide_literal(value) + "\n";
    out += "    END\n"
           "  END\n"
           "  BLOCK \"VarFileInfo\"\n"
           "  BEGIN\n"
           "    VALUE \"Translation\", 0x409, 1200\n"
           "  END\n"
           "END\n";
    return out;
}

}  // namespace morvex
