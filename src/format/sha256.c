/* SHA-256 (FIPS 180-4): 64-byte blocks of big-endian words, the message's bit length last. */
#include "format/sha256.h"

#include <stdatomic.h>
#include <string.h>

/* Where GCC (or a compiler that takes its target attributes) builds for x86, the blocks can
   also be hashed with the processor's SHA extensions: that code alone is compiled for them,
   and it runs only where CPUID says the processor has them. */
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SHA256_HAS_SHA_EXTENSIONS_PATH 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define SHA256_HAS_SHA_EXTENSIONS_PATH 0
#endif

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

static void hash_blocks_portable(uint32_t words[SHA256_STATE_WORDS], const unsigned char *blocks, size_t count)
{
    for (; count != 0; count--, blocks += SHA256_BLOCK_BYTES)
        hash_block(words, blocks);
}

#if SHA256_HAS_SHA_EXTENSIONS_PATH
#define SHA_EXTENSIONS_TARGET __attribute__((target("sha,sse4.1,ssse3")))
/* Rounds go by fours, one vector of four schedule words each. */
#define ROUNDS_PER_VECTOR 4
#define SCHEDULE_VECTORS (SHA256_BLOCK_WORDS / ROUNDS_PER_VECTOR)

/* sha256rnds2 keeps the working variables as two vectors, A B E F and C D G H from the
   highest lane down; the chaining words are a to h from the lowest. These turn one into
   the other: the same lanes swapped in pairs and reversed, then halves exchanged. */
SHA_EXTENSIONS_TARGET static void load_as_abef_cdgh(const uint32_t words[SHA256_STATE_WORDS], __m128i *abef,
                                                    __m128i *cdgh)
{
    __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)words), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(words + 4)), 0x1B);
    *abef = _mm_alignr_epi8(badc, hgfe, 8);
    *cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
}

SHA_EXTENSIONS_TARGET static void store_from_abef_cdgh(uint32_t words[SHA256_STATE_WORDS], __m128i abef, __m128i cdgh)
{
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i *)words, _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128((__m128i *)(words + 4), _mm_alignr_epi8(dchg, feba, 8));
}

/* The next four schedule words from the last sixteen, oldest vector first: msg1 adds
   sigma0 of the word after each, the words seven back are added between, msg2 adds
   sigma1 of the words two back, the last two of them computed in the same instruction. */
SHA_EXTENSIONS_TARGET static __m128i next_schedule_vector(__m128i w0, __m128i w4, __m128i w8, __m128i w12)
{
    __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w4), _mm_alignr_epi8(w12, w8, 4));
    return _mm_sha256msg2_epu32(partial, w12);
}

/* Four rounds, for the schedule words w and their round constants. */
SHA_EXTENSIONS_TARGET static void four_rounds(__m128i *abef, __m128i *cdgh, __m128i w, const uint32_t *constants)
{
    __m128i wk = _mm_add_epi32(w, _mm_loadu_si128((const __m128i *)constants));
    *cdgh = _mm_sha256rnds2_epu32(*cdgh, *abef, wk);
    *abef = _mm_sha256rnds2_epu32(*abef, *cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

/* The compression function over count blocks with the SHA extensions, the working
   variables kept in their vector form from the first block to the last. Each sha256rnds2
   does two rounds and leaves the new A B E F, whose old value is the new C D G H. Sixteen
   rounds a turn, the four schedule vectors named in place: a sixth less time than a loop
   of four rounds for some 180 bytes more. */
SHA_EXTENSIONS_TARGET static void hash_blocks_sha_extensions(uint32_t words[SHA256_STATE_WORDS],
                                                             const unsigned char *blocks, size_t count)
{
    const __m128i big_endian_words = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i *in = (const __m128i *)blocks;
    __m128i abef, cdgh;
    load_as_abef_cdgh(words, &abef, &cdgh);
    for (; count != 0; count--, in += SCHEDULE_VECTORS) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), big_endian_words);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), big_endian_words);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), big_endian_words);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), big_endian_words);
        for (int i = 0; i < SHA256_ROUNDS; i += SHA256_BLOCK_WORDS) {
            if (i != 0)
                w0 = next_schedule_vector(w0, w1, w2, w3);
            four_rounds(&abef, &cdgh, w0, round_constants + i);
            if (i != 0)
                w1 = next_schedule_vector(w1, w2, w3, w0);
            four_rounds(&abef, &cdgh, w1, round_constants + i + ROUNDS_PER_VECTOR);
            if (i != 0)
                w2 = next_schedule_vector(w2, w3, w0, w1);
            four_rounds(&abef, &cdgh, w2, round_constants + i + 2 * ROUNDS_PER_VECTOR);
            if (i != 0)
                w3 = next_schedule_vector(w3, w0, w1, w2);
            four_rounds(&abef, &cdgh, w3, round_constants + i + 3 * ROUNDS_PER_VECTOR);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    store_from_abef_cdgh(words, abef, cdgh);
}
#endif

bool sha256_has_sha_extensions(void)
{
#if SHA256_HAS_SHA_EXTENSIONS_PATH
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSSE3) || !(ecx & bit_SSE4_1))
        return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA);
#else
    return false;
#endif
}

typedef void hash_blocks_function(uint32_t words[SHA256_STATE_WORDS], const unsigned char *blocks, size_t count);
static hash_blocks_function hash_blocks_first_use;
/* The path every hash takes, chosen on the first use; atomic because the packer hashes on
   several threads at once, which may all make the same first choice. */
static _Atomic(hash_blocks_function *) hash_blocks = hash_blocks_first_use;

bool sha256_force_path(enum sha256_path path)
{
    if (path == SHA256_PATH_PORTABLE) {
        atomic_store_explicit(&hash_blocks, hash_blocks_portable, memory_order_relaxed);
        return true;
    }
#if SHA256_HAS_SHA_EXTENSIONS_PATH
    if (path == SHA256_PATH_SHA_EXTENSIONS && sha256_has_sha_extensions()) {
        atomic_store_explicit(&hash_blocks, hash_blocks_sha_extensions, memory_order_relaxed);
        return true;
    }
#endif
    return false;
}

static void hash_blocks_in_use(uint32_t words[SHA256_STATE_WORDS], const unsigned char *blocks, size_t count)
{
    atomic_load_explicit(&hash_blocks, memory_order_relaxed)(words, blocks, count);
}

static void hash_blocks_first_use(uint32_t words[SHA256_STATE_WORDS], const unsigned char *blocks, size_t count)
{
    if (!sha256_force_path(SHA256_PATH_SHA_EXTENSIONS))
        sha256_force_path(SHA256_PATH_PORTABLE);
    hash_blocks_in_use(words, blocks, count);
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
        hash_blocks_in_use(hash->words, hash->pending, 1);
        hash->pending_size = 0;
    }
    const size_t whole = size / SHA256_BLOCK_BYTES * SHA256_BLOCK_BYTES;
    if (whole != 0)
        hash_blocks_in_use(hash->words, p, whole / SHA256_BLOCK_BYTES);
    p += whole;
    size -= whole;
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
