/* The process-wide state of one start: who writes each field is fixed by the driver. */
#ifndef MORVEX_RUN_STATE_H
#define MORVEX_RUN_STATE_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#define TARGET_DIRECTORY_CAPACITY 4096
#define RECORD_NAME_CAPACITY 1024
#define RECORD_PATH_CAPACITY 4096
#define ENTRY_LIBRARY_PATH_CAPACITY 4096

/* Final before the console handler is registered; only read afterwards. */
extern wchar_t target_directory[TARGET_DIRECTORY_CAPACITY];
extern wchar_t record_name[RECORD_NAME_CAPACITY];
extern wchar_t record_path[RECORD_PATH_CAPACITY];
extern wchar_t entry_library_path[ENTRY_LIBRARY_PATH_CAPACITY];

/* Set once the attached data reader is ready, never cleared; the console handler reads
   it from its own thread. */
extern volatile LONG unpack_started;

/* The child's process handle while the parent waits for it, else NULL. */
extern HANDLE volatile child_process;

/* The argument vector that the run time split from the command line. */
extern int run_argc;
extern wchar_t **run_argv;

#endif
