// SHA-256 as FIPS 180-4 defines it: 64-byte blocks, big-endian words, the bit length last.
#include "support/sha256.hpp"

#include <algorithm>
#include <cstring>

#include "support/byte_order.hpp"

namespace morvex {

namespace {

constexpr int rounds = 64;
constexpr int block_words = 16;
constexpr std::size_t word_bytes = 4;
// The message ends with a 1 bit, zeros and its length in bits as a 64-bit field, which
// ends a block.
constexpr unsigned char end_bit = 0x80;
constexpr std::size_t length_bytes = 8;

constexpr std::uint32_t round_constants[rounds] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t rotate_right(std::uint32_t x, int n)
{
    return x >> n | x << (32 - n);
}

}  // namespace

sha256::sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void sha256::block(const unsigned char *p)
{
    std::uint32_t w[rounds];
    for (int i = 0; i < block_words; i++)
        w[i] = load_be32(p + word_bytes * i);
    for (int i = block_words; i < rounds; i++) {
        std::uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        std::uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = state_;
    for (int i = 0; i < rounds; i++) {
        std::uint32_t s1 = rotate_right(v[4], 6) ^ rotate_right(v[4], 11) ^ rotate_right(v[4], 25);
        std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        std::uint32_t t1 = v[7] + s1 + choice + round_constants[i] + w[i];
        std::uint32_t s0 = rotate_right(v[0], 2) ^ rotate_right(v[0], 13) ^ rotate_right(v[0], 22);
        std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        std::uint32_t t2 = s0 + majority;
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; i++)
        state_[i] += v[i];
}

void sha256::add(const void *data, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    total_ += size;
    while (size > 0) {
        if (pending_size_ == 0 && size >= block_size) {
            block(p);
            p += block_size;
            size -= block_size;
            continue;
        }
        std::size_t take = std::min(size, block_size - pending_size_);
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        size -= take;
        if (pending_size_ == block_size) {
            block(pending_);
            pending_size_ = 0;
        }
    }
}

sha256::digest sha256::finish()
{
    std::uint64_t bits = total_ * 8;
    unsigned char tail[block_size + length_bytes] = {end_bit};
    // The length ends this block, or the next one where the end bit leaves no room.
    const std::size_t length_at = block_size - length_bytes;
    std::size_t pad = (pending_size_ < length_at ? length_at : block_size + length_at) - pending_size_;
    store_be(tail + pad, bits, length_bytes);
    add(tail, pad + length_bytes);
    digest out;
    for (std::size_t i = 0; i < state_.size(); i++)
        store_be(out.data() + word_bytes * i, state_[i], word_bytes);
    return out;
}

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
