/* The worker pool: one queue under one lock, threads that sleep while it is empty. */
#include "workers/workers.h"

static CRITICAL_SECTION pool_lock;
static CONDITION_VARIABLE job_queued;
static CONDITION_VARIABLE job_finished;
static struct worker_job *queue_head, *queue_tail;
static bool stopping;
static HANDLE threads[WORKERS_MAX];
static int thread_count;

/* Under the lock: the next job, or NULL once the pool stops with nothing queued. */
static struct worker_job *next_job(void)
{
    while (queue_head == NULL && !stopping)
        SleepConditionVariableCS(&job_queued, &pool_lock, INFINITE);
    struct worker_job *job = queue_head;
    if (job != NULL) {
        queue_head = job->next;
        if (queue_head == NULL)
            queue_tail = NULL;
    }
    return job;
}

static DWORD WINAPI worker_main(LPVOID unused)
{
    (void)unused;
    EnterCriticalSection(&pool_lock);
    for (struct worker_job *job; (job = next_job()) != NULL;) {
        LeaveCriticalSection(&pool_lock);
        job->run(job);
        EnterCriticalSection(&pool_lock);
        job->done = true;
        WakeAllConditionVariable(&job_finished);
    }
    LeaveCriticalSection(&pool_lock);
    return 0;
}

int start_workers(int count)
{
    static bool initialised;
    if (!initialised) {
        InitializeCriticalSection(&pool_lock);
        InitializeConditionVariable(&job_queued);
        InitializeConditionVariable(&job_finished);
        initialised = true;
    }
    stopping = false;
    queue_head = queue_tail = NULL;
    if (count > WORKERS_MAX)
        count = WORKERS_MAX;
    /* A small stack: a job holds its buffers on the heap. */
    for (thread_count = 0; thread_count < count; thread_count++) {
        threads[thread_count] = CreateThread(NULL, 65536, worker_main, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (threads[thread_count] == NULL)
            break;
    }
    return thread_count;
}

void submit_job(struct worker_job *job)
{
    job->next = NULL;
    job->done = false;
    EnterCriticalSection(&pool_lock);
    if (queue_tail == NULL)
        queue_head = job;
    else
        queue_tail->next = job;
    queue_tail = job;
    WakeConditionVariable(&job_queued);
    LeaveCriticalSection(&pool_lock);
}

void wait_for_job(struct worker_job *job)
{
    EnterCriticalSection(&pool_lock);
    while (!job->done)
        SleepConditionVariableCS(&job_finished, &pool_lock, INFINITE);
    LeaveCriticalSection(&pool_lock);
}

void stop_workers(void)
{
    if (thread_count == 0)
        return;
    EnterCriticalSection(&pool_lock);
    stopping = true;
    WakeAllConditionVariable(&job_queued);
    LeaveCriticalSection(&pool_lock);
    WaitForMultipleObjects((DWORD)thread_count, threads, TRUE, INFINITE);
    for (int i = 0; i < thread_count; i++)
        CloseHandle(threads[i]);
    thread_count = 0;
}

int processor_count(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return (int)info.dwNumberOfProcessors;
}
