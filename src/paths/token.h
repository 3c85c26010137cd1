/* The random token of {RANDOM}: a 32-bit seed folded from the performance counter, the
   process id and a stack address, eight xorshift steps, and their low bytes written as
   eleven base64url characters. Fast and not cryptographic. */
#ifndef MORVEX_TOKEN_H
#define MORVEX_TOKEN_H

#include <stdint.h>
#include <wchar.h>

#define RANDOM_TOKEN_LENGTH 11
/* The token and its terminator. */
#define RANDOM_TOKEN_CAPACITY 12
#define RANDOM_TOKEN_BYTES 8

/* lo(counter) ^ hi(counter) ^ process_id ^ lo(address) ^ hi(address), with 0 replaced by 1:
   the generator never leaves a zero state. */
uint32_t fold_token_seed(uint64_t counter, uint32_t process_id, uint64_t address);

/* Marsaglia's 32-bit xorshift (13, 17, 5), eight steps from seed; bytes[i] is the low
   byte of the state after step i + 1. A zero seed is taken as 1. */
void generate_token_bytes(uint32_t seed, unsigned char bytes[RANDOM_TOKEN_BYTES]);

/* The eight bytes as base64url without padding (RFC 4648, section 5): eleven characters
   and the terminator. */
void encode_token_bytes(const unsigned char bytes[RANDOM_TOKEN_BYTES],
                        wchar_t token[RANDOM_TOKEN_CAPACITY]);

/* generate_token_bytes, then encode_token_bytes. */
void token_from_seed(uint32_t seed, wchar_t token[RANDOM_TOKEN_CAPACITY]);

/* A fresh token from this process's counter, id and stack. Cannot fail; does not touch
   the environment. */
void make_random_token(wchar_t token[RANDOM_TOKEN_CAPACITY]);

#endif
