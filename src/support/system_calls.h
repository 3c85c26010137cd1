/* The system calls that tests must be able to count or make fail, routed through one table. */
#ifndef MORVEX_SYSTEM_CALLS_H
#define MORVEX_SYSTEM_CALLS_H

#include <windows.h>
#include <shellapi.h>

/* Every entry starts as the system's own function and the launcher never changes one; a
   test replaces entries to provoke what a real system rarely does (a directory that
   vanishes between two calls, a name cut by the system, a failing split) and to show
   that a cached result costs no call at all. Other system calls are made directly. */
struct system_calls {
    DWORD(WINAPI *get_module_file_name)(HMODULE module, LPWSTR name, DWORD size);
    DWORD(WINAPI *get_process_image_name)(HANDLE process, HMODULE module, LPWSTR name, DWORD size);
    HANDLE(WINAPI *open_process)(DWORD access, BOOL inherit, DWORD id);
    HANDLE(WINAPI *create_file)(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                DWORD attributes, HANDLE template_file);
    BOOL(WINAPI *close_handle)(HANDLE handle);
    HMODULE(WINAPI *get_module_handle)(LPCSTR name);
    FARPROC(WINAPI *get_proc_address)(HMODULE module, LPCSTR name);
    DWORD(WINAPI *get_short_path_name)(LPCWSTR path, LPWSTR short_path, DWORD size);
    LPWSTR(WINAPI *get_command_line)(void);
    BOOL(WINAPI *create_directory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
    BOOL(WINAPI *write_file)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                             LPOVERLAPPED overlapped);
    DWORD(WINAPI *wait_for_single_object)(HANDLE object, DWORD milliseconds);
    BOOL(WINAPI *terminate_process)(HANDLE process, UINT exit_code);
    BOOL(WINAPI *get_exit_code_process)(HANDLE process, LPDWORD exit_code);
    BOOL(WINAPI *get_file_information_by_handle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
    BOOL(WINAPI *set_file_information_by_handle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                                 DWORD size);
    VOID(WINAPI *sleep)(DWORD milliseconds);
    BOOL(WINAPI *create_process)(LPCWSTR application, LPWSTR command_line,
                                 LPSECURITY_ATTRIBUTES process_security,
                                 LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles,
                                 DWORD flags, LPVOID environment, LPCWSTR directory,
                                 LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information);
    HRESULT(WINAPI *get_folder_path)(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
    VOID(WINAPI *get_system_time_as_file_time)(LPFILETIME now);
    /* Fills the buffer from the system's cryptographic random generator. */
    BOOLEAN(WINAPI *generate_random)(PVOID buffer, ULONG size);
};

extern struct system_calls system_calls;

#endif
