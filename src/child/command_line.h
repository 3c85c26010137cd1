/* The child's command line: the arguments this process received, the first replaced by
   the module file name, joined so that the system's splitting rules give them back. */
#ifndef MORVEX_COMMAND_LINE_H
#define MORVEX_COMMAND_LINE_H

#include <stddef.h>
#include <wchar.h>

/* At most 32767 characters, the system's limit for a command line, and the terminator. */
#define CHILD_COMMAND_LINE_CAPACITY 32768
#define OWN_MODULE_PATH_CAPACITY 4096

/* Rebuilt from empty by each build_child_command_line. */
extern wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

/* The module file name exactly as the system reports it: the child's application name
   and first argument. Filled once by fill_own_module_path, never changed afterwards. */
extern wchar_t own_module_path[OWN_MODULE_PATH_CAPACITY];

/* Fills own_module_path unless it is filled already. A name the system cannot give ends
   the run through abnormal termination; one the system cut to the buffer is kept. */
void fill_own_module_path(void);

/* Splits this process's command line, puts own_module_path in the place of the first
   argument and joins the arguments into child_command_line, which it returns. A command
   line that cannot be split or would exceed the capacity ends the run through abnormal
   termination. */
wchar_t *build_child_command_line(void);

/* Empties line and writes the count arguments into it, separated by single spaces, each
   quoted where the splitting rules need it: an argument that is empty or holds a space,
   tab, line feed, vertical tab or double quote. Text that does not fit the capacity ends
   the run through abnormal termination. No system call. */
void join_command_line(wchar_t *line, size_t capacity, int count, wchar_t *const *arguments);

#endif
