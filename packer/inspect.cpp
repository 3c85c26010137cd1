// list and extract: the record stream read back from an image, printed or written out.
#include "inspect.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "image.hpp"
#include "names.hpp"
#include "pe_image.hpp"
#include "utf.hpp"

namespace fs = std::filesystem;

namespace morvex {

static std::runtime_error file_error(const fs::path &path, const std::string &reason)
{
    return std::runtime_error(path.string() + ": " + reason);
}

static std::vector<unsigned char> read_image(const fs::path &image)
{
    if (fs::is_directory(image))
        throw file_error(image, "is a directory");
    return read_whole_file(image.string());
}

attached_contents list_attached(const fs::path &image)
{
    std::vector<unsigned char> bytes = read_image(image);
    try {
        return read_attached_records(bytes);
    } catch (const std::runtime_error &error) {
        throw file_error(image, error.what());
    }
}

// Divides by 1024 until the value is below that or the unit is TiB: 1536 gives "1.5 KiB", 1023
// stays "1023 bytes". Rounding comes after the unit is chosen, so 1048575 gives "1024.0 KiB".
std::string human_bytes(std::uint64_t bytes)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        unit++;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string format_listing(const attached_contents &contents)
{
    std::string out = "        size  name\n";
    std::uint64_t total = 0;
    char line[64];
    for (const stream_entry &e : contents.records) {
        std::snprintf(line, sizeof line, "%12llu  ", static_cast<unsigned long long>(e.size));
        out += line + printable_name(e.name) + "\n";
        total += e.size;
    }
    std::string window = contents.window_log != 0
                             ? "2^" + std::to_string(contents.window_log) + " (" +
                                   human_bytes(contents.window_size) + ")"
                             : std::to_string(contents.window_size) + " bytes";
    out += std::to_string(contents.records.size()) +
           (contents.records.size() == 1 ? " record, " : " records, ") + std::to_string(total) +
           " bytes; payload " + std::to_string(contents.location.size) + " bytes compressed, window " +
           window + "\n";
    return out;
}

namespace {

// A failure to write the tree, already naming the file as the user will see it.
struct write_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes each record to its file below root as it is decoded; messages name the file
// below shown_root, where the finished tree will be.
class tree_writer : public record_visitor {
  public:
    tree_writer(fs::path root, fs::path shown_root)
        : root_(std::move(root)), shown_root_(std::move(shown_root))
    {
    }
    ~tree_writer() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    void record_begin(const stream_entry &entry) override
    {
        close_file();
        // The name was checked: relative, no "." or ".." and no "/", so joining its
        // components stays below root.
        relative_.clear();
        std::u16string component;
        for (char16_t unit : entry.name + u'\\') {
            if (unit != u'\\') {
                component.push_back(unit);
                continue;
            }
            relative_ /= utf16_to_utf8(component);
            component.clear();
        }
        fs::path path = root_ / relative_;
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error)
            fail(relative_.parent_path(), "cannot be created (" + error.message() + ")");
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0)
            fail(relative_, std::string("cannot be created (") + std::strerror(errno) + ")");
        summary.records++;
    }

    void record_data(const unsigned char *data, std::size_t size) override
    {
        while (size > 0) {
            ssize_t written = ::write(fd_, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                fail(relative_, std::string("cannot be written (") + std::strerror(errno) + ")");
            data += written;
            size -= static_cast<std::size_t>(written);
            summary.bytes += static_cast<std::uint64_t>(written);
        }
    }

    void close_file()
    {
        int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0)
            fail(relative_, std::string("cannot be written (") + std::strerror(errno) + ")");
    }

    extract_summary summary;

  private:
    [[noreturn]] void fail(const fs::path &relative, const std::string &reason) const
    {
        throw write_error((shown_root_ / relative).string() + ": " + reason);
    }

    fs::path root_;
    fs::path shown_root_;
    fs::path relative_;
    int fd_ = -1;
};

}  // namespace

extract_summary extract_attached(const fs::path &image, const fs::path &directory)
{
    std::vector<unsigned char> bytes = read_image(image);
    try {
        locate_attached(bytes);
    } catch (const std::runtime_error &error) {
        throw file_error(image, error.what());
    }
    fs::path target = directory.lexically_normal();
    if (!target.has_filename() && target.has_parent_path())
        target = target.parent_path();
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) {
        if (!fs::is_directory(fs::symlink_status(target, error)))
            throw file_error(directory, "exists and is not a directory");
        if (!fs::is_empty(target, error))
            throw file_error(directory, "exists and is not empty");
    }

    scratch_directory scratch(target);
    fs::path tree = scratch.path / "tree";
    fs::create_directory(tree);
    tree_writer writer(tree, target);
    try {
        read_attached_records(bytes, &writer);
        writer.close_file();
    } catch (const write_error &) {
        throw;
    } catch (const std::runtime_error &error) {
        throw file_error(image, error.what());
    }
    publish(tree, target);
    return writer.summary;
}

}  // namespace morvex
