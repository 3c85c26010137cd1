/* Unpacking records: directories on demand, files in chunks, nothing else applied. Past
   a few files, this thread decodes, makes the directories and opens the files in stream
   order while the worker pool writes and closes them: each of those calls is a round
   trip to the system (to Wine's server; on Windows, a close is where a scanner reads the
   new file). */
#include "payload/unpack.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "directory/made_directories.h"
#include "driver/run_state.h"
#include "payload/attached.h"
#include "payload/records.h"
#include "progress/progress.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/fail.h"
#include "support/system_calls.h"
#include "workers/workers.h"

/* The decoded data waiting for the workers lies in one block of this size, taken and
   given back in stream order, so memory stays flat whatever the application's size and
   is touched afresh only once (fresh memory costs a page fault per page: under Wine
   that made the pool slower than one thread for large files). A larger file is written
   by this thread, streamed as ever. */
#define BYTES_IN_FLIGHT_MAX (32u << 20)
#define BUFFERED_FILE_MAX (4u << 20)
#define ARENA_GRAIN 16
#define ARENA_COMMIT_STEP (1u << 20)
#define JOBS_IN_FLIGHT_MAX 256
/* Measured under Wine (bench/unpack_cost.c): 1, 2 and 4 workers take the same time, the
   files' opens on the decoding thread being what is left in line, and 8 are slower (its
   server is one process). 4, as on Windows a close, where a scanner reads the new file,
   is the costly part that more workers overlap. */
#define DEFAULT_WORKERS 4

int unpack_worker_count;
unsigned unpack_parallel_from_files = UNPACK_PARALLEL_FROM_FILES;

static unsigned char chunk[UNPACK_CHUNK_SIZE];

/* Whether the system's reading of record_path, left in full, names a file below the
   target directory. A name is joined unchanged, but the system takes "." and ".."
   components (after dropping trailing dots: "..." reads as "..") and forward slashes for
   path syntax, and device names such as NUL or aux.h for devices; a damaged or crafted
   name could so write outside the run's directory, or into a device instead of a file. */
static bool record_path_stays_inside(wchar_t *full)
{
    DWORD length = system_calls.get_full_path_name(record_path, RECORD_PATH_CAPACITY, full, NULL);
    size_t prefix = wcslen(target_directory);
    if (length == 0 || length >= RECORD_PATH_CAPACITY || wcsncmp(full, target_directory, prefix) != 0 ||
        full[prefix] != L'\\')
        return false;
    for (const wchar_t *component = full + prefix + 1;;) {
        size_t size = wcscspn(component, L"\\");
        if (size == 0 || (component[0] == L'.' && (size == 1 || (size == 2 && component[1] == L'.'))))
            return false;
        if (component[size] == L'\0')
            return true;
        component += size + 1;
    }
}

