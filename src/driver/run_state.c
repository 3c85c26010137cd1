/* Storage for the run state; every field starts empty. */
#include "driver/run_state.h"

#include <string.h>

#include "cache/cache.h"
#include "directory/made_directories.h"
#include "launch/command_line.h"
#include "launch/launch.h"
#include "paths/own_path.h"
#include "payload/attached.h"
#include "progress/progress.h"
#include "run_directory/run_directory.h"

/* Defines the buffers, flag and handle slot that the launch steps share, with a reset that empties
   them and has the other owners drop their state. */
wchar_t target_directory[TARGET_DIRECTORY_CAPACITY];
wchar_t record_name[RECORD_NAME_CAPACITY];
wchar_t record_path[RECORD_PATH_CAPACITY];
wchar_t entry_library_path[ENTRY_LIBRARY_PATH_CAPACITY];
volatile LONG unpack_started;
HANDLE volatile child_process;
int run_argc;
wchar_t **run_argv;

void reset_run_state(void)
{
    target_directory[0] = L'\0';
    record_name[0] = L'\0';
    record_path[0] = L'\0';
    entry_library_path[0] = L'\0';
    InterlockedExchange(&unpack_started, 0);
    child_process = NULL;
    run_argc = 0;
    run_argv = NULL;
    close_attached();
    memset(&attached_reader, 0, sizeof attached_reader);
    forget_created_directories();
    forget_own_paths();
    forget_run_directory();
    forget_cache_directory();
    forget_launch_state();
    forget_command_line();
    reset_progress();
}
