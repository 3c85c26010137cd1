/* Who uses the worker pool: a process has one, and two users must never start it at
   once, yet the unpacking runs on the main thread while a clean-up may begin on a thread
   of the system's (a console event, the end of a session), and two clean-ups may run
   together. */
#ifndef MORVEX_WORKER_CLAIM_H
#define MORVEX_WORKER_CLAIM_H

#include <stdbool.h>

/* Takes the pool for this thread when nobody else has it; false, with nothing taken,
   when another thread has it. A walk that finds it taken goes one entry at a time. */
bool try_claim_workers(void);

/* Takes the pool for this thread, waiting while another thread has it (a clean-up's
   walk, which ends on its own). A thread that already has it keeps it: a run that ended
   inside the unpacking, as tests end one, never locks out its thread's next claim. */
void claim_workers(void);

/* Lets go of the pool, when this thread has it. */
void release_workers(void);

#endif
