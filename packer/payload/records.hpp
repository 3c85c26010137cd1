// The record stream: which files go into a packed executable, under which names, and
// how they are laid out as name, size and data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/attached_writer.hpp"
#include "support/utf.hpp"

namespace morvex {

struct record {
    std::u16string name;  // relative to the target directory, "\" separated
    std::filesystem::path source;  // empty: a record the packer makes, held in contents
    std::uint64_t size = 0;
    std::vector<unsigned char> contents;
};

// A record the packer makes itself rather than reads from a file.
record made_record(std::u16string name, std::vector<unsigned char> contents);

// The entry library first, under its file name; then every file below each path, named
// relative to that path's parent, in record_name_less order. Symbolic links are followed
// and packed under the link's own name; a broken link and a link back into a directory
// that holds it are refused. Every name is checked (record_name_problem, name_registry)
// and every file opened for reading before anything is written; the first problem
// throws std::runtime_error naming the file.
std::vector<record> collect_records(const std::filesystem::path &entry,
                                    const std::vector<std::filesystem::path> &paths);

// The same without an entry library: every file below each path, for an application that
// is an executable among them.
std::vector<record> collect_records(const std::vector<std::filesystem::path> &paths);

// Bytes of the whole record stream, end record included.
std::uint64_t record_stream_size(const std::vector<record> &records);

// Writes every record and the end record; a file whose size changed since it was listed
// is an error rather than a silently different payload.
void write_record_stream(attached_writer &writer, const std::vector<record> &records);

// A record name's units are UTF-16LE, two bytes each.
constexpr std::size_t record_name_unit_bytes = 2;

// The name as UTF-16LE units followed by the zero unit.
std::vector<unsigned char> encode_record_name(const std::u16string &name);

}  // namespace morvex
