// Target path spec rules: parsed the way the launcher expands a spec, then checked for
// a fixed parent and a last component that no other run can share. A cache location is
// parsed the same way and checked for one user's folder and a place that never moves.
#include "payload/target_directory_rules.hpp"

#include <vector>

#include "payload/record_names.hpp"

extern "C" {
#include "format/attached_format.h"
#include "format/path_template.h"
}

namespace morvex {

namespace {

// A cached run's directory is the location, "\\", the identity's hex digits, and the
// directory of the unpacked files inside it (the launcher's layout of a cache directory).
constexpr std::u16string_view cache_files_directory = u"\\" CACHE_FILES_NAME "\\";
constexpr std::size_t cache_directory_units = 1 + CACHE_ID_UNITS + cache_files_directory.size();

// The launcher's variables, from the list it expands them by.
struct variable {
    const char *name;
    target_spec_kind what;  // which decides where in a spec it may stand
};

#define MORVEX_SPEC_VARIABLE(name, what) {#name, what},
const variable variables[] = {TARGET_SPEC_VARIABLES(MORVEX_SPEC_VARIABLE)};
#undef MORVEX_SPEC_VARIABLE

// One piece of a component: literal text, or a variable (an index into variables).
struct piece {
    std::u16string text;
    int variable = -1;
};
using component = std::vector<piece>;

// The launcher matches names with ASCII letters in any case and nothing else folded.
int find_variable(const std::u16string &name)
{
    for (int i = 0; i < static_cast<int>(std::size(variables)); i++) {
        std::string_view known = variables[i].name;
        bool same = name.size() == known.size();
        for (std::size_t k = 0; same && k < name.size(); k++)
            same = ascii_upper(name[k]) == static_cast<char16_t>(known[k]);
        if (same)
            return i;
    }
    return -1;
}

std::string braced(int index)
{
    return std::string("{") + variables[index].name + "}";
}

std::string known_variables()
{
    std::string out;
    for (int i = 0; i < static_cast<int>(std::size(variables)); i++)
        out += (i == 0 ? "" : ", ") + braced(i);
    return out;
}

// Splits the spec into "\" separated components of literals and variables, or says why
// the launcher would not expand it as written.
std::string parse(std::u16string_view spec, std::vector<component> &out, std::size_t &literal_units)
{
    out.assign(1, component{});
    literal_units = 0;
    bool in_name = false;
    std::u16string name;
    for (char16_t c : spec) {
        if (in_name && c == u'{')
            return "a \"{\" inside a variable name (names cannot nest)";
        if (in_name && c == u'}') {
            if (name.empty())
                return "\"{}\" names no variable";
            int found = find_variable(name);
            if (found < 0)
                return "unknown variable {" + printable_name(name) + "}; the variables are " + known_variables();
            out.back().push_back(piece{{}, found});
            in_name = false;
        } else if (in_name) {
            name.push_back(c);
        } else if (c == u'{') {
            in_name = true;
            name.clear();
        } else if (c == u'}') {
            return "a \"}\" with no \"{\" before it";
        } else if (c == u'\\') {
            literal_units++;
            out.emplace_back();
        } else {
            literal_units++;
            if (out.back().empty() || out.back().back().variable >= 0)
                out.back().emplace_back();
            out.back().back().text.push_back(c);
        }
    }
    if (in_name)
        return "a \"{\" is never closed";
    return {};
}

bool is_literal(const component &c)
{
    return c.size() == 1 && c[0].variable < 0;
}

bool is_drive(const component &c)
{
    if (!is_literal(c) || c[0].text.size() != 2 || c[0].text[1] != u':')
        return false;
    char16_t letter = ascii_upper(c[0].text[0]);
    return letter >= u'A' && letter <= u'Z';
}

// How many leading components name the fixed parent: a directory variable alone, a
// drive, or a share (\\server\share); 0 when the spec starts anywhere else.
std::size_t anchor_length(const std::vector<component> &components)
{
    const component &first = components[0];
    if (first.size() == 1 && first[0].variable >= 0 && variables[first[0].variable].what == TARGET_SPEC_DIRECTORY)
        return 1;
    if (is_drive(first))
        return 1;
    if (first.empty() && components.size() > 3 && components[1].empty() && is_literal(components[2]) &&
        is_literal(components[3]))
        return 4;
    return 0;
}

// What a spec names: the words of its refusals, and where the run's variables may stand.
enum class spec_use {
    run_directory,   // a target spec: one directory per run, below a fixed parent
    cache_location,  // a cached image's location: the same directory on every start
};

// A component of a share's name or below the anchor: its variables where they may
// stand, its text a plain file name once each variable stands for a value of its kind.
std::string component_problem(const component &c, bool last, spec_use use)
{
    const bool cache = use == spec_use::cache_location;
    std::u16string sample, written;
    for (const piece &p : c) {
        if (p.variable < 0) {
            sample += p.text;
            written += p.text;
            continue;
        }
        std::string name = braced(p.variable);
        written += std::u16string(name.begin(), name.end());
        const variable &v = variables[p.variable];
        if (v.what == TARGET_SPEC_DIRECTORY)
            return braced(p.variable) + " stands for a whole path and can only begin the " +
                   (cache ? "location" : "spec");
        if (v.what == TARGET_SPEC_PROGRAM)
            return braced(p.variable) + " stands for the program as it was started, which need not be a " +
                   "full path, so " + (cache ? "the cache" : "the run's directory") + " would have no fixed place";
        if (cache)
            return braced(p.variable) + " is new on every run, so no later start would find the cache";
        if (!last)
            return braced(p.variable) + " outside the last component would leave a new directory behind on "
                                        "every run";
        sample += u"0";
    }
    // Messages that quote the component show it as the spec writes it.
    std::string problem = file_name_problem(sample);
    std::string shown = "\"" + printable_name(sample) + "\"";
    std::size_t at = problem.find(shown);
    if (at != std::string::npos)
        problem.replace(at, shown.size(), "\"" + printable_name(written) + "\"");
    return problem;
}

// The components from first on: no empty one (a trailing "\" included, named as such
// before anything else), then each a plain name with its variables where they may stand.
std::string components_problem(const std::vector<component> &components, std::size_t first, spec_use use)
{
    for (std::size_t i = first; i < components.size(); i++)
        if (components[i].empty())
            return file_name_problem(u"");
    for (std::size_t i = first; i < components.size(); i++) {
        std::string problem = component_problem(components[i], i + 1 == components.size(), use);
        if (!problem.empty())
            return problem;
    }
    return {};
}

// The launcher's bound on the directory it makes, of which the spec's text alone takes
// units, and what it adds below them.
std::string too_long(std::size_t units, const std::string &what_it_adds)
{
    return "its text alone is " + std::to_string(units) + " UTF-16 units long, " + what_it_adds + "more than the " +
           std::to_string(TARGET_DIRECTORY_MAX_UNITS) + " a target directory holds";
}

bool holds(const component &c, const char *name)
{
    for (const piece &p : c)
        if (p.variable >= 0 && std::string_view(variables[p.variable].name) == name)
            return true;
    return false;
}

// Folders that the user or other programs keep their own things in, as they lie below one
// of the user's folders: a cache there would be tidied among directories it never made.
// Each folder below {CACHE_DIR} is listed below {HOME} as well, since they are the same.
struct shared_folder {
    const char *anchor;  // the variable it lies below, as the list writes it
    const char *path;    // below it, "\\" between components
    const char *what;
};

#define MORVEX_APPLICATION_DATA "a folder in which every program keeps its data"
#define MORVEX_USERS_FILES "a folder of the user's own files"
const shared_folder shared_folders[] = {
    {"HOME", "AppData", "the folder above the user's application data"},
    {"HOME", "AppData\\Local", "the user's local application data, {CACHE_DIR}"},
    {"HOME", "AppData\\LocalLow", MORVEX_APPLICATION_DATA},
    {"HOME", "AppData\\Roaming", MORVEX_APPLICATION_DATA},
    {"HOME", "AppData\\Roaming\\Microsoft", MORVEX_APPLICATION_DATA},
    {"HOME", "Application Data", MORVEX_APPLICATION_DATA},
    {"HOME", "Local Settings", "the folder above the user's application data"},
    {"HOME", "Local Settings\\Application Data", MORVEX_APPLICATION_DATA},
    {"HOME", "Local Settings\\Temp", "the user's temporary folder, {TEMP}"},
    {"CACHE_DIR", "Temp", "the user's temporary folder, {TEMP}"},
    {"CACHE_DIR", "Programs", "the folder of the programs installed for the user"},
    {"CACHE_DIR", "Microsoft", MORVEX_APPLICATION_DATA},
    {"CACHE_DIR", "Packages", MORVEX_APPLICATION_DATA},
    {"CACHE_DIR", "morvex-onefile", "the folder of every default cache location"},
    {"HOME", "3D Objects", MORVEX_USERS_FILES},
    {"HOME", "Contacts", MORVEX_USERS_FILES},
    {"HOME", "Desktop", MORVEX_USERS_FILES},
    {"HOME", "Documents", MORVEX_USERS_FILES},
    {"HOME", "Downloads", MORVEX_USERS_FILES},
    {"HOME", "Favorites", MORVEX_USERS_FILES},
    {"HOME", "Links", MORVEX_USERS_FILES},
    {"HOME", "Music", MORVEX_USERS_FILES},
    {"HOME", "My Documents", MORVEX_USERS_FILES},
    {"HOME", "OneDrive", MORVEX_USERS_FILES},
    {"HOME", "Pictures", MORVEX_USERS_FILES},
    {"HOME", "Saved Games", MORVEX_USERS_FILES},
    {"HOME", "Searches", MORVEX_USERS_FILES},
    {"HOME", "Videos", MORVEX_USERS_FILES},
};
#undef MORVEX_APPLICATION_DATA
#undef MORVEX_USERS_FILES

// {CACHE_DIR} as it lies below {HOME}.
constexpr std::string_view cache_dir_below_home = "AppData\\Local\\";

// Whether the literal components from 1 on spell path, ASCII letters in any case.
bool spells(const std::vector<component> &components, std::string_view path)
{
    std::u16string below;
    for (std::size_t i = 1; i < components.size(); i++)
        below += (i == 1 ? u"" : u"\\") + components[i][0].text;
    return ascii_equal_ignore_case(below.data(), below.size(), std::string(path).c_str());
}

const shared_folder *shared_folder_of(const std::vector<component> &components)
{
    std::string_view anchor = variables[components[0][0].variable].name;
    for (const shared_folder &folder : shared_folders) {
        if (anchor == folder.anchor && spells(components, folder.path))
            return &folder;
        if (anchor == "HOME" && std::string_view(folder.anchor) == "CACHE_DIR" &&
            spells(components, std::string(cache_dir_below_home) + folder.path))
            return &folder;
    }
    return nullptr;
}

}  // namespace

std::u16string default_target_spec()
{
    std::string text = DEFAULT_TARGET_PATH_SPEC;
    return std::u16string(text.begin(), text.end());
}

std::string target_spec_problem(std::u16string_view spec)
{
    // 1. The launcher must expand it as written.
    std::vector<component> components;
    std::size_t literal_units = 0;
    std::string problem = parse(spec, components, literal_units);
    if (!problem.empty())
        return problem;
    if (literal_units > TARGET_DIRECTORY_MAX_UNITS)
        return too_long(literal_units, "");

    // 2. A parent that is the same wherever and however the program is started.
    std::size_t anchor = anchor_length(components);
    if (anchor == 0)
        return "it must begin with {TEMP}, {HOME}, {CACHE_DIR}, a drive (C:\\) or a share (\\\\server\\share), "
               "so that the run's directory has a fixed parent";
    if (components.size() == anchor)
        return "it names no directory below its parent; the clean-up would delete the parent itself";

    // 3. Plain names below it, and a last component that only this run can produce.
    problem = components_problem(components, anchor == 1 ? 1 : 2, spec_use::run_directory);
    if (!problem.empty())
        return problem;
    const component &last = components.back();
    if (!holds(last, "PID") || (!holds(last, "RANDOM") && !holds(last, "TIME_US")))
        return "its last component must hold {PID} together with {RANDOM} or {TIME_US}, so that every run "
               "gets a directory of its own (the clean-up deletes it whole)";
    return {};
}

std::u16string default_cache_location(const std::string &manifest_name)
{
    std::string text = DEFAULT_CACHE_LOCATION_PREFIX + manifest_name;
    return std::u16string(text.begin(), text.end());
}

std::string cache_location_problem(std::u16string_view location)
{
    // 1. The launcher must expand it as written, with room below it for a cache
    // directory's name and the unpacked files' directory inside that.
    std::vector<component> components;
    std::size_t literal_units = 0;
    std::string problem = parse(location, components, literal_units);
    if (!problem.empty())
        return problem;
    if (literal_units + cache_directory_units > TARGET_DIRECTORY_MAX_UNITS)
        return too_long(literal_units, "which with the " + std::to_string(cache_directory_units) + " of \"\\<" +
                                           std::to_string(CACHE_ID_UNITS) + " hex digits>" +
                                           printable_name(cache_files_directory) + "\" below it is ");

    // 2. One user's own folder: files that other users could change would run as this
    // user on a later start.
    const component &first = components[0];
    if (first.size() != 1 || first[0].variable < 0 || variables[first[0].variable].what != TARGET_SPEC_DIRECTORY)
        return "it is not per-user: it must begin with {CACHE_DIR}, {HOME} or {TEMP}, not with a drive (C:\\), "
               "a share (\\\\server\\share) or anything else, since other users could change what it holds";
    if (components.size() == 1)
        return "it names no directory below " + braced(first[0].variable) +
               "; the cache's clean-up needs a directory of its own";

    // 3. Plain names below it, the same on every start.
    return components_problem(components, 1, spec_use::cache_location);
}

std::string shared_cache_location_problem(std::u16string_view location)
{
    std::vector<component> components;
    std::size_t literal_units = 0;
    if (!parse(location, components, literal_units).empty() || !cache_location_problem(location).empty())
        return {};
    const shared_folder *folder = shared_folder_of(components);
    if (folder == nullptr)
        return {};
    return std::string("it is ") + folder->what + ", where the cache would lie among directories of others; "
           "give it a directory of its own below that";
}

}  // namespace morvex
