/* The few ways in which the launcher ends a run that has failed, with their fixed texts. */
#ifndef MORVEX_FAIL_H
#define MORVEX_FAIL_H

#include <wchar.h>

/* Every message text the launcher writes. The two path forms carry their own line feed;
   their placeholder receives the path in UTF-8. */
#define MSG_REGISTER_HANDLER "Error, failed to register signal handler."
#define MSG_NO_HEADER "Error, couldn't find attached data header."
#define MSG_NO_MEMORY "Error, couldn't allocate memory."
#define MSG_DECODE "Error, couldn't decode attached data."
#define MSG_WRITE_FILE "Error, couldn't unpack file to target path."
#define MSG_OPEN_FOR_WRITING "Error, failed to open '%s' for writing.\n"
#define MSG_EXPAND_SPEC "Error, couldn't runtime expand spec '%s'.\n"
#define MSG_LOAD_DLL "Error, load DLL."
#define MSG_NO_ENTRY_POINT "Error, DLL entry point not found."
#define MSG_LAUNCH_CHILD "Error, couldn't launch child"

/* Stands where the system has no English text for an error code. */
#define MSG_NO_SYSTEM_TEXT "unknown error"

/* Set while other threads write files for the run (NULL otherwise): every way below of
   ending the run calls it first, so that what those threads have failed at in an
   earlier record is reported instead, once, and none of them is still writing. It may
   itself end the run through these reports, and does nothing on a thread other than the
   one that hands out the files (the console handler's). */
extern void (*before_failure_report)(void);

/* Writes the text and one line feed on standard output; exit status 2. */
void fail_with_message(const char *text) __attribute__((noreturn));

/* Writes "text ([Error code] system text)" on standard error; exit status 2. Callers
   take the code from GetLastError right after the call that failed. */
void fail_with_system_error(const char *text, unsigned long code) __attribute__((noreturn));
void print_system_error(const char *text, unsigned long code);

/* Names the path (a record's, or the run's directory) on standard error; exit status 2. */
void fail_open_for_writing(const wchar_t *path) __attribute__((noreturn));

/* Names the path spec that could not be expanded on standard error, then ends the
   process through abnormal termination. */
void fail_expand_spec(const wchar_t *spec) __attribute__((noreturn));

/* Ends the process at once with the run time's abort: no message, nothing flushed. Used
   for capacity overruns and for system calls that a run cannot do without. */
void terminate_abnormally(void) __attribute__((noreturn));

#endif
