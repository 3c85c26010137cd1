/* Opening without following, identities, proven deletion and path joins. */
#include "directory/directory.h"

#include <stdlib.h>
#include <string.h>

#include "paths/own_path.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/system_calls.h"

HANDLE open_without_following(const wchar_t *path, DWORD access, DWORD share)
{
    return system_calls.create_file(path, access, share, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

/* Listing access takes part in sharing, and leaving delete out of the sharing keeps
   anyone from renaming or removing the directory while this handle is open. */
HANDLE hold_directory(const wchar_t *path, DWORD access)
{
    return open_without_following(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
}

/* The attributes and identity behind a handle; false when it cannot be asked. */
static bool information_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION *information)
{
    return handle != INVALID_HANDLE_VALUE && system_calls.get_file_information_by_handle(handle, information);
}

bool identity_of(HANDLE directory, struct directory_identity *identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!information_of(directory, &information) || (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    identity->volume = information.dwVolumeSerialNumber;
    identity->index_high = information.nFileIndexHigh;
    identity->index_low = information.nFileIndexLow;
    return true;
}

bool is_directory_with(HANDLE directory, const struct directory_identity *expected)
{
    struct directory_identity identity;
    return identity_of(directory, &identity) && identity.volume == expected->volume &&
           identity.index_high == expected->index_high && identity.index_low == expected->index_low;
}

/* A plain file: neither a directory nor a reparse point. Under Wine a link to a file
   shows as a plain file; what leads elsewhere is told by its final path, which the
   callers that meet such links compare. */
static bool is_plain_file(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information;
    return information_of(file, &information) &&
           !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

bool delete_proven(HANDLE handle, const struct directory_identity *directory)
{
    bool proven = directory != NULL ? is_directory_with(handle, directory) : is_plain_file(handle);
    if (!proven)
        return false;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return system_calls.set_file_information_by_handle(handle, FileDispositionInfo, &disposition,
                                                       sizeof disposition) != 0;
}

bool remove_proven_directory(const wchar_t *path, const struct directory_identity *identity)
{
    HANDLE directory = open_without_following(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    bool removed = delete_proven(directory, identity);
    if (directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(directory);
    return removed;
}

bool append_component(wchar_t *path, size_t length, size_t capacity, const wchar_t *name)
{
    size_t name_length = wcslen(name);
    if (length + 1 + name_length >= capacity)
        return false;
    path[length] = L'\\';
    memcpy(path + length + 1, name, (name_length + 1) * sizeof *name);
    return true;
}

void join_path(wchar_t *path, size_t capacity, const wchar_t *directory, const wchar_t *name)
{
    copy_bounded(path, directory, capacity);
    append_unit(path, L'\\', capacity);
    append_bounded(path, name, capacity);
}

bool is_plain_directory_by_name(const wchar_t *path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = system_calls.find_first_file(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    system_calls.find_close(search);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const wchar_t *last = wcsrchr(path, L'\\');
    wchar_t *parent = malloc(3 * LONG_PATH_CAPACITY * sizeof *parent);
    if (last == NULL || parent == NULL) {
        free(parent);
        return false;
    }
    wchar_t *own = parent + LONG_PATH_CAPACITY, *expected = own + LONG_PATH_CAPACITY;
    size_t parent_length = (size_t)(last - path);
    memcpy(parent, path, parent_length * sizeof *parent);
    parent[parent_length] = L'\0';
    bool plain = final_path_of(parent, expected, LONG_PATH_CAPACITY) && final_path_of(path, own, LONG_PATH_CAPACITY) &&
                 append_component(expected, wcslen(expected), LONG_PATH_CAPACITY, last + 1) &&
                 _wcsicmp(own, expected) == 0;
    free(parent);
    return plain;
}
