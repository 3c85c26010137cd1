/* What the launcher makes, proves and deletes on disk: opening without following a link,
   a directory's identity, whether a name leads to a plain directory, joining paths, and
   the one way anything is deleted through a handle. Every other module deletes through
   here (and through the walk of delete_tree.h), so that what proves a thing ours is
   written once. */
#ifndef MORVEX_DIRECTORY_H
#define MORVEX_DIRECTORY_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "support/capacities.h"

/* How many new names a start draws for a directory of its own (a run's, a scratch one)
   before it gives up on finding one free. */
#define NEW_NAME_ATTEMPTS 8
/* A deletion or rename that a directory resists (a scanner holds a new file open for a
   moment) is tried once and then again this often, a pause apart. */
#define DELETE_RETRIES 20
#define DELETE_RETRY_PAUSE_MS 100

/* What makes a directory the one that was made or seen: its volume and file index. A
   name can be given to another directory or to a link at any time; the identity of the
   directory object cannot. */
struct directory_identity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

/* Opens path without its last component being followed, so that a link stands for
   itself; a directory opens too. INVALID_HANDLE_VALUE, with the system's error, when it
   cannot be opened. */
HANDLE open_without_following(const wchar_t *path, DWORD access, DWORD share);

/* Opens a directory for as long as the caller keeps the handle, as open_without_following,
   shared for reading and writing but not deletion: nobody can rename or remove it
   meanwhile, yet a program can make it its current directory. access adds to listing and
   reading attributes. */
HANDLE hold_directory(const wchar_t *path, DWORD access);

/* A plain directory's identity through a handle; false for a link, a file, an invalid
   handle or what cannot be asked. */
bool identity_of(HANDLE directory, struct directory_identity *identity);

/* Whether the handle shows a plain directory, not a link: what identity_of requires too,
   asked without the identity, whose volume serial number costs Wine a round trip to its
   mount manager. */
bool is_plain_directory(HANDLE directory);

/* Whether the handle shows a plain directory of that identity. */
bool is_directory_with(HANDLE directory, const struct directory_identity *expected);

/* Whether a path names a plain directory by its own name: the listing shows no reparse
   point, and its place is its parent's place and its name (under Wine a handle follows a
   link all the same). */
bool is_plain_directory_by_name(const wchar_t *path);

/* Where a file or directory stands: the name the system knows it by, which is its
   volume's (a device's or, under Wine, a drive's) and its path on the volume, links
   resolved. Two names of one place lead to one object. */
struct place {
    wchar_t path[LONG_PATH_CAPACITY];
};

/* The place of what path leads to, links followed; false when it cannot be opened or
   asked. */
bool place_of(const wchar_t *path, struct place *place);

/* Moves place to the one below it at below (a backslash and the path below); false,
   place unchanged, when that does not fit. */
bool place_below(struct place *place, const wchar_t *below);

/* The one proof that what stands at path is the caller's own kind of thing at that very
   name: opens it for deletion (DELETE and FILE_READ_ATTRIBUTES, shared as share) without
   following a link, and proves it to be a plain directory (directory true) or a plain
   file (neither a directory nor a link) whose place is its parent's place and its name.
   expected is that place when the caller knows it (a walk that has proven the parent),
   NULL to ask the system for the parent's. Returns the handle, or
   INVALID_HANDLE_VALUE: with *foreign false when nothing could be opened (the system's
   error: none there, or in use), with *foreign true when what opened is not that. Every
   deletion of a file or directory found by name goes through here first. */
HANDLE open_own_at_name(const wchar_t *path, const struct place *expected, DWORD share, bool directory,
                        bool *foreign);

/* The one deletion through a handle: proves the object behind handle to be what the
   caller takes it for (the directory of that identity, or, with directory NULL, a plain
   file: neither a directory nor a link, made new by this process or opened by
   open_own_at_name) and only then marks it for deletion, which
   happens when its last handle closes. Returns whether it was marked. The handle needs
   DELETE and FILE_READ_ATTRIBUTES; the caller closes it. */
bool delete_proven(HANDLE handle, const struct directory_identity *directory);

/* The walk's deletion of what open_own_at_name opened as directory says: proven of that
   kind once more through the handle, then marked for deletion as delete_proven marks.
   Returns whether it was marked; the caller closes the handle. */
bool delete_own_at_name(HANDLE handle, bool directory);

/* Removes the directory at path, empty by now, through a handle opened without following
   and proven (delete_proven) to be the directory of that identity. Returns whether it
   was marked for deletion; the handle is closed either way. */
bool remove_proven_directory(const wchar_t *path, const struct directory_identity *identity);

/* Appends a backslash and name to path, which ends at length, within capacity units;
   false, path unchanged, when that does not fit. */
bool append_component(wchar_t *path, size_t length, size_t capacity, const wchar_t *name);

/* path = directory, a backslash and name, within capacity units; what does not fit ends
   the run through abnormal termination. */
void join_path(wchar_t *path, size_t capacity, const wchar_t *directory, const wchar_t *name);

#endif
