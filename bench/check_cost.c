/* Times the launcher's own check of a committed cache directory, alone and in one process,
   so that what a warm start pays per file is not lost in the noise of starting Wine. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "timing.h"

#include "cache/cache.h"
#include "cache/cache_index.h"
#include "support/capacities.h"

/* The floor of a check under Wine: a plain listing of every directory of the tree
   (FindFirstFileExW, basic information, large fetch), which compares and remembers
   nothing. Returns the entries seen, directories included. */
static long list_tree(wchar_t *path, size_t length)
{
    if (length + 3 >= LONG_PATH_CAPACITY)
        return -1;
    wcscpy(path + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &found, FindExSearchNameMatch, NULL,
                                     FIND_FIRST_EX_LARGE_FETCH);
    path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return -1;
    long seen = 0;
    do {
        const wchar_t *name = found.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        seen++;
        size_t name_length = wcslen(name);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && length + 1 + name_length < LONG_PATH_CAPACITY) {
            path[length] = L'\\';
            wcscpy(path + length + 1, name);
            long below = list_tree(path, length + 1 + name_length);
            path[length] = L'\0';
            if (below < 0) {
                FindClose(search);
                return -1;
            }
            seen += below;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return seen;
}

typedef LONG(NTAPI *query_file_call)(HANDLE, PVOID, PVOID, ULONG, ULONG);

/* What a cold start pays per file for its index entry, GetFileInformationByHandle (which
   under Wine also asks for the volume), against the file index alone through ntdll's
   FileInternalInformation (class 6): microseconds per call, as "note US internal US". */
static bool time_file_index_calls(const wchar_t *path, int calls, double *note_us, double *internal_us)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    query_file_call query_file =
        (query_file_call)(void (*)(void))GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
    if (file == INVALID_HANDLE_VALUE || query_file == NULL)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    double start = now_ms();
    for (int i = 0; i < calls; i++)
        if (!GetFileInformationByHandle(file, &information))
            return false;
    *note_us = (now_ms() - start) * 1000 / calls;
    ULONG_PTR status[2];
    LARGE_INTEGER index;
    start = now_ms();
    for (int i = 0; i < calls; i++)
        if (query_file(file, status, &index, sizeof index, 6) != 0)
            return false;
    *internal_us = (now_ms() - start) * 1000 / calls;
    CloseHandle(file);
    return (ULONGLONG)index.QuadPart == ((ULONGLONG)information.nFileIndexHigh << 32 | information.nFileIndexLow);
}

/* check_cost COMMITTED_DIRECTORY CHECKS: prints "first MS median MS min MS files N checks N
   listing MS note US internal US": the check, the median of as many plain listings of the
   files directory, and the two calls that can give a file's index.
   The identity and the file count come from the directory's own index, so the tool needs
   no knowledge of the image that wrote it. */
int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    int checks = _wtoi(argv[2]);
    if (checks < 1)
        return 2;
    wchar_t index_path[MAX_PATH], files_path[MAX_PATH];
    if (_snwprintf(index_path, MAX_PATH, L"%ls\\%ls", argv[1], CACHE_INDEX_NAME) < 0 ||
        _snwprintf(files_path, MAX_PATH, L"%ls\\%ls", argv[1], L"" CACHE_FILES_NAME) < 0)
        return 2;
    unsigned char head[CACHE_INDEX_WRITTEN_AT];
    FILE *index = _wfopen(index_path, L"rb");
    if (index == NULL)
        return 3;
    size_t got = fread(head, 1, sizeof head, index);
    fclose(index);
    if (got != sizeof head || memcmp(head, CACHE_INDEX_MAGIC, CACHE_INDEX_MAGIC_BYTES) != 0)
        return 3;
    const unsigned char *identity = head + CACHE_INDEX_MAGIC_BYTES;
    unsigned int files;
    memcpy(&files, head + CACHE_INDEX_COUNT_AT, sizeof files);

    /* The first check stands apart: it may be the first to list these directories in
       this Wine server's life. */
    double *times = malloc(sizeof *times * (size_t)checks);
    if (times == NULL)
        return 4;
    double start = now_ms();
    if (!check_cache_directory(index_path, files_path, identity))
        return 5;
    double first = now_ms() - start;
    for (int i = 0; i < checks; i++) {
        start = now_ms();
        if (!check_cache_directory(index_path, files_path, identity))
            return 5;
        times[i] = now_ms() - start;
    }
    double median = median_of(times, checks), least = times[0];
    static wchar_t tree[LONG_PATH_CAPACITY];
    size_t tree_length = wcslen(files_path);
    wcscpy(tree, files_path);
    for (int i = 0; i < checks; i++) {
        start = now_ms();
        if (list_tree(tree, tree_length) < (long)files)
            return 6;
        times[i] = now_ms() - start;
    }
    double note_us, internal_us;
    if (!time_file_index_calls(index_path, 100 * checks, &note_us, &internal_us))
        return 7;
    printf("first %.3f median %.3f min %.3f files %u checks %d listing %.3f note %.1f internal %.1f\n", first, median,
           least, files, checks, median_of(times, checks), note_us, internal_us);
    free(times);
    return 0;
}
