/* Child role: parent verification and the call into the entry library. */
#include "child/child_role.h"

#include <errno.h>
#include <windows.h>

#include "driver/run_state.h"
#include "paths/own_path.h"
#include "support/env.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* The process id in the marker: what wcstol accepts (leading white space, a sign,
   digits) and nothing after it. long is 32 bits here, so ERANGE marks a value beyond
   the signed 32-bit range. */
static bool parse_parent_marker(const wchar_t *marker, DWORD *id)
{
    if (marker == NULL)
        return false;
    wchar_t *end;
    errno = 0;
    long value = wcstol(marker, &end, 10);
    if (errno == ERANGE || end == marker || *end != L'\0')
        return false;
    *id = (DWORD)value;
    return true;
}

/* Whether the process runs the file that this process runs, both in canonical form. */
static bool runs_own_executable(HANDLE process)
{
    wchar_t parent_path[PARENT_PATH_CAPACITY];
    DWORD length = system_calls.get_process_image_name(process, NULL, parent_path, PARENT_PATH_CAPACITY);
    /* A name that fills the buffer may have been cut, and a cut name can only mislead.
       No parent has one: it started its child through own_module_path, which holds at
       most 4095 units. */
    if (length == 0 || length >= PARENT_PATH_CAPACITY - 1)
        return false;
    /* One spelling names one file, whose canonical forms agree. A parent mostly starts
       its child by the very name it runs by, and the forms cost a child under Wine some
       milliseconds of directory listings. */
    if (wcscmp(parent_path, own_executable_path(false)) == 0)
        return true;
    resolve_final_path(parent_path, PARENT_PATH_CAPACITY);
    shorten_directory_part(parent_path, PARENT_PATH_CAPACITY);
    return wcscmp(parent_path, own_executable_path(true)) == 0;
}

bool verify_parent(void)
{
    DWORD id;
    if (!parse_parent_marker(getenv_ascii(ENV_PARENT), &id))
        return false;
    HANDLE process = system_calls.open_process(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (process == NULL)
        return false;
    bool same = runs_own_executable(process);
    system_calls.close_handle(process);
    return same;
}

int run_entry_library(int argc, wchar_t **argv, const wchar_t *library_path)
{
    /* Never removed: the entry library may load more of its files later. */
    AddDllDirectory(target_directory);
    HMODULE library = system_calls.load_library(library_path, NULL,
                                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                                    LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == NULL)
        fail_with_system_error(MSG_LOAD_DLL, GetLastError());
    FARPROC found = system_calls.get_proc_address(library, "run_code");
    if (found == NULL)
        fail_with_message(MSG_NO_ENTRY_POINT);
    run_code_function run_code = (run_code_function)(void (*)(void))found;
    return run_code(argc, argv, library_path);
}
