/* The end of a run: the child's handle, stopping it, and deleting the run's directory. */
#include "launch/cleanup.h"

#include "driver/run_state.h"
#include "run_directory/run_directory.h"
#include "support/system_calls.h"

static SRWLOCK child_process_lock = SRWLOCK_INIT;

void publish_child_process(HANDLE process)
{
    AcquireSRWLockExclusive(&child_process_lock);
    child_process = process;
    ReleaseSRWLockExclusive(&child_process_lock);
}

HANDLE take_child_process(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    HANDLE process = child_process;
    child_process = NULL;
    ReleaseSRWLockExclusive(&child_process_lock);
    return process;
}

/* The main thread, whose wait on the handle this ends, closes it afterwards. */
static void stop_published_child(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != NULL && system_calls.wait_for_single_object(child_process, CHILD_GRACE_MS) != WAIT_OBJECT_0)
        system_calls.terminate_process(child_process, 0);
    ReleaseSRWLockExclusive(&child_process_lock);
}

void cleanup_run(void)
{
    stop_published_child();
    if (InterlockedCompareExchange(&unpack_started, 0, 0))
        delete_run_directory();
}
