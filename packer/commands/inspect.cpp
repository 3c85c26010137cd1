// list and extract: the record stream read back from an image, printed or written out.
#include "commands/inspect.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
#include "format/attached_format.h"
}
#include "host/file_system.hpp"
#include "host/scratch_directory.hpp"
#include "payload/record_names.hpp"
#include "pe/pe_image.hpp"
#include "image/resources.hpp"
#include "application/run_exe.hpp"
#include "support/sha256.hpp"
#include "support/utf.hpp"

namespace fs = std::filesystem;

namespace morvex {

static std::runtime_error file_error(const fs::path &path, const std::string &reason)
{
    return std::runtime_error(path.u8string() + ": " + reason);
}

// Opened, not read: list and extract read the headers and the sections they need.
static file_bytes open_image(const fs::path &image)
{
    refuse_device(image);
    std::optional<file_status> status = status_of(image);
    if (status && status->type == file_type::directory)
        throw file_error(image, "is a directory");
    return file_bytes(image);
}

attached_contents list_attached(const fs::path &image)
{
    return list_image(image).contents;
}

namespace {

// Keeps the data of the record that names the executable run, then that executable's.
class run_target_reader : public record_visitor {
  public:
    void record_begin(const stream_entry &entry) override
    {
        keeping_ = nullptr;
        if (++index_ == 0)
            named_run_ = entry.name == u"" RUN_EXE_ENTRY_NAME;
        else if (index_ == 1 && named_run_ && entry.name == u"" RUN_EXE_TARGET_NAME)
            keeping_ = &name_;
        else if (index_ > 1 && named_run_ && !name_.empty() && entry.name == run_target_name(name_))
            keeping_ = &program;
        if (index_ == 1 && keeping_ == nullptr)
            named_run_ = false;
    }

    void record_data(const unsigned char *data, std::size_t size) override
    {
        if (keeping_ != nullptr)
            keeping_->insert(keeping_->end(), data, data + size);
    }

    std::optional<std::u16string> executable() const
    {
        return named_run_ && index_ >= 1 ? std::optional(run_target_name(name_)) : std::nullopt;
    }

    std::vector<unsigned char> program;

