// Digests as text: SHA-256 itself is the launcher's and the packer's shared C module.
#include "support/sha256.hpp"

namespace morvex {

std::string sha256_hex(const void *data, std::size_t size)
{
    sha256 hash;
    hash.add(data, size);
    sha256::digest digest = hash.finish();
    return lowercase_hex(digest.data(), digest.size());
}

std::string lowercase_hex(const unsigned char *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; i++) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

}  // namespace morvex
