/* The run's own directory. */
#include "run_directory/run_directory.h"

#include <stdlib.h>
#include <string.h>

#include "driver/run_state.h"
#include "paths/own_path.h"
#include "payload/unpack.h"
#include "support/bounded.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* What makes a directory this run's: the volume and file index it had when this run made
   it. A name can be given to another directory or to a link at any time; the identity
   of the directory object cannot. */
struct directory_identity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

/* Both guarded by the lock: the console handler's thread may clean up while the main
   thread does. */
static SRWLOCK run_directory_lock = SRWLOCK_INIT;
static HANDLE held_directory = INVALID_HANDLE_VALUE;
static struct directory_identity made_identity;
static bool made;

/* Open without the path's last component being followed, so that a link stands for
   itself. Listing access takes part in sharing, and leaving delete out of the sharing
   keeps anyone from renaming or removing the directory while this handle is open; an
   application can still make it its current directory. */
static HANDLE open_directory_at(const wchar_t *path, DWORD access, DWORD share)
{
    return system_calls.create_file(path, access, share, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

static HANDLE open_directory(DWORD access, DWORD share)
{
    return open_directory_at(target_directory, access, share);
}

HANDLE hold_directory_at(const wchar_t *path, DWORD access)
{
    return open_directory_at(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE);
}

static HANDLE hold_directory(void)
{
    return hold_directory_at(target_directory, 0);
}

/* A plain directory's identity; false for a link or what cannot be asked. */
static bool identity_of(HANDLE directory, struct directory_identity *identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (directory == INVALID_HANDLE_VALUE || !system_calls.get_file_information_by_handle(directory, &information))
        return false;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    identity->volume = information.dwVolumeSerialNumber;
    identity->index_high = information.nFileIndexHigh;
    identity->index_low = information.nFileIndexLow;
    return true;
}

static bool is_directory_with(HANDLE directory, const struct directory_identity *expected)
{
    struct directory_identity identity;
    return identity_of(directory, &identity) && identity.volume == expected->volume &&
           identity.index_high == expected->index_high && identity.index_low == expected->index_low;
}

static bool is_made_directory(HANDLE directory)
{
    return made && is_directory_with(directory, &made_identity);
}

/* The run's marker: the directory's name with MARKER_SUFFIX, a file made before the
   directory and held open with delete access, shared for neither deletion nor renaming,
   from then on by this process and, inherited, by the child. A later start's sweep can open a marker for
   deletion only once every process of its run has ended, and a directory without one
   was not made by a run of this kind. Removed after the directory. */
static wchar_t marker_path[TARGET_DIRECTORY_CAPACITY + MARKER_SUFFIX_LENGTH];
static HANDLE held_marker = INVALID_HANDLE_VALUE;

static void marker_path_of(wchar_t *marker, size_t capacity, const wchar_t *directory)
{
    copy_bounded(marker, directory, capacity);
    append_bounded(marker, MARKER_SUFFIX, capacity);
}

/* False when the name is taken; a marker that cannot be made for another reason leaves
   the run without one: it runs all the same, only a sweep cannot tell it from a stranger's. */
static bool make_marker(void)
{
    marker_path_of(marker_path, sizeof marker_path / sizeof *marker_path, target_directory);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE marker = system_calls.create_file(marker_path, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inherited, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, NULL);
    if (marker == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS;
    held_marker = marker;
    return true;
}

/* Deletes the held marker through its own handle, whatever its name leads to now. */
static void remove_marker(void)
{
    if (held_marker == INVALID_HANDLE_VALUE)
        return;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    system_calls.set_file_information_by_handle(held_marker, FileDispositionInfo, &disposition, sizeof disposition);
    system_calls.close_handle(held_marker);
    held_marker = INVALID_HANDLE_VALUE;
}

bool make_run_directory(void)
{
    /* Directories above it may exist, or be made by another run at the same moment. */
    create_parent_directories(target_directory);
    if (!make_marker())
        return false;
    if (!system_calls.create_directory(target_directory, NULL)) {
        DWORD error = GetLastError();
        AcquireSRWLockExclusive(&run_directory_lock);
        remove_marker();
        ReleaseSRWLockExclusive(&run_directory_lock);
        if (error == ERROR_ALREADY_EXISTS)
            return false;
        fail_open_for_writing(target_directory);
    }
    AcquireSRWLockExclusive(&run_directory_lock);
    held_directory = hold_directory();
    made = identity_of(held_directory, &made_identity);
    ReleaseSRWLockExclusive(&run_directory_lock);
    /* Replaced in the moment between making and opening it: not this run's. */
    if (!made)
        fail_open_for_writing(target_directory);
    /* Known to exist: unpacking never tries to make it again. */
    remember_made_directory(target_directory);
    return true;
}

bool run_directory_is_ours(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    /* Until one is made, the driver may still be choosing the name. */
    bool ours = false;
    if (made) {
        HANDLE directory = open_directory(0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ours = is_made_directory(directory);
        if (directory != INVALID_HANDLE_VALUE)
            system_calls.close_handle(directory);
    }
    ReleaseSRWLockExclusive(&run_directory_lock);
    return ours;
}

bool remove_run_directory(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    /* Deleting needs a handle with delete access, which the held one, sharing no
       deletion, would refuse: the held one goes first, and the new one must prove to be
       the same directory before it is marked for deletion. */
    if (held_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_directory);
    held_directory = INVALID_HANDLE_VALUE;
    bool removed = false;
    HANDLE directory = open_directory(DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (is_made_directory(directory)) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        removed = system_calls.set_file_information_by_handle(directory, FileDispositionInfo, &disposition,
                                                              sizeof disposition);
    }
    if (directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(directory);
    if (removed) {
        made = false;
    } else if (made) {
        HANDLE again = hold_directory();
        if (is_made_directory(again))
            held_directory = again;
        else if (again != INVALID_HANDLE_VALUE)
            system_calls.close_handle(again);
    }
    ReleaseSRWLockExclusive(&run_directory_lock);
    return removed;
}

void forget_run_directory(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    if (held_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_directory);
    held_directory = INVALID_HANDLE_VALUE;
    if (held_marker != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_marker);
    held_marker = INVALID_HANDLE_VALUE;
    made = false;
    ReleaseSRWLockExclusive(&run_directory_lock);
}

/* The walk's paths, in long-path form: whatever the system can name. */
#define WALK_PATH_CAPACITY 32768
/* Levels the walk descends, each taking a search's state on the stack. Record names of
   at most 1023 units make at most 512 levels; whatever an application builds deeper is
   spared rather than risking the stack. */
#define WALK_DEPTH_MAX 600

/* A walk that deletes the contents of the target directory, through paths of any
   length and never through a link. The shell's recursive deletion gives up on a whole
   tree that holds one path beyond MAX_PATH (under Wine and, as documented, under
   Windows), though unpacking creates such paths; and links made inside the run's
   directory, by the application or by anyone else, must not lead the clean-up outside
   it: under Wine the shell's deletion descends into a link to a directory, DeleteFileW
   deletes the file that a link points to, and RemoveDirectoryW removes the empty
   directory that a link points to. Wine marks a link to a directory as a reparse point
   but shows a link to a file as a plain file, whose final path then lies outside the
   directory's own; Windows marks both kinds as reparse points. */
struct link_walk {
    wchar_t path[WALK_PATH_CAPACITY];
    wchar_t final[WALK_PATH_CAPACITY];
    wchar_t directory_final[WALK_PATH_CAPACITY]; /* empty: file links go by their mark alone */
};

/* Appends a backslash and name to path, which ends at length; false when it does not fit. */
static bool append_component(wchar_t *path, size_t length, const wchar_t *name)
{
    size_t name_length = wcslen(name);
    if (length + 1 + name_length >= WALK_PATH_CAPACITY)
        return false;
    path[length] = L'\\';
    memcpy(path + length + 1, name, (name_length + 1) * sizeof *name);
    return true;
}

static bool is_link(struct link_walk *walk, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || walk->directory_final[0] == L'\0')
        return false;
    /* A file that cannot be opened for its final path cannot be deleted either. */
    if (!final_path_of(walk->path, walk->final, WALK_PATH_CAPACITY))
        return false;
    size_t prefix = wcslen(walk->directory_final);
    return _wcsnicmp(walk->final, walk->directory_final, prefix) != 0 || walk->final[prefix] != L'\\';
}

/* Deletes every file below the directory whose path ends at length, and every directory
   that holds no link, never entering or deleting a link. Returns whether a link, or a
   path too long or too deep to walk, was spared below. */
static bool delete_sparing_links(struct link_walk *walk, size_t length, int depth)
{
    bool spared = false;
    WIN32_FIND_DATAW found;
    if (depth > WALK_DEPTH_MAX || !append_component(walk->path, length, L"*"))
        return true;
    HANDLE search = system_calls.find_first_file(walk->path, &found);
    walk->path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do {
        const wchar_t *name = found.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
            continue;
        if (!append_component(walk->path, length, name)) {
            spared = true;
            continue;
        }
        if (is_link(walk, found.dwFileAttributes)) {
            spared = true;
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            bool below = delete_sparing_links(walk, wcslen(walk->path), depth + 1);
            if (!below)
                system_calls.remove_directory(walk->path);
            spared = spared || below;
        } else {
            system_calls.delete_file(walk->path);
        }
        walk->path[length] = L'\0';
    } while (system_calls.find_next_file(search, &found));
    system_calls.find_close(search);
    return spared;
}

/* Deletes what a directory holds; returns whether a link stays in it. */
static bool delete_contents_sparing_links(const wchar_t *directory)
{
    struct link_walk *walk = malloc(sizeof *walk);
    /* Without room for the walk, the deletion goes ahead as it always did. */
    if (walk == NULL)
        return false;
    /* A directory the walk cannot name is spared, as a deeper one is. */
    if (long_path_form(walk->path, WALK_PATH_CAPACITY, directory) == 0) {
        free(walk);
        return true;
    }
    if (!final_path_of(directory, walk->directory_final, WALK_PATH_CAPACITY))
        walk->directory_final[0] = L'\0';
    bool links = delete_sparing_links(walk, wcslen(walk->path), 1);
    free(walk);
    return links;
}

/* One attempt at deleting the run's directory: nothing at all unless the path still
   names the directory this run made, then its contents, then the directory itself
   through a handle proven to be that directory. Returns whether the directory is gone or
   must be left: a link or something unprovable stays however long one waits, while a
   file still in use may be gone at the next attempt. */
static bool try_delete_run_directory(void)
{
    if (!run_directory_is_ours() || delete_contents_sparing_links(target_directory))
        return true;
    return remove_run_directory();
}

void delete_run_directory(void)
{
    for (int attempt = 0; !try_delete_run_directory() && attempt < DELETE_RETRIES; attempt++)
        system_calls.sleep(DELETE_RETRY_PAUSE_MS);
    /* The marker goes once the directory has: a directory that stays keeps its marker,
       so that a later sweep tries it again. */
    AcquireSRWLockExclusive(&run_directory_lock);
    if (!made)
        remove_marker();
    ReleaseSRWLockExclusive(&run_directory_lock);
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
    wchar_t *parent = malloc(3 * WALK_PATH_CAPACITY * sizeof *parent);
    if (last == NULL || parent == NULL) {
        free(parent);
        return false;
    }
    wchar_t *own = parent + WALK_PATH_CAPACITY, *expected = own + WALK_PATH_CAPACITY;
    size_t parent_length = (size_t)(last - path);
    memcpy(parent, path, parent_length * sizeof *parent);
    parent[parent_length] = L'\0';
    bool plain = final_path_of(parent, expected, WALK_PATH_CAPACITY) && final_path_of(path, own, WALK_PATH_CAPACITY) &&
                 append_component(expected, wcslen(expected), last + 1) && _wcsicmp(own, expected) == 0;
    free(parent);
    return plain;
}

bool remove_abandoned_run(const wchar_t *directory)
{
    wchar_t marker_name[TARGET_DIRECTORY_CAPACITY + MARKER_SUFFIX_LENGTH];
    marker_path_of(marker_name, sizeof marker_name / sizeof *marker_name, directory);
    /* Opened for deletion, shared for no deletion: refused while any process of the run
       holds it, and while another start's sweep has claimed it. */
    HANDLE marker = system_calls.create_file(marker_name, DELETE | FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (marker == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool gone = false;
    if (system_calls.get_file_information_by_handle(marker, &information) &&
        !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        /* Held while its contents go, so that nobody swaps it for a link meanwhile, and
           proven again through the handle that removes it. */
        struct directory_identity identity;
        HANDLE held = hold_directory_at(directory, 0);
        if (held == INVALID_HANDLE_VALUE) {
            gone = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
        } else if (identity_of(held, &identity) && is_plain_directory_by_name(directory) &&
                   !delete_contents_sparing_links(directory)) {
            system_calls.close_handle(held);
            held = INVALID_HANDLE_VALUE;
            HANDLE removing = open_directory_at(directory, DELETE | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE);
            if (is_directory_with(removing, &identity)) {
                FILE_DISPOSITION_INFO disposition = {TRUE};
                gone = system_calls.set_file_information_by_handle(removing, FileDispositionInfo, &disposition,
                                                                   sizeof disposition);
            }
            if (removing != INVALID_HANDLE_VALUE)
                system_calls.close_handle(removing);
        }
        if (held != INVALID_HANDLE_VALUE)
            system_calls.close_handle(held);
    }
    if (gone) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        system_calls.set_file_information_by_handle(marker, FileDispositionInfo, &disposition, sizeof disposition);
    }
    system_calls.close_handle(marker);
    return gone;
}
