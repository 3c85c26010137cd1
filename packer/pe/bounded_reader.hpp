// Bounds-checked little-endian reading of a PE image, shared by the readers of its headers
// and of its resources: anything outside the file is an error, never a read.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe/pe_image.hpp"

namespace morvex {

struct pe_reader {
    byte_source &source;

    void need(std::uint64_t offset, std::uint64_t size) const
    {
        if (offset > source.size() || size > source.size() - offset)
            throw std::runtime_error("not a valid PE image (truncated)");
    }
    // The bytes [offset, offset + size), which must lie inside the file.
    const unsigned char *at(std::uint64_t offset, std::uint64_t size) const
    {
        need(offset, size);
        return source.bytes(offset, static_cast<std::size_t>(size));
    }
    std::uint64_t le(std::uint64_t offset, int size) const
    {
        const unsigned char *p = at(offset, size);
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; i--)
            value = value << 8 | p[i];
        return value;
    }
    std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(le(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(le(offset, 4)); }
    std::string c_string(std::uint64_t offset) const
    {
        std::string out;
        for (char c; (c = static_cast<char>(le(offset, 1))) != 0; offset++)
            out.push_back(c);
        return out;
    }
};

// The section whose raw data holds an address, or none.
inline const pe_section *pe_section_of(const std::vector<pe_section> &sections, std::uint32_t rva)
{
    for (const pe_section &s : sections)
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size)
            return &s;
    return nullptr;
}

// The file offset of an address inside the raw data of one of the sections.
inline std::uint64_t pe_rva_to_offset(const std::vector<pe_section> &sections, std::uint32_t rva)
{
    const pe_section *s = pe_section_of(sections, rva);
    if (s == nullptr)
        throw std::runtime_error("not a valid PE image (address outside every section)");
    return s->raw_offset + (rva - s->virtual_address);
}

}  // namespace morvex
