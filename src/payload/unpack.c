/* Unpacking file records: directories on demand, files in chunks, nothing else applied. */
#include "payload/unpack.h"

#include <stdlib.h>

#include "driver/run_state.h"
#include "format/attached_format.h"
#include "paths/expand.h"
#include "payload/attached.h"
#include "payload/records.h"
#include "support/bounded.h"
#include "support/fail.h"
#include "support/system_calls.h"

const wchar_t *created_directories[CREATED_DIRECTORIES_MAX];
int created_directory_count;

static unsigned char chunk[UNPACK_CHUNK_SIZE];

void forget_created_directories(void)
{
    created_directory_count = 0;
}

/* Every entry is a heap copy; a copy that cannot be had ends the run, so the list never
   holds an empty entry and a directory is never wrongly taken as made. */
static void remember_directory(const wchar_t *directory)
{
    if (created_directory_count >= CREATED_DIRECTORIES_MAX)
        return;
    wchar_t *copy = _wcsdup(directory);
    if (copy == NULL)
        terminate_abnormally();
    created_directories[created_directory_count++] = copy;
}

/* The list's first entry is always "{HOME}", given on its first use. */
static void seed_directory_list(void)
{
    if (created_directory_count != 0)
        return;
    wchar_t home[DIRECTORY_PATH_CAPACITY];
    if (!expand_path_spec(home, HOME_PATH_SPEC, DIRECTORY_PATH_CAPACITY))
        fail_expand_spec(HOME_PATH_SPEC);
    remember_directory(home);
}

void remember_made_directory(const wchar_t *directory)
{
    seed_directory_list();
    remember_directory(directory);
}

bool make_directory_cached(const wchar_t *directory)
{
    seed_directory_list();
    for (int i = 0; i < created_directory_count; i++)
        if (wcscmp(created_directories[i], directory) == 0)
            return true;
    /* A bare drive designator is a volume, never something to create. */
    if (wcslen(directory) == 2 && directory[1] == L':')
        return true;
    if (!system_calls.create_directory(directory, NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    remember_directory(directory);
    return true;
}

/* Cuts path at its last backslash, looking no lower than index 1. */
static bool cut_at_last_backslash(wchar_t *path)
{
    for (size_t i = wcslen(path); i > 1; i--) {
        if (path[i - 1] == L'\\') {
            path[i - 1] = L'\0';
            return true;
        }
    }
    return false;
}

/* Optimistic climb: try the immediate parent first and go one level up only when that
   fails, so a file whose directory exists or is remembered costs one call at most. The
   levels cut off on the way up are restored on the way down in the same buffer, so a deep
   chain of missing directories needs no more room than one path. */
bool create_parent_directories(const wchar_t *path)
{
    wchar_t directory[DIRECTORY_PATH_CAPACITY];
    copy_bounded(directory, path, DIRECTORY_PATH_CAPACITY);
    if (!cut_at_last_backslash(directory))
        return true;
    size_t parent_length = wcslen(directory);
    bool made = make_directory_cached(directory);
    while (!made && cut_at_last_backslash(directory))
        made = make_directory_cached(directory);
    /* The highest level has nothing above it to make: it gets its second try here. */
    if (!made)
        made = make_directory_cached(directory);
    while (wcslen(directory) < parent_length) {
        directory[wcslen(directory)] = L'\\';
        made = make_directory_cached(directory);
    }
    return made;
}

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
