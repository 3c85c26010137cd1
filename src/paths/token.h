/* The random token of {RANDOM}: eight bytes from the system's cryptographic random
   generator, written as eleven base64url characters, so that nobody can predict the name
   of a run's directory. */
#ifndef MORVEX_TOKEN_H
#define MORVEX_TOKEN_H

#include <wchar.h>

#define RANDOM_TOKEN_LENGTH 11
/* The token and its terminator. */
#define RANDOM_TOKEN_CAPACITY (RANDOM_TOKEN_LENGTH + 1)
#define RANDOM_TOKEN_BYTES 8

/* The eight bytes as base64url without padding (RFC 4648, section 5): eleven characters
   and the terminator. */
void encode_token_bytes(const unsigned char bytes[RANDOM_TOKEN_BYTES],
                        wchar_t token[RANDOM_TOKEN_CAPACITY]);

/* A fresh token. A generator that fails ends the run through abnormal termination: a
   token that could be guessed would let others place the run's directory. Does not touch
   the environment. */
void make_random_token(wchar_t token[RANDOM_TOKEN_CAPACITY]);

#endif
