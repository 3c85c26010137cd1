/* Random token generation. */
#include "paths/token.h"

#include <windows.h>

#include "support/fail.h"
#include "support/system_calls.h"

/* Turns random bytes from the system into text, six bits per character, each value indexing this
   64-entry table, which has no slash or backslash to split a path. */
static const char token_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void encode_token_bytes(const unsigned char bytes[RANDOM_TOKEN_BYTES],
                        wchar_t token[RANDOM_TOKEN_CAPACITY])
{
    /* Two groups of three bytes give four characters each; the last two bytes give three. */
    const unsigned char *b = bytes;
    /* Each index stays within 0 to 63; the last carries only four bits, shifted left by two, so
       eight 0xFF bytes give ten "_" and then index 60, "8". */
    unsigned indices[RANDOM_TOKEN_LENGTH] = {
        b[0] >> 2,
        ((b[0] & 3u) << 4) | (b[1] >> 4),
        ((b[1] & 15u) << 2) | (b[2] >> 6),
        b[2] & 63u,
        b[3] >> 2,
        ((b[3] & 3u) << 4) | (b[4] >> 4),
        ((b[4] & 15u) << 2) | (b[5] >> 6),
        b[5] & 63u,
        b[6] >> 2,
        ((b[6] & 3u) << 4) | (b[7] >> 4),
        (b[7] & 15u) << 2,
    };
    for (int i = 0; i < RANDOM_TOKEN_LENGTH; i++)
        token[i] = (wchar_t)token_alphabet[indices[i]];
    token[RANDOM_TOKEN_LENGTH] = L'\0';
}

void make_random_token(wchar_t token[RANDOM_TOKEN_CAPACITY])
{
    unsigned char bytes[RANDOM_TOKEN_BYTES];
    /* Checked before encoding, because bytes has no initial value to fall back on. */
    if (!system_calls.generate_random(bytes, sizeof bytes))
        terminate_abnormally();
    encode_token_bytes(bytes, token);
}
