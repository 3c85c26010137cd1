/* Test entry library: reports what run_code received, does what its arguments ask, and
   returns its last argument as the status. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <morvex/onefile.h>

static void print_line(const char *label, const wchar_t *text)
{
    static char utf8[65536];
    if (text == NULL) {
        printf("%s=<unset>\n", label);
        return;
    }
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    printf("%s=%s\n", label, utf8);
}

static void print_env(const wchar_t *name, const char *label)
{
    static wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(name, value, 32768);
    print_line(label, n == 0 ? NULL : value);
}

/* Starts a copy of the packed executable with one argument; with wait, it shares our
   standard handles and its status is reported, else it inherits nothing and outlives us. */
static void start_copy(const wchar_t *executable, const wchar_t *argument, int wait)
{
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    if (wait) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    static wchar_t line[8192];
    _snwprintf(line, 8191, L"\"%ls\" %ls", executable, argument);
    line[8191] = L'\0';
    PROCESS_INFORMATION info;
    if (!CreateProcessW(executable, line, NULL, NULL, wait, 0, NULL, NULL, &startup, &info)) {
        printf("spawn failed %lu\n", GetLastError());
        return;
    }
    CloseHandle(info.hThread);
    if (wait) {
        DWORD status = 0;
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &status);
        printf("nested_status=%lu\n", status);
    }
    CloseHandle(info.hProcess);
}

/* Keeps a file of the run's directory open, shared with nobody, for a while. */
static void hold_file(const wchar_t *library_path, DWORD ms)
{
    wchar_t path[4096];
    wcsncpy(path, library_path, 4000);
    path[4000] = L'\0';
    wchar_t *slash = wcsrchr(path, L'\\');
    wcscpy(slash != NULL ? slash + 1 : path, L"held.txt");
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    Sleep(ms);
    CloseHandle(file);
}

/* FNV-1a over a file's bytes: enough to tell two unpackings of one tree apart. */
static unsigned long long file_hash(const wchar_t *path, unsigned long long *size)
{
    unsigned long long hash = 0xcbf29ce484222325ull;
    *size = 0;
    FILE *file = _wfopen(path, L"rb");
    if (file == NULL)
        return 0;
    unsigned char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) {
        for (size_t i = 0; i < n; i++)
            hash = (hash ^ buffer[i]) * 0x100000001b3ull;
        *size += n;
    }
    fclose(file);
    return hash;
}

/* Lists every file below directory as file=RELATIVE|SIZE|HASH, RELATIVE from root_length. */
static void print_tree(wchar_t *directory, size_t root_length)
{
    size_t length = wcslen(directory);
    wcscpy(directory + length, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(directory, &found);
    directory[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        directory[length] = L'\\';
        wcscpy(directory + length + 1, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            print_tree(directory, root_length);
        } else {
            unsigned long long size;
            unsigned long long hash = file_hash(directory, &size);
            static char utf8[8192];
            WideCharToMultiByte(CP_UTF8, 0, directory + root_length + 1, -1, utf8, sizeof utf8, NULL, NULL);
            printf("file=%s|%llu|%016llx\n", utf8, size, hash);
        }
        directory[length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

/* Reports a console event and lives on, as an application that handles Ctrl+C itself. */
static BOOL WINAPI survive_console_event(DWORD event)
{
    printf("console_event=%lu\n", event);
    fflush(stdout);
    return TRUE;
}

/* Arguments, each optional: tree (list every file of the run's directory), stderr=TEXT
   (a line on standard error), sleep=MS, hold=MS (keep a file of the run's directory open
   that long), spawn=ARG (start a copy of the executable with ARG that outlives this run),
   nested=ARG (run a copy with ARG and report its status), survive_console_events (handle
   console events from then on, reporting each, and keep running). The last argument,
   read as a number (0x for hex), is the status. Everything received is reported on
   standard output first. */
int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; i++) {
        char label[32];
        snprintf(label, sizeof label, "argv[%d]", i);
        print_line(label, argv[i]);
    }
    print_line("library", library_path);
    print_env(L"MORVEX_ONEFILE_DIRECTORY", "directory");
    print_env(L"MORVEX_ORIGINAL_ARGV0", "original_argv0");
    print_env(L"MORVEX_ONEFILE_PARENT", "parent");
    print_env(L"MORVEX_ONEFILE_TIME_US", "time_us");
    print_env(L"MORVEX_ONEFILE_RANDOM", "random");
    fflush(stdout);
    for (int i = 1; i < argc; i++) {
        const wchar_t *a = argv[i];
        if (wcsncmp(a, L"stderr=", 7) == 0)
            fprintf(stderr, "%ls\n", a + 7);
        else if (wcsncmp(a, L"sleep=", 6) == 0)
            Sleep(wcstoul(a + 6, NULL, 10));
        else if (wcsncmp(a, L"hold=", 5) == 0)
            hold_file(library_path, wcstoul(a + 5, NULL, 10));
        else if (wcsncmp(a, L"spawn=", 6) == 0)
            start_copy(argv[0], a + 6, 0);
        else if (wcsncmp(a, L"nested=", 7) == 0)
            start_copy(argv[0], a + 7, 1);
        else if (wcscmp(a, L"tree") == 0) {
            static wchar_t directory[32768];
            wcsncpy(directory, library_path, 30000);
            directory[30000] = L'\0';
            wchar_t *slash = wcsrchr(directory, L'\\');
            if (slash != NULL) {
                *slash = L'\0';
                print_tree(directory, wcslen(directory));
            }
        }
        else if (wcscmp(a, L"survive_console_events") == 0 && SetConsoleCtrlHandler(survive_console_event, TRUE))
            printf("console_events=handled\n");
        fflush(stdout);
    }
    fflush(stderr);
    return argc > 1 ? (int)wcstoul(argv[argc - 1], NULL, 0) : 0;
}
