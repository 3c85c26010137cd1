// list: the record stream read back from an image and printed, with what the image's
// headers, payload section and resources say of how it runs.
#include "commands/list.hpp"

#include <cstdio>
#include <stdexcept>

#include "application/run_exe.hpp"
#include "host/file_system.hpp"
#include "image/icon_resource.hpp"
#include "image/manifest_resource.hpp"
#include "image/splash_resource.hpp"
#include "image/version_resource.hpp"
#include "payload/record_names.hpp"
#include "pe/payload_section.hpp"
#include "pe/pe_format.hpp"
#include "pe/pe_image.hpp"
#include "support/human_bytes.hpp"
#include "support/sha256.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace fs = std::filesystem;

namespace morvex {

file_bytes open_packed_file(const fs::path &file)
{
    refuse_device(file);
    std::optional<file_status> status = status_of(file);
    if (status && status->type == file_type::directory)
        throw path_error(file, "is a directory");
    return file_bytes(file);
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
    file_bytes bytes = open_packed_file(image);
    try {
        image_listing listing;
        run_target_reader run;
        listing.contents = read_attached_records(bytes, &run);
        if (std::optional<std::u16string> executable = run.executable())
            listing.run = run_facts{*executable, {}};
        if (starts_as_pe_image(bytes)) {
            listing.image = read_image_facts(bytes, listing.contents.location);
            if (listing.run)
                listing.run->taken = taken_by(bytes, run.program);
        }
        return listing;
    } catch (const std::runtime_error &error) {
        throw path_error(image, error.what());
    }
}

namespace {

// The head of the section that holds the attached data, if the packer wrote it.
std::optional<payload_head> find_payload_head(byte_source &file, const pe_image &image,
                                              const attached_location &location)
{
    for (const pe_section &section : image.sections) {
        if (section.raw_size == 0 || location.offset < section.raw_offset ||
            location.offset >= std::uint64_t{section.raw_offset} + section.raw_size)
            continue;
        if (std::optional<payload_head> head =
                read_payload_head(file, section.raw_offset, location.offset, location.size))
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

// The splash by its size; a resource of its type and id that is no bitmap by its bytes.
std::string splash_line(const pe_resource &resource)
{
    std::optional<splash_size> size = splash_size_of(resource.data);
    if (!size)
        return "splash: damaged (" + std::to_string(resource.data.size()) + " bytes)";
    return "splash: " + std::to_string(size->width) + " x " + std::to_string(size->height);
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
        facts.show_progress = head->show_progress;
        if (head->cached) {
            facts.cache_location = head->spec;
            facts.content_identity = lowercase_hex(head->identity.data(), head->identity.size());
        } else {
            facts.target_spec = head->spec;
        }
    }
    // The images of an icon group are its own resources: the group's line counts them.
    for (const pe_resource &resource : image.resources) {
        if (resource.type == pe::rt_manifest)
            facts.resources.push_back(manifest_line(resource));
        else if (resource.type == pe::rt_group_icon)
            facts.resources.push_back(icon_group_line(resource));
        else if (resource.type == pe::rt_version)
            add_version_lines(resource, facts.resources);
        else if (resource.type == SPLASH_RESOURCE_TYPE && resource.id == SPLASH_RESOURCE_ID)
            facts.resources.push_back(splash_line(resource));
        else if (resource.type != pe::rt_icon)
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
    out += facts.subsystem == pe::subsystem_gui       ? "GUI"
           : facts.subsystem == pe::subsystem_console ? "console"
                                                     : std::to_string(facts.subsystem);
    if (facts.cache_location)
        out += "\nruns: cached in " + printable_name(*facts.cache_location) + "\\" +
               facts.content_identity.substr(0, CACHE_ID_UNITS) + "\ncontent identity: " + facts.content_identity +
               "\n";
    else
        out += "\ntarget spec: " + (facts.target_spec ? printable_name(*facts.target_spec) : "(none found)") + "\n";
    out += run_lines(listing);
    out += std::string("progress: ") + (facts.show_progress ? "shown on a long first start" : "none (--no-progress)") +
           "\n";
    out += "resources:\n";
    for (const std::string &line : facts.resources)
        out += "  " + line + "\n";
    return out;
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

}  // namespace morvex
