/* Cached runs: check and use, or unpack and commit, the directory a start runs from. */
#include "cache/cache.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "cache/cache_index.h"
#include "directory/directory.h"
#include "directory/made_directories.h"
#include "directory/marker.h"
#include "driver/run_state.h"
#include "paths/token.h"
#include "payload/attached.h"
#include "payload/unpack.h"
#include "progress/progress.h"
#include "run_directory/sweep.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/fail.h"
#include "support/system_calls.h"
#include "workers/worker_claim.h"

static wchar_t location[CACHE_PATH_CAPACITY];
static wchar_t committed[CACHE_PATH_CAPACITY];
static wchar_t id_text[CACHE_ID_UNITS + 1];
static const unsigned char *content_identity;

/* The directory this start runs from, held until the process ends, and its index, held
   inherited: what the application starts with handles holds it too, and no tidy prunes a
   version whose index any process holds. */
static HANDLE used_directory = INVALID_HANDLE_VALUE;
static HANDLE used_index = INVALID_HANDLE_VALUE;
/* The entry library's name, from the index this start wrote or checked: an index that
   failed its check is no source. */
static wchar_t entry_name[RECORD_NAME_CAPACITY];

void cache_id_text(const unsigned char *identity, wchar_t text[CACHE_ID_UNITS + 1])
{
    static const wchar_t digits[] = L"0123456789abcdef";
    for (int i = 0; i < CACHE_ID_UNITS / 2; i++) {
        text[2 * i] = digits[identity[i] >> 4];
        text[2 * i + 1] = digits[identity[i] & 15];
    }
    text[CACHE_ID_UNITS] = L'\0';
}

static bool is_hex_id(const wchar_t *name)
{
    for (int i = 0; i < CACHE_ID_UNITS; i++)
        if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f')))
            return false;
    return true;
}

bool is_cache_id_name(const wchar_t *name)
{
    return is_hex_id(name) && name[CACHE_ID_UNITS] == L'\0';
}

bool is_cache_scratch_name(const wchar_t *name)
{
    return is_hex_id(name) && name[CACHE_ID_UNITS] == L'.' &&
           fits_spec_last_component(L"{RANDOM}", name + CACHE_ID_UNITS + 1);
}

/* path = directory, a backslash and name. */
static void join(wchar_t *path, const wchar_t *directory, const wchar_t *name)
{
    join_path(path, CACHE_PATH_CAPACITY, directory, name);
}

/* ------------------------------------------------------------------ whose it is */

typedef LONG(NTAPI *owner_of_call)(PSECURITY_DESCRIPTOR, PSID *, PBOOLEAN);
typedef LONG(NTAPI *open_token_call)(HANDLE, ACCESS_MASK, PHANDLE);
typedef LONG(NTAPI *query_token_call)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG, PULONG);
typedef BOOLEAN(NTAPI *equal_sid_call)(PSID, PSID);

bool owned_by_another(HANDLE directory)
{
    /* The system's own library, which every process has loaded: the security functions'
       library would cost a start its loading. */
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    owner_of_call owner_of = (owner_of_call)(void (*)(void))GetProcAddress(ntdll, "RtlGetOwnerSecurityDescriptor");
    open_token_call open_token = (open_token_call)(void (*)(void))GetProcAddress(ntdll, "NtOpenProcessToken");
    query_token_call query_token = (query_token_call)(void (*)(void))GetProcAddress(ntdll, "NtQueryInformationToken");
    equal_sid_call equal_sid = (equal_sid_call)(void (*)(void))GetProcAddress(ntdll, "RtlEqualSid");
    if (!owner_of || !open_token || !query_token || !equal_sid)
        return false;
    union {
        SECURITY_DESCRIPTOR_RELATIVE descriptor;
        unsigned char bytes[OWNER_SECURITY_BYTES];
    } security;
    union {
        TOKEN_USER user;
        TOKEN_OWNER owner;
        unsigned char bytes[TOKEN_SID_BYTES];
    } token_user, token_owner;
    ULONG needed;
    PSID owner = NULL;
    BOOLEAN defaulted;
    HANDLE token;
    if (!system_calls.get_owner_security(directory, &security, sizeof security) ||
        owner_of(&security, &owner, &defaulted) != 0 || owner == NULL)
        return false;
    if (open_token(GetCurrentProcess(), TOKEN_QUERY, &token) != 0)
        return false;
    bool known = query_token(token, TokenUser, &token_user, sizeof token_user, &needed) == 0 &&
                 query_token(token, TokenOwner, &token_owner, sizeof token_owner, &needed) == 0;
    system_calls.close_handle(token);
    return known && !equal_sid(owner, token_user.user.User.Sid) && !equal_sid(owner, token_owner.owner.Owner);
}

