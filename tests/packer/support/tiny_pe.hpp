// Builds the smallest PE images the entry library and dependency checks have to judge:
// headers, one section, an export directory with the names asked for, and import and
// delay-load directories naming the DLLs asked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/byte_order.hpp"

struct tiny_pe_options {
    std::uint16_t machine = 0x8664;
    std::uint16_t magic = 0x20b;  // PE32+; 0x10b is PE32
    bool dll = true;
    std::uint16_t subsystem = 0;  // 2 GUI, 3 console; 0 leaves it unknown
    bool export_directory = true;
    std::vector<std::string> exports = {"run_code"};
    std::vector<std::string> imports;        // DLL names, without imported functions
    std::vector<std::string> delay_imports;  // the same, delay-loaded
};

inline std::vector<unsigned char> tiny_pe(const tiny_pe_options &options)
{
    constexpr std::uint32_t pe_at = 0x40, section_rva = 0x1000, section_raw = 0x200, section_size = 0x200;
    constexpr std::uint32_t optional_size = 240;  // PE32+ with 16 data directories
    std::vector<unsigned char> image(section_raw + section_size, 0);
    auto put = [&](std::uint32_t at, std::uint64_t value, int size) { morvex::put_le(image, at, value, size); };
    image[0] = 'M';
    image[1] = 'Z';
    put(0x3C, pe_at, 4);
    put(pe_at, 0x00004550, 4);
    const std::uint32_t coff = pe_at + 4, opt = coff + 20;
    put(coff, options.machine, 2);
    put(coff + 2, 1, 2);  // one section
    put(coff + 16, optional_size, 2);
    put(coff + 18, 0x0022 | (options.dll ? 0x2000 : 0), 2);  // executable, large address aware
    put(opt, options.magic, 2);
    put(opt + 68, options.subsystem, 2);
    put(opt + 108, 16, 4);

    const std::uint32_t table = opt + optional_size;
    std::memcpy(&image[table], ".edata", 6);
    put(table + 8, section_size, 4);
    put(table + 12, section_rva, 4);
    put(table + 16, section_size, 4);
    put(table + 20, section_raw, 4);

    if (options.export_directory) {
        put(opt + 112, section_rva, 4);
        put(opt + 116, 40, 4);
        const std::uint32_t names_at = 40, strings_at = names_at + 4 * 8;
        put(section_raw + 24, options.exports.size(), 4);
        put(section_raw + 32, section_rva + names_at, 4);
        std::uint32_t string = strings_at;
        for (std::size_t i = 0; i < options.exports.size(); i++) {
            put(section_raw + names_at + 4 * static_cast<std::uint32_t>(i), section_rva + string, 4);
            std::memcpy(&image[section_raw + string], options.exports[i].c_str(), options.exports[i].size() + 1);
            string += static_cast<std::uint32_t>(options.exports[i].size() + 1);
        }
    }
    // The import and delay-load descriptors after the export names, each list ended
    // by one of zeros, then the names.
    const std::uint32_t imports_at = 0x80;
    const std::uint32_t delay_at = imports_at + 20 * static_cast<std::uint32_t>(options.imports.size() + 1);
    std::uint32_t string = delay_at + 32 * static_cast<std::uint32_t>(options.delay_imports.size() + 1);
    auto add_name = [&](const std::string &name) {
        std::memcpy(&image[section_raw + string], name.c_str(), name.size() + 1);
        std::uint32_t rva = section_rva + string;
        string += static_cast<std::uint32_t>(name.size() + 1);
        return rva;
    };
    if (!options.imports.empty()) {
        put(opt + 112 + 8 * 1, section_rva + imports_at, 4);
        put(opt + 116 + 8 * 1, 20 * (options.imports.size() + 1), 4);
        for (std::size_t i = 0; i < options.imports.size(); i++)
            put(section_raw + imports_at + 20 * static_cast<std::uint32_t>(i) + 12, add_name(options.imports[i]), 4);
    }
    if (!options.delay_imports.empty()) {
        put(opt + 112 + 8 * 13, section_rva + delay_at, 4);
        put(opt + 116 + 8 * 13, 32 * (options.delay_imports.size() + 1), 4);
        for (std::size_t i = 0; i < options.delay_imports.size(); i++) {
            const std::uint32_t at = section_raw + delay_at + 32 * static_cast<std::uint32_t>(i);
            put(at, 1, 4);  // addresses are RVAs
            put(at + 4, add_name(options.delay_imports[i]), 4);
        }
    }
    return image;
}
