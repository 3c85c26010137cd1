/* Unpacking records: directories on demand, files in chunks, nothing else applied. */
#include "payload/unpack.h"

#include <stdlib.h>

#include "directory/made_directories.h"
#include "driver/run_state.h"
#include "payload/attached.h"
#include "payload/records.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/fail.h"
#include "support/system_calls.h"

static unsigned char chunk[UNPACK_CHUNK_SIZE];

/* Whether the system's reading of record_path names a file below the target directory.
   A name is joined unchanged, but the system takes "." and ".." components (after
   dropping trailing dots: "..." reads as "..") and forward slashes for path syntax, and
   device names such as NUL or aux.h for devices; a damaged or crafted name could so
   write outside the run's directory, or into a device instead of a file. */
static bool record_path_stays_inside(void)
{
    wchar_t full[RECORD_PATH_CAPACITY];
    DWORD length = system_calls.get_full_path_name(record_path, RECORD_PATH_CAPACITY, full, NULL);
    size_t prefix = wcslen(target_directory);
    if (length == 0 || length >= RECORD_PATH_CAPACITY || wcsncmp(full, target_directory, prefix) != 0 ||
        full[prefix] != L'\\')
        return false;
    for (const wchar_t *component = full + prefix + 1;;) {
        size_t size = wcscspn(component, L"\\");
        if (size == 0 || (component[0] == L'.' && (size == 1 || (size == 2 && component[1] == L'.'))))
            return false;
        if (component[size] == L'\0')
            return true;
        component += size + 1;
    }
}

void unpack_file_record(unpacked_file_note note)
{
    const unsigned long long size = read_data_size();
    unsigned long long remaining = size;
    /* Such a record is refused like a file that cannot be created, before any directory
       is made for it. */
    if (!record_path_stays_inside())
        fail_open_for_writing(record_path);
    create_parent_directories(record_path);
    /* Others may write but neither read nor delete the file while it is being written. */
    HANDLE file = system_calls.create_file(record_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        fail_open_for_writing(record_path);
    while (remaining != 0) {
        DWORD chunk_size = remaining > UNPACK_CHUNK_SIZE ? UNPACK_CHUNK_SIZE : (DWORD)remaining;
        DWORD written;
        read_attached(chunk, chunk_size);
        if (!system_calls.write_file(file, chunk, chunk_size, &written, NULL))
            fail_with_system_error(MSG_WRITE_FILE, GetLastError());
        remaining -= chunk_size;
    }
    if (note != NULL)
        note(size, file);
    system_calls.close_handle(file);
}

/* The first record is the entry library. A stream that ends before any file record has
   nothing to run, and a child started for it would only start another: it is treated as
   damaged attached data. */
void read_entry_record(void)
{
    if (!read_record_name())
        fail_with_message(MSG_DECODE);
    join_record_path();
    copy_bounded(entry_library_path, record_path, ENTRY_LIBRARY_PATH_CAPACITY);
}

void unpack_records(void)
{
    unpack_records_noting(NULL);
}

void unpack_records_noting(unpacked_file_note note)
{
    read_entry_record();
    unpack_file_record(note);
    while (read_record_name()) {
        join_record_path();
        unpack_file_record(note);
    }
    /* Before anything runs: a payload whose bytes changed fails its checksum here. */
    finish_attached();
}
