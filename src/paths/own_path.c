/* Own executable path and the canonical form in which two spellings of one file agree. */
#include "paths/own_path.h"

#include <stdlib.h>
#include <windows.h>

#include "support/bounded.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* Two spellings of one file, each for its own question. The one as loaded is what the
   system says this process was started from, and what the application is told; the
   canonical one is what a parent's image name is compared with, so that two spellings of
   the same file (a link, a short name, letter case) agree. Both are asked for more than
   once in a start, and the canonical one costs several system calls. */
static wchar_t own_path_resolved[OWN_PATH_CAPACITY];
static wchar_t own_path_as_loaded[OWN_PATH_CAPACITY];

void forget_own_paths(void)
{
    own_path_resolved[0] = L'\0';
    own_path_as_loaded[0] = L'\0';
}

typedef DWORD(WINAPI *final_path_function)(HANDLE file, LPWSTR path, DWORD size, DWORD flags);

const wchar_t *own_executable_path(bool resolved)
{
    wchar_t *path = resolved ? own_path_resolved : own_path_as_loaded;
    if (path[0] != L'\0')
        return path;
    /* A failure leaves the buffer empty, so the next call tries again. */
    system_calls.get_module_file_name(NULL, path, OWN_PATH_CAPACITY);
    if (resolved) {
        resolve_final_path(path, OWN_PATH_CAPACITY);
        shorten_directory_part(path, OWN_PATH_CAPACITY);
    }
    return path;
}

/* The final path straight into the caller's buffer: its length without the terminator
   when it fits, the size it needs (terminator included) when it does not, 0 when the
   query fails or the system lacks the function. */
static DWORD query_final_path(HANDLE file, wchar_t *path, size_t capacity)
{
    /* Looked up by name: the function is missing before Vista, and linking it would keep
       the image from loading there at all. */
    HMODULE kernel = system_calls.get_module_handle("Kernel32.dll");
    FARPROC found = kernel == NULL ? NULL : system_calls.get_proc_address(kernel, "GetFinalPathNameByHandleW");
    if (found == NULL)
        return 0;
    final_path_function final_path = (final_path_function)(void (*)(void))found;
    return final_path(file, path, (DWORD)capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

/* \\?\C:\dir becomes C:\dir and \\?\UNC\srv\share becomes \\srv\share; any other
   prefixed form (a volume GUID path) has no shorter spelling and keeps its prefix. */
static void remove_long_path_prefix(wchar_t *path, size_t capacity)
{
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        copy_bounded(path, path + 6, capacity);
        path[0] = L'\\';
    } else if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' && path[5] == L':') {
        copy_bounded(path, path + 4, capacity);
    }
}

void resolve_final_path(wchar_t *path, size_t capacity)
{
    /* No data access and no backup semantics: enough for the query, and a directory
       cannot be opened, so only files are resolved. */
    HANDLE file = system_calls.create_file(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD length = query_final_path(file, path, capacity);
    system_calls.close_handle(file);
    if (length >= capacity)
        terminate_abnormally();
    /* Also after a failed query: a path given with a prefix loses it all the same. */
    remove_long_path_prefix(path, capacity);
}

bool final_path_of_handle(HANDLE file, wchar_t *final, size_t capacity)
{
    DWORD length = query_final_path(file, final, capacity);
    if (length == 0 || length >= capacity)
        return false;
    remove_long_path_prefix(final, capacity);
    return true;
}

size_t long_path_form(wchar_t *out, size_t capacity, const wchar_t *path)
{
    const wchar_t *prefix = L"\\\\?\\";
    if (wcsncmp(path, prefix, 4) == 0) {
        prefix = L"";
    } else if (path[0] == L'\\' && path[1] == L'\\') {
        prefix = L"\\\\?\\UNC";
        path++;
    }
    size_t prefix_units = wcslen(prefix), units = wcslen(path);
    if (prefix_units + units >= capacity)
        return 0;
    wmemcpy(out, prefix, prefix_units);
    wmemcpy(out + prefix_units, path, units + 1);
    return prefix_units + units;
}

/* Cuts the path at its last backslash and returns a heap copy of what followed (empty
   when the path ended in a backslash), or NULL when there is no backslash. */
static wchar_t *split_last_component(wchar_t *path)
{
    wchar_t *backslash = wcsrchr(path, L'\\');
    if (backslash == NULL)
        return NULL;
    wchar_t *last_component = _wcsdup(backslash + 1);
    if (last_component == NULL)
        terminate_abnormally();
    *backslash = L'\0';
    return last_component;
}

void shorten_whole_path(wchar_t *path, size_t capacity)
{
    DWORD needed = system_calls.get_short_path_name(path, NULL, 0);
    if (needed == 0)
        return;
    wchar_t *short_form = malloc(((size_t)needed + 1) * sizeof *short_form);
    if (short_form == NULL)
        terminate_abnormally();
    DWORD length = system_calls.get_short_path_name(path, short_form, needed);
    /* A larger result is the size the short form needs now: it grew between the calls. */
    if (length > needed)
        terminate_abnormally();
    if (length > 0)
        copy_bounded(path, short_form, capacity);
    free(short_form);
}

void shorten_directory_part(wchar_t *path, size_t capacity)
{
    wchar_t *last_component = split_last_component(path);
    shorten_whole_path(path, capacity);
    if (last_component == NULL)
        return;
    append_unit(path, L'\\', capacity);
    append_bounded(path, last_component, capacity);
    free(last_component);
}
