/* SHA-256 (FIPS 180-4): 64-byte blocks of big-endian words, the message's bit length last. */
#include "format/sha256.h"

#include <string.h>

#define SHA256_ROUNDS 64
#define SHA256_BLOCK_WORDS 16
#define SHA256_WORD_BYTES 4
/* The message ends with a 1 bit, zeros, and its length in bits as a 64-bit field that
   ends a block. */
#define SHA256_END_BIT 0x80
#define SHA256_LENGTH_BYTES 8

static const uint32_t round_constants[SHA256_ROUNDS] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

static const uint32_t initial_words[SHA256_STATE_WORDS] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

static uint32_t rotate_right(uint32_t x, int n)
{
    return x >> n | x << (32 - n);
}

static uint32_t load_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

/* The low size bytes of value at p, most significant first. */
static void store_be(unsigned char *p, uint64_t value, int size)
{
    for (int i = 0; i < size; i++)
        p[i] = (unsigned char)(value >> (8 * (size - 1 - i)));
}

#define BIG_SIGMA0(x) (rotate_right(x, 2) ^ rotate_right(x, 13) ^ rotate_right(x, 22))
#define BIG_SIGMA1(x) (rotate_right(x, 6) ^ rotate_right(x, 11) ^ rotate_right(x, 25))
#define SMALL_SIGMA0(x) (rotate_right(x, 7) ^ rotate_right(x, 18) ^ ((x) >> 3))
#define SMALL_SIGMA1(x) (rotate_right(x, 17) ^ rotate_right(x, 19) ^ ((x) >> 10))
/* Ch and Maj in the forms with one operation fewer. */
#define CHOOSE(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
#define MAJORITY(a, b, c) (((a) & (b)) | ((c) & ((a) | (b))))

/* One round, with the working variables named in their order for this round: instead of
   moving all eight along, the next round names them one place on, so only d and h are
   written. */
#define ROUND(a, b, c, d, e, f, g, h, i, w_i)                                            \
    do {                                                                                 \
        uint32_t t1 = (h) + BIG_SIGMA1(e) + CHOOSE(e, f, g) + round_constants[i] + (w_i); \
        (d) += t1;                                                                       \
        (h) = t1 + BIG_SIGMA0(a) + MAJORITY(a, b, c);                                    \
    } while (0)
/* Eight rounds from round i on; after them the names are back in their first order. */
#define EIGHT_ROUNDS(i, W)                         \
    do {                                           \
        ROUND(a, b, c, d, e, f, g, h, (i) + 0, W((i) + 0)); \
        ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1)); \
        ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2)); \
        ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3)); \
        ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4)); \
        ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5)); \
        ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6)); \
        ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7)); \
    } while (0)
/* The message schedule as a ring of 16 words: a block's own words for the first 16
   rounds, then each word computed in place just before the round that uses it. */
#define BLOCK_WORD(i) w[i]
#define SCHEDULED_WORD(i) \
    (w[(i) & 15] += SMALL_SIGMA1(w[((i) - 2) & 15]) + w[((i) - 7) & 15] + SMALL_SIGMA0(w[((i) - 15) & 15]))

/* The compression function over one block, unrolled eight rounds at a time: about a
   fifth faster than a plain loop for some 2 KB of code, which a cold cached start of
   large attached data repays many times over. */
static void hash_block(uint32_t words[SHA256_STATE_WORDS], const unsigned char *block)
{
    uint32_t w[SHA256_BLOCK_WORDS];
    for (int i = 0; i < SHA256_BLOCK_WORDS; i++)
        w[i] = load_be32(block + SHA256_WORD_BYTES * i);
    uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
    uint32_t e = words[4], f = words[5], g = words[6], h = words[7];
    for (int i = 0; i < SHA256_BLOCK_WORDS; i += 8)
        EIGHT_ROUNDS(i, BLOCK_WORD);
    for (int i = SHA256_BLOCK_WORDS; i < SHA256_ROUNDS; i += 8)
        EIGHT_ROUNDS(i, SCHEDULED_WORD);
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
    words[4] += e;
    words[5] += f;
    words[6] += g;
    words[7] += h;
}

void sha256_begin(struct sha256_state *hash)
{
    memcpy(hash->words, initial_words, sizeof initial_words);
    hash->pending_size = 0;
    hash->total = 0;
}

void sha256_add(struct sha256_state *hash, const void *data, size_t size)
{
    const unsigned char *p = data;
    if (size == 0)
        return;
    hash->total += size;
    if (hash->pending_size != 0) {
        size_t take = SHA256_BLOCK_BYTES - hash->pending_size < size ? SHA256_BLOCK_BYTES - hash->pending_size : size;
        memcpy(hash->pending + hash->pending_size, p, take);
        hash->pending_size += take;
        p += take;
        size -= take;
        if (hash->pending_size < SHA256_BLOCK_BYTES)
            return;
        hash_block(hash->words, hash->pending);
        hash->pending_size = 0;
    }
    for (; size >= SHA256_BLOCK_BYTES; p += SHA256_BLOCK_BYTES, size -= SHA256_BLOCK_BYTES)
        hash_block(hash->words, p);
    memcpy(hash->pending, p, size);
    hash->pending_size = size;
}

void sha256_finish(struct sha256_state *hash, unsigned char digest[SHA256_DIGEST_BYTES])
{
    const uint64_t bits = hash->total * 8;
    unsigned char tail[SHA256_BLOCK_BYTES + SHA256_LENGTH_BYTES] = {SHA256_END_BIT};
    /* The length ends this block, or the next one where the end bit leaves no room. */
    const size_t length_at = SHA256_BLOCK_BYTES - SHA256_LENGTH_BYTES;
    const size_t pad =
        (hash->pending_size < length_at ? length_at : SHA256_BLOCK_BYTES + length_at) - hash->pending_size;
    store_be(tail + pad, bits, SHA256_LENGTH_BYTES);
    sha256_add(hash, tail, pad + SHA256_LENGTH_BYTES);
    for (int i = 0; i < SHA256_STATE_WORDS; i++)
        store_be(digest + SHA256_WORD_BYTES * i, hash->words[i], SHA256_WORD_BYTES);
}
