/* The run's own directory: made by this run alone, held open while it lasts, proven to
   be the same directory before anything in it is deleted, and deleted without ever
   following a link. */
#ifndef MORVEX_RUN_DIRECTORY_H
#define MORVEX_RUN_DIRECTORY_H

#include <stdbool.h>
#include <windows.h>

/* How many target directories a start tries before it gives up on finding a free one. */
#define RUN_DIRECTORY_ATTEMPTS 8
/* The directory is deleted once and then retried this often, a pause apart. */
#define DELETE_RETRIES 20
#define DELETE_RETRY_PAUSE_MS 100

/* Parent role: makes the run's marker, then target_directory, creating missing
   directories above it, and holds both open so that nobody can rename or remove them
   while the run lasts. False when something (a directory, a file or a link) already
   stands at either path: it is never taken over. Any other failure ends the run with the
   open message naming the directory. */
bool make_run_directory(void);

/* Whether target_directory still names the very directory that make_run_directory made,
   and not a link. False when none was made. */
bool run_directory_is_ours(void);

/* Removes the emptied run's directory itself, through a handle proven to be the one it
   made. True when it is gone; false, with the directory held again where possible, when
   it cannot be removed (still holding something, or no longer the run's). */
bool remove_run_directory(void);

/* Deletes the run's directory: nothing at all unless the name still leads to the
   directory this run made, then everything in it but links (which stay, with the
   directories that hold them), then the directory itself. A directory that still holds
   a file in use is tried again DELETE_RETRIES times, DELETE_RETRY_PAUSE_MS apart. Safe
   on two threads at once. Reports nothing. */
void delete_run_directory(void);

/* Beside every run's directory: its marker, <directory>.lock (see make_run_directory). */
#define MARKER_SUFFIX L".lock"
#define MARKER_SUFFIX_LENGTH 5

/* A directory that an earlier run made and left behind: removed, then its marker, when
   the marker shows that no process of that run lives (a live run holds it open, shared
   for no deletion). Nothing is removed without a marker, through a link, or that is
   not a plain directory; links inside it stay, and so does the marker then, for a later
   try. Returns whether the run's directory and marker are gone. */
bool remove_abandoned_run(const wchar_t *directory);

/* Opens a directory for as long as the caller keeps the handle, without following a
   link at its last component, shared for reading and writing but not deletion: nobody
   can rename or remove it meanwhile. access adds to listing and reading attributes. */
HANDLE hold_directory_at(const wchar_t *path, DWORD access);

/* Whether a path names a plain directory by its own name: the listing shows no reparse
   point, and its final path is its parent's final path and its name (under Wine a
   handle follows a link all the same). */
bool is_plain_directory_by_name(const wchar_t *path);

/* Lets go of the run's directory without removing it: a test's way to start over. */
void forget_run_directory(void);

#endif
