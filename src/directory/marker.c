/* Markers: made, held, claimed and removed. */
#include "directory/marker.h"

#include <wchar.h>

#include "directory/delete_tree.h"
#include "directory/directory.h"
#include "support/bounded.h"
#include "support/system_calls.h"

_Static_assert(sizeof MARKER_SUFFIX / sizeof(wchar_t) - 1 == MARKER_SUFFIX_LENGTH, "the suffix's length");

static void marker_path_of(wchar_t marker[MARKER_PATH_CAPACITY], const wchar_t *directory)
{
    copy_bounded(marker, directory, MARKER_PATH_CAPACITY);
    append_bounded(marker, MARKER_SUFFIX, MARKER_PATH_CAPACITY);
}

HANDLE make_marker(const wchar_t *directory, bool inherited)
{
    wchar_t marker[MARKER_PATH_CAPACITY];
    marker_path_of(marker, directory);
    SECURITY_ATTRIBUTES security = {sizeof security, NULL, inherited};
    return system_calls.create_file(marker, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, NULL);
}

void remove_held_marker(HANDLE marker)
{
    delete_proven(marker, NULL);
    system_calls.close_handle(marker);
}

bool marked_directory_name(const WIN32_FIND_DATAW *found, wchar_t *name, size_t capacity)
{
    size_t length = wcslen(found->cFileName);
    if ((found->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        length <= MARKER_SUFFIX_LENGTH || length - MARKER_SUFFIX_LENGTH >= capacity ||
        _wcsicmp(found->cFileName + length - MARKER_SUFFIX_LENGTH, MARKER_SUFFIX) != 0)
        return false;
    wmemcpy(name, found->cFileName, length - MARKER_SUFFIX_LENGTH);
    name[length - MARKER_SUFFIX_LENGTH] = L'\0';
    return true;
}

/* Opened for deletion, shared for no deletion: refused while any process of the start
   holds it, and while another start's sweep has claimed it. Only a plain file of its own
   at the marker's name is a marker: a link there (which Wine shows as a plain file) would
   have its target deleted with it. */
static HANDLE claim_marker(const wchar_t *directory)
{
    wchar_t marker_path[MARKER_PATH_CAPACITY];
    marker_path_of(marker_path, directory);
    bool foreign;
    return open_own_at_name(marker_path, NULL, FILE_SHARE_READ | FILE_SHARE_WRITE, false, &foreign);
}

/* The claimed start's directory: held while its contents go, so that nobody swaps it for
   a link meanwhile, and proven again through the handle that removes it. */
static bool remove_claimed_directory(const wchar_t *directory)
{
    struct directory_identity identity;
    HANDLE held = hold_directory(directory, 0);
    if (held == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    bool emptied = identity_of(held, &identity) && is_plain_directory_by_name(directory) &&
                   !delete_contents_sparing_links(directory);
    system_calls.close_handle(held);
    return emptied && remove_proven_directory(directory, &identity);
}

bool remove_abandoned_directory(const wchar_t *directory)
{
    HANDLE marker = claim_marker(directory);
    if (marker == INVALID_HANDLE_VALUE)
        return false;
    bool gone = remove_claimed_directory(directory);
    if (gone)
        delete_proven(marker, NULL);
    system_calls.close_handle(marker);
    return gone;
}
