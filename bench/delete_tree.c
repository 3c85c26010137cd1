/* Deletes a directory tree the way the launcher does (the shell's FO_DELETE) or with plain
   file system calls, so that the two can be timed against each other under Wine. */
#include <wchar.h>
#include <windows.h>
#include <shellapi.h>

#define TREE_PATH_CAPACITY 4096

/* Depth first: FindFirstFileExW, DeleteFileW for files, RemoveDirectoryW once a directory is
   empty. With basic, the search asks for no short (8.3) names and fetches in large batches;
   without, it is the plain FindFirstFileW query. */
static BOOL delete_walk(wchar_t *path, size_t length, BOOL basic)
{
    if (length + 3 >= TREE_PATH_CAPACITY)
        return FALSE;
    wcscpy(path + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(path, basic ? FindExInfoBasic : FindExInfoStandard, &found,
                                     FindExSearchNameMatch, NULL, basic ? FIND_FIRST_EX_LARGE_FETCH : 0);
    path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL ok = TRUE;
    do {
        const wchar_t *name = found.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
            continue;
        size_t name_length = wcslen(name);
        if (length + 1 + name_length >= TREE_PATH_CAPACITY) {
            ok = FALSE;
            continue;
        }
        path[length] = L'\\';
        wcscpy(path + length + 1, name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok &= delete_walk(path, length + 1 + name_length, basic);
        else
            ok &= DeleteFileW(path);
        path[length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return RemoveDirectoryW(path) && ok;
}

/* The launcher's request: silent, no confirmation, no error dialog. */
static BOOL delete_shell(const wchar_t *path)
{
    static wchar_t from[TREE_PATH_CAPACITY + 1];
    size_t length = wcslen(path);
    wmemcpy(from, path, length);
    from[length] = from[length + 1] = L'\0';
    SHFILEOPSTRUCTW request = {0};
    request.wFunc = FO_DELETE;
    request.pFrom = from;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    return SHFileOperationW(&request) == 0;
}

int wmain(int argc, wchar_t **argv)
{
    static wchar_t path[TREE_PATH_CAPACITY];
    if (argc != 3 || wcslen(argv[2]) >= TREE_PATH_CAPACITY)
        return 2;
    wcscpy(path, argv[2]);
    if (wcscmp(argv[1], L"walk") == 0 || wcscmp(argv[1], L"walk-standard") == 0)
        return delete_walk(path, wcslen(path), wcscmp(argv[1], L"walk") == 0) ? 0 : 1;
    if (wcscmp(argv[1], L"shell") == 0)
        return delete_shell(path) ? 0 : 1;
    return 2;
}
