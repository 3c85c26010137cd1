/* The attached data reader: lazy, one output window at a time, never the whole stream. */
#include "payload/attached.h"

#include <stdlib.h>
#include <string.h>

#include "format/attached_format.h"
#include "payload/image_payload.h"
#include "progress/progress.h"
#include "support/fail.h"

struct attached_reader attached_reader;

void open_attached(void)
{
    struct image_payload payload = find_image_payload();
    open_attached_from(payload.attached_data, payload.attached_data_size);
}

void open_attached_from(const unsigned char *data, unsigned long long size)
{
    struct attached_reader *r = &attached_reader;
    const char *header = ATTACHED_HEADER;

    if (size < ATTACHED_HEADER_SIZE || data[0] != (unsigned char)header[0] ||
        data[1] != (unsigned char)header[1] || data[2] != (unsigned char)header[2])
        fail_with_message(MSG_NO_HEADER);
    r->window = malloc(ATTACHED_WINDOW_SIZE);
    if (r->window == NULL)
        fail_with_message(MSG_NO_MEMORY);
    r->decoder = ZSTD_createDCtx();
    if (r->decoder == NULL)
        fail_with_message(MSG_NO_MEMORY);
    r->input.src = data + ATTACHED_HEADER_SIZE;
    r->input.size = (size_t)(size - ATTACHED_HEADER_SIZE);
    r->input.pos = 0;
    r->window_fill = 0;
    r->window_position = 0;
    r->decoder_calls = 0;
    r->frame_complete = 0;
    r->expected_identity = NULL;
}

void expect_attached_identity(const unsigned char *identity)
{
    struct attached_reader *r = &attached_reader;
    r->expected_identity = identity;
    sha256_begin(&r->identity);
    sha256_add(&r->identity, CACHE_IDENTITY_TAG, sizeof CACHE_IDENTITY_TAG - 1);
    /* The header, which opening has checked, and whatever the decoder took since. */
    sha256_add(&r->identity, (const unsigned char *)r->input.src - ATTACHED_HEADER_SIZE,
               ATTACHED_HEADER_SIZE + r->input.pos);
}

/* One decoder call. The bytes it takes are hashed at once, while they are at hand. */
static size_t decode_step(ZSTD_outBuffer *output)
{
    struct attached_reader *r = &attached_reader;
    const size_t taken_from = r->input.pos;

    r->decoder_calls++;
    size_t result = ZSTD_decompressStream(r->decoder, output, &r->input);
    publish_unpack_progress(ATTACHED_HEADER_SIZE + (unsigned long long)r->input.pos);
    if (r->expected_identity != NULL)
        sha256_add(&r->identity, (const unsigned char *)r->input.src + taken_from, r->input.pos - taken_from);
    return result;
}

/* One decoder call into the empty window. Returns whether it filled the window: the
   decoder may then still hold output of its own after the input is used up. */
static int decode_into_window(void)
{
    struct attached_reader *r = &attached_reader;
    ZSTD_outBuffer output = {r->window, ATTACHED_WINDOW_SIZE, 0};

    size_t result = decode_step(&output);
    if (ZSTD_isError(result))
        fail_with_message(MSG_DECODE);
    r->frame_complete = result == 0;
    r->window_fill = output.pos;
    r->window_position = 0;
    return output.pos == ATTACHED_WINDOW_SIZE;
}

void read_attached(void *destination, unsigned long long count)
{
    struct attached_reader *r = &attached_reader;
    unsigned char *out = destination;
    int window_full = 0;

    while (count > 0) {
        if (r->window_position < r->window_fill) {
            size_t available = r->window_fill - r->window_position;
            size_t n = count < available ? (size_t)count : available;
            memcpy(out, r->window + r->window_position, n);
            out += n;
            r->window_position += n;
            count -= n;
        } else if (r->input.pos < r->input.size || window_full) {
            window_full = decode_into_window();
        } else {
            fail_with_message(MSG_DECODE);
        }
    }
}

/* Whether the zero fill and the trailer, and nothing else, follow the frame, as the packer
   writes them: zeros up to the next multiple of the trailer's size, then the trailer
   giving its own offset, at the attached data's end. A frame that ends before its last
   byte leaves bytes of its own here: with its checksum flag cleared, the four bytes of
   the checksum that would have caught any other damage. */
static int fill_and_trailer_follow(void)
{
    struct attached_reader *r = &attached_reader;
    const unsigned char *data = (const unsigned char *)r->input.src - ATTACHED_HEADER_SIZE;
    unsigned long long at = ATTACHED_HEADER_SIZE + (unsigned long long)r->input.pos;
    unsigned long long trailer = (at + ATTACHED_TRAILER_SIZE - 1) / ATTACHED_TRAILER_SIZE * ATTACHED_TRAILER_SIZE;
    if (trailer + ATTACHED_TRAILER_SIZE != ATTACHED_HEADER_SIZE + (unsigned long long)r->input.size)
        return 0;
    for (; at < trailer; at++)
        if (data[at] != 0)
            return 0;
    unsigned long long value = 0;
    for (int i = ATTACHED_TRAILER_SIZE - 1; i >= 0; i--)
        value = value << 8 | data[trailer + (unsigned long long)i];
    return value == trailer;
}

/* After the trailer's check: whether the tag and the whole attached data, as the packer
   hashed them, give the identity expected. */
static int identity_proven(void)
{
    struct attached_reader *r = &attached_reader;
    unsigned char computed[SHA256_DIGEST_BYTES];
    sha256_add(&r->identity, (const unsigned char *)r->input.src + r->input.pos, r->input.size - r->input.pos);
    sha256_finish(&r->identity, computed);
    return memcmp(computed, r->expected_identity, PAYLOAD_IDENTITY_BYTES) == 0;
}

void finish_attached(void)
{
    struct attached_reader *r = &attached_reader;

    if (r->window_position < r->window_fill)
        fail_with_message(MSG_DECODE);
    /* Another call after the frame's end would start on what follows it. */
    while (!r->frame_complete) {
        ZSTD_outBuffer output = {r->window, ATTACHED_WINDOW_SIZE, 0};
        size_t result = decode_step(&output);
        if (ZSTD_isError(result) || output.pos != 0)
            fail_with_message(MSG_DECODE);
        r->frame_complete = result == 0;
        if (!r->frame_complete && r->input.pos == r->input.size)
            fail_with_message(MSG_DECODE);
    }
    if (!fill_and_trailer_follow())
        fail_with_message(MSG_DECODE);
    if (r->expected_identity != NULL && !identity_proven())
        fail_with_message(MSG_DECODE);
}

void close_attached(void)
{
    struct attached_reader *r = &attached_reader;
    ZSTD_freeDCtx(r->decoder);
    r->decoder = NULL;
    free(r->window);
    r->window = NULL;
}
