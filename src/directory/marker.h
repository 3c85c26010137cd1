/* Markers: beside every directory that a start makes and may leave behind (a run's
   directory, a cache's scratch directory), a file <directory>.lock, made before the
   directory and held open with delete access, shared for neither deletion nor renaming,
   by every process that uses the directory. A later start can open a marker for
   deletion only once all of them have ended, and a directory without one was not made
   by a start of this kind: it is never removed. Made, claimed and removed here alone. */
#ifndef MORVEX_MARKER_H
#define MORVEX_MARKER_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "support/capacities.h"

/* MARKER_SUFFIX_LENGTH units, counted in capacities.h. */
#define MARKER_SUFFIX L".lock"

/* Makes the marker of directory, new, and returns it held; inherited, processes that
   this one starts hold it too. INVALID_HANDLE_VALUE, with the system's error, when it
   cannot be made: ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS when its name is taken. */
HANDLE make_marker(const wchar_t *directory, bool inherited);

/* Deletes a marker this process made and holds, through its handle, and closes it. */
void remove_held_marker(HANDLE marker);

/* Whether an entry of a listing is a marker (a file, not a link, whose name ends in
   MARKER_SUFFIX in any case) and, when it is, the name of the directory it stands beside
   into name (capacity units). False also when that name does not fit. */
bool marked_directory_name(const WIN32_FIND_DATAW *found, wchar_t *name, size_t capacity);

/* A directory that an earlier start made and left behind: removed, then its marker,
   when the marker shows that no process of that start lives (a live one holds it open,
   shared for no deletion). Nothing is removed without a marker, through a link, or that
   is not a plain directory; links inside it stay, and so does the marker then, for a
   later try. Returns whether the directory and its marker are gone. */
bool remove_abandoned_directory(const wchar_t *directory);

#endif
