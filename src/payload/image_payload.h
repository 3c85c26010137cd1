/* The payload section that the packer adds to a launcher image, found through the image's
   own headers: no link-time symbol ties the launcher to the data it carries, so one
   prebuilt image serves every application. */
#ifndef MORVEX_IMAGE_PAYLOAD_H
#define MORVEX_IMAGE_PAYLOAD_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

struct image_payload {
    const unsigned char *attached_data;
    unsigned long long attached_data_size;
    const wchar_t *target_spec; /* zero-terminated; a cached image's cache location */
    const unsigned char *identity; /* PAYLOAD_IDENTITY_BYTES of a cached image, else NULL */
    bool show_progress;            /* false when packed with --no-progress */
};

/* What this process's image carries. An image without the section, or whose section
   does not hold together (a spec without its terminator, attached data reaching past
   the section), carries no attached data and the default spec, so that the run ends with
   the missing-header message before anything is made. */
struct image_payload find_image_payload(void);

/* The headers of this process's own image, as the loader mapped them. */
const IMAGE_NT_HEADERS64 *own_image_headers(void);

#endif
