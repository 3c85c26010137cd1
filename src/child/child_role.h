/* The child role: recognising a running parent of the same executable, and handing the
   process over to the entry library. */
#ifndef MORVEX_CHILD_ROLE_H
#define MORVEX_CHILD_ROLE_H

#include <stdbool.h>
#include <wchar.h>

/* The export every entry library provides; what it returns is the exit status. */
typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *library_path);

/* True (child role) when MORVEX_ONEFILE_PARENT is a whole decimal number within the
   signed 32-bit range that names a running process whose executable has the same
   canonical path as this one; false (parent role) otherwise. Reports nothing. */
bool verify_parent(void);

/* Adds target_directory to the library search directories, loads the library at
   library_path with a search locked to its own directory, those added directories and
   the system directory, and returns what its run_code returns. A library that cannot be
   loaded or lacks run_code ends the run with its message and exit status 2. */
int run_entry_library(int argc, wchar_t **argv, const wchar_t *library_path);

#endif
