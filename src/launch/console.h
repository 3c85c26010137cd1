/* The end of a run: stopping a child that outlives its parent and deleting the target
   directory, at the end of the launch or on a console event. */
#ifndef MORVEX_CONSOLE_H
#define MORVEX_CONSOLE_H

#include <windows.h>

/* How long an interrupted run gives the child to end by itself. */
#define CHILD_GRACE_MS 5000
/* Registered in the parent role. Runs the clean-up for interrupt, break, close, log-off
   and shut-down, and always returns FALSE so that the system's handling goes on. */
BOOL WINAPI console_control_handler(DWORD event);

/* Stops a child still published in child_process (after a grace period) and deletes
   the run's directory (delete_run_directory) when unpacking has started. Reports nothing. Safe on two threads at
   once: the console handler's thread and the main thread. */
void cleanup_run(void);

/* The hand-over of the child's process handle between the main thread and the handler.
   The main thread publishes the handle, waits on it without the lock (only the main
   thread ever closes it, so it stays valid), then takes it back out of the slot under
   the lock before reading the status and closing it. The handler uses the handle only
   while it holds the lock and finds it still published, so it never meets a closed one. */
void publish_child_process(HANDLE process);
HANDLE take_child_process(void);

#endif
