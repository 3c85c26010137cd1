// Record name rules: what Windows would refuse, rename or send elsewhere, and which names
// it takes for the same file.
#include "payload/record_names.hpp"

#include <cstdio>
#include <vector>

#include "support/utf.hpp"

extern "C" {
#include "format/attached_format.h"
#include "format/path_template.h"
}

namespace morvex {

constexpr char16_t separator = u'\\';

static std::string quoted(std::u16string_view text)
{
    return "\"" + printable_name(text) + "\"";
}

static std::vector<std::u16string_view> components_of(std::u16string_view name)
{
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find(separator, start);
        out.push_back(name.substr(start, end == std::u16string_view::npos ? end : end - start));
        if (end == std::u16string_view::npos)
            return out;
        start = end + 1;
    }
}

static bool is_ascii_letter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}


// Device names are matched on the part before the first dot with trailing spaces
// dropped, since Windows opens "CON.txt" and "CON .log" as the console too. The digit of
// COM and LPT may also be a superscript one, two or three.
static bool is_device_name(std::u16string_view component)
{
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.remove_suffix(1);
    std::string upper;
    for (char16_t c : base) {
        if (c == 0xB9 || c == 0xB2 || c == 0xB3) {
            upper.push_back('1');  // stands for any digit that counts
            continue;
        }
        if (c > 0x7F)
            return false;
        upper.push_back(static_cast<char>(ascii_upper(c)));
    }
    static const char *const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : plain)
        if (upper == device)
            return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

static std::string unit_problem(char16_t c, std::u16string_view component, std::size_t at)
{
    if (c < 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(c));
        return std::string("it holds the control character U+00") + hex;
    }
    if (c == u':')
        return "it holds \":\", which Windows reads as an alternate data stream";
    if (c == u'/')
        return "it holds \"/\", which Windows reads as a separator";
    if (c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
        return "it holds \"" + std::string(1, static_cast<char>(c)) +
               "\", which Windows does not allow in file names";
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    bool paired = high ? at + 1 < component.size() && component[at + 1] >= 0xDC00 &&
                             component[at + 1] <= 0xDFFF
                       : low && at > 0 && component[at - 1] >= 0xD800 && component[at - 1] <= 0xDBFF;
    if ((high || low) && !paired)
        return "it holds an unpaired UTF-16 surrogate";
    return {};
}

std::string file_name_problem(std::u16string_view component)
{
    if (component.empty())
        return "it has an empty component";
    if (component == u"." || component == u"..")
        return "it has a " + quoted(component) + " component";
    for (std::size_t i = 0; i < component.size(); i++) {
        std::string problem = unit_problem(component[i], component, i);
        if (!problem.empty())
            return problem;
    }
    if (component.back() == u'.' || component.back() == u' ')
        return quoted(component) + " ends with a dot or a space, which Windows drops";
    if (is_device_name(component))
        return quoted(component) + " is a reserved device name on Windows";
    return {};
}

std::string record_name_problem(std::u16string_view name)
{
    if (name.empty())
        return "the name is empty";
    if (name.size() > RECORD_NAME_MAX_UNITS)
        return "the name is " + std::to_string(name.size()) + " UTF-16 units long; at most " +
               std::to_string(RECORD_NAME_MAX_UNITS) + " fit";
    if (name[0] == separator || name[0] == u'/')
        return "it is an absolute path";
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == u':')
        return "it starts with a drive letter";
    for (std::u16string_view component : components_of(name)) {
        std::string problem = file_name_problem(component);
        if (!problem.empty())
            return problem;
    }
    return {};
}

// Lower case to upper case as ranges with the distance to subtract, or, with no distance,
// as alternating pairs of an upper case letter and the lower case one after it (or, in
// the ranges marked so, before it).
static char16_t fold_unit(char16_t c)
{
    struct range {
        char16_t first, last;
        int shift;
        bool pairs_odd_lower;  // without a shift: the odd unit is the lower case one
    };
    static const range ranges[] = {
        {0x0061, 0x007A, 0x20, false},  {0x00E0, 0x00F6, 0x20, false}, {0x00F8, 0x00FE, 0x20, false},
        {0x0100, 0x012F, 0, true},      {0x0132, 0x0137, 0, true},     {0x0139, 0x0148, 0, false},
        {0x014A, 0x0177, 0, true},      {0x0179, 0x017E, 0, false},    {0x03AD, 0x03AF, 0x25, false},
        {0x03B1, 0x03C1, 0x20, false},  {0x03C3, 0x03CB, 0x20, false}, {0x03CD, 0x03CE, 0x3F, false},
        {0x0430, 0x044F, 0x20, false},  {0x0450, 0x045F, 0x50, false}, {0x0460, 0x0481, 0, true},
        {0x048A, 0x04BF, 0, true},      {0xFF41, 0xFF5A, 0x20, false},
    };
    for (const range &r : ranges) {
        if (c < r.first || c > r.last)
            continue;
        if (r.shift != 0)
            return static_cast<char16_t>(c - r.shift);
        bool odd = (c & 1) != 0;
        return odd == r.pairs_odd_lower ? static_cast<char16_t>(c - 1) : c;
    }
    switch (c) {
    case 0x00FF: return 0x0178;
    case 0x03AC: return 0x0386;
    case 0x03C2: return 0x03A3;
    case 0x03CC: return 0x038C;
    default: return c;
    }
}

std::u16string fold_case(std::u16string_view name)
{
    std::u16string out(name);
    for (char16_t &c : out)
        c = fold_unit(c);
    return out;
}

bool record_name_less(std::u16string_view a, std::u16string_view b)
{
    auto key = [](char16_t c) { return c == separator ? 0 : static_cast<int>(c) + 1; };
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; i++)
        if (key(a[i]) != key(b[i]))
            return key(a[i]) < key(b[i]);
    return a.size() < b.size();
}

std::string printable_name(std::u16string_view name)
{
    return printable_text(utf16_to_utf8(std::u16string(name)));
}

std::string printable_text(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string name_registry::add(const std::u16string &name, const std::string &origin)
{
    std::u16string folded = fold_case(name);
    auto earlier = folded_.find(folded);
    if (earlier != folded_.end()) {
        const entry &e = earlier->second;
        if (e.directory)
            return "it is a directory already (of " + quoted(e.file) + " from " + e.origin + ")";
        if (e.name == name)
            return "it is packed from " + e.origin + " already";
        return "it differs only in letter case from " + quoted(e.name) + " (" + e.origin + ")";
    }
    std::vector<std::u16string> parents;
    for (std::size_t at = name.find(separator); at != std::u16string::npos;
         at = name.find(separator, at + 1)) {
        auto parent = folded_.find(folded.substr(0, at));
        if (parent != folded_.end() && !parent->second.directory)
            return quoted(parent->second.name) + " is a file already (" + parent->second.origin + ")";
        parents.push_back(name.substr(0, at));
    }
    for (const std::u16string &parent : parents)
        folded_.emplace(fold_case(parent), entry{parent, name, origin, true});
    folded_.emplace(std::move(folded), entry{name, name, origin, false});
    return {};
}

}  // namespace morvex
