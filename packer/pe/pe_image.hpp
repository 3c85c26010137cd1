// Reads what the packer needs to know of a built PE32+ image: its headers, sections,
// resources and exported names. Anything out of bounds is an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/input_file.hpp"

namespace morvex {

struct pe_section {
    std::string name;
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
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

struct pe_image {
    std::uint16_t machine = 0;
    std::uint16_t optional_magic = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dll_characteristics = 0;
    std::uint16_t characteristics = 0;
    std::uint32_t timestamp = 0;
    std::uint64_t image_base = 0;
    std::uint64_t stack_reserve = 0;
    std::vector<pe_section> sections;
    std::uint32_t resource_rva = 0;   // of the resource directory, from the data directories;
    std::uint32_t resource_size = 0;  // 0: none
    std::vector<pe_resource> resources;
    std::vector<std::uint32_t> resource_timestamps;  // one per resource directory
    std::vector<std::string> exports;                // the names of the export directory
};

constexpr std::uint16_t pe_machine_amd64 = 0x8664;
constexpr std::uint16_t pe_characteristic_dll = 0x2000;
constexpr std::uint16_t pe_subsystem_gui = 2;
constexpr std::uint16_t pe_subsystem_console = 3;

// What a machine field stands for in messages: "ARM64", "x86 (32-bit)", "machine 0x1234".
std::string pe_machine_name(std::uint16_t machine);

// Resource types.
constexpr std::uint32_t rt_icon = 3;
constexpr std::uint32_t rt_group_icon = 14;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t rt_manifest = 24;

// One image of an icon group resource; the image itself is the icon resource of that id.
struct pe_icon_entry {
    unsigned width = 0;  // 256 where the entry says 0
    unsigned height = 0;
    std::uint8_t color_count = 0;
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t bytes = 0;
    std::uint16_t id = 0;
};

// The fixed part of version information and its strings, each table's in order.
struct pe_version_info {
    std::uint32_t signature = 0;
    std::array<std::uint16_t, 4> file_version{};
    std::array<std::uint16_t, 4> product_version{};
    std::uint32_t file_os = 0;
    std::uint32_t file_type = 0;
    std::u16string string_table;  // the key of the string table, such as 040904B0
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    std::vector<std::uint32_t> translations;  // language in the low half, code page above
};

// The bytes of a file, held in memory or read from the file as they are asked for, so
// that looking into a large file reads its headers and the sections that matter only.
class byte_source {
  public:
    virtual ~byte_source() = default;
    virtual std::uint64_t size() const = 0;
    // The size bytes at offset, which the caller has checked lie inside the file; they
    // stay valid as long as the source. Throws std::runtime_error when they cannot be read.
    virtual const unsigned char *bytes(std::uint64_t offset, std::size_t size) = 0;
};

class memory_bytes : public byte_source {
  public:
    explicit memory_bytes(const std::vector<unsigned char> &bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    const unsigned char *bytes(std::uint64_t offset, std::size_t) override { return bytes_.data() + offset; }

  private:
    const std::vector<unsigned char> &bytes_;
};

// Keeps what it has read: the parsers come back to the same headers and sections.
class file_bytes : public byte_source {
  public:
    // Throws like input_file.
    explicit file_bytes(const std::filesystem::path &path) : file_(path) {}
    std::uint64_t size() const override { return file_.size(); }
    const unsigned char *bytes(std::uint64_t offset, std::size_t size) override;

  private:
    struct piece {
        std::uint64_t offset;
        std::vector<unsigned char> bytes;
    };
    input_file file_;
    std::deque<piece> pieces_;
};

// The headers and the section table alone, so that an image whose resources or exports
// do not hold together still tells its machine, kind and subsystem; throws like
// parse_pe_image.
pe_image parse_pe_headers(byte_source &bytes);

// Parses an image, its exports and resources too; throws std::runtime_error with a reason ("not a PE image (no MZ
// header)", "not a PE32+ (64-bit) image", ...) on anything else.
pe_image parse_pe_image(byte_source &bytes);
pe_image parse_pe_image(const std::vector<unsigned char> &bytes);

// The names of the DLLs an image imports, as its import directory gives them, then those
// it delay-loads. Throws like parse_pe_image.
std::vector<std::string> pe_imported_dlls(byte_source &bytes);

// The data of an icon group resource and of a version resource; both throw
// std::runtime_error on data that does not hold together.
std::vector<pe_icon_entry> parse_icon_group(const std::vector<unsigned char> &data);
pe_version_info parse_version_info(const std::vector<unsigned char> &data);

}  // namespace morvex
