// A packed executable read by hand from the PE format and the payload layout, not with
// the packer's parsers (only its byte-order header), for tests of what the packer wrote:
// the checksum and the payload section's head and attached data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.hpp"
#include "support/byte_order.hpp"

inline std::uint32_t u32(const std::vector<unsigned char> &b, std::size_t at)
{
    return morvex::le32_at(b, at);
}

// The optional header, which holds the checksum at 64.
inline std::size_t optional_header_at(const std::vector<unsigned char> &file)
{
    return u32(file, 0x3c) + 24;
}

// The image checksum of the file as it should stand in the field at field_at.
inline std::uint32_t image_checksum(const std::vector<unsigned char> &file, std::size_t field_at)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < file.size(); i += 2) {
        if (i == field_at || i == field_at + 2)
            continue;
        const unsigned char word[2] = {file[i], i + 1 < file.size() ? file[i + 1] : static_cast<unsigned char>(0)};
        sum += morvex::load_le16(word);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file.size());
}

// The payload section: a 64-bit size whose top bit marks a cached image, the spec in
// UTF-16LE with a zero unit, in a cached image 32 bytes of content identity, then the
// attached data at the next multiple of 16 from the section's start.
struct payload_section {
    std::size_t raw_offset = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t flags = 0;
    bool cached = false;
    bool show_progress = true;  // the size field's no-progress flag clear
    std::u16string spec;
    std::string identity;  // cached images: the bytes
    std::size_t data_at = 0;
    std::string attached;  // as embedded
};

inline payload_section read_payload_section(const std::vector<unsigned char> &file)
{
    std::size_t coff = u32(file, 0x3c) + 4;
    std::size_t table = coff + 20 + morvex::le16_at(file, coff + 16);
    unsigned count = morvex::le16_at(file, coff + 2);
    for (unsigned i = 0; i < count; i++) {
        std::size_t header = table + 40 * i;
        if (std::string(file.begin() + header, file.begin() + header + 8) != std::string(".qoz\0\0\0\0", 8))
            continue;
        payload_section p;
        p.raw_size = u32(file, header + 16);
        p.raw_offset = u32(file, header + 20);
        p.flags = u32(file, header + 36);
        std::uint64_t size = morvex::le64_at(file, p.raw_offset);
        p.cached = (size >> 63) != 0;
        p.show_progress = (size >> 62 & 1) == 0;
        size &= ~(std::uint64_t{3} << 62);
        std::size_t at = p.raw_offset + 8;
        for (; file.at(at) != 0 || file.at(at + 1) != 0; at += 2)
            p.spec.push_back(static_cast<char16_t>(morvex::le16_at(file, at)));
        at += 2;
        if (p.cached)
            p.identity.assign(file.begin() + at, file.begin() + at + 32);
        p.data_at = p.raw_offset + (at + (p.cached ? 32 : 0) - p.raw_offset + 15) / 16 * 16;
        if (p.data_at + size > file.size())
            throw std::runtime_error("the attached data's size reaches past the file's end");
        p.attached.assign(file.begin() + p.data_at, file.begin() + p.data_at + size);
        return p;
    }
    throw std::runtime_error("no .qoz section");
}

// SHA-256 of the bytes by the system's sha256sum, as raw bytes.
inline std::string sha256sum(const std::string &bytes, const std::filesystem::path &scratch)
{
    std::filesystem::path file = scratch / "sha256sum-input";
    std::ofstream(file, std::ios::binary) << bytes;
    process_result result = run_process({"sha256sum", "-b", file.string()});
    std::filesystem::remove(file);
    if (result.status != 0 || result.out.size() < 64)
        throw std::runtime_error("sha256sum failed: " + result.err);
    std::string digest;
    for (std::size_t i = 0; i < 64; i += 2)
        digest.push_back(static_cast<char>(std::stoi(result.out.substr(i, 2), nullptr, 16)));
    return digest;
}

// The content identity a cached image should carry for this attached data.
inline std::string expected_identity(const std::string &attached, const std::filesystem::path &scratch)
{
    return sha256sum("morvex-onefile cache 1\n" + attached, scratch);
}

inline std::string hex_of(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (unsigned char byte : bytes) {
        std::snprintf(two, sizeof two, "%02x", byte);
        out += two;
    }
    return out;
}
