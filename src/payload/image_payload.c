/* The payload section: located by name in the loaded image's section table. */
#include "payload/image_payload.h"

#include <stdbool.h>
#include <string.h>
#include <windows.h>

#include "format/attached_format.h"
#include "paths/expand.h"

/* The linker's symbol for the start of this process's own image: its headers, then
   every section at its address. */
extern const unsigned char __ImageBase[];

const IMAGE_NT_HEADERS64 *own_image_headers(void)
{
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)__ImageBase;
    return (const IMAGE_NT_HEADERS64 *)(__ImageBase + dos->e_lfanew);
}

static const IMAGE_SECTION_HEADER *find_payload_section(void)
{
    const IMAGE_NT_HEADERS64 *nt = own_image_headers();
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    const size_t name_length = sizeof PAYLOAD_SECTION_NAME - 1;

    /* A section name is a fixed eight-byte field with no terminator when full, so the byte after
       the match is tested only when there is one; that test rejects longer names with the same
       beginning. */
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++)
        if (memcmp(section->Name, PAYLOAD_SECTION_NAME, name_length) == 0 &&
            (name_length == IMAGE_SIZEOF_SHORT_NAME || section->Name[name_length] == 0))
            return section;
    return NULL;
}

struct image_payload find_image_payload(void)
{
    struct image_payload none = {NULL, 0, TARGET_PATH_SPEC, NULL, true};
    const IMAGE_SECTION_HEADER *section = find_payload_section();

    if (section == NULL || section->Misc.VirtualSize < PAYLOAD_SIZE_BYTES)
        return none;
    const unsigned char *start = __ImageBase + section->VirtualAddress;
    const unsigned long long room = section->Misc.VirtualSize;
    unsigned long long size = 0;
    memcpy(&size, start, sizeof size);

    const wchar_t *spec = (const wchar_t *)(start + PAYLOAD_SIZE_BYTES);
    const unsigned long long spec_room = (room - PAYLOAD_SIZE_BYTES) / sizeof(wchar_t);
    unsigned long long units = 0;
    while (units < spec_room && spec[units] != L'\0')
        units++;
    if (units == spec_room)
        return none;
    const bool cached = (size & PAYLOAD_CACHED_FLAG) != 0;
    const bool show_progress = (size & PAYLOAD_NO_PROGRESS_FLAG) == 0;
    size &= ~PAYLOAD_FLAGS;
    const unsigned long long data_at = PAYLOAD_DATA_OFFSET_AFTER(units, cached ? PAYLOAD_IDENTITY_BYTES : 0);
    if (data_at > room || size > room - data_at)
        return none;
    const unsigned char *identity = cached ? (const unsigned char *)(spec + units + 1) : NULL;
    struct image_payload found = {start + data_at, size, spec, identity, show_progress};
    return found;
}
