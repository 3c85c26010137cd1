/* Times a cold cached start's identity check alone, in one process: the launcher's reader
   decodes a cached image's whole record stream (no file written) with and without the
   content identity expected, so that the hash's share is not lost in the noise of
   unpacking under Wine. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "timing.h"

#include "format/attached_format.h"
#include "payload/attached.h"
#include "payload/records.h"
#include "support/capacities.h"

static unsigned char chunk[UNPACK_CHUNK_SIZE];

/* The attached data and the identity of a cached image's file read whole, as the launcher
   finds them in its payload section. Returns false for an image that carries none. */
static bool find_payload(const unsigned char *image, size_t size, const unsigned char **data,
                         unsigned long long *data_size, const unsigned char **identity)
{
    const IMAGE_NT_HEADERS64 *nt = (const IMAGE_NT_HEADERS64 *)(image + ((const IMAGE_DOS_HEADER *)image)->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
        if (memcmp(section->Name, PAYLOAD_SECTION_NAME, sizeof PAYLOAD_SECTION_NAME) != 0)
            continue;
        const unsigned char *start = image + section->PointerToRawData;
        const wchar_t *spec = (const wchar_t *)(start + PAYLOAD_SIZE_BYTES);
        size_t units = wcslen(spec);
        memcpy(data_size, start, sizeof *data_size);
        if (!(*data_size & PAYLOAD_CACHED_FLAG))
            return false;
        *data_size &= ~PAYLOAD_CACHED_FLAG;
        *identity = (const unsigned char *)(spec + units + 1);
        *data = start + PAYLOAD_DATA_OFFSET_AFTER(units, PAYLOAD_IDENTITY_BYTES);
        return *data + *data_size <= image + size;
    }
    return false;
}

/* Decodes every record to the frame's end as an unpacking does, writing nothing;
   milliseconds. A failed check ends the process with the launcher's message. */
static double decode_all(const unsigned char *data, unsigned long long size, const unsigned char *identity)
{
    double start = now_ms();
    open_attached_from(data, size);
    if (identity != NULL)
        expect_attached_identity(identity);
    while (read_record_name())
        for (unsigned long long left = read_data_size(); left != 0;) {
            unsigned long long n = left < sizeof chunk ? left : sizeof chunk;
            read_attached(chunk, n);
            left -= n;
        }
    finish_attached();
    close_attached();
    return now_ms() - start;
}

/* identity_cost IMAGE ROUNDS: prints "bytes N decode MS checked MS rounds N": the attached
   data's size and the median times of decoding it without and with the identity expected,
   taking turns. */
int wmain(int argc, wchar_t **argv)
{
    int rounds = argc == 3 ? _wtoi(argv[2]) : 0;
    if (rounds < 1)
        return 2;
    FILE *in = _wfopen(argv[1], L"rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0)
        return 3;
    size_t size = (size_t)_ftelli64(in);
    unsigned char *image = malloc(size);
    rewind(in);
    if (image == NULL || fread(image, 1, size, in) != size)
        return 3;
    fclose(in);
    const unsigned char *data, *identity;
    unsigned long long data_size;
    if (!find_payload(image, size, &data, &data_size, &identity))
        return 4;
    double *plain = malloc(sizeof *plain * (size_t)rounds), *checked = malloc(sizeof *checked * (size_t)rounds);
    if (plain == NULL || checked == NULL)
        return 5;
    for (int i = 0; i < rounds; i++) {
        plain[i] = decode_all(data, data_size, NULL);
        checked[i] = decode_all(data, data_size, identity);
    }
    printf("bytes %llu decode %.1f checked %.1f rounds %d\n", data_size, median_of(plain, rounds),
           median_of(checked, rounds), rounds);
    return 0;
}
