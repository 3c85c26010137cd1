/* Console control and directory clean-up. */
#include "child/cleanup.h"

#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "driver/run_state.h"
#include "paths/own_path.h"
#include "paths/run_directory.h"
#include "support/system_calls.h"

static SRWLOCK child_process_lock = SRWLOCK_INIT;

void publish_child_process(HANDLE process)
{
    AcquireSRWLockExclusive(&child_process_lock);
    child_process = process;
    ReleaseSRWLockExclusive(&child_process_lock);
}

HANDLE take_child_process(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    HANDLE process = child_process;
    child_process = NULL;
    ReleaseSRWLockExclusive(&child_process_lock);
    return process;
}

/* The main thread, whose wait on the handle this ends, closes it afterwards. */
static void stop_published_child(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != NULL && system_calls.wait_for_single_object(child_process, CHILD_GRACE_MS) != WAIT_OBJECT_0)
        system_calls.terminate_process(child_process, 0);
    ReleaseSRWLockExclusive(&child_process_lock);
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

/* The long-path form of a full path: \\?\C:\dir, \\?\UNC\server\share\dir. */
static void long_path_form(wchar_t *out, const wchar_t *path)
{
    const wchar_t *prefix = L"\\\\?\\";
    if (wcsncmp(path, prefix, 4) == 0) {
        prefix = L"";
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        prefix = L"\\\\?\\UNC";
        path++;
    }
    wcscpy(out, prefix);
    wcscat(out, path);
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
    HANDLE search = FindFirstFileW(walk->path, &found);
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
                RemoveDirectoryW(walk->path);
            spared = spared || below;
        } else {
            DeleteFileW(walk->path);
        }
        walk->path[length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return spared;
}

/* Deletes what the target directory holds; returns whether a link stays in it. */
static bool delete_contents_sparing_links(void)
{
    struct link_walk *walk = malloc(sizeof *walk);
    /* Without room for the walk, the deletion goes ahead as it always did. */
    if (walk == NULL)
        return false;
    long_path_form(walk->path, target_directory);
    if (!final_path_of(target_directory, walk->directory_final, WALK_PATH_CAPACITY))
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
static bool delete_run_directory(void)
{
    if (!run_directory_is_ours() || delete_contents_sparing_links())
        return true;
    return remove_run_directory();
}

void cleanup_run(void)
{
    stop_published_child();
    if (!InterlockedCompareExchange(&unpack_started, 0, 0))
        return;
    for (int attempt = 0; !delete_run_directory() && attempt < DELETE_RETRIES; attempt++)
        system_calls.sleep(DELETE_RETRY_PAUSE_MS);
}

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_run();
        break;
    default:
        break;
    }
    return FALSE;
}
