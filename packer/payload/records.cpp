// Record collection from the host file system, and the record stream layout.
#include "payload/records.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host/file_system.hpp"
#include "host/input_file.hpp"
#include "payload/record_names.hpp"
#include "support/byte_order.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace fs = std::filesystem;

namespace morvex {

// The file must be a regular file that this process can open; its size is taken from
// the open file, so what was checked is what gets listed.
static record make_record(const fs::path &source, std::u16string name)
{
    input_file file(source, input_file::any_type);
    if (file.type() != file_type::regular)
        throw path_error(source, "is neither a regular file nor a directory");
    record r;
    r.name = std::move(name);
    r.source = source;
    r.size = file.size();
    return r;
}

// One component of a record name from a host file name.
static std::u16string name_component(const fs::path &source)
{
    std::u16string component;
    try {
        component = utf8_to_utf16(source.filename().u8string());
    } catch (const std::runtime_error &) {
        throw path_error(source, "its name is not valid UTF-8");
    }
    if (component.find(u'\\') != std::u16string::npos)
        throw path_error(source, "its name holds \"\\\", which Windows reads as a separator");
    return component;
}

// Follows symbolic links; a broken one gets a message of its own.
static file_status status_for_packing(const fs::path &path)
{
    std::string reason;
    bool broken_link = false;
    std::optional<file_status> status = status_of(path, true, &reason, &broken_link);
    if (!status && broken_link)
        throw path_error(path, "is a broken symbolic link");
    if (!status)
        throw path_error(path, "cannot be read (" + reason + ")");
    if (status->type != file_type::directory && status->type != file_type::regular)
        throw path_error(path, "is neither a regular file nor a directory");
    return *status;
}

struct tree_walk {
    std::vector<record> &out;
    // The directories from the walk's root down to the one being listed: a directory
    // reached again through a symbolic link would be walked without end.
    std::vector<file_id> open_directories;
};

static void walk_directory(const fs::path &directory, const file_id &id, const std::u16string &prefix,
                           tree_walk &walk)
{
    for (const file_id &open : walk.open_directories)
        if (open == id)
            throw path_error(directory, "is a symbolic link into a directory that holds it (a loop)");
    walk.open_directories.push_back(id);

    std::vector<fs::path> entries;
    std::string reason;
    if (!directory_entries(directory, entries, reason))
        throw path_error(directory, "cannot be listed (" + reason + ")");
    for (const fs::path &entry : entries) {
        std::u16string name = prefix + u'\\' + name_component(entry);
        file_status status = status_for_packing(entry);
        if (status.type == file_type::directory)
            walk_directory(entry, status.id, name, walk);
        else
            walk.out.push_back(make_record(entry, name));
    }
    walk.open_directories.pop_back();
}

// An input path as given, without a trailing separator, so that messages show the
// user's spelling; its record name comes from the absolute form, so that "." and ".."
// are named after the directories they stand for.
static void collect_input(const fs::path &path, std::vector<record> &out)
{
    refuse_device(path);
    fs::path clean = normal_as_written(path);
    if (!clean.has_filename() && clean.has_parent_path() && clean != clean.root_path())
        clean = clean.parent_path();
    fs::path absolute = normal_as_written(absolute_as_written(clean));
    if (!absolute.has_filename() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    if (absolute.filename().empty())
        throw path_error(path, "has no name to pack it under");
    std::u16string name = name_component(absolute);
    file_status status = status_for_packing(clean);
    if (status.type == file_type::directory) {
        tree_walk walk{out, {}};
        walk_directory(clean, status.id, name, walk);
    } else {
        out.push_back(make_record(clean, name));
    }
}

// The records before first stay first, in their order; the files below each path follow
// in name order, and every name is checked against all of them.
static std::vector<record> collect(std::vector<record> out, const std::vector<fs::path> &paths)
{
    const std::size_t first = out.size();
    for (const fs::path &path : paths)
        collect_input(path, out);
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [](const record &a, const record &b) { return record_name_less(a.name, b.name); });
    name_registry registry;
    for (const record &r : out) {
        std::string problem = record_name_problem(r.name);
        if (problem.empty())
            problem = registry.add(r.name, r.source.u8string());
        if (!problem.empty())
            throw path_error(r.source, "cannot be packed as \"" + printable_name(r.name) + "\": " + problem);
    }
    return out;
}

std::vector<record> collect_records(const fs::path &entry, const std::vector<fs::path> &paths)
{
    refuse_device(entry);
    if (status_for_packing(entry).type != file_type::regular)
        throw path_error(entry, "is a directory; the entry library must be a file");
    return collect({make_record(entry, name_component(entry))}, paths);
}

std::vector<record> collect_records(const std::vector<fs::path> &paths)
{
    return collect({}, paths);
}

record made_record(std::u16string name, std::vector<unsigned char> contents)
{
    record r;
    r.name = std::move(name);
    r.size = contents.size();
    r.contents = std::move(contents);
    return r;
}

std::vector<unsigned char> encode_record_name(const std::u16string &name)
{
    std::vector<unsigned char> out;
    out.reserve(record_name_unit_bytes * (name.size() + 1));
    for (char16_t unit : name + u'\0')
        append_le16(out, unit);
    return out;
}

std::uint64_t record_stream_size(const std::vector<record> &records)
{
    std::uint64_t total = record_name_unit_bytes;  // the end record's empty name
    for (const record &r : records)
        total += record_name_unit_bytes * (r.name.size() + 1) + RECORD_SIZE_BYTES + r.size;
    return total;
}

void write_record_stream(attached_writer &writer, const std::vector<record> &records)
{
    std::vector<unsigned char> chunk(1 << 20);
    for (const record &r : records) {
        std::vector<unsigned char> head = encode_record_name(r.name);
        append_le(head, r.size, RECORD_SIZE_BYTES);
        writer.write(head.data(), head.size());
        if (r.source.empty()) {
            writer.write(r.contents.data(), r.contents.size());
            continue;
        }

        input_file file(r.source);
        std::uint64_t done = 0;
        try {
            while (done < r.size) {
                std::size_t want = std::min<std::uint64_t>(r.size - done, chunk.size());
                std::size_t got = file.read_some_at(done, chunk.data(), want);
                if (got == 0)
                    throw std::runtime_error("file shrank while packing");
                writer.write(chunk.data(), got);
                done += got;
            }
            unsigned char more;
            if (file.read_some_at(done, &more, 1) != 0)
                throw std::runtime_error("file grew while packing");
        } catch (const std::runtime_error &error) {
            throw path_error(r.source, error.what());
        }
    }
    const std::vector<unsigned char> end_record = encode_record_name(u"");
    writer.write(end_record.data(), end_record.size());
}

}  // namespace morvex
