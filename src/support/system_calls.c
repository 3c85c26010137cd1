/* The table of system calls that tests may replace, filled with the system's functions. */
#include "support/system_calls.h"

#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

/* shell32 brings a dozen libraries with it, whose loading would double the start of a
   process that needs none of its calls, as the child role usually does. So the three
   shell calls are looked up when first made, from the system directory only. The library
   is not kept in a variable, as the console handler's thread may make a call at the same
   time as the main thread: loading it again only counts a reference. When shell32 cannot
   be had, each call fails the way that call itself reports failure. */
static void (*shell_function(const char *name))(void)
{
    HMODULE shell = LoadLibraryExW(L"shell32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shell == NULL ? NULL : (void (*)(void))GetProcAddress(shell, name);
}

typedef LPWSTR *(WINAPI *command_line_to_argv_call)(LPCWSTR command_line, int *count);
typedef int(WINAPI *file_operation_call)(LPSHFILEOPSTRUCTW operation);
typedef HRESULT(WINAPI *folder_path_call)(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

static LPWSTR *WINAPI shell_command_line_to_argv(LPCWSTR command_line, int *count)
{
    command_line_to_argv_call call = (command_line_to_argv_call)shell_function("CommandLineToArgvW");
    return call == NULL ? NULL : call(command_line, count);
}

static int WINAPI shell_file_operation(LPSHFILEOPSTRUCTW operation)
{
    file_operation_call call = (file_operation_call)shell_function("SHFileOperationW");
    return call == NULL ? ERROR_MOD_NOT_FOUND : call(operation); /* any result but 0 */
}

static HRESULT WINAPI shell_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    folder_path_call call = (folder_path_call)shell_function("SHGetFolderPathW");
    return call == NULL ? E_FAIL : call(owner, folder, token, flags, path);
}

struct system_calls system_calls = {
    .get_module_file_name = GetModuleFileNameW,
    .get_process_image_name = K32GetModuleFileNameExW,
    .open_process = OpenProcess,
    .create_file = CreateFileW,
    .close_handle = CloseHandle,
    .get_module_handle = GetModuleHandleA,
    .get_proc_address = GetProcAddress,
    .get_short_path_name = GetShortPathNameW,
    .get_command_line = GetCommandLineW,
    .command_line_to_argv = shell_command_line_to_argv,
    .create_directory = CreateDirectoryW,
    .write_file = WriteFile,
    .wait_for_single_object = WaitForSingleObject,
    .terminate_process = TerminateProcess,
    .get_exit_code_process = GetExitCodeProcess,
    .sh_file_operation = shell_file_operation,
    .get_file_attributes = GetFileAttributesW,
    .sleep = Sleep,
    .create_process = CreateProcessW,
    .get_folder_path = shell_folder_path,
    .get_system_time_as_file_time = GetSystemTimeAsFileTime,
};
