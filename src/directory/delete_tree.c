/* The link-sparing walk. */
#include "directory/delete_tree.h"

#include <stdlib.h>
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
   final path then lies outside the directory's own; Windows marks both kinds as reparse
   points. The walk's paths are in long-path form: whatever the system can name. */
struct link_walk {
    wchar_t path[LONG_PATH_CAPACITY];
    wchar_t final[LONG_PATH_CAPACITY];
    wchar_t directory_final[LONG_PATH_CAPACITY]; /* empty: file links go by their mark alone */
};

static bool is_link(struct link_walk *walk, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || walk->directory_final[0] == L'\0')
        return false;
    /* A file that cannot be opened for its final path cannot be deleted either. */
    if (!final_path_of(walk->path, walk->final, LONG_PATH_CAPACITY))
        return false;
    size_t prefix = wcslen(walk->directory_final);
    return _wcsnicmp(walk->final, walk->directory_final, prefix) != 0 || walk->final[prefix] != L'\\';
}

/* The walk's one deletion, of the entry at walk->path, proven by is_link just before not
   to be a link: a file, or a directory emptied below. By its name, which Wine follows
   were it a link by now; this is where the proof through the deleting handle belongs. */
static void delete_walked_entry(struct link_walk *walk, bool directory)
{
    if (directory)
        system_calls.remove_directory(walk->path);
    else
        system_calls.delete_file(walk->path);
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
        if (is_link(walk, found.dwFileAttributes)) {
            spared = true;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            bool below = delete_sparing_links(walk, wcslen(walk->path), depth + 1);
            if (!below)
                delete_walked_entry(walk, true);
            spared = spared || below;
        } else {
            delete_walked_entry(walk, false);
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
    if (!final_path_of(directory, walk->directory_final, LONG_PATH_CAPACITY))
        walk->directory_final[0] = L'\0';
    bool links = delete_sparing_links(walk, wcslen(walk->path), 1);
    free(walk);
    return links;
}
