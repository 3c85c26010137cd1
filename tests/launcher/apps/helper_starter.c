/* A program as users pack them, built apart from any launcher code, that starts a helper
   from its own folder and ends at once, as an installer or a program that hands over to a
   background copy does. "helper=inherit DIR" starts the helper with handle inheritance,
   "helper=apart DIR" without; no argument ends at once with 0. The helper ("wait DIR")
   waits for DIR\go, at most HELPER_WAIT_MS, then reads version.txt at the top of the tree
   it was started from and writes its process id and what it found ("seen=<text>",
   "err=<system error>" or "timeout") to DIR\seen, whole once it is there. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define HELPER_WAIT_MS 120000
#define HELPER_POLL_MS 50
#define PATH_UNITS 4096

static void join(wchar_t *path, const wchar_t *directory, const wchar_t *name)
{
    swprintf(path, PATH_UNITS, L"%ls\\%ls", directory, name);
}

/* The tree's top: the folder above the one this program lies in. */
static void tree_top(wchar_t *top)
{
    GetModuleFileNameW(NULL, top, PATH_UNITS);
    for (int cut = 0; cut < 2; cut++)
        *wcsrchr(top, L'\\') = L'\0';
}

static int start_helper(const wchar_t *how, const wchar_t *report)
{
    wchar_t self[PATH_UNITS], line[3 * PATH_UNITS];
    GetModuleFileNameW(NULL, self, PATH_UNITS);
    swprintf(line, 3 * PATH_UNITS, L"\"%ls\" wait \"%ls\"", self, report);
    /* The helper must not hold the caller's pipes: only what else is inheritable passes. */
    const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; i++)
        SetHandleInformation(GetStdHandle(standard[i]), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started;
    BOOL inherit = wcscmp(how, L"helper=inherit") == 0;
    if (!CreateProcessW(self, line, NULL, NULL, inherit, CREATE_NO_WINDOW, NULL, NULL, &startup, &started)) {
        fprintf(stderr, "couldn't start the helper (%lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}

static void write_report(const wchar_t *report, const char *text)
{
    wchar_t partial[PATH_UNITS], whole[PATH_UNITS];
    join(partial, report, L"seen.partial");
    join(whole, report, L"seen");
    HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    CloseHandle(file);
    MoveFileExW(partial, whole, MOVEFILE_REPLACE_EXISTING);
}

static int helper(const wchar_t *report)
{
    wchar_t go[PATH_UNITS], top[PATH_UNITS], version[PATH_UNITS];
    join(go, report, L"go");
    char text[512];
    int at = snprintf(text, sizeof text, "pid=%lu\n", GetCurrentProcessId());
    int waited = 0;
    while (GetFileAttributesW(go) == INVALID_FILE_ATTRIBUTES && waited < HELPER_WAIT_MS) {
        Sleep(HELPER_POLL_MS);
        waited += HELPER_POLL_MS;
    }
    tree_top(top);
    join(version, top, L"version.txt");
    HANDLE file = CreateFileW(version, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    char content[128] = "";
    DWORD got = 0;
    if (waited >= HELPER_WAIT_MS)
        snprintf(text + at, sizeof text - (size_t)at, "timeout\n");
    else if (file == INVALID_HANDLE_VALUE)
        snprintf(text + at, sizeof text - (size_t)at, "err=%lu\n", GetLastError());
    else if (ReadFile(file, content, sizeof content - 1, &got, NULL))
        snprintf(text + at, sizeof text - (size_t)at, "seen=%.*s", (int)got, content);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    write_report(report, text);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && wcscmp(argv[1], L"wait") == 0)
        return helper(argv[2]);
    if (argc == 3 && wcsncmp(argv[1], L"helper=", 7) == 0)
        return start_helper(argv[1], argv[2]);
    return 0;
}
