/* Console events in a parent: an interrupt, a closed console, log-off and shut-down end
   the run through its clean-up (launch/cleanup.h). */
#ifndef MORVEX_CONSOLE_H
#define MORVEX_CONSOLE_H

#include <windows.h>

/* Registered in the parent role. Runs cleanup_run for interrupt, break, close, log-off
   and shut-down, and always returns FALSE so that the system's handling goes on. */
BOOL WINAPI console_control_handler(DWORD event);

#endif
