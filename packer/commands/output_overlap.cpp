// Outputs against inputs and against each other, by what the file system says they are.
#include "commands/output_overlap.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "host/file_system.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

// Whether inner is outer or lies below it, component by component: /a/bc is not inside
// /a/b. Both are resolved absolute paths.
bool within(const fs::path &inner, const fs::path &outer)
{
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// Every input, each with the spelling that messages show: the one given where there is
// one, otherwise the path the walk took.
struct input_set {
    struct file {
        fs::path shown;
        file_id id;
    };
    struct directory {
        fs::path shown;
        fs::path resolved;
    };
    std::vector<file> files;
    std::vector<directory> directories;
    std::set<fs::path> seen_directories;

    void add(const fs::path &path)
    {
        bool is_directory = false;
        std::optional<file_id> id = file_identity(path, &is_directory);
        if (!id)
            return;  // refused as an input elsewhere
        if (is_directory)
            add_directory(path);
        else
            files.push_back({path, *id});
    }

    // False when the directory is in already.
    bool add_directory(const fs::path &path)
    {
        if (!seen_directories.insert(path).second)
            return false;
        if (status_of(path))
            directories.push_back({path, resolved(path)});
        return true;
    }

    // A record's file, and the directories between it and the input it came from: one
    // for each separator in its name.
    void add(const record &r)
    {
        if (std::optional<file_id> id = file_identity(r.source))
            files.push_back({r.source, *id});
        fs::path directory = r.source.parent_path();
        for (auto depth = std::count(r.name.begin(), r.name.end(), u'\\'); depth > 0; depth--) {
            if (!add_directory(directory))
                break;  // and every directory above it too
            directory = directory.parent_path();
        }
    }
};

// Where an output lands: its parent resolved, then its own name, which a rename replaces
// (a link there included); and the file it names now, if any.
struct output_place {
    fs::path parent;
    fs::path path;
    std::optional<file_id> id;
};

output_place place_of(const fs::path &output)
{
    output_place place;
    fs::path absolute = absolute_as_written(output);
    fs::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") {
        place.path = resolved(absolute);
        place.parent = place.path.parent_path();
    } else {
        place.parent = resolved(absolute.parent_path());
        place.path = place.parent / name;
    }
    place.id = file_identity(output);
    return place;
}

}  // namespace

std::string output_overlap_problem(const std::vector<named_output> &outputs, const std::vector<fs::path> &inputs,
                                   const std::vector<record> &records)
{
    input_set in;
    for (const fs::path &path : inputs)
        in.add(path);
    for (const record &r : records)
        in.add(r);

    std::vector<output_place> places;
    for (const named_output &output : outputs) {
        output_place place = place_of(output.path);
        for (const input_set::directory &directory : in.directories)
            if (within(place.parent, directory.resolved))
                return output.path.u8string() + ": lies inside the input directory " + directory.shown.u8string() +
                       "; outputs go outside the inputs";
        if (place.id)
            for (const input_set::file &file : in.files)
                if (file.id == *place.id)
                    return output.path.u8string() + ": is the same file as the input " + file.shown.u8string() +
                           "; an output never replaces an input";
        for (std::size_t i = 0; i < places.size(); i++)
            if (places[i].path == place.path || (place.id && places[i].id == place.id))
                return output.path.u8string() + ": " + output.what + " is the same file as " + outputs[i].what +
                       " " + outputs[i].path.u8string() + "; the outputs must differ";
        places.push_back(std::move(place));
    }
    return {};
}

}  // namespace morvex
