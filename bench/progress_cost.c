/* Times a packed GUI executable's progress window from outside: how long after the start it is
   first seen on the screen, and what showing it adds to the whole start against the same
   image packed with --no-progress, the two taking turns.

     progress_cost first-shown EXE RUNS        "first-shown SEEN_MS LOOKS WIDEST_GAP_MS EXIT TOTAL_MS" a run
     progress_cost against SHOWN HIDDEN ROUNDS "shown|hidden TOTAL_MS SEEN EXIT UNPACK_MS" a run each a round

   UNPACK_MS is the parent's creation to the entry library's run_code, as the entry library
   reports it through MORVEX_BENCH_REPORT (a file of this tool's own, read after each run);
   -1 when it reported nothing. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "timing.h"

#include "progress/progress.h"

/* How often the window is looked for: every millisecond when its first showing is timed
   (the look itself, one listing of the top-level windows, costs Wine a few server round
   trips); every 100 ms when whole starts are compared, both sides alike, only to tell
   that the window came. */
#define FINE_POLL_MS 1
#define COARSE_POLL_MS 100
/* A start that has not ended by then is reported as stuck, and ended. */
#define START_LIMIT_MS 120000
#define CLASS_NAME_CAPACITY 64

struct start {
    double seen_ms; /* from just before the process was made; < 0: never seen */
    double total_ms;
    double widest_gap_ms; /* between two looks, until the window was seen */
    unsigned looks;
    DWORD exit_code;
};

static BOOL CALLBACK find_progress_window(HWND window, LPARAM found)
{
    wchar_t name[CLASS_NAME_CAPACITY];
    if (GetClassNameW(window, name, CLASS_NAME_CAPACITY) > 0 && wcscmp(name, PROGRESS_WINDOW_CLASS) == 0 &&
        IsWindowVisible(window)) {
        *(bool *)found = true;
        return FALSE;
    }
    return TRUE;
}

static bool progress_window_shown(void)
{
    bool found = false;
    EnumWindows(find_progress_window, (LPARAM)&found);
    return found;
}

/* Its standard handles are the null device: a GUI image whose standard error is a pipe
   (this tool's, when the bench's output is piped) would show no window. */
static HANDLE start_process(wchar_t *exe)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, NULL);
    STARTUPINFOW startup = {.cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES};
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
    PROCESS_INFORMATION process;
    const BOOL made = CreateProcessW(exe, NULL, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    CloseHandle(null_device);
    if (!made) {
        fwprintf(stderr, L"progress_cost: cannot start %ls (error %lu)\n", exe, GetLastError());
        exit(1);
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

static struct start time_start(wchar_t *exe, DWORD poll_ms)
{
    struct start run = {.seen_ms = -1};
    const double began = now_ms();
    HANDLE process = start_process(exe);
    double last_poll = began;
    while (WaitForSingleObject(process, poll_ms) == WAIT_TIMEOUT) {
        const double at = now_ms();
        if (at - began > START_LIMIT_MS) {
            fwprintf(stderr, L"progress_cost: %ls still runs after %d s; ended\n", exe, START_LIMIT_MS / 1000);
            TerminateProcess(process, 1);
            exit(1);
        }
        if (run.seen_ms >= 0)
            continue;
        if (at - last_poll > run.widest_gap_ms)
            run.widest_gap_ms = at - last_poll;
        last_poll = at;
        run.looks++;
        if (progress_window_shown())
            run.seen_ms = now_ms() - began;
    }
    run.total_ms = now_ms() - began;
    GetExitCodeProcess(process, &run.exit_code);
    CloseHandle(process);
    return run;
}

static void first_shown(wchar_t *exe, int runs)
{
    for (int i = 0; i < runs; i++) {
        const struct start run = time_start(exe, FINE_POLL_MS);
        printf("first-shown %.1f %u %.1f %lu %.1f\n", run.seen_ms, run.looks, run.widest_gap_ms, run.exit_code,
               run.total_ms);
    }
}

/* The last figure of the report's "parent" line: its creation to run_code, in ms. */
static double reported_unpack_ms(const wchar_t *report)
{
    double unpack_ms = -1;
    char line[256];
    FILE *file = _wfopen(report, L"r");
    if (file == NULL)
        return unpack_ms;
    while (fgets(line, sizeof line, file) != NULL) {
        const char *last = strrchr(line, ' ');
        if (strncmp(line, "parent ", 7) == 0 && last != NULL)
            unpack_ms = atof(last + 1);
    }
    fclose(file);
    return unpack_ms;
}

static void against(wchar_t *shown, wchar_t *hidden, int rounds)
{
    wchar_t report[MAX_PATH + 32];
    const DWORD length = GetTempPathW(MAX_PATH, report);
    if (length == 0 || length > MAX_PATH) {
        fputs("progress_cost: no temporary folder\n", stderr);
        exit(1);
    }
    swprintf(report + length, 32, L"progress_cost.%lu.txt", GetCurrentProcessId());
    SetEnvironmentVariableW(L"MORVEX_BENCH_REPORT", report);
    for (int round = 0; round < rounds; round++) {
        /* Which goes first alternates, so that neither always follows the other. */
        for (int turn = 0; turn < 2; turn++) {
            const bool is_shown = (turn == 0) == (round % 2 == 0);
            DeleteFileW(report);
            const struct start run = time_start(is_shown ? shown : hidden, COARSE_POLL_MS);
            printf("%s %.1f %s %lu %.1f\n", is_shown ? "shown" : "hidden", run.total_ms,
                   run.seen_ms >= 0 ? "seen" : "unseen", run.exit_code, reported_unpack_ms(report));
        }
    }
    DeleteFileW(report);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && wcscmp(argv[1], L"first-shown") == 0)
        first_shown(argv[2], _wtoi(argv[3]));
    else if (argc == 5 && wcscmp(argv[1], L"against") == 0)
        against(argv[2], argv[3], _wtoi(argv[4]));
    else {
        fputs("usage: progress_cost first-shown EXE RUNS | against SHOWN HIDDEN ROUNDS\n", stderr);
        return 2;
    }
    return 0;
}
