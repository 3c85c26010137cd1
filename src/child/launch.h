/* Starting the application's child process and passing its exit status on. */
#ifndef MORVEX_LAUNCH_H
#define MORVEX_LAUNCH_H

#include <wchar.h>
#include <windows.h>

#define EXECUTABLE_DIRECTORY_CAPACITY 4097

extern wchar_t executable_directory[EXECUTABLE_DIRECTORY_CAPACITY];

/* Parent role, after the end record: closes the reader, publishes the executable's
   directory and the first argument for the application, starts the own executable as
   the child with the same command line arguments, standard handles and environment,
   waits for it, cleans up and returns its exit status (1 when it cannot be read). A
   child that cannot be started ends the run with exit status 2, the directory kept. */
int launch_child(void);

/* Publishes the child's process handle for the console handler, waits for the child
   without a time limit, takes the handle back, reads the exit status (1 when it cannot be
   read) and closes the handle. */
DWORD wait_for_child(HANDLE process);

#endif
