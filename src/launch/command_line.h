/* The child's command line: the line this process received, with the first argument
   replaced by the path the child is started through. */
#ifndef MORVEX_COMMAND_LINE_H
#define MORVEX_COMMAND_LINE_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>

#include "support/capacities.h"

/* Rewritten whole by each successful build_child_command_line. */
extern wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

/* The module file name exactly as the system reports it. Filled once by
   fill_own_module_path, never changed afterwards. */
extern wchar_t own_module_path[OWN_MODULE_PATH_CAPACITY];

/* Fills own_module_path unless it is filled already. A name the system cannot give ends
   the run through abnormal termination; one the system cut to the buffer is kept. */
void fill_own_module_path(void);

/* Empties own_module_path and child_command_line. */
void forget_command_line(void);

/* child_command_line = module_path in double quotes, then everything of this process's
   command line after its first argument, verbatim. Returns false, child_command_line
   unchanged, when that does not fit the capacity. No other system call. */
bool build_child_command_line(const wchar_t *module_path);

#endif
