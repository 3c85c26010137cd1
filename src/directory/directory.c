/* Opening without following, identities, proven deletion and path joins. */
#include "directory/directory.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <winternl.h>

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

/* A plain directory, or a plain file: neither a directory nor a reparse point. Under Wine
   a link to a file shows as a plain file; stands_at tells it. The attributes alone are
   asked: every proof of the clean-up's walk asks them, and the full information costs
   Wine a millisecond a file. */
static bool is_plain_kind(HANDLE handle, bool directory)
{
    DWORD attributes;
    return handle != INVALID_HANDLE_VALUE && system_calls.get_file_attributes(handle, &attributes) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == (directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
}

bool is_plain_directory(HANDLE directory)
{
    return is_plain_kind(directory, true);
}

static bool mark_for_deletion(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return system_calls.set_file_information_by_handle(handle, FileDispositionInfo, &disposition,
                                                       sizeof disposition) != 0;
}

bool delete_proven(HANDLE handle, const struct directory_identity *directory)
{
    bool proven = directory != NULL ? is_directory_with(handle, directory) : is_plain_kind(handle, false);
    return proven && mark_for_deletion(handle);
}

bool delete_own_at_name(HANDLE handle, bool directory)
{
    return is_plain_kind(handle, directory) && mark_for_deletion(handle);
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

/* Where the object behind handle stands: its name, volume first, in place->path. What
   tells a symbolic link under Wine (8), found by asking in every way:
   a handle follows the link whether or not FILE_FLAG_OPEN_REPARSE_POINT is given and
   shows the target's attributes, file index and link count, and the listing shows the
   target's attributes and file id too (it marks a link to a directory as a reparse point,
   never one to a file); only the handle's name differs, being the target's own path, not
   the name opened. GetFinalPathNameByHandleW says so too, but under Wine fails with
   ERROR_MORE_DATA for a path beyond MAX_PATH whatever the buffer; the object's name has
   no such limit, and it names the volume (Wine's drive, found from the target's own
   path), so that a link to the same path on another drive shows too, where the volume's
   serial number would cost Wine a round trip to its mount manager for every file. Windows opens a link or a junction itself and marks
   it as a reparse point; an object-manager link on the way is followed there, and the
   name then leads elsewhere. A second hard link of a file passes: its deletion takes only
   that name, and the file stays under its others. */
static bool place_of_handle(HANDLE handle, struct place *place)
{
    struct {
        OBJECT_NAME_INFORMATION info;
        wchar_t room[LONG_PATH_CAPACITY];
    } *name = malloc(sizeof *name);
    bool found = name != NULL && system_calls.get_object_name(handle, name, sizeof *name) &&
                 name->info.Name.Buffer != NULL && name->info.Name.Length / sizeof(wchar_t) < LONG_PATH_CAPACITY;
    if (found) {
        size_t units = name->info.Name.Length / sizeof(wchar_t);
        wmemcpy(place->path, name->info.Name.Buffer, units);
        place->path[units] = L'\0';
    }
    free(name);
    return found;
}

bool place_of(const wchar_t *path, struct place *place)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = system_calls.create_file(path, FILE_READ_ATTRIBUTES, share, NULL, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool found = place_of_handle(file, place);
    system_calls.close_handle(file);
    return found;
}

bool place_below(struct place *place, const wchar_t *below)
{
    size_t length = wcslen(place->path), units = wcslen(below);
    /* A volume's root is named by its backslash, which the name below brings. */
    if (length > 0 && place->path[length - 1] == L'\\')
        length--;
    if (length + units >= LONG_PATH_CAPACITY)
        return false;
    wmemcpy(place->path + length, below, units + 1);
    return true;
}

/* The place of what stands at path by its own name: its parent's place and the name.
   A drive's root keeps its backslash, naming the root, not the drive's current
   directory. False when the parent's place cannot be had or the whole does not fit. */
static bool place_at_name(const wchar_t *path, struct place *expected)
{
    const wchar_t *last = wcsrchr(path, L'\\');
    wchar_t *parent = malloc(LONG_PATH_CAPACITY * sizeof *parent);
    if (last == NULL || parent == NULL) {
        free(parent);
        return false;
    }
    size_t parent_length = (size_t)(last - path);
    if (parent_length > 0 && path[parent_length - 1] == L':')
        parent_length++;
    memcpy(parent, path, parent_length * sizeof *parent);
    parent[parent_length] = L'\0';
    bool found = place_of(parent, expected) && place_below(expected, last);
    free(parent);
    return found;
}

static bool stands_at(HANDLE handle, const struct place *expected)
{
    struct place *own = malloc(sizeof *own);
    bool at = own != NULL && place_of_handle(handle, own) && _wcsicmp(own->path, expected->path) == 0;
    free(own);
    return at;
}

HANDLE open_own_at_name(const wchar_t *path, const struct place *expected, DWORD share, bool directory,
                        bool *foreign)
{
    *foreign = false;
    HANDLE handle = open_without_following(path, DELETE | FILE_READ_ATTRIBUTES, share);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    struct place *asked = expected == NULL ? malloc(sizeof *asked) : NULL;
    bool own = is_plain_kind(handle, directory) &&
               (expected != NULL || (asked != NULL && place_at_name(path, asked))) &&
               stands_at(handle, expected != NULL ? expected : asked);
    free(asked);
    if (own)
        return handle;
    system_calls.close_handle(handle);
    *foreign = true;
    return INVALID_HANDLE_VALUE;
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
    struct place *own = malloc(sizeof *own), *expected = malloc(sizeof *expected);
    bool plain = own != NULL && expected != NULL && place_at_name(path, expected) && place_of(path, own) &&
                 _wcsicmp(own->path, expected->path) == 0;
    free(own);
    free(expected);
    return plain;
}
