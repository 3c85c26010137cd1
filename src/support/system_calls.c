/* The table of system calls that tests may replace, filled with the system's functions. */
#include "support/system_calls.h"

#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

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
    .command_line_to_argv = CommandLineToArgvW,
    .create_directory = CreateDirectoryW,
    .write_file = WriteFile,
    .wait_for_single_object = WaitForSingleObject,
    .terminate_process = TerminateProcess,
    .get_exit_code_process = GetExitCodeProcess,
    .sh_file_operation = SHFileOperationW,
    .get_file_attributes = GetFileAttributesW,
    .sleep = Sleep,
    .create_process = CreateProcessW,
    .get_folder_path = SHGetFolderPathW,
    .get_system_time_as_file_time = GetSystemTimeAsFileTime,
};
