/* The sequence of one start, in the parent or the child role. */
#ifndef MORVEX_DRIVER_H
#define MORVEX_DRIVER_H

#include <wchar.h>

#include "payload/unpack.h"

/* Runs one start with the argument vector the run time split from the command line and
   returns the process exit status; failures end the process before it returns. */
int run_bootstrap(int argc, wchar_t **argv);

/* Parent role, before the target directory is expanded: removes MORVEX_ONEFILE_START,
   MORVEX_ONEFILE_TIME_US and MORVEX_ONEFILE_RANDOM, in this order, and sets
   MORVEX_ONEFILE_PARENT to the own process id in decimal. */
void publish_run_parameters(void);

/* Both roles: expands spec into target_directory and makes it a full path. A failed
   expansion names spec itself (not the partial result) through fail_expand_spec; a
   target directory that cannot be made a full path ends the run without a message. The
   driver passes the spec the image carries (find_image_payload). */
void compute_target_directory(const wchar_t *spec);

/* Parent role, once the reader is open: makes target_directory the run's own (see
   make_run_directory). When something already stands at that name, the run-parameters
   are drawn again and spec expanded anew, up to RUN_DIRECTORY_ATTEMPTS names in all; a
   spec that gives the same name again, or names that are all taken, end the run with the
   open message naming the last one. */
void establish_run_directory(const wchar_t *spec);

/* Both roles: reads the first record's name, which must be a file record's, and sets
   record_path and entry_library_path from it. Nothing after the name is read. */
void read_entry_record(void);

/* Parent role: reads every record after the opened reader's position and writes each
   file record under target_directory; the first one's path is entry_library_path. */
void unpack_records(void);

/* The same, telling note of every file written (see unpack_file_record). */
void unpack_records_noting(unpacked_file_note note);

#endif
