/* Deleting what a directory holds through paths of any length and never through a link:
   the walk that the run's clean-up, the sweep of earlier runs and the cache's tidying
   share. */
#ifndef MORVEX_DELETE_TREE_H
#define MORVEX_DELETE_TREE_H

#include <stdbool.h>
#include <wchar.h>

/* Levels the walk descends, each taking a search's state on the stack. Record names of
   at most 1023 units make at most 512 levels; whatever an application builds deeper is
   spared rather than risking the stack. */
#define WALK_DEPTH_MAX 600

/* Past this many files a walk hands each file's deletion to the worker pool while it
   lists: a small tree pays nothing for threads. */
#define DELETE_PARALLEL_FROM_FILES 24

/* Settings that only tests and the bench change: the workers' count, 0 for the
   launcher's own choice; and the files deleted before the pool starts. */
extern int delete_worker_count;
extern unsigned delete_parallel_from_files;

/* Deletes every file below directory, and every directory below it that holds no link,
   never entering or deleting a link; the directory itself stays. Returns whether
   anything was spared that no later attempt will delete either: a link, a path too long
   or too deep to walk, or a directory the walk cannot name. A file that cannot be
   deleted now (one in use) is not counted: a later attempt may succeed. Safe on two
   threads at once: one of them has the worker pool, the other deletes one entry at a
   time. */
bool delete_contents_sparing_links(const wchar_t *directory);

#endif
