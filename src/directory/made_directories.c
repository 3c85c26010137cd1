/* The created-directory list and the climb that makes missing parents. */
#include "directory/made_directories.h"

#include <stdlib.h>
#include <windows.h>

#include "paths/expand.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/fail.h"
#include "support/system_calls.h"

const wchar_t *created_directories[CREATED_DIRECTORIES_MAX];
int created_directory_count;

/* The profile folder, which a climb must not try to go past, once asked for. A directory
   that exists is known from its creation's answer, so only a creation refused for
   another reason asks whether it is the profile folder: a start whose directories can be
   made never asks for it, nor loads the library that knows it. */
static wchar_t profile_folder[DIRECTORY_PATH_CAPACITY];
static bool profile_folder_known;

void forget_created_directories(void)
{
    created_directory_count = 0;
    profile_folder_known = false;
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

/* The failed creation's error stays for the caller. */
static bool is_profile_folder(const wchar_t *directory)
{
    DWORD error = GetLastError();
    if (!profile_folder_known) {
        if (!expand_path_spec(profile_folder, HOME_PATH_SPEC, DIRECTORY_PATH_CAPACITY))
            fail_expand_spec(HOME_PATH_SPEC);
        profile_folder_known = true;
        remember_directory(profile_folder);
    }
    SetLastError(error);
    return wcscmp(profile_folder, directory) == 0;
}

void remember_made_directory(const wchar_t *directory)
{
    remember_directory(directory);
}

bool make_directory_cached(const wchar_t *directory)
{
    for (int i = 0; i < created_directory_count; i++)
        if (wcscmp(created_directories[i], directory) == 0)
            return true;
    /* A bare drive designator is a volume, never something to create. */
    if (wcslen(directory) == 2 && directory[1] == L':')
        return true;
    if (!system_calls.create_directory(directory, NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
        return is_profile_folder(directory);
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
