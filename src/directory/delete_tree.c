/* The link-sparing walk: this thread lists and removes directories, the worker pool
   deletes the files once there are more than a few. */
#include "directory/delete_tree.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "directory/directory.h"
#include "paths/own_path.h"
#include "support/capacities.h"
#include "support/system_calls.h"
#include "workers/worker_claim.h"
#include "workers/workers.h"

/* Each delete is a few round trips to the system (under Wine, to its one server
   process), which the workers overlap. Measured under Wine (bench/cleanup_cost.sh): four
   delete "app" and "many" 2.7 times as fast as one thread; eight gain nothing more. */
#define DEFAULT_DELETE_WORKERS 4
/* The file deletions handed out and not yet retired: what waits for the workers. */
#define DELETIONS_IN_FLIGHT_MAX 256

int delete_worker_count;
unsigned delete_parallel_from_files = DELETE_PARALLEL_FROM_FILES;

/* The shell's recursive deletion gives up on a whole tree that holds one path beyond
   MAX_PATH (under Wine and, as documented, under Windows), though unpacking creates such
   paths; and links made inside a run's directory, by the application or by anyone else,
   must not lead the clean-up outside it: under Wine the shell's deletion descends into a
   link to a directory, DeleteFileW deletes the file that a link points to, and
   RemoveDirectoryW removes the empty directory that a link points to. Wine marks a link
   to a directory as a reparse point but shows a link to a file as a plain file, whose
   place (directory.h) then lies outside the directory's own; Windows marks both kinds as reparse
   points. So nothing is deleted by the name the listing showed: each entry is proven to
   stand there by its own name through the handle that deletes it (open_own_at_name). The
   walk's paths are in long-path form: whatever the system can name. */

/* A directory below the root, from its listing until its removal: that waits until
   every file deletion handed out below it has been retired, so that it is tried only
   once it can be empty, and a file or directory spared below keeps it. */
struct walked_directory {
    struct walked_directory *parent; /* NULL for the root, which stays */
    struct walked_directory *next;   /* in the queue of listed directories */
    LONG last_deletion;              /* the sequence of the last file deletion below it */
    bool spared;
    wchar_t path[];
};

struct link_walk;

/* One file's deletion, on a worker or on this thread; its answer is whether what stood
   there proved to be something else. */
struct file_deletion {
    struct worker_job job;
    const struct link_walk *walk;
    struct walked_directory *directory;
    bool foreign;
    wchar_t path[];
};

struct link_walk {
    wchar_t path[LONG_PATH_CAPACITY];
    size_t root_length; /* of the directory's own path, where path's entries begin */
    bool root_known;
    struct place root;     /* read by the workers while they run, never changed then */
    struct place expected; /* this thread's */
    /* The deletions handed out, oldest first, in a ring; sequences count from 1. */
    struct file_deletion *in_flight[DELETIONS_IN_FLIGHT_MAX];
    int oldest, in_flight_count;
    LONG handed_out, retired;
    /* The listed directories in the order they are removed: each after those below it. */
    struct walked_directory *listed_head, *listed_tail;
    unsigned files_seen;
    bool pool_tried, pool_running;
};

/* The place that the entry at path has if nothing on the way from the directory is a
   link: the directory's place and the entry's path below it. NULL, for the proof to ask
   the system for the entry's parent, when the directory's place is unknown or that does
   not fit. */
static const struct place *expected_place(const struct link_walk *walk, const wchar_t *path, struct place *place)
{
    if (!walk->root_known || place == NULL)
        return NULL;
    wcscpy(place->path, walk->root.path);
    return place_below(place, path + walk->root_length) ? place : NULL;
}

/* The walk's one deletion, of the entry at path: a file, or a directory emptied below,
   proven to stand there by its own name through the handle that deletes it, since
   whatever the listing showed may have been swapped for a link by now. Returns whether it
   proved to be something else, which stays; one that cannot be opened now (in use) is a
   later attempt's. */
