/* A console program as users pack them, built apart from any launcher code: it reports
   what it was given (arguments as its run time split them, its command line after the
   program's name, its current directory, its whole environment, standard input) and ends
   with the status its last argument asks for, all 32 bits of it. "pid" reports its
   process id, "parent" the id of the process that started it, "module" the path it runs from, "sleep=MS" waits first, "again=PATH" starts
   PATH (its own packed executable, say) with "module 0" on the same standard output,
   between an "inner:begin" and an "inner:end" line, then says whether its own file is
   still there. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <tlhelp32.h>

static const char *utf8_of(const wchar_t *text)
{
    static char utf8[4 * 32768];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    return utf8;
}

static int by_units(const void *a, const void *b)
{
    return wcscmp(*(const wchar_t *const *)a, *(const wchar_t *const *)b);
}

/* Every variable as "env[NAME]=value", in the order of their units: the block's own order
   is the system's business. */
static void print_environment(void)
{
    static const wchar_t *entries[32768];
    wchar_t *block = GetEnvironmentStringsW();
    size_t count = 0;
    for (const wchar_t *entry = block; *entry != L'\0' && count < 32768; entry += wcslen(entry) + 1)
        entries[count++] = entry;
    qsort(entries, count, sizeof *entries, by_units);
    for (size_t i = 0; i < count; i++) {
        /* A name may begin with "=" (a drive's current directory): the first "=" after
           the name's first unit ends it. */
        const wchar_t *equals = wcschr(entries[i] + 1, L'=');
        static wchar_t name[32768];
        size_t length = equals == NULL ? wcslen(entries[i]) : (size_t)(equals - entries[i]);
        wmemcpy(name, entries[i], length);
        name[length] = L'\0';
        printf("env[%s]=", utf8_of(name));
        printf("%s\n", equals == NULL ? "" : utf8_of(equals + 1));
    }
    FreeEnvironmentStringsW(block);
}

static const wchar_t *own_path(void)
{
    static wchar_t path[32768];
    GetModuleFileNameW(NULL, path, 32768);
    return path;
}

/* The time a start of the program's packed executable gets before it counts as stuck. */
#define AGAIN_TIMEOUT_MS 30000

static void start_again(const wchar_t *path)
{
    static wchar_t line[32768];
    swprintf(line, 32768, L"\"%ls\" module 0", path);
    STARTUPINFOW startup = {.cb = sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    printf("inner:begin\n");
    fflush(stdout);
    if (!CreateProcessW(path, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &started)) {
        printf("inner:end\ninner=not started (%lu)\n", GetLastError());
        return;
    }
    DWORD status = 0;
    if (WaitForSingleObject(started.hProcess, AGAIN_TIMEOUT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 1);
        printf("inner:end\ninner=stuck after %d ms\n", AGAIN_TIMEOUT_MS);
    } else {
        GetExitCodeProcess(started.hProcess, &status);
        printf("inner:end\ninner=ended with %lu\n", status);
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    printf("own_file_after_inner=%s\n",
           GetFileAttributesW(own_path()) == INVALID_FILE_ATTRIBUTES ? "gone" : "there");
}

/* The id of the process that started this one, from the system's list; 0 when not found. */
static DWORD parent_id(void)
{
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {.dwSize = sizeof entry};
    for (BOOL more = Process32FirstW(snapshot, &entry); more && parent == 0; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

/* What follows the program's name, as the run time reads the name. */
static const wchar_t *after_program_name(const wchar_t *line)
{
    int quoted = 0;
    for (; *line != L'\0'; line++) {
        if (*line == L'"')
            quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t'))
            break;
    }
    return line;
}

int wmain(int argc, wchar_t **argv)
{
    for (int i = 1; i < argc; i++)
        printf("argv[%d]=%s\n", i, utf8_of(argv[i]));
    printf("argc=%d\n", argc);
    printf("rest=%s\n", utf8_of(after_program_name(GetCommandLineW())));
    static wchar_t directory[32768];
    GetCurrentDirectoryW(32768, directory);
    printf("cwd=%s\n", utf8_of(directory));
    print_environment();
    unsigned long long bytes = 0, hash = 0xcbf29ce484222325ull;
    unsigned char buffer[4096];
    DWORD got;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (input != NULL && ReadFile(input, buffer, sizeof buffer, &got, NULL) && got > 0) {
        for (DWORD i = 0; i < got; i++)
            hash = (hash ^ buffer[i]) * 0x100000001b3ull;
        bytes += got;
    }
    printf("stdin=%llu %016llx\n", bytes, hash);
    for (int i = 1; i < argc; i++) {
        if (wcscmp(argv[i], L"pid") == 0)
            printf("pid=%lu\n", GetCurrentProcessId());
        else if (wcscmp(argv[i], L"parent") == 0)
            printf("parent=%lu\n", parent_id());
        else if (wcscmp(argv[i], L"module") == 0)
            printf("module=%s\n", utf8_of(own_path()));
        else if (wcsncmp(argv[i], L"again=", 6) == 0)
            start_again(argv[i] + 6);
        else if (wcsncmp(argv[i], L"sleep=", 6) == 0) {
            fflush(stdout);
            Sleep(wcstoul(argv[i] + 6, NULL, 10));
        }
    }
    fprintf(stderr, "to standard error\n");
    fflush(stdout);
    return argc > 1 ? (int)wcstoul(argv[argc - 1], NULL, 0) : 0;
}
