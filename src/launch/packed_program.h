/* The program of an application packed whole: named by the record beside the kit's entry
   library, and read alike by the launcher, which starts it itself in a per-run start, and
   by that library, which starts it in a cached one. */
#ifndef MORVEX_PACKED_PROGRAM_H
#define MORVEX_PACKED_PROGRAM_H

#include <stdbool.h>
#include <wchar.h>

/* Whether the entry library at library_path carries the kit's name for the library that
   runs a packed program, exactly as the packer writes it. */
bool is_kit_entry_library(const wchar_t *library_path);

/* program = the directory of library_path joined with the path that the record beside
   it names (LONG_PATH_CAPACITY units). False, program unspecified, when that record
   cannot be read, is empty or odd in size, or the path does not fit. */
bool read_packed_program(const wchar_t *library_path, wchar_t *program);

/* "Error, couldn't start '<program>' ([Error code] system text)" on standard error, the
   program in UTF-8. */
void print_start_failure(const wchar_t *program, unsigned long error);

#endif
