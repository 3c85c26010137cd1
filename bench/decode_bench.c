/* Native model of the launcher's hot path: decodes a packed image's frame through the same
   128 KiB output window, so the decoder's speed can be timed and profiled on the host. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zstd.h>

#define OUTPUT_WINDOW_SIZE 131072 /* as ATTACHED_WINDOW_SIZE in src/payload/attached.h */

static unsigned char *read_whole(const char *path, size_t *size)
{
    FILE *in = fopen(path, "rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0)
        return NULL;
    *size = (size_t)ftell(in);
    unsigned char *data = malloc(*size);
    rewind(in);
    if (data == NULL || fread(data, 1, *size, in) != *size)
        return NULL;
    fclose(in);
    return data;
}

/* The attached data starts with the header "QOZ" and the frame's magic number. */
static const unsigned char *find_frame(const unsigned char *data, size_t size)
{
    static const unsigned char mark[] = {'Q', 'O', 'Z', 0x28, 0xb5, 0x2f, 0xfd};
    for (size_t i = 0; i + sizeof mark <= size; i++)
        if (memcmp(data + i, mark, sizeof mark) == 0)
            return data + i + 3;
    return NULL;
}

int main(int argc, char **argv)
{
    size_t size;
    unsigned char *image = argc == 3 ? read_whole(argv[1], &size) : NULL;
    if (image == NULL) {
        fprintf(stderr, "usage: decode_bench IMAGE.exe REPEATS\n");
        return 2;
    }
    const unsigned char *frame = find_frame(image, size);
    if (frame == NULL)
        return 3;
    static unsigned char window[OUTPUT_WINDOW_SIZE];
    ZSTD_DCtx *decoder = ZSTD_createDCtx();
    double best = 1e30;
    unsigned long long produced = 0;
    for (int r = 0; r < atoi(argv[2]); r++) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        ZSTD_DCtx_reset(decoder, ZSTD_reset_session_only);
        ZSTD_inBuffer input = {frame, size - (size_t)(frame - image), 0};
        produced = 0;
        for (;;) {
            ZSTD_outBuffer output = {window, OUTPUT_WINDOW_SIZE, 0};
            size_t left = ZSTD_decompressStream(decoder, &output, &input);
            if (ZSTD_isError(left)) {
                fprintf(stderr, "decode_bench: %s\n", ZSTD_getErrorName(left));
                return 1;
            }
            produced += output.pos;
            if (left == 0)
                break;
        }
        clock_gettime(CLOCK_MONOTONIC, &t1);
        double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
        if (seconds < best)
            best = seconds;
    }
    printf("%llu %.6f %.1f\n", produced, best, (double)produced / best / 1e6);
    return 0;
}
