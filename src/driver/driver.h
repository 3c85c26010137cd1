/* The sequence of one start: per run in the parent or the child role, or cached. */
#ifndef MORVEX_DRIVER_H
#define MORVEX_DRIVER_H

#include <wchar.h>

/* Runs one start with the argument vector the run time split from the command line and
   returns the process exit status; failures end the process before it returns. */
int run_bootstrap(int argc, wchar_t **argv);

/* Parent role, before the target directory is expanded: removes every run-parameter
   (forget_run_parameters) and sets MORVEX_ONEFILE_PARENT to the own process id in
   decimal. */
void publish_run_parameters(void);

/* Parent role, once the reader is open: makes target_directory the run's own (see
   make_run_directory). When something already stands at that name, the run-parameters
   are published again (the same parent, fresh values for the rest) and spec expanded
   anew, up to NEW_NAME_ATTEMPTS names in all; a spec that gives the same name again, or
   names that are all taken, end the run with the open message naming the last one. */
void establish_run_directory(const wchar_t *spec);

#endif
