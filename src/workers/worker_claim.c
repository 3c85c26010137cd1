/* The worker pool's one claim: its holder's thread, under a lock. */
#include "workers/worker_claim.h"

#include <windows.h>

static SRWLOCK claim_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE claim_released = CONDITION_VARIABLE_INIT;
static DWORD holder; /* the thread that has the pool; 0 when free */

/* Under the lock. */
static bool take_if_free(void)
{
    DWORD self = GetCurrentThreadId();
    if (holder != 0 && holder != self)
        return false;
    holder = self;
    return true;
}

bool try_claim_workers(void)
{
    AcquireSRWLockExclusive(&claim_lock);
    bool taken = take_if_free();
    ReleaseSRWLockExclusive(&claim_lock);
    return taken;
}

void claim_workers(void)
{
    AcquireSRWLockExclusive(&claim_lock);
    while (!take_if_free())
        SleepConditionVariableSRW(&claim_released, &claim_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&claim_lock);
}

void release_workers(void)
{
    AcquireSRWLockExclusive(&claim_lock);
    if (holder == GetCurrentThreadId())
        holder = 0;
    ReleaseSRWLockExclusive(&claim_lock);
    WakeAllConditionVariable(&claim_released);
}
