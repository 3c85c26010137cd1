/* Console control and directory clean-up. */
#include "child/cleanup.h"

#include <shellapi.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "driver/run_state.h"
#include "paths/own_path.h"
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

/* The walk's paths: anything deeper is spared, as if it held a link. */
#define WALK_PATH_CAPACITY TARGET_DIRECTORY_CAPACITY

/* A walk over the target directory that never passes through a link. Links made inside
   the run's directory, by the application or by anyone else, must not lead the clean-up
   outside it: Wine's SHFileOperationW descends into a link to a directory, its
   DeleteFileW deletes the file that a link points to, and its RemoveDirectoryW removes
   the empty directory that a link points to. Wine marks a link to a directory as a
   reparse point but shows a link to a file as a plain file, whose final path then lies
   outside the directory's own; Windows marks both kinds as reparse points. */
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

/* Walks the directory whose path ends at length, never entering or deleting a link. With
   remove set it deletes every file, and every directory that holds no link. Returns
   whether a link, or something too deep to look at, lies below. */
static bool walk_sparing_links(struct link_walk *walk, size_t length, bool remove)
{
    bool spared = false;
    WIN32_FIND_DATAW found;
    if (!append_component(walk->path, length, L"*"))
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
            bool below = walk_sparing_links(walk, wcslen(walk->path), remove);
            if (remove && !below)
                RemoveDirectoryW(walk->path);
            spared = spared || below;
        } else if (remove) {
            DeleteFileW(walk->path);
        }
        walk->path[length] = L'\0';
        /* Finding one is enough to know; deleting goes on around it. */
        if (spared && !remove)
            break;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return spared;
}

/* When links lie below the target directory, deletes everything around them and returns
   true: the links stay, with the directories that hold them. False when there are none. */
static bool delete_around_links(void)
{
    struct link_walk *walk = malloc(sizeof *walk);
    /* Without room to look, the deletion goes ahead as it always did. */
    if (walk == NULL)
        return false;
    size_t length = wcslen(target_directory);
    bool links = false;
    if (length < WALK_PATH_CAPACITY) {
        memcpy(walk->path, target_directory, (length + 1) * sizeof *walk->path);
        if (!final_path_of(target_directory, walk->directory_final, WALK_PATH_CAPACITY))
            walk->directory_final[0] = L'\0';
        links = walk_sparing_links(walk, length, false);
        if (links)
            walk_sparing_links(walk, length, true);
    }
    free(walk);
    return links;
}

/* One permanent deletion: no undo, so nothing goes to a recycle bin, and no dialog of
   any kind, since nobody may be there to answer it. */
static void delete_target_directory(void)
{
    if (delete_around_links())
        return;

    /* The list of paths ends with an empty one: the path's terminator and one more. Each
       thread builds its own, since the handler and the main thread may both be here. */
    wchar_t from[TARGET_DIRECTORY_CAPACITY + 1];
    size_t length = wcslen(target_directory);
    memcpy(from, target_directory, length * sizeof(wchar_t));
    from[length] = L'\0';
    from[length + 1] = L'\0';

    SHFILEOPSTRUCTW request = {0};
    request.hwnd = NULL;
    request.wFunc = FO_DELETE;
    request.pFrom = from;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = NULL;
    request.lpszProgressTitle = L"";
    system_calls.sh_file_operation(&request);
}

void cleanup_run(void)
{
    stop_published_child();
    if (!InterlockedCompareExchange(&unpack_started, 0, 0))
        return;
    delete_target_directory();
    for (int attempt = 0; attempt < DELETE_RETRIES; attempt++) {
        DWORD attributes = system_calls.get_file_attributes(target_directory);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        system_calls.sleep(DELETE_RETRY_PAUSE_MS);
        delete_target_directory();
    }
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
