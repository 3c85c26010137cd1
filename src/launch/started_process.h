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

/* Startup information that hands the started process this process's standard handles
   exactly as they are, missing ones included. */
void startup_with_standard_handles(STARTUPINFOW *startup);

/* A job whose processes end when its last handle goes, from which what they start
   breaks away silently; NULL when the system gives none. */
HANDLE create_kill_on_close_job(void);

#endif
