// list: what a packed executable (or an attached data file) carries and how it runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/byte_source.hpp"
#include "payload/attached_reader.hpp"

namespace morvex {

// A packed executable or attached data file, opened to be looked into rather than read
// whole: a device or a directory is refused at once. Throws std::runtime_error naming it.
file_bytes open_packed_file(const std::filesystem::path &file);

// Reads and checks the attached data of a packed executable (or of an attached data
// file). Throws std::runtime_error naming the file and the reason.
attached_contents list_attached(const std::filesystem::path &image);

// The listing: one line per record (size, then name), then the totals, the payload's
// compressed size and the decoder window.
std::string format_listing(const attached_contents &contents);

// What an executable shows besides its records: how it starts and what it carries.
struct image_facts {
    std::uint16_t subsystem = 0;
    std::optional<std::u16string> target_spec;     // per-run images; none: not where the packer puts it
    std::optional<std::u16string> cache_location;  // cached images
    std::string content_identity;                  // cached images: the identity in hex digits
    bool show_progress = true;                     // false: packed with --no-progress
    std::vector<std::string> resources;            // one line each, as list shows them
};

// Reads them from a packed executable whose attached data lies at location.
image_facts read_image_facts(byte_source &file, const attached_location &location);

// An application packed with --run: the executable it runs and what the image took from it.
struct run_facts {
    std::u16string executable;       // its packed name, as the target record gives it
    std::vector<std::string> taken;  // "subsystem", "icon", "version information"
};

struct image_listing {
    attached_contents contents;
    std::optional<image_facts> image;  // none for an attached data file
    std::optional<run_facts> run;      // none for an application with an entry library of its own
};

// list: the records, and for an executable its facts too, and for an application packed
// with --run what it runs; what was taken from the executable is what the image's
// subsystem and resources share with it, read from the payload. Throws like list_attached.
image_listing list_image(const std::filesystem::path &image);

// The records' listing, then the subsystem, the target spec (for a cached image: the
// directory it runs from and its content identity), the executable run and what was
// taken from it, and the resources.
std::string format_listing(const image_listing &listing);

}  // namespace morvex
