// Reads what the packer needs to know of a built PE32+ image: its headers, sections,
// data directories, resources and exported and imported names. Anything out of bounds is
// an error; every reader of a PE image starts here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/byte_source.hpp"

namespace morvex {

struct pe_section {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t characteristics = 0;
    std::uint64_t header_at = 0;  // of its section header in the file
};

// One resource, in the order of the resource directory: at each level the entries named
// by a string come first, then those with an id, as Windows enumerates them.
struct pe_resource {
    std::uint32_t type = 0;  // 0 for a type named by a string, type_name then holds it
    std::uint32_t id = 0;    // 0 for a resource named by a string, name then holds it
    std::uint32_t language = 0;
    std::u16string type_name;
    std::u16string name;
    std::vector<unsigned char> data;
};

// A data directory: where one of the image's tables lies and how large it is.
struct pe_directory {
    std::uint32_t rva = 0;  // 0: none
    std::uint32_t size = 0;
};

struct pe_image {
    std::uint16_t machine = 0;
    std::uint16_t optional_magic = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dll_characteristics = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t section_alignment = 0;
    std::uint64_t image_base = 0;
    std::uint64_t stack_reserve = 0;
    // Where the headers lie in the file, for those who write them again.
    std::uint64_t coff_at = 0;           // the COFF file header
    std::uint64_t optional_at = 0;       // the optional header
    std::uint64_t section_table_at = 0;  // the first section header
    std::uint32_t directory_count = 0;   // data directories the optional header announces
    std::vector<pe_section> sections;
    std::uint32_t resource_rva = 0;   // of the resource directory, from the data directories;
    std::uint32_t resource_size = 0;  // 0: none
    std::vector<pe_resource> resources;
    std::vector<std::uint32_t> resource_timestamps;  // one per resource directory
    std::vector<std::string> exports;                // the names of the export directory
};

// Whether the bytes begin as a PE image does, with "MZ": whatever follows, they are read
// as one.
bool starts_as_pe_image(byte_source &bytes);

// What a machine field stands for in messages: "ARM64", "x86 (32-bit)", "machine 0x1234".
std::string pe_machine_name(std::uint16_t machine);

// What the packer takes an x86-64 image as: a program or a library.
enum class pe_kind { executable, dll };

// Why an image is not an x86-64 one of that kind, in the words every check of the packer
// gives ("built for ARM64, not x86-64", "a DLL, not an executable", "an executable, not a
// DLL"), or an empty string.
std::string pe_kind_problem(const pe_image &image, pe_kind wanted);

// The headers and the section table alone, so that an image whose resources or exports
// do not hold together still tells its machine, kind and subsystem; throws like
// parse_pe_image.
pe_image parse_pe_headers(byte_source &bytes);

// Parses an image, its exports and resources too; throws std::runtime_error with a reason
// ("not a PE image (no MZ header)", "not a PE32+ (64-bit) image", "not a valid PE image
// (truncated)", ...) on anything else.
pe_image parse_pe_image(byte_source &bytes);
pe_image parse_pe_image(const std::vector<unsigned char> &bytes);

// Data directory index of an image whose headers were parsed from bytes; none (zeros)
// where the image announces fewer directories. Throws like parse_pe_image.
pe_directory pe_data_directory(byte_source &bytes, const pe_image &image, int index);

// The names of the DLLs an image imports, as its import directory gives them, then those
// it delay-loads. Throws like parse_pe_image.
std::vector<std::string> pe_imported_dlls(byte_source &bytes);

// The section whose raw data holds an address, or none.
const pe_section *pe_section_of(const std::vector<pe_section> &sections, std::uint32_t rva);

// The file offset of an address inside the raw data of one of the sections; throws
// "not a valid PE image (address outside every section)" otherwise.
std::uint64_t pe_rva_to_offset(const std::vector<pe_section> &sections, std::uint32_t rva);

}  // namespace morvex
