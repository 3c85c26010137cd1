/* The end of a run: stopping a child that outlives its parent and deleting the run's
   directory, at the end of the launch, on a console event or at the end of a session. */
#ifndef MORVEX_CLEANUP_H
#define MORVEX_CLEANUP_H

#include <windows.h>

/* How long an interrupted run gives the child to end by itself. */
#define CHILD_GRACE_MS 5000

/* Stops a child still published in child_process (after CHILD_GRACE_MS) and deletes the
   run's directory (delete_run_directory) when unpacking has started. Reports nothing.
   Safe on two threads at once: the console handler's or session window's thread and the
   main thread. */
void cleanup_run(void);

/* The hand-over of the child's process handle between the main thread and the clean-up.
   The main thread publishes the handle, waits on it without the lock (only the main
   thread ever closes it, so it stays valid), then takes it back out of the slot under
   the lock before reading the status and closing it. The clean-up uses the handle only
   while it holds the lock and finds it still published, so it never meets a closed one. */
void publish_child_process(HANDLE process);
HANDLE take_child_process(void);

#endif
