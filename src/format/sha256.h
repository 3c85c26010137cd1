/* SHA-256 as FIPS 180-4 defines it, for the launcher and the packer alike: the content
   identity of a cached image, which the packer computes and the launcher checks, and the
   kit's stamp. Pure C11 over bytes: no system calls and no state beyond the caller's, so
   tests feed it directly. */
#ifndef MORVEX_SHA256_H
#define MORVEX_SHA256_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA256_BLOCK_BYTES 64
#define SHA256_DIGEST_BYTES 32
#define SHA256_STATE_WORDS 8

/* A hash in progress: the chaining state, the bytes of a block not yet full and the
   count of every byte added. */
struct sha256_state {
    uint32_t words[SHA256_STATE_WORDS];
    unsigned char pending[SHA256_BLOCK_BYTES];
    size_t pending_size;
    uint64_t total;
};

/* Starts the hash of an empty message. */
void sha256_begin(struct sha256_state *hash);

/* Appends size bytes to the message. Whole blocks are hashed where they lie, so a
   large buffer is read once and never copied. */
void sha256_add(struct sha256_state *hash, const void *data, size_t size);

/* Ends the message and writes its digest; the state is used up (begin again to reuse it). */
void sha256_finish(struct sha256_state *hash, unsigned char digest[SHA256_DIGEST_BYTES]);

/* The ways blocks are hashed, which give the same digests: portable C, or the x86 SHA
   extensions where the processor has them. The first hash chooses the fastest there is. */
enum sha256_path { SHA256_PATH_PORTABLE, SHA256_PATH_SHA_EXTENSIONS };

/* Whether this processor has the SHA extensions and the SSSE3 and SSE4.1 shuffles beside
   them; always false where the module is built without that path. */
bool sha256_has_sha_extensions(void);

/* For tests and measurements: every later hash, in any thread, takes the path named.
   Returns false, changing nothing, where this processor or build has no such path. */
bool sha256_force_path(enum sha256_path path);

#ifdef __cplusplus
}
#endif

#endif
