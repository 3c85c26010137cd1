// Record collection from the host file system, and the record stream layout.
#include "records.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace fs = std::filesystem;

namespace morvex {

static std::runtime_error input_error(const fs::path &path, const std::string &reason)
{
    return std::runtime_error(path.string() + ": " + reason);
}

static std::string system_reason(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// The file must be a regular file that this process can open; its size is taken from
// the open file, so what was checked is what gets listed.
static record make_record(const fs::path &source, std::u16string name)
{
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw input_error(source, "cannot be read (" + system_reason(errno) + ")");
    struct stat st;
    int stat_result = ::fstat(fd, &st);
    int stat_error = errno;
    ::close(fd);
    if (stat_result != 0)
        throw input_error(source, "cannot be read (" + system_reason(stat_error) + ")");
    if (!S_ISREG(st.st_mode))
        throw input_error(source, "is neither a regular file nor a directory");
    record r;
    r.name = std::move(name);
    r.source = source;
    r.size = static_cast<std::uint64_t>(st.st_size);
    return r;
}

// One component of a record name from a host file name.
static std::u16string name_component(const fs::path &source)
{
    std::u16string component;
    try {
        component = utf8_to_utf16(source.filename().string());
    } catch (const std::runtime_error &) {
        throw input_error(source, "its name is not valid UTF-8");
    }
    if (component.find(u'\\') != std::u16string::npos)
        throw input_error(source, "its name holds \"\\\", which Windows reads as a separator");
    return component;
}

enum class kind { file, directory };

// Follows symbolic links; a broken one gets a message of its own.
static kind kind_of(const fs::path &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        int error = errno;
        struct stat link;
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw input_error(path, "is a broken symbolic link");
        throw input_error(path, "cannot be read (" + system_reason(error) + ")");
    }
    if (S_ISDIR(st.st_mode))
        return kind::directory;
    if (S_ISREG(st.st_mode))
        return kind::file;
    throw input_error(path, "is neither a regular file nor a directory");
}

struct tree_walk {
    std::vector<record> &out;
    // The directories from the walk's root down to the one being listed: a directory
    // reached again through a symbolic link would be walked without end.
    std::vector<std::pair<dev_t, ino_t>> open_directories;
};

static void walk_directory(const fs::path &directory, const std::u16string &prefix, tree_walk &walk)
{
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0)
        throw input_error(directory, "cannot be read (" + system_reason(errno) + ")");
    std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    for (const auto &open : walk.open_directories)
        if (open == id)
            throw input_error(directory, "is a symbolic link into a directory that holds it (a loop)");
    walk.open_directories.push_back(id);

    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error)
        throw input_error(directory, "cannot be listed (" + error.message() + ")");
    for (const fs::path &entry : entries) {
        std::u16string name = prefix + u'\\' + name_component(entry);
        if (kind_of(entry) == kind::directory)
            walk_directory(entry, name, walk);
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
    fs::path clean = path.lexically_normal();
    if (!clean.has_filename() && clean.has_parent_path() && clean != clean.root_path())
        clean = clean.parent_path();
    fs::path absolute = fs::absolute(clean).lexically_normal();
    if (!absolute.has_filename() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    if (absolute.filename().empty())
        throw input_error(path, "has no name to pack it under");
    std::u16string name = name_component(absolute);
    if (kind_of(clean) == kind::directory) {
        tree_walk walk{out, {}};
        walk_directory(clean, name, walk);
    } else {
        out.push_back(make_record(clean, name));
    }
}

std::vector<record> collect_records(const fs::path &entry, const std::vector<fs::path> &paths)
{
    std::vector<record> out;
    if (kind_of(entry) != kind::file)
        throw input_error(entry, "is a directory; the entry library must be a file");
    out.push_back(make_record(entry, name_component(entry)));
    for (const fs::path &path : paths)
        collect_input(path, out);
    std::stable_sort(out.begin() + 1, out.end(), [](const record &a, const record &b) {
        return record_name_less(a.name, b.name);
    });
    name_registry registry;
    for (const record &r : out) {
        std::string problem = record_name_problem(r.name);
        if (problem.empty())
            problem = registry.add(r.name, r.source.string());
        if (!problem.empty())
            throw input_error(r.source, "cannot be packed as \"" + printable_name(r.name) + "\": " + problem);
    }
    return out;
}

std::vector<unsigned char> encode_record_name(const std::u16string &name)
{
    std::vector<unsigned char> out;
    out.reserve(2 * name.size() + 2);
    for (char16_t unit : name) {
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::uint64_t record_stream_size(const std::vector<record> &records)
{
    std::uint64_t total = 2;  // end record
    for (const record &r : records)
        total += 2 * r.name.size() + 2 + RECORD_SIZE_BYTES + r.size;
    return total;
}

void write_record_stream(attached_writer &writer, const std::vector<record> &records)
{
    std::vector<unsigned char> chunk(1 << 20);
    for (const record &r : records) {
        std::vector<unsigned char> head = encode_record_name(r.name);
        for (int i = 0; i < RECORD_SIZE_BYTES; i++)
            head.push_back(static_cast<unsigned char>(r.size >> (8 * i)));
        writer.write(head.data(), head.size());

        std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(r.source.c_str(), "rb"),
                                                              &std::fclose);
        if (!file)
            throw input_error(r.source, "cannot be read (" + system_reason(errno) + ")");
        std::uint64_t remaining = r.size;
        while (remaining > 0) {
            std::size_t want = remaining < chunk.size() ? static_cast<std::size_t>(remaining) : chunk.size();
            std::size_t got = std::fread(chunk.data(), 1, want, file.get());
            if (got != want)
                throw input_error(r.source, std::ferror(file.get())
                                                ? "cannot be read (" + system_reason(errno) + ")"
                                                : "file shrank while packing");
            writer.write(chunk.data(), got);
            remaining -= got;
        }
        if (std::fgetc(file.get()) != EOF)
            throw input_error(r.source, "file grew while packing");
    }
    static const unsigned char end_record[2] = {0, 0};
    writer.write(end_record, sizeof end_record);
}

}  // namespace morvex
