/* The program of an application packed whole: its record, its path, a failed start. */
#include "launch/packed_program.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "format/attached_format.h"
#include "support/capacities.h"
#include "support/fail.h"

/* Where the last component of path starts: after its last backslash. */
static size_t directory_length(const wchar_t *path)
{
    const wchar_t *last_backslash = wcsrchr(path, L'\\');
    return last_backslash == NULL ? 0 : (size_t)(last_backslash - path) + 1;
}

bool is_kit_entry_library(const wchar_t *library_path)
{
    return wcscmp(library_path + directory_length(library_path), L"" RUN_EXE_ENTRY_NAME) == 0;
}

/* path = the first directory units of base, then name; false when it does not fit. */
static bool join_beside(wchar_t *path, const wchar_t *base, size_t directory, const wchar_t *name, size_t length)
{
    if (directory + length >= LONG_PATH_CAPACITY)
        return false;
    memcpy(path, base, directory * sizeof *path);
    memcpy(path + directory, name, length * sizeof *path);
    path[directory + length] = L'\0';
    return true;
}

bool read_packed_program(const wchar_t *library_path, wchar_t *program)
{
    /* The record holds the program's path relative to the tree's top, UTF-16LE, without
       a terminator. */
    wchar_t named_by[LONG_PATH_CAPACITY];
    const size_t directory = directory_length(library_path);
    const wchar_t *record = L"" RUN_EXE_TARGET_NAME;
    if (!join_beside(named_by, library_path, directory, record, wcslen(record)))
        return false;
    HANDLE file = CreateFileW(named_by, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD got = 0;
    wchar_t relative[RECORD_NAME_MAX_UNITS];
    bool read = ReadFile(file, relative, sizeof relative, &got, NULL) && got % 2 == 0 && got != 0;
    CloseHandle(file);
    return read && join_beside(program, library_path, directory, relative, got / 2);
}

void print_start_failure(const wchar_t *program, unsigned long error)
{
    static char text[64 + 3 * LONG_PATH_CAPACITY];
    int at = snprintf(text, sizeof text, "Error, couldn't start '");
    int path = WideCharToMultiByte(CP_UTF8, 0, program, -1, text + at, (int)sizeof text - at - 2, NULL, NULL);
    strcpy(path > 0 ? text + at + path - 1 : text + at, "'");
    print_system_error(text, error);
}