  private:
    long long index_ = -1;
    bool named_run_ = false;
    std::vector<unsigned char> name_;
    std::vector<unsigned char> *keeping_ = nullptr;
};

// What the image shares with the executable it runs; nothing when that is no executable
// the packer would run.
std::vector<std::string> taken_by(byte_source &image, const std::vector<unsigned char> &program)
{
    memory_bytes program_bytes(program);
    try {
        return taken_from(read_executable_look(program_bytes), parse_pe_image(image));
    } catch (const std::runtime_error &) {
        return {};
    }
}

}  // namespace

image_listing list_image(const fs::path &image)
{
    file_bytes bytes = open_image(image);
    try {
        image_listing listing;
        run_target_reader run;
        listing.contents = read_attached_records(bytes, &run);
        if (std::optional<std::u16string> executable = run.executable())
            listing.run = run_facts{*executable, {}};
        if (bytes.size() >= 2 && std::memcmp(bytes.bytes(0, 2), "MZ", 2) == 0) {
            listing.image = read_image_facts(bytes, listing.contents.location);
            if (listing.run)
                listing.run->taken = taken_by(bytes, run.program);
        }
        return listing;
    } catch (const std::runtime_error &error) {
        throw file_error(image, error.what());
    }
}

namespace {

std::uint64_t le_at(byte_source &file, std::uint64_t at, int size)
{
    const unsigned char *p = file.bytes(at, static_cast<std::size_t>(size));
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | p[i];
    return value;
}

// What the packer puts at the start of its section: the attached data's size (with the
// cached flag), the spec, for a cached image the content identity, then the attached data
// at the next multiple of 16.
struct payload_head {
    std::u16string spec;
    bool cached = false;
    std::string identity;  // hex digits; cached images only
};

// The head of a section at section_at whose attached data lies at location, if it stands
// there as the packer writes it: the size field agrees, the spec ends within the target
// directory's bound, and the attached data follows where the layout puts it.
std::optional<payload_head> head_at(byte_source &file, std::uint64_t section_at, const attached_location &location)
{
    constexpr std::size_t most_units = 4096;
    if (section_at + PAYLOAD_SIZE_BYTES > file.size())
        return std::nullopt;
    payload_head head;
    std::uint64_t size = le_at(file, section_at, PAYLOAD_SIZE_BYTES);
    head.cached = (size & PAYLOAD_CACHED_FLAG) != 0;
    if ((size & ~PAYLOAD_CACHED_FLAG) != location.size)
        return std::nullopt;
    std::uint64_t at = section_at + PAYLOAD_SIZE_BYTES;
    for (;; at += 2) {
        if (at + 2 > file.size() || head.spec.size() == most_units)
            return std::nullopt;
        auto unit = static_cast<char16_t>(le_at(file, at, 2));
        if (unit == u'\0')
            break;
        head.spec.push_back(unit);
    }
    const std::size_t identity_bytes = head.cached ? PAYLOAD_IDENTITY_BYTES : 0;
    if (head.spec.empty() || section_at + PAYLOAD_DATA_OFFSET_AFTER(head.spec.size(), identity_bytes) != location.offset)
        return std::nullopt;
    if (head.cached)
        head.identity = lowercase_hex(file.bytes(at + 2, identity_bytes), identity_bytes);
    return head;
}

std::optional<payload_head> find_payload_head(byte_source &file, const pe_image &image,
                                              const attached_location &location)
{
    for (const pe_section &section : image.sections) {
        if (section.raw_size == 0 || location.offset < section.raw_offset ||
            location.offset >= std::uint64_t{section.raw_offset} + section.raw_size)
            continue;
        if (std::optional<payload_head> head = head_at(file, section.raw_offset, location))
            return head;
    }
    return std::nullopt;
}

std::string manifest_line(const pe_resource &resource)
{
    std::string text(resource.data.begin(), resource.data.end());
    std::string line = "manifest " + std::to_string(resource.id);
    std::size_t identity = text.find("<assemblyIdentity");
    std::size_t name = identity == std::string::npos ? identity : text.find(" name=\"", identity);
    std::size_t end = name == std::string::npos ? name : text.find('"', name + 7);
    if (end != std::string::npos)
        line += ": assembly \"" + text.substr(name + 7, end - name - 7) + "\"";
    if (asks_utf8_code_page(text))
        line += ", UTF-8 code page";
    return line;
}

std::string icon_group_line(const pe_resource &resource)
{
    std::string line = "icon group " + std::to_string(resource.id) + ":";
    const char *separator = " ";
    for (const pe_icon_entry &entry : parse_icon_group(resource.data)) {
        line += separator + std::to_string(entry.width) + "x" + std::to_string(entry.height) + " " +
                std::to_string(entry.bit_count) + "-bit";
        separator = ", ";
    }
    return line;
}

void add_version_lines(const pe_resource &resource, std::vector<std::string> &lines)
{
    pe_version_info info = parse_version_info(resource.data);
    lines.push_back("version information " + std::to_string(resource.id) + ": file " +
                    version_text(info.file_version) + ", product " + version_text(info.product_version));
    for (const auto &[key, value] : info.strings)
        lines.push_back("  " + printable_name(key) + ": " + printable_name(value));
}

}  // namespace

image_facts read_image_facts(byte_source &file, const attached_location &location)
{
    pe_image image = parse_pe_image(file);
    image_facts facts;
    facts.subsystem = image.subsystem;
    if (std::optional<payload_head> head = find_payload_head(file, image, location)) {
        if (head->cached) {
            facts.cache_location = head->spec;
            facts.content_identity = head->identity;
        } else {
            facts.target_spec = head->spec;
        }
    }
    // The images of an icon group are its own resources: the group's line counts them.
    for (const pe_resource &resource : image.resources) {
        if (resource.type == rt_manifest)
            facts.resources.push_back(manifest_line(resource));
        else if (resource.type == rt_group_icon)
            facts.resources.push_back(icon_group_line(resource));
        else if (resource.type == rt_version)
            add_version_lines(resource, facts.resources);
        else if (resource.type != rt_icon)
            facts.resources.push_back("type " + std::to_string(resource.type) + " " +
                                      std::to_string(resource.id) + ": " + std::to_string(resource.data.size()) +
                                      " bytes");
    }
    return facts;
}

// Where the application starts: the executable run, and for an image what it took from it.
static std::string run_lines(const image_listing &listing)
{
    if (!listing.run)
        return {};
    std::string out = "runs: the executable " + printable_name(listing.run->executable) + "\n";
    if (!listing.image)
        return out;
    std::string taken;
    for (const std::string &what : listing.run->taken)
        taken += (taken.empty() ? "" : ", ") + what;
    return out + "taken from it: " + (taken.empty() ? "nothing" : taken) + "\n";
}

std::string format_listing(const image_listing &listing)
{
    std::string out = format_listing(listing.contents);
    if (!listing.image)
        return out + run_lines(listing);
    const image_facts &facts = *listing.image;
    out += "subsystem: ";
    out += facts.subsystem == pe_subsystem_gui       ? "GUI"
           : facts.subsystem == pe_subsystem_console ? "console"
                                                     : std::to_string(facts.subsystem);
    if (facts.cache_location)
        out += "\nruns: cached in " + printable_name(*facts.cache_location) + "\\" +
               facts.content_identity.substr(0, CACHE_ID_UNITS) + "\ncontent identity: " + facts.content_identity +
               "\n";
    else
        out += "\ntarget spec: " + (facts.target_spec ? printable_name(*facts.target_spec) : "(none found)") + "\n";
    out += run_lines(listing);
    out += "resources:\n";
    for (const std::string &line : facts.resources)
        out += "  " + line + "\n";
    return out;
}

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
           window + (contents.checksum ? ", with a checksum" : ", without a checksum") + "\n";
    return out;
}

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
        throw write_error(joined(shown_root_, relative).u8string() + ": " + reason);
    }

    scratch_directory &scratch_;
    fs::path root_;
    fs::path shown_root_;
    fs::path relative_;
};

}  // namespace

extract_summary extract_attached(const fs::path &image, const fs::path &directory)
{
    file_bytes bytes = open_image(image);
    try {
        locate_attached(bytes);
    } catch (const std::runtime_error &error) {
        throw file_error(image, error.what());
    }
    refuse_device(directory);
    fs::path target = normal_as_written(directory);
    if (!target.has_filename() && target.has_parent_path())
        target = target.parent_path();
    if (std::optional<file_status> standing = status_of(target, false)) {
        if (standing->type != file_type::directory)
            throw file_error(directory, "exists and is not a directory");
        std::vector<fs::path> entries;
        std::string reason;
        if (!directory_entries(target, entries, reason) || !entries.empty())
            throw file_error(directory, "exists and is not empty");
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
        throw file_error(image, error.what());
    }
    publish(tree, target);
    return writer.summary;
}

}  // namespace morvex
