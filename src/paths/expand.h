/* Path spec expansion: a template with variables in braces, expanded into a bounded buffer. */
#ifndef MORVEX_EXPAND_H
#define MORVEX_EXPAND_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "format/attached_format.h"
#include "format/path_template.h"

/* Where a run unpacks unless the packer was told otherwise. */
#define TARGET_PATH_SPEC L"" DEFAULT_TARGET_PATH_SPEC
#define HOME_PATH_SPEC L"{HOME}"

/* CSIDL numbers of the two shell folders. */
#define SPEC_FOLDER_PROFILE 40      /* {HOME}: CSIDL_PROFILE */
#define SPEC_FOLDER_LOCAL_APPDATA 28 /* {CACHE_DIR}: CSIDL_LOCAL_APPDATA */

/* Expands spec into out (capacity in units, terminator included). Returns false for an
   unknown variable (the empty name and names over 1023 units included), a literal without
   room, or a shell folder the system cannot give; out then holds the expansion up to the
   failure. A variable value that does not fit, a missing argv[0] or a malformed
   MORVEX_ONEFILE_PARENT ends the run through abnormal termination. {TIME}, {TIME_US} and
   {RANDOM} store a value they compute in their run-parameter before appending it, so later
   expansions here and in the child yield the same text. A "}" outside braces is an
   ordinary literal. */
bool expand_path_spec(wchar_t *out, const wchar_t *spec, size_t capacity);

/* Both roles: expands spec into target_directory and makes it a full path. A failed
   expansion names spec itself (not the partial result) through fail_expand_spec; a
   target directory that cannot be made a full path ends the run without a message. */
void compute_target_directory(const wchar_t *spec);

/* Rewrites target_directory as a full path; ends the run through abnormal termination
   when that cannot be formed (an empty directory included) or does not fit. */
void normalize_target_directory(void);

/* Appends the path of a shell folder (a CSIDL number) to the string in out. Returns false,
   with out unchanged, when the system cannot give the folder. */
bool append_shell_folder(wchar_t *out, int folder, size_t capacity);

#endif
