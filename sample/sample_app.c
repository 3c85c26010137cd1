/* The sample application: what an entry library is given and how it finds its files.
 *
 *   sample.exe [ARGS...]   says what it was given, where it runs and what a packed file says
 *   sample.exe --raw       copies the packed file data\greeting.txt to standard output, byte
 *                          for byte
 *
 * It is packed for the GUI subsystem, as is the default: it prints to the standard handles
 * that its caller gave it (a pipe, a file), and started from Explorer it prints nowhere.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <morvex/onefile.h>

/* Long enough for any path Windows gives, long path form included. */
#define PATH_CAPACITY 32768

/* The arguments and paths come in UTF-16; written out, they are UTF-8 whatever code page
   the system uses, so that every character arrives. */
static void print_utf8(const char *label, const wchar_t *text)
{
    static char buffer[PATH_CAPACITY * 3];
    if (text == NULL || WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL) == 0)
        strcpy(buffer, "(not set)");
    printf("%s%s\n", label, buffer);
}

/* A variable of the environment, read wide from the system, so that every character
   arrives whatever the code page. */
static const wchar_t *environment(const wchar_t *name)
{
    static wchar_t value[PATH_CAPACITY];
    DWORD length = GetEnvironmentVariableW(name, value, PATH_CAPACITY);
    return length == 0 || length >= PATH_CAPACITY ? NULL : value;
}

/* The run's directory, from this library's own module path: code far from run_code, which
   never sees library_path, finds the packed files the same way. */
static BOOL packed_file_path(const wchar_t *name, wchar_t *path)
{
    HMODULE self;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(void *)packed_file_path, &self))
        return FALSE;
    DWORD length = GetModuleFileNameW(self, path, PATH_CAPACITY);
    wchar_t *slash = length == 0 || length >= PATH_CAPACITY ? NULL : wcsrchr(path, L'\\');
    if (slash == NULL || (size_t)(slash + 1 - path) + wcslen(name) >= PATH_CAPACITY)
        return FALSE;
    wcscpy(slash + 1, name);
    return TRUE;
}

/* Standard output in binary mode: the bytes go out as they are, where the text mode that
   every standard stream starts in would write each "\n" as "\r\n". */
static int copy_raw(const wchar_t *path)
{
    FILE *file = _wfopen(path, L"rb");
    if (file == NULL)
        return 1;
    _setmode(_fileno(stdout), _O_BINARY);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        fwrite(buffer, 1, got, stdout);
    fclose(file);
    return fflush(stdout) == 0 ? 0 : 1;
}

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    static wchar_t greeting[PATH_CAPACITY];
    if (!packed_file_path(L"data\\greeting.txt", greeting))
        return 1;
    if (argc == 2 && wcscmp(argv[1], L"--raw") == 0)
        return copy_raw(greeting);

    printf("sample: run_code called with %d argument%s\n", argc, argc == 1 ? "" : "s");
    for (int i = 0; i < argc; i++) {
        char label[32];
        snprintf(label, sizeof label, "  argv[%d] = ", i);
        print_utf8(label, argv[i]);
    }
    /* argv[0] is the packed executable's full path; what the user typed is kept here. */
    print_utf8("sample: typed as ", environment(L"MORVEX_ORIGINAL_ARGV0"));
    /* Where the packed executable lies: the place for files that travel beside it. */
    print_utf8("sample: started from ", environment(L"MORVEX_ONEFILE_DIRECTORY"));
    print_utf8("sample: loaded from ", library_path);

    FILE *file = _wfopen(greeting, L"rb");
    if (file != NULL) {
        char line[256];
        if (fgets(line, sizeof line, file) != NULL)
            printf("sample: packed file says: %s", line);
        fclose(file);
    }
    fflush(stdout);
    return 0;
}
