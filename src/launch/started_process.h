/* What the launcher and the kit's entry library for executables do alike when they start
   the process that runs the application: its command line, its standard handles, its job. */
#ifndef MORVEX_STARTED_PROCESS_H
#define MORVEX_STARTED_PROCESS_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

/* Where the first argument of line ends as the run time splits it: at the space or tab
   that ends it, or at the terminator. Quotes toggle quoting; nothing is escaped. */
const wchar_t *end_of_first_argument(const wchar_t *line);

/* line = program in double quotes, then everything of own_line after its first argument,
   verbatim. Returns false, line unchanged, when that does not fit capacity units. */
bool line_for_program(wchar_t *line, size_t capacity, const wchar_t *program, const wchar_t *own_line);

/* A job whose processes end when its last handle goes, from which what they start
   breaks away silently; NULL when the system gives none. */
HANDLE create_kill_on_close_job(void);

typedef BOOL(WINAPI *create_process_function)(LPCWSTR application, LPWSTR command_line,
                                              LPSECURITY_ATTRIBUTES process_security,
                                              LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles,
                                              DWORD flags, LPVOID environment, LPCWSTR directory,
                                              LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information);

/* Starts program through create with line, flags and this process's standard handles
   (handles inherited). With a job, the process is made inside it, so no instruction of it runs
   outside; where the system will not make it there, it starts without the job and
   *in_job is false, leaving joining it afterwards to the caller. Returns ERROR_SUCCESS
   or the error of the last try. */
DWORD start_process_in_job(create_process_function create, const wchar_t *program, wchar_t *line, DWORD flags,
                           HANDLE job, PROCESS_INFORMATION *info, bool *in_job);

#endif
