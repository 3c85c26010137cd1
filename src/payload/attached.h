/* The attached data reader: exact byte counts from the compressed record stream in the image. */
#ifndef MORVEX_ATTACHED_H
#define MORVEX_ATTACHED_H

#include <stddef.h>
#include <zstd.h>

#include "format/sha256.h"
#include "support/capacities.h"

struct attached_reader {
    ZSTD_DCtx *decoder;
    ZSTD_inBuffer input;
    unsigned char *window;
    size_t window_fill;     /* bytes the last decoder call produced */
    size_t window_position; /* of those, bytes already handed out */
    unsigned long decoder_calls;
    int frame_complete;     /* the last decoder call ended the frame, checksum included */
    /* A cached image's content identity, which the data must prove, else NULL; and the
       hash of CACHE_IDENTITY_TAG and every byte of the data the decoder has taken. */
    const unsigned char *expected_identity;
    struct sha256_state identity;
};

extern struct attached_reader attached_reader;

/* Checks the header of the attached data in the image's payload section (read in place,
   never copied) and prepares the decoder. Ends the run
   with its message when the header differs or memory cannot be had. */
void open_attached(void);

/* The same over any bytes laid out as attached data. */
void open_attached_from(const unsigned char *data, unsigned long long size);

/* Right after opening, before the first read: the data must carry this content identity
   (PAYLOAD_IDENTITY_BYTES), which is computed from the bytes the decoder takes as it
   takes them, so that the data is read once. finish_attached then ends the run with the
   decode message unless the two agree: another image's attached data, whole and with a
   valid checksum, is as damaged as a changed byte, since a cached start would otherwise
   file that image's files under this one's identity. */
void expect_attached_identity(const unsigned char *identity);

/* Fills destination with exactly the next count bytes of the record stream, or ends the
   run with the decode message. Decodes only when the window is empty. */
void read_attached(void *destination, unsigned long long count);

/* After the end record: decodes the rest of the frame, which must hold nothing more, to
   its end, so that the decoder checks the content checksum the packer writes (frames of
   older images carry none and end all the same). Ends the run with the decode message
   when the frame holds more, is cut short or fails its checksum, or when the data's
   identity was expected and differs. */
void finish_attached(void);

/* Frees the decoder context, then the window. */
void close_attached(void);

#endif
