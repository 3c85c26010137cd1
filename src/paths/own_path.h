/* The launcher's own executable path, as loaded or in canonical form, and the two steps
   that make the canonical form of any file path. */
#ifndef MORVEX_OWN_PATH_H
#define MORVEX_OWN_PATH_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "support/capacities.h"

/* The executable's path in canonical form (resolved) or exactly as the system reports
   its module file name. Each variant is computed on its first call that yields a path
   and returned unchanged, without any system call, ever after; one that came out empty
   is computed again. A canonical form that does not fit ends the run through abnormal
   termination. */
const wchar_t *own_executable_path(bool resolved);

/* Empties both cached variants. */
void forget_own_paths(void);

/* Replaces the path of an existing file with its final path (links followed, short names
   expanded), without a \\?\ or \\?\UNC\ prefix. A file that cannot be opened, a
   directory included, keeps its path. A final path needing capacity units or more ends
   the run through abnormal termination. */
void resolve_final_path(wchar_t *path, size_t capacity);

/* The long-path form of a full path (\\?\C:\dir, \\?\UNC\server\share\dir; one in that form
   stays as it is) into out. Returns its length, or 0 when it does not fit capacity. */
size_t long_path_form(wchar_t *out, size_t capacity, const wchar_t *path);

/* The final path of an open file or directory, as resolve_final_path gives it, into
   final. False, and final undefined, when the system cannot give it or it does not fit
   in capacity units (under Wine it cannot beyond MAX_PATH); never ends the run. */
bool final_path_of_handle(HANDLE file, wchar_t *final, size_t capacity);

/* The short form of the whole path, in place. A path the system cannot shorten, on the
   first call or on the second (the directory vanished in between), keeps its long form. A
   result that does not fit ends the run through abnormal termination. */
void shorten_whole_path(wchar_t *path, size_t capacity);

/* Writes the directory part of the path in short (8.3) form and keeps the last component
   as it is; a path without a backslash is shortened whole. A directory the system cannot
   shorten keeps its long form. A result that does not fit ends the run through abnormal
   termination. */
void shorten_directory_part(wchar_t *path, size_t capacity);

#endif
