/* Appends one line of process memory figures to the file named by MORVEX_BENCH_REPORT. */
#ifndef MORVEX_BENCH_MEMORY_REPORT_H
#define MORVEX_BENCH_MEMORY_REPORT_H

#include <stdio.h>
#include <windows.h>
#include <psapi.h>

/* Appends "label peak_ws ws peak_private private elapsed_ms" for process, where elapsed_ms
   counts from that process's creation to now. Nothing happens without the variable. */
static void append_memory_report(const char *label, HANDLE process)
{
    wchar_t file_name[MAX_PATH];
    if (GetEnvironmentVariableW(L"MORVEX_BENCH_REPORT", file_name, MAX_PATH) == 0)
        return;
    PROCESS_MEMORY_COUNTERS counters = {0};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
        return;
    FILETIME created, exited, kernel, user, now;
    double elapsed_ms = -1;
    GetSystemTimeAsFileTime(&now);
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        ULARGE_INTEGER a = {.LowPart = created.dwLowDateTime, .HighPart = created.dwHighDateTime};
        ULARGE_INTEGER b = {.LowPart = now.dwLowDateTime, .HighPart = now.dwHighDateTime};
        elapsed_ms = (double)(b.QuadPart - a.QuadPart) / 10000.0;
    }
    FILE *out = _wfopen(file_name, L"a");
    if (out == NULL)
        return;
    fprintf(out, "%s %llu %llu %llu %llu %.1f\n", label,
            (unsigned long long)counters.PeakWorkingSetSize, (unsigned long long)counters.WorkingSetSize,
            (unsigned long long)counters.PeakPagefileUsage, (unsigned long long)counters.PagefileUsage,
            elapsed_ms);
    fclose(out);
}

#endif
