/* The run's own directory: made by this run alone beside its marker, held open while it
   lasts, proven to be the same directory before anything in it is deleted, and deleted
   without ever following a link. */
#ifndef MORVEX_RUN_DIRECTORY_H
#define MORVEX_RUN_DIRECTORY_H

#include <stdbool.h>

/* Parent role: makes the run's marker, then target_directory, creating missing
   directories above it, and holds both open so that nobody can rename or remove them
   while the run lasts. False when something (a directory, a file or a link) already
   stands at either path: it is never taken over. Any other failure ends the run with the
   open message naming the directory. A marker that cannot be made for another reason
   leaves the run without one: it runs all the same, only a sweep cannot tell it from a
   stranger's. */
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
   directories that hold them), then the directory itself, then its marker. A directory
   that still holds a file in use is tried again DELETE_RETRIES times,
   DELETE_RETRY_PAUSE_MS apart. Safe on two threads at once. Reports nothing. */
void delete_run_directory(void);

/* Reads the identity of the directory made, which every proof before a deletion asks
   for, if it has not been read yet: a start does it while its child starts, so that
   neither the clean-up nor the start before the child waits for it. */
void learn_run_directory_identity(void);

/* Lets go of the run's directory and marker without removing them: a test's way to
   start over. */
void forget_run_directory(void);

#endif