/* Others may write but neither read nor delete the file while it is being written. */
static HANDLE create_record_file(const wchar_t *path)
{
    return system_calls.create_file(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
}

/* -------------------------------------------------------------- on this thread */

static void write_record_here(const struct unpacked_file_note *note, unsigned long long size)
{
    HANDLE file = create_record_file(record_path);
    if (file == INVALID_HANDLE_VALUE)
        fail_open_for_writing(record_path);
    for (unsigned long long remaining = size; remaining != 0;) {
        DWORD chunk_size = remaining > UNPACK_CHUNK_SIZE ? UNPACK_CHUNK_SIZE : (DWORD)remaining;
        DWORD written;
        read_attached(chunk, chunk_size);
        if (!system_calls.write_file(file, chunk, chunk_size, &written, NULL))
            fail_with_system_error(MSG_WRITE_FILE, GetLastError());
        remaining -= chunk_size;
    }
    unsigned long long id = note != NULL ? note->file_written(file) : 0;
    system_calls.close_handle(file);
    if (note != NULL)
        note->file_closed(record_name, size, id);
}

/* ----------------------------------------------------------- through the workers */

enum file_outcome { FILE_WRITTEN, FILE_SKIPPED, WRITE_FAILED };

/* One file record handed to a worker: its file, opened here in stream order, with
   copies of its names and its whole data. */
struct file_job {
    struct worker_job job;
    HANDLE file;
    LONG sequence;
    unsigned long long size;
    const struct unpacked_file_note *note;
    wchar_t *path;              /* record_path, as the file was opened */
    wchar_t *name;              /* record_name, for the note */
    wchar_t *full;              /* the system's full reading of path, for the order check */
    size_t full_units;
    uint32_t full_hash;
    unsigned char *data;        /* in the arena, from data_at */
    size_t data_at;
    /* The worker's answer. */
    enum file_outcome outcome;
    DWORD error;
    unsigned long long id;
};

/* The jobs handed out and not yet retired, oldest first, in a ring. */
static struct file_job *in_flight[JOBS_IN_FLIGHT_MAX];
static int oldest, in_flight_count;
static unsigned char *arena; /* reserved whole, committed as far as jobs have reached */
static size_t arena_committed;
static size_t arena_next; /* where the newest job's data ends */
static LONG next_sequence;
static bool pool_running;
/* The first record a worker failed at: later ones are not begun. */
static volatile LONG first_failed_sequence = LONG_MAX;

static void note_failure(LONG sequence)
{
    for (LONG seen = first_failed_sequence; sequence < seen; seen = first_failed_sequence)
        if (InterlockedCompareExchange(&first_failed_sequence, sequence, seen) == seen)
            return;
}

/* A worker's part of a record: write, tell the note, close. A failure is kept for this
   thread's retiring in stream order; a worker reports nothing. */
static void write_job(struct worker_job *worker_job)
{
    struct file_job *job = (struct file_job *)worker_job;
    job->outcome = job->sequence > first_failed_sequence ? FILE_SKIPPED : FILE_WRITTEN;
    for (unsigned long long at = 0; job->outcome == FILE_WRITTEN && at < job->size; at += UNPACK_CHUNK_SIZE) {
        unsigned long long left = job->size - at;
        DWORD chunk_size = left > UNPACK_CHUNK_SIZE ? UNPACK_CHUNK_SIZE : (DWORD)left;
        DWORD written;
        if (!system_calls.write_file(job->file, job->data + at, chunk_size, &written, NULL)) {
            job->error = GetLastError();
            job->outcome = WRITE_FAILED;
            note_failure(job->sequence);
        }
    }
    if (job->outcome == FILE_WRITTEN && job->note != NULL)
        job->id = job->note->file_written(job->file);
    system_calls.close_handle(job->file);
}

/* The oldest job's failure, reported once every other job has ended, so that no worker
   writes after the report and the report is this thread's alone. */
static void report_failed_job(const struct file_job *job)
{
    before_failure_report = NULL;
    for (int i = 0; i < in_flight_count; i++)
        wait_for_job(&in_flight[(oldest + i) % JOBS_IN_FLIGHT_MAX]->job);
    fail_with_system_error(MSG_WRITE_FILE, job->error);
}

/* Waits for the oldest job and ends it: its note in stream order, or its failure. A job
   skipped for an earlier failure is never the oldest, since that one is retired first. */
static void retire_oldest(void)
{
    struct file_job *job = in_flight[oldest];
    wait_for_job(&job->job);
    if (job->outcome != FILE_WRITTEN)
        report_failed_job(job);
    if (job->note != NULL)
        job->note->file_closed(job->name, job->size, job->id);
    oldest = (oldest + 1) % JOBS_IN_FLIGHT_MAX;
    in_flight_count--;
    free(job);
}

static void retire_all(void)
{
    while (in_flight_count > 0)
        retire_oldest();
}

static DWORD unpacking_thread;
/* The job whose data is being read, not yet handed out, and how much of it whole chunks
   have brought: the file that one thread would have opened and written so far. */
static struct file_job *pending_job;
static unsigned long long pending_read;

/* A failure while the pending job's data is read finds its file as one thread leaves
   it: with the whole chunks read. */
static void write_pending_part(void)
{
    struct file_job *job = pending_job;
    HANDLE file = job->file;
    pending_job = NULL;
    for (unsigned long long at = 0; at < pending_read; at += UNPACK_CHUNK_SIZE) {
        DWORD chunk_size = pending_read - at > UNPACK_CHUNK_SIZE ? UNPACK_CHUNK_SIZE : (DWORD)(pending_read - at);
        DWORD written;
        if (!system_calls.write_file(file, job->data + at, chunk_size, &written, NULL))
            fail_with_system_error(MSG_WRITE_FILE, GetLastError());
    }
    system_calls.close_handle(file);
}

/* Before any report of this thread's: what the workers failed at earlier comes first,
   then the file of the record being read. */
static void settle_workers(void)
{
    if (GetCurrentThreadId() != unpacking_thread)
        return;
    before_failure_report = NULL;
    retire_all();
    if (pending_job != NULL)
        write_pending_part();
}

/* A hash that names differing only in case share: the file system ignores case. Units
   beyond ASCII all count alike here; the comparison then folds them. */
static uint32_t fold_unit(uint32_t hash, wchar_t unit)
{
    uint32_t folded = unit >= L'a' && unit <= L'z' ? (uint32_t)(unit - 32) : unit < 0x80 ? unit : 0x80;
    return (hash ^ folded) * 16777619u;
}

#define FOLD_HASH_START 2166136261u

/* The hash of each leading part of the new record's full path that ends before a
   backslash, at the backslash's position; and of the whole path. */
static uint32_t prefix_hash[RECORD_PATH_CAPACITY];

static uint32_t hash_full_path(const wchar_t *full, size_t units)
{
    uint32_t hash = FOLD_HASH_START;
    for (size_t i = 0; i < units; i++) {
        if (full[i] == L'\\')
            prefix_hash[i] = hash;
        hash = fold_unit(hash, full[i]);
    }
    return hash;
}

/* Whether the job's file is the new record's file, or a directory above it: then the
   job must end first, so that the later record wins and a directory made for it meets
   the earlier file exactly as it would have, one record after the other. */
static bool job_is_in_the_way(const struct file_job *job, const wchar_t *full, size_t units, uint32_t hash)
{
    size_t n = job->full_units;
    if (n > units || (n == units ? job->full_hash != hash : full[n] != L'\\' || prefix_hash[n] != job->full_hash))
        return false;
    return CompareStringOrdinal(job->full, (int)n, full, (int)n, TRUE) == CSTR_EQUAL;
}

static void retire_jobs_in_the_way(const wchar_t *full, size_t units, uint32_t hash)
{
    for (int i = in_flight_count - 1; i >= 0; i--) {
        if (job_is_in_the_way(in_flight[(oldest + i) % JOBS_IN_FLIGHT_MAX], full, units, hash)) {
            for (int retired = 0; retired <= i; retired++)
                retire_oldest();
            return;
        }
    }
}

/* Where in the arena size bytes fit after the newest job's data without reaching the
   oldest job's: within the part committed so far, else back at its start when they fit
   there, so that the committed part grows only as far as the data waiting needs. Every
   job takes at least one grain, so that the newest ending where the oldest begins means
   the arena is full. */
static bool arena_fits(size_t size, size_t *at)
{
    size = (size + ARENA_GRAIN) / ARENA_GRAIN * ARENA_GRAIN;
    size_t from = in_flight_count == 0 ? 0 : in_flight[oldest]->data_at;
    size_t next = in_flight_count == 0 ? 0 : arena_next;
    if (in_flight_count == 0 && size <= BYTES_IN_FLIGHT_MAX)
        *at = 0;
    else if (next > from && next + size <= arena_committed)
        *at = next;
    else if (next > from && from >= size)
        *at = 0;
    else if (next > from && BYTES_IN_FLIGHT_MAX - next >= size)
        *at = next;
    else if (next < from && from - next >= size)
        *at = next;
    else
        return false;
    arena_next = *at + size;
    return true;
}

/* Commits the arena up to end: a stream of small files costs no more memory than they
   take. */
static void commit_arena(size_t end)
{
    if (end <= arena_committed)
        return;
    size_t grow = (end - arena_committed + ARENA_COMMIT_STEP - 1) / ARENA_COMMIT_STEP * ARENA_COMMIT_STEP;
    if (grow > BYTES_IN_FLIGHT_MAX - arena_committed)
        grow = BYTES_IN_FLIGHT_MAX - arena_committed;
    if (VirtualAlloc(arena + arena_committed, grow, MEM_COMMIT, PAGE_READWRITE) == NULL)
        fail_with_message(MSG_NO_MEMORY);
    arena_committed += grow;
}

static wchar_t *copy_after(unsigned char **at, const wchar_t *text, size_t units)
{
    wchar_t *copy = (wchar_t *)*at;
    memcpy(copy, text, units * sizeof *text);
    copy[units] = L'\0';
    *at += (units + 1) * sizeof *text;
    return copy;
}

/* One allocation for the job and its names; its data lies in the arena, from at. */
static struct file_job *new_job(const wchar_t *full, size_t full_units, unsigned long long size, size_t at)
{
    size_t path_units = wcslen(record_path), name_units = wcslen(record_name);
    size_t names = (path_units + name_units + full_units + 3) * sizeof(wchar_t);
    struct file_job *job = malloc(sizeof *job + names);
    if (job == NULL)
        fail_with_message(MSG_NO_MEMORY);
    unsigned char *names_at = (unsigned char *)(job + 1);
    job->path = copy_after(&names_at, record_path, path_units);
    job->name = copy_after(&names_at, record_name, name_units);
    job->full = copy_after(&names_at, full, full_units);
    job->full_units = full_units;
    job->data_at = at;
    job->data = arena + at;
    job->size = size;
    job->id = 0;
    job->job.run = write_job;
    return job;
}

/* Directories are made and the file opened here, in stream order: an open that fails is
   reported as one thread reports it (after what the workers failed at before it), and
   no later record's file is begun. The data is read into the job once it fits within
   what may wait for the workers. */
static void hand_to_workers(const struct unpacked_file_note *note, unsigned long long size, const wchar_t *full)
{
    size_t units = wcslen(full);
    uint32_t hash = hash_full_path(full, units);
    retire_jobs_in_the_way(full, units, hash);
    create_parent_directories(record_path);
    size_t at;
    while (in_flight_count == JOBS_IN_FLIGHT_MAX || !arena_fits((size_t)size, &at))
        retire_oldest();
    commit_arena(arena_next);
    HANDLE file = create_record_file(record_path);
    if (file == INVALID_HANDLE_VALUE)
        fail_open_for_writing(record_path);
    struct file_job *job = new_job(full, units, size, at);
    job->file = file;
    job->full_hash = hash;
    job->note = note;
    job->sequence = next_sequence++;
    pending_job = job;
    for (pending_read = 0; pending_read < size;) {
        unsigned long long chunk_size = size - pending_read > UNPACK_CHUNK_SIZE ? UNPACK_CHUNK_SIZE : size - pending_read;
        read_attached(job->data + pending_read, chunk_size);
        pending_read += chunk_size;
    }
    pending_job = NULL;
    in_flight[(oldest + in_flight_count) % JOBS_IN_FLIGHT_MAX] = job;
    in_flight_count++;
    submit_job(&job->job);
}

/* ------------------------------------------------------------------ the stream */

static bool pool_tried;
static unsigned files_seen;
static unsigned long long bytes_seen;

/* The launcher's own count is capped by the processors; a count a test sets is not. */
static void start_pool(void)
{
    int count = unpack_worker_count > 0 ? unpack_worker_count : DEFAULT_WORKERS;
    if (unpack_worker_count <= 0 && count > processor_count())
        count = processor_count();
    pool_tried = true;
    if (unpack_worker_count == UNPACK_NO_WORKERS)
        return;
    /* Kept for the process's life: a test's process unpacks again. */
    if (arena == NULL)
        arena = VirtualAlloc(NULL, BYTES_IN_FLIGHT_MAX, MEM_RESERVE, PAGE_NOACCESS);
    pool_running = arena != NULL && start_workers(count) > 0;
    if (pool_running) {
        unpacking_thread = GetCurrentThreadId();
        before_failure_report = settle_workers;
        /* This thread may now wait on the workers, not looking at the clock meanwhile. */
        expect_long_unpack();
    }
}

static void unpack_next_record(const struct unpacked_file_note *note)
{
    wchar_t full[RECORD_PATH_CAPACITY];
    const unsigned long long size = read_data_size();
    /* Such a record is refused like a file that cannot be created, before any directory
       is made for it. */
    if (!record_path_stays_inside(full))
        fail_open_for_writing(record_path);
    if (!pool_tried && (files_seen >= unpack_parallel_from_files || bytes_seen >= UNPACK_PARALLEL_FROM_BYTES))
        start_pool();
    files_seen++;
    bytes_seen += size;
    if (pool_running && size <= BUFFERED_FILE_MAX) {
        hand_to_workers(note, size, full);
        return;
    }
    retire_all();
    create_parent_directories(record_path);
    write_record_here(note, size);
}

/* A run ends after a report; a test's process may unpack again, and finds the jobs it
   left all ended. */
static void begin_unpacking(void)
{
    if (pool_running)
        stop_workers();
    for (; in_flight_count > 0; in_flight_count--, oldest = (oldest + 1) % JOBS_IN_FLIGHT_MAX)
        free(in_flight[oldest]);
    free(pending_job);
    pending_job = NULL;
    pool_tried = pool_running = false;
    files_seen = 0;
    bytes_seen = 0;
    next_sequence = 0;
    first_failed_sequence = LONG_MAX;
}

/* Every file is closed, and no worker runs, before the frame's end is checked. */
static void end_unpacking(void)
{
    retire_all();
    if (pool_running) {
        stop_workers();
        before_failure_report = NULL;
    }
}

/* The first record is the entry library. A stream that ends before any file record has
   nothing to run, and a child started for it would only start another: it is treated as
   damaged attached data. */
void read_entry_record(void)
{
    if (!read_record_name())
        fail_with_message(MSG_DECODE);
    join_record_path();
    copy_bounded(entry_library_path, record_path, ENTRY_LIBRARY_PATH_CAPACITY);
}

void unpack_records(void)
{
    unpack_records_noting(NULL);
}

void unpack_records_noting(const struct unpacked_file_note *note)
{
    begin_unpacking();
    read_entry_record();
    unpack_next_record(note);
    while (read_record_name()) {
        join_record_path();
        unpack_next_record(note);
    }
    end_unpacking();
    /* Before anything runs: a payload whose bytes changed fails its checksum here. */
    finish_attached();
}
