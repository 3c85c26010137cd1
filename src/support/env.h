/* Environment variables by ASCII name, with UTF-16 values: the parent and the child talk
   through nothing else. */
#ifndef MORVEX_ENV_H
#define MORVEX_ENV_H

#include <stddef.h>
#include <wchar.h>

#include "support/capacities.h"

/* The run-parameters, fixed by the parent and inherited by the child. */
#define ENV_PARENT "MORVEX_ONEFILE_PARENT"
#define ENV_START "MORVEX_ONEFILE_START"
#define ENV_TIME_US "MORVEX_ONEFILE_TIME_US"
#define ENV_RANDOM "MORVEX_ONEFILE_RANDOM"
/* Set for the packaged application only; the launcher never reads them. */
#define ENV_DIRECTORY "MORVEX_ONEFILE_DIRECTORY"
#define ENV_ORIGINAL_ARGV0 "MORVEX_ORIGINAL_ARGV0"

/* A name has at most ENV_NAME_CAPACITY - 1 characters, a longer one ends the run through
   abnormal termination; a value longer than ENV_VALUE_CAPACITY - 1 reads as unset. */

/* A new heap copy of the value, or NULL when the variable is unset, empty, too long to
   read, or no memory is left for the copy. The copy is never freed by the launcher. */
wchar_t *getenv_ascii(const char *name);
wchar_t *getenv_wide(const wchar_t *name);

/* Sets or removes a variable; the result is not examined. */
void setenv_ascii(const char *name, const wchar_t *value);
void unsetenv_ascii(const char *name);

/* Removes every run-parameter. They belong to one run: a parent draws them anew, and
   whatever runs outside the launcher's protocol (a cached start's application, a program
   packed whole) must not see them, or a start of the same executable that it makes
   would take them for its own parent's. */
void forget_run_parameters(void);

/* Appends text, widened byte by byte by the run time's conversion in its default locale,
   to the string in buffer. A byte that does not widen to one unit, or text that does not
   fit, ends the run through abnormal termination. */
void append_narrow(wchar_t *buffer, const char *text, size_t capacity);

/* Appends the decimal text of this process's id as append_narrow does. */
void append_process_id(wchar_t *buffer, size_t capacity);

#endif
