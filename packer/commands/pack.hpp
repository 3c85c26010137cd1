// Packing as a whole: records in, packed executable (and, on request, its attached data
// as a file of its own) out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/dependencies.hpp"
#include "image/version_resource.hpp"
#include "payload/attached_writer.hpp"
#include "payload/records.hpp"
#include "support/usage_error.hpp"

namespace morvex {

struct pack_request {
    std::filesystem::path output;              // the executable; empty: none
    std::filesystem::path attached_output;     // the attached data as a file; empty: none
    std::filesystem::path entry;               // the entry library, first record; not with run
    std::vector<std::filesystem::path> paths;  // further files and directories
    std::filesystem::path run;                 // the packed executable that runs instead of an
                                               // entry library; empty: none
    std::filesystem::path attached_data;       // instead of entry and paths: embed verbatim
    std::string manifest_name;                 // empty: derived from the output's base name
    bool console = false;                      // the console subsystem; not with gui
    bool gui = false;                          // the GUI subsystem; neither: GUI, or with run
                                               // the executable's own
    bool utf8 = false;                         // the UTF-8 active code page
    std::optional<std::string> target_spec;    // UTF-8; none: the default spec; not for cached
    bool cached = false;                       // unpacks once per content into a per-user cache
    bool no_progress = false;                  // a long unpack shows nothing
    std::optional<std::string> cache_location; // UTF-8, for cached; none: the default location
    std::filesystem::path icon;                // an .ico file; empty: no icon, or with run
    std::filesystem::path splash;              // a BMP or PNG picture the progress window shows; empty: none
                                               // the executable's own
    version_request version;                   // nothing given: no version information, or
                                               // with run the executable's own
    compress_options compress;
    std::filesystem::path kit_dir;             // empty: beside the packer
    progress_callback progress;                // called while the records are compressed;
                                               // what it throws ends the packing
};

struct pack_summary {
    std::size_t records = 0;
    std::uint64_t input_bytes = 0;     // file data, without names and sizes
    std::uint64_t stream_bytes = 0;    // the record stream, decompressed
    std::uint64_t attached_bytes = 0;  // the attached data, compressed, as embedded
    int window_log = 0;
    std::vector<missing_dependency> missing;  // imports the loader will not find: warnings
    std::vector<std::string> warnings;        // what the executable run could not give, and why
};

// Writes the attached data of these records to a file.
pack_summary write_attached_file(const std::filesystem::path &file,
                                 const std::vector<record> &records,
                                 const compress_options &options,
                                 const progress_callback &progress = {});

// Checks everything that can be refused (inputs, names, the entry library or the
// executable to run, the manifest name, the target spec or cache location, the icon, the
// version information, the kit, the size of attached data given verbatim, and outputs
// that are inputs, lie inside input directories or are each other: output_overlap_problem)
// before it writes anything, then writes each output out of sight beside it and gives it
// its name when complete (output_file). Throws std::runtime_error naming the file and the
// reason, a usage_error for what the request itself says that cannot work (a manifest
// name, target spec, cache location or version that breaks its rule, --run naming a file
// that no path packs, settings that cannot go together, the outputs' overlap); an output
// is then left as it was.
pack_summary pack(const pack_request &request);

}  // namespace morvex
