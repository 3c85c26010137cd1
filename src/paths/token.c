/* Random token generation. */
#include "paths/token.h"

#include <windows.h>

static const char token_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

uint32_t fold_token_seed(uint64_t counter, uint32_t process_id, uint64_t address)
{
    uint32_t seed = (uint32_t)counter ^ (uint32_t)(counter >> 32) ^ process_id ^
                    (uint32_t)address ^ (uint32_t)(address >> 32);
    return seed != 0 ? seed : 1;
}

void generate_token_bytes(uint32_t seed, unsigned char bytes[RANDOM_TOKEN_BYTES])
{
    uint32_t x = seed != 0 ? seed : 1;
    for (int i = 0; i < RANDOM_TOKEN_BYTES; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = (unsigned char)(x & 0xFF);
    }
}

void encode_token_bytes(const unsigned char bytes[RANDOM_TOKEN_BYTES],
                        wchar_t token[RANDOM_TOKEN_CAPACITY])
{
    /* Two groups of three bytes give four characters each; the last two bytes give three. */
    const unsigned char *b = bytes;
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

void token_from_seed(uint32_t seed, wchar_t token[RANDOM_TOKEN_CAPACITY])
{
    unsigned char bytes[RANDOM_TOKEN_BYTES];
    generate_token_bytes(seed, bytes);
    encode_token_bytes(bytes, token);
}

void make_random_token(wchar_t token[RANDOM_TOKEN_CAPACITY])
{
    /* The counter's own address is the stack address: layout randomisation makes it
       differ between processes. The call's result is not tested. */
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint32_t seed = fold_token_seed((uint64_t)counter.QuadPart, (uint32_t)GetCurrentProcessId(),
                                    (uint64_t)(uintptr_t)&counter);
    token_from_seed(seed, token);
}
