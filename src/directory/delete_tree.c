/* The link-sparing walk. */
#include "directory/delete_tree.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "directory/directory.h"
#include "paths/own_path.h"
#include "support/capacities.h"
#include "support/system_calls.h"

/* The shell's recursive deletion gives up on a whole tree that holds one path beyond
   MAX_PATH (under Wine and, as documented, under Windows), though unpacking creates such
   paths; and links made inside a run's directory, by the application or by anyone else,
   must not lead the clean-up outside it: under Wine the shell's deletion descends into a
   link to a directory, DeleteFileW deletes the file that a link points to, and
   RemoveDirectoryW removes the empty directory that a link points to. Wine marks a link
   to a directory as a reparse point but shows a link to a file as a plain file, whose
   place (directory.h) then lies outside the directory's own; Windows marks both kinds as reparse
   points. So nothing is deleted by the name the listing showed: each entry is proven to
   stand there by its own name through the handle that deletes it (open_own_at_name). The
   walk's paths are in long-path form: whatever the system can name. */
struct link_walk {
    wchar_t path[LONG_PATH_CAPACITY];
    size_t root_length; /* of the directory's own path, where path's entries begin */
    bool root_known;
    struct place root;
    struct place expected;
};

/* The place that the entry at walk->path has if nothing on the way from the directory
   is a link: the directory's place and the entry's path below it. NULL, for the proof to
   ask the system for the entry's parent, when the directory's place is unknown or that
   does not fit. */
static const struct place *expected_place(struct link_walk *walk)
{
    if (!walk->root_known)
        return NULL;
    walk->expected.volume = walk->root.volume;
    wcscpy(walk->expected.path, walk->root.path);
    return place_below(&walk->expected, walk->path + walk->root_length) ? &walk->expected : NULL;
}

/* The walk's one deletion, of the entry at walk->path: a file, or a directory emptied
   below, proven to stand there by its own name through the handle that deletes it, since
   whatever the listing showed may have been swapped for a link by now. Returns whether it
   proved to be something else, which stays; one that cannot be opened now (in use) is a
   later attempt's. */
static bool delete_walked_entry(struct link_walk *walk, bool directory)
{
    bool foreign;
    HANDLE entry = open_own_at_name(walk->path, expected_place(walk),
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, directory, &foreign);
    if (entry == INVALID_HANDLE_VALUE)
        return foreign;
    struct directory_identity identity;
    if (!directory || identity_of(entry, &identity))
        delete_proven(entry, directory ? &identity : NULL);
    system_calls.close_handle(entry);
    return false;
}

/* Deletes every file below the directory whose path ends at length, and every directory
   that holds no link, never entering or deleting a link. Returns whether a link, or a
   path too long or too deep to walk, was spared below. */
static bool delete_sparing_links(struct link_walk *walk, size_t length, int depth)
{
    bool spared = false;
    WIN32_FIND_DATAW found;
    if (depth > WALK_DEPTH_MAX || !append_component(walk->path, length, LONG_PATH_CAPACITY, L"*"))
        return true;
    HANDLE search = system_calls.find_first_file(walk->path, &found);
    walk->path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do {
        const wchar_t *name = found.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
            continue;
        if (!append_component(walk->path, length, LONG_PATH_CAPACITY, name)) {
            spared = true;
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            spared = true;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            bool below = delete_sparing_links(walk, wcslen(walk->path), depth + 1);
            spared = (below || delete_walked_entry(walk, true)) || spared;
        } else {
            spared = delete_walked_entry(walk, false) || spared;
        }
        walk->path[length] = L'\0';
    } while (system_calls.find_next_file(search, &found));
    system_calls.find_close(search);
    return spared;
}

bool delete_contents_sparing_links(const wchar_t *directory)
{
    struct link_walk *walk = malloc(sizeof *walk);
    /* Without room for the walk, the deletion goes ahead as it always did. */
    if (walk == NULL)
        return false;
    /* A directory the walk cannot name is spared, as a deeper one is. */
    if (long_path_form(walk->path, LONG_PATH_CAPACITY, directory) == 0) {
        free(walk);
        return true;
    }
    walk->root_known = place_of(walk->path, &walk->root);
    walk->root_length = wcslen(walk->path);
    bool links = delete_sparing_links(walk, walk->root_length, 1);
    free(walk);
    return links;
}
