// SHA-256 (FIPS 180-4), for the kit's stamp and the content identity of cached images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace morvex {

class sha256 {
  public:
    static constexpr std::size_t block_size = 64;
    using digest = std::array<unsigned char, 32>;

    sha256();
    void add(const void *data, std::size_t size);
    digest finish();

  private:
    void block(const unsigned char *p);

    std::array<std::uint32_t, 8> state_;
    unsigned char pending_[block_size];
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

// The digest of size bytes as 64 lower-case hex digits.
std::string sha256_hex(const void *data, std::size_t size);

// Bytes as lower-case hex digits, two a byte, as digests are written.
std::string lowercase_hex(const unsigned char *data, std::size_t size);

}  // namespace morvex
