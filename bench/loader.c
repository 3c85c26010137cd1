/* The start-up floor: loads an entry library in place and calls run_code, unpacking nothing. */
#include <windows.h>

#include <morvex/onefile.h>

#include "memory_report.h"

typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *library_path);

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    HMODULE library = LoadLibraryExW(argv[1], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == NULL)
        return 3;
    FARPROC found = GetProcAddress(library, "run_code");
    if (found == NULL)
        return 4;
    int status = ((run_code_function)(void (*)(void))found)(argc, argv, argv[1]);
    append_memory_report("loader", GetCurrentProcess());
    return status;
}
