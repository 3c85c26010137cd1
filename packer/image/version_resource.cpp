// Version information: the user's texts checked, the resource's tree of nodes written,
// and read back.
#include "image/version_resource.hpp"

#include <cstdio>
#include <stdexcept>

#include "payload/record_names.hpp"
#include "pe/bounded_reader.hpp"
#include "support/alignment.hpp"
#include "support/byte_order.hpp"
#include "support/usage_error.hpp"
#include "support/utf.hpp"

namespace morvex {

namespace {

// Longer texts are no name, description or notice that anyone reads in a properties
// dialog; the bound also keeps the whole block far below its 64 KiB.
constexpr std::size_t max_text_units = 1024;
constexpr int version_parts = 4;
constexpr std::uint32_t version_part_max = 65535;
constexpr std::size_t utf16_unit_bytes = 2;

usage_error field_error(const char *field, const std::string &value, const std::string &reason)
{
    return usage_error(std::string(field) + " \"" + printable_text(value) + "\": " + reason);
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
        if (value > version_part_max)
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

namespace {

// One node of a version resource as it is written.
struct version_node {
    std::u16string key;
    std::vector<unsigned char> value;
    bool text = false;
    std::vector<version_node> children;
};

void pad_node(std::vector<unsigned char> &out)
{
    out.resize(align_up(out.size(), pe::version_node_alignment), 0);
}

std::vector<unsigned char> text_value(const std::u16string &text)
{
    std::vector<unsigned char> out;
    for (char16_t unit : text + u'\0')
        append_le16(out, unit);
    return out;
}

void write_node(std::vector<unsigned char> &out, const version_node &node)
{
    pad_node(out);
    std::size_t start = out.size();
    append_le16(out, 0);  // the length, once known
    append_le16(out, node.text ? node.value.size() / utf16_unit_bytes : node.value.size());
    append_le16(out, node.text ? pe::version_node_text : pe::version_node_binary);
    for (char16_t unit : node.key + u'\0')
        append_le16(out, unit);
    if (!node.value.empty()) {
        pad_node(out);
        out.insert(out.end(), node.value.begin(), node.value.end());
    }
    for (const version_node &child : node.children)
        write_node(out, child);
    put_le16(out, start + pe::version_node_length, out.size() - start);
}

// A version as the fixed part holds it: two 32-bit fields of two parts each, the first
// part in the upper half, so that in the little-endian bytes the second part comes first.
constexpr std::size_t version_field_parts[] = {1, 0, 3, 2};
constexpr std::size_t version_part_bytes = 2;

void append_version(std::vector<unsigned char> &out, const version_number &v)
{
    for (std::size_t part : version_field_parts)
        append_le16(out, v[part]);
}

std::vector<unsigned char> fixed_info(const version_resource &version)
{
    std::vector<unsigned char> fixed;
    append_le32(fixed, pe::fixed_signature_value);
    append_le32(fixed, pe::fixed_structure_version_value);
    append_version(fixed, version.file_version);
    append_version(fixed, version.product_version);
    // Every flag known, none set; 32-bit Windows NT; an application; no subtype and no date.
    for (std::uint32_t v : {pe::file_flags_all, 0u, pe::file_os_nt_windows32, pe::file_type_application, 0u, 0u, 0u})
        append_le32(fixed, v);
    return fixed;
}

// The string table's key: the translation's language and code page in hex, "040904B0".
std::u16string string_table_key()
{
    char key[9];
    std::snprintf(key, sizeof key, "%04X%04X", unsigned{resource_language}, unsigned{pe::code_page_utf16});
    return ascii16(key);
}

}  // namespace

std::vector<unsigned char> version_resource_bytes(const version_resource &version)
{
    version_node root{u"VS_VERSION_INFO", fixed_info(version), false, {}};
    // US English in Unicode, as the translation says.
    version_node table{string_table_key(), {}, true, {}};
    for (const auto &[key, value] : version.strings)
        table.children.push_back({ascii16(key), text_value(value), true, {}});
    root.children.push_back({u"StringFileInfo", {}, true, {table}});
    version_node translation{u"Translation", {}, false, {}};
    append_le16(translation.value, resource_language);
    append_le16(translation.value, pe::code_page_utf16);
    root.children.push_back({u"VarFileInfo", {}, true, {translation}});

    std::vector<unsigned char> out;
    write_node(out, root);
    return out;
}

namespace {

// Where the parts of one node lie, as it is read.
struct node_place {
    std::u16string key;
    std::size_t value_at = 0;
    std::size_t value_bytes = 0;
    std::size_t children_at = 0;
    std::size_t end = 0;
};

std::size_t node_aligned(std::size_t at)
{
    return static_cast<std::size_t>(align_up(at, pe::version_node_alignment));
}

std::runtime_error not_holding_together()
{
    return std::runtime_error("version information that does not hold together");
}

node_place read_node(const bounded_reader &r, std::size_t at, std::size_t limit)
{
    node_place node;
    std::size_t length = r.u16(at + pe::version_node_length);
    std::size_t value_length = r.u16(at + pe::version_node_value_length);
    std::size_t type = r.u16(at + pe::version_node_type);
    if (length < pe::version_node_key || length > limit - at)
        throw not_holding_together();
    node.end = at + length;
    std::size_t key_at = at + pe::version_node_key;
    for (; r.u16(key_at) != 0; key_at += utf16_unit_bytes)
        node.key.push_back(static_cast<char16_t>(r.u16(key_at)));
    node.value_at = node_aligned(key_at + utf16_unit_bytes);
    node.value_bytes = type == pe::version_node_text ? utf16_unit_bytes * value_length : value_length;
    node.children_at = node_aligned(node.value_at + node.value_bytes);
    if (node.value_at + node.value_bytes > node.end)
        throw not_holding_together();
    return node;
}

template <typename Visit>
void for_each_child(const bounded_reader &r, const node_place &parent, Visit visit)
{
    for (std::size_t at = parent.children_at; at + pe::version_node_key <= parent.end;) {
        node_place child = read_node(r, at, parent.end);
        visit(child);
        at = node_aligned(child.end);
    }
}

std::u16string text_of(const bounded_reader &r, const node_place &node)
{
    std::u16string value;
    r.need(node.value_at, node.value_bytes);
    for (std::size_t at = node.value_at; at < node.value_at + node.value_bytes; at += utf16_unit_bytes)
        value.push_back(static_cast<char16_t>(r.u16(at)));
    while (!value.empty() && value.back() == u'\0')
        value.pop_back();
    return value;
}

version_number version_at(const bounded_reader &r, std::size_t at)
{
    version_number version{};
    for (std::size_t i = 0; i < version.size(); i++)
        version[version_field_parts[i]] = r.u16(at + version_part_bytes * i);
    return version;
}

}  // namespace

pe_version_info parse_version_info(const std::vector<unsigned char> &data)
{
    memory_bytes source(data);
    bounded_reader r{source};
    node_place root = read_node(r, 0, data.size());
    if (root.key != u"VS_VERSION_INFO" || root.value_bytes < pe::fixed_info_size)
        throw std::runtime_error("not version information");
    pe_version_info info;
    std::size_t fixed = root.value_at;
    info.signature = r.u32(fixed + pe::fixed_signature);
    info.file_version = version_at(r, fixed + pe::fixed_file_version);
    info.product_version = version_at(r, fixed + pe::fixed_product_version);
    info.file_os = r.u32(fixed + pe::fixed_file_os);
    info.file_type = r.u32(fixed + pe::fixed_file_type);
    for_each_child(r, root, [&](const node_place &block) {
        if (block.key == u"StringFileInfo") {
            for_each_child(r, block, [&](const node_place &table) {
                info.string_table = table.key;
                for_each_child(r, table, [&](const node_place &string) {
                    info.strings.emplace_back(string.key, text_of(r, string));
                });
            });
        } else if (block.key == u"VarFileInfo") {
            constexpr std::size_t translation_bytes = 4;
            for_each_child(r, block, [&](const node_place &var) {
                for (std::size_t at = var.value_at; at + translation_bytes <= var.value_at + var.value_bytes;
                     at += translation_bytes)
                    info.translations.push_back(r.u32(at));
            });
        }
    });
    return info;
}

}  // namespace morvex
