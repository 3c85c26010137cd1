// extract: the packed tree written out again, built beside its directory and renamed into
// place when complete.
#include "commands/extract.hpp"

#include <stdexcept>

#include "commands/list.hpp"
#include "host/file_system.hpp"
#include "host/scratch_directory.hpp"
#include "support/utf.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

// A failure to write the tree, already naming the file as the user will see it.
struct write_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes each record to its file in the scratch directory as it is decoded; messages name
// the file below shown_root, where the finished tree will be.
class tree_writer : public record_visitor {
  public:
    tree_writer(scratch_directory &scratch, fs::path root, fs::path shown_root)
        : scratch_(scratch), root_(std::move(root)), shown_root_(std::move(shown_root))
    {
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
            relative_ /= fs::u8path(utf16_to_utf8(component));
            component.clear();
        }
        fs::path path = root_ / relative_;
        try {
            scratch_.create_directories(path.parent_path());
        } catch (const std::runtime_error &error) {
            fail(relative_.parent_path(), std::string("cannot be created (") + error.what() + ")");
        }
        try {
            scratch_.create_file(path);
        } catch (const std::runtime_error &error) {
            fail(relative_, std::string("cannot be created (") + error.what() + ")");
        }
        summary.records++;
    }

    void record_data(const unsigned char *data, std::size_t size) override
    {
        try {
            scratch_.write_file(data, size);
        } catch (const std::runtime_error &error) {
            fail(relative_, std::string("cannot be written (") + error.what() + ")");
        }
        summary.bytes += size;
    }

    void close_file()
    {
        try {
            scratch_.close_file();
        } catch (const std::runtime_error &error) {
            fail(relative_, std::string("cannot be written (") + error.what() + ")");
        }
    }

    extract_summary summary;

  private:
    [[noreturn]] void fail(const fs::path &relative, const std::string &reason) const
    {
        throw write_error(path_message(joined(shown_root_, relative), reason));
    }

    scratch_directory &scratch_;
    fs::path root_;
    fs::path shown_root_;
    fs::path relative_;
};

}  // namespace

extract_summary extract_attached(const fs::path &image, const fs::path &directory)
{
    file_bytes bytes = open_packed_file(image);
    try {
        locate_attached(bytes);
    } catch (const std::runtime_error &error) {
        throw path_error(image, error.what());
    }
    refuse_device(directory);
    fs::path target = normal_as_written(directory);
    if (!target.has_filename() && target.has_parent_path())
        target = target.parent_path();
    if (std::optional<file_status> standing = status_of(target, false)) {
        if (standing->type != file_type::directory)
            throw path_error(directory, "exists and is not a directory");
        std::vector<fs::path> entries;
        std::string reason;
        if (!directory_entries(target, entries, reason) || !entries.empty())
            throw path_error(directory, "exists and is not empty");
    }

    scratch_directory scratch(target);
    fs::path tree = scratch.path / "tree";
    scratch.create_directories(tree);
    tree_writer writer(scratch, tree, target);
    try {
        read_attached_records(bytes, &writer);
        writer.close_file();
    } catch (const write_error &) {
        throw;
    } catch (const std::runtime_error &error) {
        throw path_error(image, error.what());
    }
    publish(tree, target);
    return writer.summary;
}

}  // namespace morvex
