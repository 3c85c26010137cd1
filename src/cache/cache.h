/* Cached runs: an image packed for them unpacks once per content identity into a
   directory of the user's, checks it before every later start and runs the application
   in its own process, since nothing has to be deleted when it ends.

   The cache location (the image's spec, expanded) holds:
     <id>                 a committed directory: CACHE_FILES_NAME (the application's
                          files) and CACHE_INDEX_NAME (what was written, see cache_index.h)
     <id>.<token>         a scratch directory being filled, or a directory set aside to
                          be removed; beside it <id>.<token>.lock, its marker, held open
                          by the process that owns it (as for per-run directories)
   where <id> is CACHE_ID_UNITS lowercase hex digits of the content identity. A start
   holds the directory it runs from open without delete sharing for as long as it lives,
   so nobody can rename or remove a directory in use, and holds its index the same way,
   inherited, so that what the application starts keeps it too. A directory is removed
   only when its index (or its marker) proves that a start of ours made it. */
#ifndef MORVEX_CACHE_H
#define MORVEX_CACHE_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#include "format/attached_format.h"

#define CACHE_INDEX_NAME L"index"
/* Versions of ours a start keeps in its location, its own included; older ones go once
   no process runs from them and no start has used them for CACHE_UNUSED_BEFORE_PRUNE
   (FILETIME units: a day). The day covers what Wine cannot show: a process started from
   a version without inheriting its index. */
#define CACHE_VERSIONS_KEPT 3
#define CACHE_UNUSED_BEFORE_PRUNE (24ULL * 60 * 60 * 10000000)
/* Entries of the location a first start looks at, and directories it removes, at most. */
#define CACHE_TIDY_ENTRIES_MOST 256
#define CACHE_TIDY_REMOVALS_MOST 8

/* A cached start's directory: with target_directory the cache location expanded, makes
   it the files directory of a committed directory of this identity that passes the
   check (else of one unpacked and committed now, in place of a damaged one, or of this
   start's own scratch directory when the committed name cannot be had), holds that
   directory until the process ends, tidies the location and sets entry_library_path.
   Failures end the process as in a per-run start. */
void use_cache_directory(const unsigned char *identity);

/* Lets go of the directory held and empties the cache's state: a test's way to start
   over. */
void forget_cache_directory(void);

/* Whether the directory's owner is known and is neither this user nor the owner this
   process gives what it makes (an elevated administrator's is the administrators'
   group). What cannot be asked (a file system without owners) passes: the check only
   refuses what it can see is someone else's. The handle needs READ_CONTROL. */
bool owned_by_another(HANDLE directory);

/* The directory name of an identity: CACHE_ID_UNITS hex digits and the terminator. */
void cache_id_text(const unsigned char *identity, wchar_t text[CACHE_ID_UNITS + 1]);

/* Whether name is <id> (committed) or <id>.<token> (scratch or set aside): the only
   directory names in a cache location that a start ever removes, and then only with the
   proof that one of ours made it. */
bool is_cache_id_name(const wchar_t *name);
bool is_cache_scratch_name(const wchar_t *name);

#endif
