// The bytes of a file, held in memory or read from the file as they are asked for, so
// that looking into a large file reads its headers and the sections that matter only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <vector>

#include "host/input_file.hpp"

namespace morvex {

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

}  // namespace morvex
