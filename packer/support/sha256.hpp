// SHA-256 for the kit's stamp and the content identity of cached images: the C++ face of
// the one implementation the launcher also checks identities with (src/format/sha256.h).
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "format/sha256.h"

namespace morvex {

class sha256 {
  public:
    using digest = std::array<unsigned char, SHA256_DIGEST_BYTES>;

    sha256() { sha256_begin(&state_); }
    void add(const void *data, std::size_t size) { sha256_add(&state_, data, size); }
    digest finish()
    {
        digest out;
        sha256_finish(&state_, out.data());
        return out;
    }

  private:
    sha256_state state_;
};

// The digest of size bytes as 64 lower-case hex digits.
std::string sha256_hex(const void *data, std::size_t size);

// Bytes as lower-case hex digits, two a byte, as digests are written.
std::string lowercase_hex(const unsigned char *data, std::size_t size);

}  // namespace morvex
