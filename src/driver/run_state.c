/* Storage for the run state; every field starts empty. */
#include "driver/run_state.h"

wchar_t target_directory[TARGET_DIRECTORY_CAPACITY];
wchar_t record_name[RECORD_NAME_CAPACITY];
wchar_t record_path[RECORD_PATH_CAPACITY];
wchar_t entry_library_path[ENTRY_LIBRARY_PATH_CAPACITY];
volatile LONG unpack_started;
HANDLE volatile child_process;
int run_argc;
wchar_t **run_argv;
