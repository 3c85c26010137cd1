/* The sequence of one start, in the parent or the child role. */
#ifndef MORVEX_DRIVER_H
#define MORVEX_DRIVER_H

#include <wchar.h>

/* Runs one start with the argument vector the run time split from the command line and
   returns the process exit status; failures end the process before it returns. */
int run_bootstrap(int argc, wchar_t **argv);

/* Parent role: reads every record after the opened reader's position and writes each
   file record under target_directory; the first one's path is entry_library_path. */
void unpack_records(void);

#endif