static bool delete_walked_entry(const wchar_t *path, const struct place *expected, bool directory)
{
    bool foreign;
    HANDLE entry = open_own_at_name(path, expected, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    directory, &foreign);
    if (entry == INVALID_HANDLE_VALUE)
        return foreign;
    delete_own_at_name(entry, directory);
    system_calls.close_handle(entry);
    return false;
}

/* One file's deletion, on whichever thread runs it, with a place of its own to build the
   expected one in: the workers run this at once. */
static void delete_file_job(struct worker_job *worker_job)
{
    struct file_deletion *deletion = (struct file_deletion *)worker_job;
    struct place *place = malloc(sizeof *place);
    const struct place *expected = expected_place(deletion->walk, deletion->path, place);
    deletion->foreign = delete_walked_entry(deletion->path, expected, false);
    free(place);
}

/* ------------------------------------------------------- directories, bottom up */

static struct walked_directory *new_directory(struct walked_directory *parent, const wchar_t *path)
{
    size_t units = wcslen(path) + 1;
    struct walked_directory *directory = malloc(sizeof *directory + units * sizeof(wchar_t));
    if (directory == NULL)
        return NULL;
    directory->parent = parent;
    directory->next = NULL;
    directory->spared = false;
    wmemcpy(directory->path, path, units);
    return directory;
}

/* Its listing done: it waits for the deletions handed out so far, its files' among them. */
static void queue_listed(struct link_walk *walk, struct walked_directory *directory)
{
    directory->last_deletion = walk->handed_out;
    if (walk->listed_tail == NULL)
        walk->listed_head = directory;
    else
        walk->listed_tail->next = directory;
    walk->listed_tail = directory;
}

/* Removes every listed directory whose files are all retired, oldest first: a directory
   is listed after every one below it, so these have gone or been spared already. */
static void remove_ready_directories(struct link_walk *walk)
{
    struct walked_directory *directory;
    while ((directory = walk->listed_head) != NULL && directory->last_deletion <= walk->retired) {
        walk->listed_head = directory->next;
        if (walk->listed_head == NULL)
            walk->listed_tail = NULL;
        if (!directory->spared)
            directory->spared = delete_walked_entry(directory->path,
                                                    expected_place(walk, directory->path, &walk->expected), true);
        if (directory->spared)
            directory->parent->spared = true;
        free(directory);
    }
}

/* ------------------------------------------------------------------ files */

/* A finished deletion's answer, in the order they were handed out; then whatever
   directory waited for it. */
static void take_in(struct link_walk *walk, struct file_deletion *deletion)
{
    if (deletion->foreign)
        deletion->directory->spared = true;
    walk->retired++;
    free(deletion);
    remove_ready_directories(walk);
}

/* Only while the pool runs is anything in flight. */
static void retire_oldest(struct link_walk *walk)
{
    struct file_deletion *deletion = walk->in_flight[walk->oldest];
    wait_for_job(&deletion->job);
    walk->oldest = (walk->oldest + 1) % DELETIONS_IN_FLIGHT_MAX;
    walk->in_flight_count--;
    take_in(walk, deletion);
}

/* The pool is the process's one, which another walk or the unpacking may have: then this
   walk goes on alone. The launcher's own count is capped by the processors; a count a
   test sets is not. */
static void start_pool(struct link_walk *walk)
{
    walk->pool_tried = true;
    if (!try_claim_workers())
        return;
    int count = delete_worker_count > 0 ? delete_worker_count : DEFAULT_DELETE_WORKERS;
    if (delete_worker_count <= 0 && count > processor_count())
        count = processor_count();
    walk->pool_running = start_workers(count) > 0;
    if (!walk->pool_running)
        release_workers();
}

static void stop_pool(struct link_walk *walk)
{
    while (walk->in_flight_count > 0)
        retire_oldest(walk);
    if (walk->pool_running) {
        stop_workers();
        release_workers();
        walk->pool_running = false;
    }
}

/* Hands the file at walk->path to a worker, or deletes it here below the threshold or
   without the pool; either way its answer is taken in, in the order handed out. Without
   room for the deletion, it is a later attempt's. */