/* The location must be a plain directory of this user's: a link or a stranger's folder
   could hand the application's files to someone else. Returns whether it exists; one
   that exists and is not safe ends the run with the open message naming it. */
static bool check_location(void)
{
    HANDLE held = hold_directory(location, READ_CONTROL);
    if (held == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
        return false;
    bool safe = held != INVALID_HANDLE_VALUE && is_plain_directory_by_name(location) && !owned_by_another(held);
    if (held != INVALID_HANDLE_VALUE)
        system_calls.close_handle(held);
    if (!safe)
        fail_open_for_writing(location);
    return true;
}

/* ------------------------------------------------------------------ the index as a lock */

/* The index of directory, opened without following its own name, for reading and with
   access added. Shared for reading and writing but not deletion: holds of several starts
   go together, while a claim (with delete access) and a hold exclude each other. */
static HANDLE open_index(const wchar_t *directory, DWORD access, bool inherited)
{
    wchar_t index[CACHE_PATH_CAPACITY];
    join(index, directory, CACHE_INDEX_NAME);
    SECURITY_ATTRIBUTES security = {sizeof security, NULL, inherited};
    return system_calls.create_file(index, GENERIC_READ | access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

/* Holds the index of a directory this start holds. A tidy that has claimed the index
   meanwhile cannot claim the directory, and lets go at once: that is waited out. */
static HANDLE hold_index(const wchar_t *directory)
{
    for (int attempt = 0;; attempt++) {
        HANDLE index = open_index(directory, 0, true);
        if (index != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == DELETE_RETRIES)
            return index;
        system_calls.sleep(DELETE_RETRY_PAUSE_MS);
    }
}

/* The directory's last-write time tells when a start last ran from it: under Wine a
   process that runs from a version without holding its index shows in nothing else. */
static void note_used(HANDLE directory)
{
    FILE_BASIC_INFO times = {0};
    FILETIME now;
    system_calls.get_system_time_as_file_time(&now);
    times.LastWriteTime.LowPart = now.dwLowDateTime;
    times.LastWriteTime.HighPart = (LONG)now.dwHighDateTime;
    system_calls.set_file_information_by_handle(directory, FileBasicInfo, &times, sizeof times);
}

/* ------------------------------------------------------------------ use */

/* Whether directory (a committed directory, or this start's own scratch one) passes the
   check: a plain directory of this user's, not a link, whose files are all there as its
   index lists them. It is then held (used_directory) and target_directory names its
   files. */
static bool use_directory(const wchar_t *directory, bool check_files)
{
    HANDLE held = hold_directory(directory, READ_CONTROL | FILE_WRITE_ATTRIBUTES);
    if (held == INVALID_HANDLE_VALUE)
        return false;
    HANDLE index_held = INVALID_HANDLE_VALUE;
    wchar_t index[CACHE_PATH_CAPACITY];
    join(target_directory, directory, L"" CACHE_FILES_NAME);
    join(index, directory, CACHE_INDEX_NAME);
    /* The index is held before it is checked: no tidy can claim it in between. */
    bool usable = is_plain_directory_by_name(directory) && !owned_by_another(held) &&
                  is_plain_directory_by_name(target_directory) &&
                  (index_held = hold_index(directory)) != INVALID_HANDLE_VALUE &&
                  (!check_files || check_cache_directory(index, target_directory, content_identity));
    if (!usable) {
        if (index_held != INVALID_HANDLE_VALUE)
            system_calls.close_handle(index_held);
        system_calls.close_handle(held);
        return false;
    }
    if (check_files)
        copy_bounded(entry_name, cache_index_entry_name(), RECORD_NAME_CAPACITY);
    note_used(held);
    used_directory = held;
    used_index = index_held;
    return true;
}

/* ------------------------------------------------------------------ set aside, remove */

/* A name <id>.<token> beside the committed directories, with its marker made and held. */
static HANDLE make_private_name(wchar_t *path, const wchar_t *id)
{
    for (int attempt = 0; attempt < NEW_NAME_ATTEMPTS; attempt++) {
        wchar_t name[CACHE_ID_UNITS + 1 + RANDOM_TOKEN_CAPACITY];
        wchar_t token[RANDOM_TOKEN_CAPACITY];
        make_random_token(token);
        copy_bounded(name, id, CACHE_ID_UNITS + 1);
        append_unit(name, L'.', sizeof name / sizeof *name);
        append_bounded(name, token, sizeof name / sizeof *name);
        join(path, location, name);
        /* Inherited: a start that runs from its scratch directory keeps it alive through
           what the application starts, as a committed version's index does. */
        HANDLE marker = make_marker(path, true);
        if (marker != INVALID_HANDLE_VALUE)
            return marker;
    }
    return INVALID_HANDLE_VALUE;
}

/* Whether the directory at <location>\<name> holds the entry library where this start
   unpacks it: the layout of this start's own name, whose index may be the very damage
   being repaired. */
static bool holds_entry_library(const wchar_t *directory)
{
    wchar_t files[CACHE_PATH_CAPACITY], library[CACHE_PATH_CAPACITY];
    join(files, directory, L"" CACHE_FILES_NAME);
    join(library, files, entry_name);
    WIN32_FIND_DATAW found;
    HANDLE search = system_calls.find_first_file(library, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    system_calls.find_close(search);
    return !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

/* Whether the directory named name, claimed and proven plain, is a version of ours that no
   process runs from. Ours: its index names it, or (this start's own name) it holds the
   entry library where this start unpacks it; a folder of someone else's is never taken,
   whatever its name. Unused: its index can be claimed, so that no start and nothing an
   application started holds it. The claim ends here: no new holder can come while the
   directory is claimed, and Windows renames no directory with a file open inside. */
static bool ours_and_unused(const wchar_t *directory, const wchar_t *name)
{
    bool own = wcscmp(name, id_text) == 0;
    HANDLE index = open_index(directory, DELETE, false);
    if (index == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND && own && holds_entry_library(directory);
    bool ours = index_names_directory(index, name) || (own && holds_entry_library(directory));
    system_calls.close_handle(index);
    return ours;
}

/* Renames the claimed directory to aside through its handle. */
static bool rename_claimed(HANDLE claimed, const wchar_t *aside)
{
    struct {
        FILE_RENAME_INFO info;
        wchar_t room[CACHE_PATH_CAPACITY];
    } rename = {0};
    size_t units = wcslen(aside);
    rename.info.FileNameLength = (DWORD)(units * sizeof *aside);
    memcpy(rename.info.FileName, aside, (units + 1) * sizeof *aside);
    return system_calls.set_file_information_by_handle(claimed, FileRenameInfo, &rename, sizeof rename) != 0;
}

/* Takes the directory <location>\<name> away from its name, unless it is not a version of
   ours, a process runs from it (a start holds it, sharing no deletion, or holds its
   index) or it is a link, and removes it under a private name:
   a start that comes for it meanwhile finds nothing and unpacks anew, and nothing is
   ever deleted under a name that another start may be committing to. The directory is
   claimed (opened for deletion, shared for none) and proven plain by its own name before
   it is renamed through that handle: while the claim lasts nobody can rename it and put
   a link in its place, and under Wine a rename by name moves a link's target. A link is
   left where it is, never entered or moved. Returns whether the name is free. */
static bool set_aside(const wchar_t *name)
{
    wchar_t directory[CACHE_PATH_CAPACITY];
    join(directory, location, name);
    HANDLE claimed =
        open_without_following(directory, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (claimed == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    wchar_t aside[CACHE_PATH_CAPACITY];
    HANDLE marker = INVALID_HANDLE_VALUE;
    bool moved = false;
    if (is_plain_directory_by_name(directory) && ours_and_unused(directory, name) &&
        (marker = make_private_name(aside, name)) != INVALID_HANDLE_VALUE)
        moved = rename_claimed(claimed, aside);
    system_calls.close_handle(claimed);
    if (marker != INVALID_HANDLE_VALUE) {
        system_calls.close_handle(marker);
        remove_abandoned_directory(aside);
    }
    return moved;
}

/* One listing of the location, at every start (a few entries cost well under a
   millisecond): removes what dead starts left (scratch directories of starts that ended
   mid-unpack, directories set aside whose removal did not finish) and the versions of
   ours beyond the newest CACHE_VERSIONS_KEPT, this one's included, that no process runs
   from and no start has used for CACHE_UNUSED_BEFORE_PRUNE. */
struct version {
    wchar_t name[CACHE_ID_UNITS + 1];
    FILETIME made;
    FILETIME used; /* the directory's last-write time: see note_used */
};

static int newer_first(const void *a, const void *b)
{
    return -(int)CompareFileTime(&((const struct version *)a)->made, &((const struct version *)b)->made);
}

/* Lists the location once: removes the dead scratch directories it finds (counted in
   *removed) and returns how many candidate versions (every directory with a hex name but
   this start's own) it put into versions. */
static int list_location(struct version *versions, int *removed)
{
    wchar_t pattern[CACHE_PATH_CAPACITY];
    join(pattern, location, L"*");
    WIN32_FIND_DATAW found;
    HANDLE search = system_calls.find_first_file(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0, looked = 0;
    do {
        const wchar_t *name = found.cFileName;
        wchar_t directory[CACHE_PATH_CAPACITY];
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        if (marked_directory_name(&found, directory, CACHE_PATH_CAPACITY)) {
            if (is_cache_scratch_name(directory) && *removed < CACHE_TIDY_REMOVALS_MOST) {
                join(pattern, location, directory);
                if (remove_abandoned_directory(pattern))
                    (*removed)++;
            }
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_cache_id_name(name) &&
                   wcscmp(name, id_text) != 0) {
            copy_bounded(versions[count].name, name, CACHE_ID_UNITS + 1);
            versions[count].made = found.ftCreationTime;
            versions[count++].used = found.ftLastWriteTime;
        }
    } while (++looked < CACHE_TIDY_ENTRIES_MOST && system_calls.find_next_file(search, &found));
    system_calls.find_close(search);
    return count;
}

/* Whether a start used the version within CACHE_UNUSED_BEFORE_PRUNE of now; a time
   ahead of the clock counts as now. */
static bool used_lately(const struct version *version, ULONGLONG now)
{
    ULONGLONG used = (ULONGLONG)version->used.dwHighDateTime << 32 | version->used.dwLowDateTime;
    return used > now || now - used < CACHE_UNUSED_BEFORE_PRUNE;
}

/* Whether the version counts among those kept: a directory of someone else's with a hex
   name counts for nothing. */
static bool is_our_version(const wchar_t *name)
{
    wchar_t directory[CACHE_PATH_CAPACITY];
    join(directory, location, name);
    HANDLE index = open_index(directory, 0, true);
    if (index == INVALID_HANDLE_VALUE)
        return false;
    bool ours = index_names_directory(index, name);
    system_calls.close_handle(index);
    return ours;
}

static void tidy_location(void)
{
    static struct version versions[CACHE_TIDY_ENTRIES_MOST];
    int removed = 0;
    int count = list_location(versions, &removed);
    qsort(versions, (size_t)count, sizeof *versions, newer_first);
    FILETIME clock;
    system_calls.get_system_time_as_file_time(&clock);
    const ULONGLONG now = (ULONGLONG)clock.dwHighDateTime << 32 | clock.dwLowDateTime;
    /* Nothing can go unless a version beyond the newest few is old: then no index is read. */
    bool any_old = false;
    for (int i = CACHE_VERSIONS_KEPT - 1; i < count && !any_old; i++)
        any_old = !used_lately(&versions[i], now);
    int kept = 1; /* this start's own */
    for (int i = 0; any_old && i < count && removed < CACHE_TIDY_REMOVALS_MOST; i++) {
        if (kept < CACHE_VERSIONS_KEPT)
            kept += is_our_version(versions[i].name) ? 1 : 0;
        else if (!used_lately(&versions[i], now) && set_aside(versions[i].name))
            removed++;
    }
}

/* ------------------------------------------------------------------ unpack, commit */

/* Unpacks every record into a new scratch directory, its index last, and holds the
   scratch directory's marker. Returns the marker; scratch names the directory. Data that
   is damaged or not of this identity ends the run before the index is written, the
   scratch directory left to a later start's tidying. */
static HANDLE unpack_to_scratch(wchar_t *scratch)
{
    HANDLE marker = make_private_name(scratch, id_text);
    if (marker == INVALID_HANDLE_VALUE || !system_calls.create_directory(scratch, NULL))
        fail_open_for_writing(scratch);
    join(target_directory, scratch, L"" CACHE_FILES_NAME);
    if (!system_calls.create_directory(target_directory, NULL))
        fail_open_for_writing(target_directory);
    remember_made_directory(target_directory);
    begin_cache_index(content_identity);
    begin_progress();
    open_attached();
    /* The directory is named after the identity the image claims: data that does not
       prove it (another image's, spliced in whole) must never be filed under it. */
    expect_attached_identity(content_identity);
    static const struct unpacked_file_note cached_file_note = {stamp_cached_file, add_cached_file};
    /* Its pool is the one any clean-up's walk would start too. */
    claim_workers();
    unpack_records_noting(&cached_file_note);
    release_workers();
    close_attached();
    wchar_t index[CACHE_PATH_CAPACITY];
    join(index, scratch, CACHE_INDEX_NAME);
    if (!write_cache_index(index))
        fail_open_for_writing(index);
    copy_bounded(entry_name, cache_index_entry_name(), RECORD_NAME_CAPACITY);
    return marker;
}

/* Renames the scratch directory to the committed name. A scanner that opens the new
   files to look at them keeps a directory from being renamed for a moment: that is
   waited out, a name already taken is not. */
static bool commit(const wchar_t *scratch)
{
    for (int attempt = 0;; attempt++) {
        if (system_calls.move_file(scratch, committed, 0))
            return true;
        DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == DELETE_RETRIES)
            return false;
        system_calls.sleep(DELETE_RETRY_PAUSE_MS);
    }
}

/* The first start of this content, or one after damage: unpack, then commit by renaming
   the scratch directory to the committed name. A start that loses the race to another
   uses the winner's directory once it passes the check; a damaged one is set aside
   first. When the committed name cannot be had (the damaged directory is in use), the
   start runs from its scratch directory, which a later start removes. */
static void unpack_and_commit(void)
{
    if (!create_parent_directories(committed) || !check_location())
        fail_open_for_writing(location);
    wchar_t scratch[CACHE_PATH_CAPACITY];
    HANDLE marker = unpack_to_scratch(scratch);
    bool moved = commit(scratch);
    if (!moved && use_directory(committed, true)) {
        system_calls.close_handle(marker);
        remove_abandoned_directory(scratch);
        return;
    }
    if (!moved && set_aside(id_text))
        moved = commit(scratch);
    /* Its own work, just written and renamed: no listing needs to show it again. */
    if (moved && use_directory(committed, false)) {
        remove_held_marker(marker);
        return;
    }
    if (!moved && use_directory(scratch, false))
        return; /* the marker stays held: a live start's scratch directory */
    fail_open_for_writing(committed);
}

/* ------------------------------------------------------------------ the start's directory */

void use_cache_directory(const unsigned char *identity)
{
    content_identity = identity;
    copy_bounded(location, target_directory, CACHE_PATH_CAPACITY);
    cache_id_text(identity, id_text);
    join(committed, location, id_text);

    if (!check_location() || !use_directory(committed, true))
        unpack_and_commit();
    /* After the directory to run from is held: it is safe from the tidying, this start's
       and any other's. */
    tidy_location();
    join_path(entry_library_path, ENTRY_LIBRARY_PATH_CAPACITY, target_directory, entry_name);
}

void forget_cache_directory(void)
{
    if (used_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(used_directory);
    if (used_index != INVALID_HANDLE_VALUE)
        system_calls.close_handle(used_index);
    used_directory = used_index = INVALID_HANDLE_VALUE;
    location[0] = committed[0] = id_text[0] = entry_name[0] = L'\0';
    content_identity = NULL;
}
