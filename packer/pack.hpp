// Packing as a whole: records in, packed executable out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "attached_writer.hpp"
#include "records.hpp"

namespace morvex {

struct pack_request {
    std::filesystem::path output;
    std::filesystem::path entry;               // the entry library, first record
    std::vector<std::filesystem::path> paths;  // further files and directories
    std::filesystem::path attached_data;       // instead of entry and paths: embed verbatim
    std::string manifest_name;                 // empty: the output's base name
    compress_options compress;
    std::filesystem::path kit_dir;             // empty: beside the packer
};

struct pack_summary {
    std::size_t records = 0;
    std::uint64_t input_bytes = 0;
    std::uint64_t attached_bytes = 0;
    int window_log = 0;
};

// Writes the attached data of these records to a file.
pack_summary write_attached_file(const std::filesystem::path &file,
                                 const std::vector<record> &records,
                                 const compress_options &options);

pack_summary pack(const pack_request &request);

}  // namespace morvex