static void delete_file(struct link_walk *walk, struct walked_directory *directory)
{
    if (!walk->pool_tried && walk->files_seen >= delete_parallel_from_files)
        start_pool(walk);
    walk->files_seen++;
    size_t units = wcslen(walk->path) + 1;
    struct file_deletion *deletion = malloc(sizeof *deletion + units * sizeof(wchar_t));
    if (deletion == NULL)
        return;
    deletion->job.run = delete_file_job;
    deletion->walk = walk;
    deletion->directory = directory;
    wmemcpy(deletion->path, walk->path, units);
    walk->handed_out++;
    if (!walk->pool_running) {
        delete_file_job(&deletion->job);
        take_in(walk, deletion);
        return;
    }
    if (walk->in_flight_count == DELETIONS_IN_FLIGHT_MAX)
        retire_oldest(walk);
    walk->in_flight[(walk->oldest + walk->in_flight_count) % DELETIONS_IN_FLIGHT_MAX] = deletion;
    walk->in_flight_count++;
    submit_job(&deletion->job);
}

/* ------------------------------------------------------------------ the walk */

static bool is_dot_name(const wchar_t *name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

static void walk_directory(struct link_walk *walk, struct walked_directory *directory, size_t length, int depth);

/* The directory at walk->path, below directory: listed now, removed once its files are. */
static void walk_subdirectory(struct link_walk *walk, struct walked_directory *parent, int depth)
{
    struct walked_directory *directory = new_directory(parent, walk->path);
    /* Without room to remember it, it stays, and with it what holds it. */
    if (directory == NULL) {
        parent->spared = true;
        return;
    }
    walk_directory(walk, directory, wcslen(walk->path), depth);
    queue_listed(walk, directory);
    remove_ready_directories(walk);
}

/* Hands out every file below the directory whose path ends at length, and lists every
   directory below it, never entering or deleting a link. A link, or a path too long or
   too deep to walk, marks the directory that holds it spared. */
static void walk_directory(struct link_walk *walk, struct walked_directory *directory, size_t length, int depth)
{
    WIN32_FIND_DATAW found;
    if (depth > WALK_DEPTH_MAX || !append_component(walk->path, length, LONG_PATH_CAPACITY, L"*")) {
        directory->spared = true;
        return;
    }
    HANDLE search = system_calls.find_first_file(walk->path, &found);
    walk->path[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (is_dot_name(found.cFileName))
            continue;
        if (!append_component(walk->path, length, LONG_PATH_CAPACITY, found.cFileName))
            directory->spared = true;
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            directory->spared = true;
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            walk_subdirectory(walk, directory, depth + 1);
        else
            delete_file(walk, directory);
        walk->path[length] = L'\0';
    } while (system_calls.find_next_file(search, &found));
    system_calls.find_close(search);
}

static struct link_walk *new_walk(void)
{
    struct link_walk *walk = malloc(sizeof *walk);
    if (walk != NULL) {
        walk->oldest = walk->in_flight_count = 0;
        walk->handed_out = walk->retired = 0;
        walk->listed_head = walk->listed_tail = NULL;
        walk->files_seen = 0;
        walk->pool_tried = walk->pool_running = false;
    }
    return walk;
}

bool delete_contents_sparing_links(const wchar_t *directory)
{
    struct link_walk *walk = new_walk();
    /* Without room for the walk, the deletion goes ahead as it always did. */
    if (walk == NULL)
        return false;
    /* A directory the walk cannot name is spared, as a deeper one is. */
    if (long_path_form(walk->path, LONG_PATH_CAPACITY, directory) == 0) {
        free(walk);
        return true;
    }
    walk->root_known = place_of(walk->path, &walk->root);
    walk->root_length = wcslen(walk->path);
    struct walked_directory root = {NULL, NULL, 0, false};
    walk_directory(walk, &root, walk->root_length, 1);
    stop_pool(walk);
    remove_ready_directories(walk);
    free(walk);
    return root.spared;
}
