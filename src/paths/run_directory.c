/* The run's own directory. */
#include "paths/run_directory.h"

#include "driver/run_state.h"
#include "payload/unpack.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* What makes a directory this run's: the volume and file index it had when this run made
   it. A name can be given to another directory or to a link at any time; the identity
   of the directory object cannot. */
struct directory_identity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

/* Both guarded by the lock: the console handler's thread may clean up while the main
   thread does. */
static SRWLOCK run_directory_lock = SRWLOCK_INIT;
static HANDLE held_directory = INVALID_HANDLE_VALUE;
static struct directory_identity made_identity;
static bool made;

/* Open without the path's last component being followed, so that a link stands for
   itself. Listing access takes part in sharing, and leaving delete out of the sharing
   keeps anyone from renaming or removing the directory while this handle is open; an
   application can still make it its current directory. */
static HANDLE open_directory(DWORD access, DWORD share)
{
    return system_calls.create_file(target_directory, access, share, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

static HANDLE hold_directory(void)
{
    return open_directory(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

/* A plain directory's identity; false for a link or what cannot be asked. */
static bool identity_of(HANDLE directory, struct directory_identity *identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (directory == INVALID_HANDLE_VALUE || !system_calls.get_file_information_by_handle(directory, &information))
        return false;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    identity->volume = information.dwVolumeSerialNumber;
    identity->index_high = information.nFileIndexHigh;
    identity->index_low = information.nFileIndexLow;
    return true;
}

static bool is_made_directory(HANDLE directory)
{
    struct directory_identity identity;
    return made && identity_of(directory, &identity) && identity.volume == made_identity.volume &&
           identity.index_high == made_identity.index_high && identity.index_low == made_identity.index_low;
}

bool make_run_directory(void)
{
    /* Directories above it may exist, or be made by another run at the same moment. */
    create_parent_directories(target_directory);
    if (!system_calls.create_directory(target_directory, NULL)) {
        if (GetLastError() == ERROR_ALREADY_EXISTS)
            return false;
        fail_open_for_writing(target_directory);
    }
    AcquireSRWLockExclusive(&run_directory_lock);
    held_directory = hold_directory();
    made = identity_of(held_directory, &made_identity);
    ReleaseSRWLockExclusive(&run_directory_lock);
    /* Replaced in the moment between making and opening it: not this run's. */
    if (!made)
        fail_open_for_writing(target_directory);
    /* Known to exist: unpacking never tries to make it again. */
    make_directory_cached(target_directory);
    return true;
}

bool run_directory_is_ours(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    /* Until one is made, the driver may still be choosing the name. */
    bool ours = false;
    if (made) {
        HANDLE directory = open_directory(0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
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
    if (held_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_directory);
    held_directory = INVALID_HANDLE_VALUE;
    bool removed = false;
    HANDLE directory = open_directory(DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (is_made_directory(directory)) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        removed = system_calls.set_file_information_by_handle(directory, FileDispositionInfo, &disposition,
                                                              sizeof disposition);
    }
    if (directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(directory);
    if (removed) {
        made = false;
    } else if (made) {
        HANDLE again = hold_directory();
        if (is_made_directory(again))
            held_directory = again;
        else if (again != INVALID_HANDLE_VALUE)
            system_calls.close_handle(again);
    }
    ReleaseSRWLockExclusive(&run_directory_lock);
    return removed;
}

void forget_run_directory(void)
{
    AcquireSRWLockExclusive(&run_directory_lock);
    if (held_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held_directory);
    held_directory = INVALID_HANDLE_VALUE;
    made = false;
    ReleaseSRWLockExclusive(&run_directory_lock);
}
