/* The run's own directory. */
#include "run_directory/run_directory.h"

#include <windows.h>

#include "directory/delete_tree.h"
#include "directory/directory.h"
#include "directory/made_directories.h"
#include "directory/marker.h"
#include "driver/run_state.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* All guarded by the lock: the console handler's thread may clean up while the main
   thread does. The marker is held from before the directory is made until after it is
   removed, by this process and, inherited, by the child. */
static SRWLOCK run_directory_lock = SRWLOCK_INIT;
static HANDLE held_directory = INVALID_HANDLE_VALUE;
static HANDLE held_marker = INVALID_HANDLE_VALUE;
static struct directory_identity made_identity;
static bool made;
static bool made_identity_known;

static HANDLE hold_run_directory(void)
{
    return hold_directory(target_directory, 0);
}

/* Under the lock. The held handle stands for the directory that was made from its
   making until the removal closes it, so the identity may be read from it whenever it is
   first needed: asking for it costs Wine a millisecond or more, which a start pays while
   its child starts, not before. One that cannot be read makes the directory no longer
   provably the run's: it stays. */
static bool know_made_identity(void)
{
    if (made && !made_identity_known) {
        made_identity_known = identity_of(held_directory, &made_identity);
        made = made_identity_known;
    }
    return made;
}

static bool is_made_directory(HANDLE directory)
{
    return know_made_identity() && is_directory_with(directory, &made_identity);
}

/* False when the name is taken. */
static bool make_run_marker(void)
{
    HANDLE marker = make_marker(target_directory, true);
    if (marker == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS;
    held_marker = marker;
    return true;
}

/* Whatever the marker's name leads to now: it goes through its own handle. Under the lock. */
static void remove_run_marker(void)
{
    if (held_marker == INVALID_HANDLE_VALUE)
        return;
    remove_held_marker(held_marker);
    held_marker = INVALID_HANDLE_VALUE;
}

bool make_run_directory(void)
{
    /* Directories above it may exist, or be made by another run at the same moment. */
    create_parent_directories(target_directory);
    if (!make_run_marker())
        return false;
    if (!system_calls.create_directory(target_directory, NULL)) {
        DWORD error = GetLastError();
        AcquireSRWLockExclusive(&run_directory_lock);
        remove_run_marker();
        ReleaseSRWLockExclusive(&run_directory_lock);
        if (error == ERROR_ALREADY_EXISTS)
            return false;
        fail_open_for_writing(target_directory);
    }
    AcquireSRWLockExclusive(&run_directory_lock);
    held_directory = hold_run_directory();
    made = is_plain_directory(held_directory);
    made_identity_known = false;
    ReleaseSRWLockExclusive(&run_directory_lock);
    /* Replaced in the moment between making and opening it: not this run's. */
    if (!made)
        fail_open_for_writing(target_directory);
    /* Known to exist: unpacking never tries to make it again. */
    remember_made_directory(target_directory);
    return true;
}

bool run_directory_is_ours(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    /* Until one is made, the driver may still be choosing the name. */
    bool ours = false;
    if (know_made_identity()) {
        HANDLE directory =
            open_without_following(target_directory, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ours = is_made_directory(directory);
        if (directory != INVALID_HANDLE_VALUE)
            system_calls.close_handle(directory);
    }
    ReleaseSRWLockExclusive(&run_directory_lock);
    return ours;
}

bool remove_run_directory(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    /* Deleting needs a handle with delete access, which the held one, sharing no
       deletion, would refuse: the held one goes first, and the new one must prove to be
       the same directory before it is marked for deletion. */
    know_made_identity();
    if (held_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_directory);
    held_directory = INVALID_HANDLE_VALUE;
    bool removed = made && remove_proven_directory(target_directory, &made_identity);
    if (removed) {
        made = false;
    } else if (made) {
        HANDLE again = hold_run_directory();
        if (is_made_directory(again))
            held_directory = again;
        else if (again != INVALID_HANDLE_VALUE)
            system_calls.close_handle(again);
    }
    ReleaseSRWLockExclusive(&run_directory_lock);
    return removed;
}

void learn_run_directory_identity(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    know_made_identity();
    ReleaseSRWLockExclusive(&run_directory_lock);
}

void forget_run_directory(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    if (held_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_directory);
    held_directory = INVALID_HANDLE_VALUE;
    if (held_marker != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_marker);
    held_marker = INVALID_HANDLE_VALUE;
    made = made_identity_known = false;
    ReleaseSRWLockExclusive(&run_directory_lock);
}

/* One attempt at deleting the run's directory: nothing at all unless the path still
   names the directory this run made, then its contents, then the directory itself
   through a handle proven to be that directory. Returns whether the directory is gone or
   must be left: a link or something unprovable stays however long one waits, while a
   file still in use may be gone at the next attempt. */
static bool try_delete_run_directory(void)
{
    if (!run_directory_is_ours() || delete_contents_sparing_links(target_directory))
        return true;
    return remove_run_directory();
}

void delete_run_directory(void)
{
    for (int attempt = 0; !try_delete_run_directory() && attempt < DELETE_RETRIES; attempt++)
        system_calls.sleep(DELETE_RETRY_PAUSE_MS);
    /* The marker goes once the directory has: a directory that stays keeps its marker,
       so that a later sweep tries it again. */
    AcquireSRWLockExclusive(&run_directory_lock);
    if (!made)
        remove_run_marker();
    ReleaseSRWLockExclusive(&run_directory_lock);
}
