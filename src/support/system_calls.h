/* The system calls that tests must be able to count or make fail, routed through one table. */
#ifndef MORVEX_SYSTEM_CALLS_H
#define MORVEX_SYSTEM_CALLS_H

#include <windows.h>

/* The one list: each entry's result type, its name in the table, the system's function it
   starts as, what it returns when it fails (nothing, for calls without a result), and its
   parameters. Every file-system call the launcher makes, and every process call that a
   test may need to count or fail, goes through it; what only tunes the run (the library search path, the standard
   handles, the environment) is called directly. Two defaults are the launcher's own:
   system_folder_path and system_random find what they call when first called, and load
   a library only where the process has no other way. */
#define SYSTEM_CALL_LIST(X)                                                                                           \
    X(DWORD, get_module_file_name, GetModuleFileNameW, 0, (HMODULE module, LPWSTR name, DWORD size))                \
    X(DWORD, get_process_image_name, K32GetModuleFileNameExW, 0,                                                     \
      (HANDLE process, HMODULE module, LPWSTR name, DWORD size))                                                     \
    X(HANDLE, open_process, OpenProcess, NULL, (DWORD access, BOOL inherit, DWORD id))                               \
    X(HANDLE, create_file, CreateFileW, INVALID_HANDLE_VALUE,                                                        \
      (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD attributes, \
       HANDLE template_file))                                                                                        \
    X(BOOL, close_handle, CloseHandle, FALSE, (HANDLE handle))                                                       \
    X(HMODULE, get_module_handle, GetModuleHandleA, NULL, (LPCSTR name))                                             \
    X(FARPROC, get_proc_address, GetProcAddress, NULL, (HMODULE module, LPCSTR name))                                \
    X(HMODULE, load_library, LoadLibraryExW, NULL, (LPCWSTR name, HANDLE reserved, DWORD flags))                     \
    X(DWORD, get_short_path_name, GetShortPathNameW, 0, (LPCWSTR path, LPWSTR short_path, DWORD size))               \
    X(DWORD, get_full_path_name, GetFullPathNameW, 0, (LPCWSTR path, DWORD size, LPWSTR full, LPWSTR *file_part))    \
    X(DWORD, get_temp_path, GetTempPathW, 0, (DWORD size, LPWSTR path))                                              \
    X(LPWSTR, get_command_line, GetCommandLineW, NULL, (void))                                                       \
    X(BOOL, create_directory, CreateDirectoryW, FALSE, (LPCWSTR path, LPSECURITY_ATTRIBUTES security))              \
    X(BOOL, remove_directory, RemoveDirectoryW, FALSE, (LPCWSTR path))                                               \
    X(BOOL, delete_file, DeleteFileW, FALSE, (LPCWSTR path))                                                         \
    X(HANDLE, find_first_file, FindFirstFileW, INVALID_HANDLE_VALUE, (LPCWSTR pattern, LPWIN32_FIND_DATAW found))    \
    X(BOOL, find_next_file, FindNextFileW, FALSE, (HANDLE search, LPWIN32_FIND_DATAW found))                         \
    X(BOOL, find_close, FindClose, FALSE, (HANDLE search))                                                           \
    X(BOOL, write_file, WriteFile, FALSE,                                                                            \
      (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped))                             \
    X(BOOL, read_file, ReadFile, FALSE, (HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)) \
    X(BOOL, get_file_size, GetFileSizeEx, FALSE, (HANDLE file, PLARGE_INTEGER size))                                  \
    X(BOOL, move_file, MoveFileExW, FALSE, (LPCWSTR from, LPCWSTR to, DWORD flags))                                 \
    X(BOOL, get_file_information_by_handle, GetFileInformationByHandle, FALSE,                                       \
      (HANDLE file, LPBY_HANDLE_FILE_INFORMATION information))                                                       \
    X(BOOL, set_file_information_by_handle, SetFileInformationByHandle, FALSE,                                       \
      (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size))                                 \
    X(BOOL, get_file_information_by_handle_ex, GetFileInformationByHandleEx, FALSE,                                  \
      (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size))                                 \
    X(BOOL, set_console_ctrl_handler, SetConsoleCtrlHandler, FALSE, (PHANDLER_ROUTINE handler, BOOL add))           \
    X(BOOL, get_console_mode, GetConsoleMode, FALSE, (HANDLE console, LPDWORD mode))                                \
    X(BOOL, write_console, WriteConsoleW, FALSE,                                                                     \
      (HANDLE console, const VOID *text, DWORD units, LPDWORD written, LPVOID reserved))                             \
    X(BOOL, get_console_screen_buffer_info, GetConsoleScreenBufferInfo, FALSE,                                       \
      (HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO information))                                                     \
    X(BOOL, create_process, CreateProcessW, FALSE,                                                                   \
      (LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,                             \
       LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment,                 \
       LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information))                                \
    X(BOOL, assign_process_to_job_object, AssignProcessToJobObject, FALSE, (HANDLE job, HANDLE process))            \
    X(DWORD, wait_for_single_object, WaitForSingleObject, WAIT_FAILED, (HANDLE object, DWORD milliseconds))          \
    X(BOOL, terminate_process, TerminateProcess, FALSE, (HANDLE process, UINT exit_code))                            \
    X(BOOL, get_exit_code_process, GetExitCodeProcess, FALSE, (HANDLE process, LPDWORD exit_code))                   \
    X(VOID, sleep, Sleep, , (DWORD milliseconds))                                                                    \
    X(HRESULT, get_folder_path, system_folder_path, E_FAIL,                                                          \
      (HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path))                                              \
    X(VOID, get_system_time_as_file_time, GetSystemTimeAsFileTime, , (LPFILETIME now))                              \
    /* A file's index on its volume (what a directory listing shows as its id). */                                \
    X(BOOL, get_file_index, system_file_index, FALSE, (HANDLE file, PULONGLONG index))                               \
    /* A file's attributes (FILE_ATTRIBUTE_*), a reparse tag marking it a reparse point. */                         \
    X(BOOL, get_file_attributes, system_file_attributes, FALSE, (HANDLE file, PDWORD attributes))                    \
    /* The name the system knows an object by, its volume's device first: an                                        \
       OBJECT_NAME_INFORMATION and its text in the buffer, as NtQueryObject gives it. */                              \
    X(BOOL, get_object_name, system_object_name, FALSE, (HANDLE object, PVOID information, DWORD size))             \
    /* The owner part of an object's security descriptor, self-relative, into the buffer. */                       \
    X(BOOL, get_owner_security, system_owner_security, FALSE,                                                        \
      (HANDLE object, PSECURITY_DESCRIPTOR descriptor, DWORD size))                                                  \
    /* Fills the buffer from the system's cryptographic random generator. */                                         \
    X(BOOLEAN, generate_random, system_random, FALSE, (PVOID buffer, ULONG size))

/* The current entries. The launcher never changes one; a test replaces entries to provoke
   what a real system rarely does (a directory that vanishes between two calls, a name cut
   by the system, a failing start) and to show that a cached result costs no call. */
struct system_calls {
#define SYSTEM_CALL_ENTRY(type, name, function, failure, parameters) type(WINAPI *name) parameters;
    SYSTEM_CALL_LIST(SYSTEM_CALL_ENTRY)
#undef SYSTEM_CALL_ENTRY
};

/* Each entry's position, for tests that count or fail one by its place. */
enum system_call_id {
#define SYSTEM_CALL_ID(type, name, function, failure, parameters) SYSTEM_CALL_##name,
    SYSTEM_CALL_LIST(SYSTEM_CALL_ID)
#undef SYSTEM_CALL_ID
    SYSTEM_CALL_COUNT
};

extern struct system_calls system_calls;
/* The system's own functions, as every entry starts. */
extern const struct system_calls system_call_defaults;
extern const char *const system_call_names[SYSTEM_CALL_COUNT];

/* Puts every entry back to its default. */
void restore_system_calls(void);

#endif
