// Bounds-checked little-endian reading of a PE image, shared by the readers of its headers,
// its resource tree and the resources' data: anything outside the bytes is an error,
// never a read.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/byte_source.hpp"
#include "support/byte_order.hpp"

namespace morvex {

struct bounded_reader {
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
    std::uint8_t u8(std::uint64_t offset) const { return *at(offset, 1); }
    std::uint16_t u16(std::uint64_t offset) const { return load_le16(at(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) const { return load_le32(at(offset, 4)); }
    std::uint64_t u64(std::uint64_t offset) const { return load_le64(at(offset, 8)); }
    std::string c_string(std::uint64_t offset) const
    {
        std::string out;
        for (char c; (c = static_cast<char>(u8(offset))) != 0; offset++)
            out.push_back(c);
        return out;
    }
};

}  // namespace morvex
