/* Benchmark entry library: returns at once; on request reports its waiting parent's memory. */
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <morvex/onefile.h>

#include "memory_report.h"

/* The padded variant links this to its data section, so that the loader maps all of it. */
#ifdef PADDED
extern const unsigned char bench_padding[];
const unsigned char *volatile bench_padding_reference = bench_padding;
#endif

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    (void)argc;
    (void)argv;
    (void)library_path;
    wchar_t parent_id[32];
    if (GetEnvironmentVariableW(L"MORVEX_ONEFILE_PARENT", parent_id, 32) != 0) {
        HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                    (DWORD)wcstoul(parent_id, NULL, 10));
        if (parent != NULL) {
            append_memory_report("parent", parent);
            CloseHandle(parent);
        }
    }
    append_memory_report("child", GetCurrentProcess());
    return 0;
}
