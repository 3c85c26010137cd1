/* Test entry library: reports what run_code received, does what its arguments ask, and
   returns its last argument as the status. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <psapi.h>

#include <morvex/onefile.h>

static const char *utf8_of(const wchar_t *text)
{
    static char utf8[65536];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    return utf8;
}

static void print_line(const char *label, const wchar_t *text)
{
    if (text == NULL)
        printf("%s=<unset>\n", label);
    else
        printf("%s=%s\n", label, utf8_of(text));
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

/* The run's directory: the library's path without its last component. */
static void run_directory(const wchar_t *library_path, wchar_t *directory, size_t capacity)
{
    wcsncpy(directory, library_path, capacity - 1);
    directory[capacity - 1] = L'\0';
    wchar_t *slash = wcsrchr(directory, L'\\');
    if (slash != NULL)
        *slash = L'\0';
}

/* Waits until a file of that name appears in the run's directory, polling, for at most
   two minutes: the test that holds the run there creates it when it is done. */
static void await_file(const wchar_t *library_path, const wchar_t *name)
{
    static wchar_t path[8192];
    run_directory(library_path, path, 4096);
    wcscat(path, L"\\");
    wcsncat(path, name, 4000);
    for (int i = 0; i < 12000 && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(10);
}

/* 64-bit FNV-1a over a whole file, as the fixture generator computes it. */
static int hash_file(const wchar_t *path, unsigned long long *size, unsigned long long *hash)
{
    static unsigned char buffer[65536];
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    *size = 0;
    *hash = 0xcbf29ce484222325ull;
    DWORD got;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
        for (DWORD i = 0; i < got; i++)
            *hash = (*hash ^ buffer[i]) * 0x100000001b3ull;
        *size += got;
    }
    CloseHandle(file);
    return 1;
}

/* Lists every file below the directory in path (long-path form, its content ending at
   length) as "file=RELATIVE<tab>SIZE<tab>HASH", relative to the first `root` units. */
static void list_files(wchar_t *path, size_t length, size_t root)
{
    WIN32_FIND_DATAW found;
    wcscpy(path + length, L"\\*");
    HANDLE search = FindFirstFileW(path, &found);
    path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        path[length] = L'\\';
        wcscpy(path + length + 1, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(path, wcslen(path), root);
        } else {
            unsigned long long size = 0, hash = 0;
            if (hash_file(path, &size, &hash))
                printf("file=%s\t%llu\t%016llx\n", utf8_of(path + root), size, hash);
            else
                printf("unreadable=%s\n", utf8_of(path + root));
        }
        path[length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

static void list_run_directory(const wchar_t *library_path)
{
    static wchar_t path[32768];
    wcscpy(path, L"\\\\?\\");
    run_directory(library_path, path + 4, 32768 - 4);
    list_files(path, wcslen(path), wcslen(path) + 1);
}

/* Lists the libraries mapped in the process that MORVEX_ONEFILE_PARENT names, one
   "parent_module=NAME" line each, in lower case; "parent_modules=unreadable" when they
   cannot be listed. The parent waits for us meanwhile, so its list holds still. */
static void list_parent_modules(void)
{
    wchar_t id[32];
    DWORD length = GetEnvironmentVariableW(L"MORVEX_ONEFILE_PARENT", id, 32);
    HANDLE parent = length == 0 || length >= 32 ? NULL
                    : OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, wcstoul(id, NULL, 10));
    static HMODULE modules[1024];
    DWORD needed = 0;
    if (parent == NULL || !K32EnumProcessModules(parent, modules, sizeof modules, &needed)) {
        printf("parent_modules=unreadable\n");
    } else {
        for (DWORD i = 0; i < needed / sizeof modules[0] && i < 1024; i++) {
            wchar_t name[MAX_PATH];
            if (K32GetModuleBaseNameW(parent, modules[i], name, MAX_PATH) != 0)
                print_line("parent_module", _wcslwr(name));
        }
    }
    if (parent != NULL)
        CloseHandle(parent);
}

/* Reports a console event and lives on, as an application that handles Ctrl+C itself. */
static BOOL WINAPI survive_console_event(DWORD event)
{
    printf("console_event=%lu\n", event);
    fflush(stdout);
    return TRUE;
}

/* Arguments, each optional: stderr=TEXT (a line on standard error), sleep=MS, hold=MS
   (keep a file of the run's directory open that long), spawn=ARG (start a copy of the
   executable with ARG that outlives this run), nested=ARG (run a copy with ARG and report
   its status), await=NAME (wait for a file of that name to appear in the run's
   directory), tree (list every file of the run's directory with its size and hash), pid
   (report its own process id), parent_modules (list the libraries its parent has
   mapped), survive_console_events (handle console events from then
   on, reporting each, and keep running). The last argument, read as a number (0x for
   hex), is the status. Everything received is reported on standard output first. */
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
        else if (wcsncmp(a, L"await=", 6) == 0)
            await_file(library_path, a + 6);
        else if (wcscmp(a, L"tree") == 0)
            list_run_directory(library_path);
        else if (wcscmp(a, L"parent_modules") == 0)
            list_parent_modules();
        else if (wcscmp(a, L"pid") == 0)
            printf("pid=%lu\n", GetCurrentProcessId());
        else if (wcscmp(a, L"survive_console_events") == 0 && SetConsoleCtrlHandler(survive_console_event, TRUE))
            printf("console_events=handled\n");
        fflush(stdout);
    }
    fflush(stderr);
    return argc > 1 ? (int)wcstoul(argv[argc - 1], NULL, 0) : 0;
}
