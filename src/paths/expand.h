/* Path spec expansion: a template with variables in braces, expanded into a bounded buffer. */
#ifndef MORVEX_EXPAND_H
#define MORVEX_EXPAND_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>

/* Where a run unpacks: fixed in the image, the same text in the parent and the child. */
#define TARGET_PATH_SPEC L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"
#define HOME_PATH_SPEC L"{HOME}"

/* Expands spec into out (capacity in units, terminator included). Returns false for an
   unknown variable, a literal without room, or a shell folder the system cannot give;
   out then holds the expansion up to the failure. A variable value that does not fit, a
   missing argv[0] or a malformed MORVEX_ONEFILE_PARENT ends the run through abnormal
   termination. {TIME}, {TIME_US} and {RANDOM} store a value they compute in their
   run-parameter, so later expansions here and in the child yield the same text. */
bool expand_path_spec(wchar_t *out, const wchar_t *spec, size_t capacity);

/* Rewrites target_directory as a full path; ends the run through abnormal termination
   when that cannot be formed or does not fit. */
void normalize_target_directory(void);

/* Appends the path of a shell folder (a CSIDL number) to the string in out. Returns false,
   with out unchanged, when the system cannot give the folder. */
bool append_shell_folder(wchar_t *out, int folder, size_t capacity);

#endif
