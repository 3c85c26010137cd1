/* The process-wide state of one start. The fields below are the driver's; every other
   piece lives with its owner, and this is the one list of them all:

   driver/run_state.h                 target_directory, record_name, record_path,
                                      entry_library_path, unpack_started, child_process,
                                      run_argc, run_argv
   payload/attached.h                 attached_reader: the decoder, its input and the output window
   payload/unpack.c                   the chunk buffer
   directory/made_directories.h       created_directories and their count
   paths/own_path.c                   the own path, cached as loaded and in canonical form
   run_directory/run_directory.c      the held directory and marker, the identity it was made with
   run_directory/sweep.c              the sweep's pattern and path (scratch, filled per sweep)
   cache/cache.c                      the cache location, the committed directory's path and id,
                                      the content identity, the directory held to run from, and
                                      the tidying's list of versions (scratch)
   cache/cache_index.c                the index being written or checked and its table of files
   launch/command_line.h              own_module_path, child_command_line
   launch/launch.c                    executable_directory, the image file held open, the child's
                                      job, the packed program's path, the image path given as
                                      the first argument
   launch/cleanup.c                   the lock over child_process
   launch/session.c                   the window calls, taken on the session window's thread
   progress/progress.c                the unpack's progress counter, the progress thread and its
                                      events, the window's handle (reset_progress)
   progress/progress_window.c         the window calls and controls, taken on the progress thread
   support/system_calls.h             the table of replaceable system calls (restore_system_calls)

   A start fills them once and never goes back; reset_run_state puts them all back as a
   start finds them, for tests that run many starts' worth of steps in one process. */
#ifndef MORVEX_RUN_STATE_H
#define MORVEX_RUN_STATE_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#include "support/capacities.h"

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

/* Every piece of the list above as a start finds it: fields empty, the reader closed,
   the created-directory list and the own-path caches empty, held files and directories
   let go (scratch buffers are filled anew by each use, and the index by each check). The table of system calls is the caller's to restore. Never called by the
   launcher itself. */
void reset_run_state(void);

#endif
