// Looking into packed executables: what they carry, and the files back as a tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload/attached_reader.hpp"

namespace morvex {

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

struct extract_summary {
    std::size_t records = 0;
    std::uint64_t bytes = 0;
};

// Recreates the packed tree in directory, which must not exist or be empty. Names are
// checked before their file is created, so nothing lands outside the directory; the
// tree is built in a scratch directory beside it and renamed into place when complete,
// so a failure leaves the directory as it was. Throws std::runtime_error naming the file
// and the reason.
extract_summary extract_attached(const std::filesystem::path &image,
                                 const std::filesystem::path &directory);

// "1.5 MiB" and the like, for people; exact counts go beside it where they matter.
std::string human_bytes(std::uint64_t bytes);

}  // namespace morvex
