/* A small pool of worker threads that run jobs handed to them, in the order handed, on
   whichever thread is free: for the per-file system calls that each cost a round trip
   to the system and that may as well overlap. */
#ifndef MORVEX_WORKERS_H
#define MORVEX_WORKERS_H

#include <stdbool.h>
#include <windows.h>

/* The most threads the pool starts. */
#define WORKERS_MAX 8

/* A job: the caller embeds it in a structure of its own and owns its memory, which must
   stay valid until wait_for_job has returned for it. The pool's fields are its own. */
struct worker_job {
    void (*run)(struct worker_job *job);
    struct worker_job *next; /* the pool's */
    bool done;               /* the pool's: run has returned */
};

/* Starts count threads (at most WORKERS_MAX), or as many as the system gives. Returns
   how many run; 0 when none could be started, and then nothing may be submitted. Must
   not be called while threads run. */
int start_workers(int count);

/* Hands the job to the next free thread. */
void submit_job(struct worker_job *job);

/* Waits until the job's run has returned; what it wrote is then visible. */
void wait_for_job(struct worker_job *job);

/* After every submitted job has been waited for: ends the threads and waits for them. */
void stop_workers(void);

/* The number of processors the system runs threads on. */
int processor_count(void);

#endif
