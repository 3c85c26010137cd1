/* Starting the application's child process and passing its exit status on. */
#ifndef MORVEX_LAUNCH_H
#define MORVEX_LAUNCH_H

#include <wchar.h>
#include <windows.h>

#include "support/capacities.h"

extern wchar_t executable_directory[EXECUTABLE_DIRECTORY_CAPACITY];

/* Parent role, at its start: opens the running image's file and keeps it open, so that
   the child can be started through the name the file has when the run has unpacked. A
   file that cannot be opened leaves the module file name to start through. */
void hold_own_image(void);

/* The image's path as it stands now (through the file held open), else as it was
   loaded: what the application gets as its first argument. OWN_PATH_CAPACITY units. */
void current_image_path(wchar_t *path);

/* Sets MORVEX_ONEFILE_DIRECTORY (the executable's directory) and MORVEX_ORIGINAL_ARGV0
   (the first argument as given) for the application. */
void publish_application_environment(void);

/* Parent role, after the end record: closes the reader, publishes the executable's
   directory and the first argument for the application, starts the own executable as
   the child with the same command line after its first argument, standard handles and
   environment, waits for it, cleans up and returns its exit status (1 when it cannot be
   read). A child that cannot be started through the image's current path nor through
   its short form ends the run with exit status 2 after the clean-up. An application
   packed whole runs its program as the child instead, started by its path in the
   unpacked tree with the same command-line tail and handles and without the
   run-parameters; a program that does not start ends the run as the kit's library would
   report it, with status 2 after the clean-up. */
int launch_child(void);

/* Publishes the child's process handle for the console handler, waits for the child
   without a time limit, takes the handle back, reads the exit status (1 when it cannot be
   read) and closes the handle. */
DWORD wait_for_child(HANDLE process);

/* The argument vector a child of a per-run start gets, for an entry library run in this
   process: the image's path (current_image_path) first, every later argument as this
   process got it; at least the first. count receives the number of arguments; the
   vector ends with NULL and lives until the process ends. */
wchar_t **arguments_as_child(int *count);

/* Lets go of the image file and empties executable_directory. */
void forget_launch_state(void);

/* Cuts path to its directory part: before the last backslash, which a drive's root keeps. */
void directory_part(wchar_t *path);

#endif
