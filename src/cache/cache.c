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
#include "run_directory/sweep.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/fail.h"
#include "support/system_calls.h"

static wchar_t location[CACHE_PATH_CAPACITY];
static wchar_t committed[CACHE_PATH_CAPACITY];
static wchar_t id_text[CACHE_ID_UNITS + 1];
static const unsigned char *content_identity;

/* The directory this start runs from, held until the process ends. */
static HANDLE used_directory = INVALID_HANDLE_VALUE;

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

/* ------------------------------------------------------------------ use */

/* Whether directory (a committed directory, or this start's own scratch one) passes the
   check: a plain directory of this user's, not a link, whose files are all there as its
   index lists them. It is then held (used_directory) and target_directory names its
   files. */
static bool use_directory(const wchar_t *directory, bool check_files)
{
    HANDLE held = hold_directory(directory, READ_CONTROL);
    if (held == INVALID_HANDLE_VALUE)
        return false;
    wchar_t index[CACHE_PATH_CAPACITY];
    join(target_directory, directory, L"" CACHE_FILES_NAME);
    join(index, directory, CACHE_INDEX_NAME);
    bool usable = is_plain_directory_by_name(directory) && !owned_by_another(held) &&
                  is_plain_directory_by_name(target_directory) &&
                  (!check_files || check_cache_directory(index, target_directory, content_identity));
    if (!usable) {
        system_calls.close_handle(held);
        return false;
    }
    used_directory = held;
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
        /* Not inherited: what the application starts does not keep a scratch directory
           alive. */
        HANDLE marker = make_marker(path, false);
        if (marker != INVALID_HANDLE_VALUE)
            return marker;
    }
    return INVALID_HANDLE_VALUE;
}

/* Takes the directory <location>\<name> away from its name, unless a start uses it
   (holds it, sharing no deletion) or it is a link, and removes it under a private name:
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
    if (is_plain_directory_by_name(directory) && (marker = make_private_name(aside, name)) != INVALID_HANDLE_VALUE) {
        struct {
            FILE_RENAME_INFO info;
            wchar_t room[CACHE_PATH_CAPACITY];
        } rename = {0};
        size_t units = wcslen(aside);
        rename.info.FileNameLength = (DWORD)(units * sizeof *aside);
        memcpy(rename.info.FileName, aside, (units + 1) * sizeof *aside);
        moved = system_calls.set_file_information_by_handle(claimed, FileRenameInfo, &rename, sizeof rename) != 0;
    }
    system_calls.close_handle(claimed);
    if (marker != INVALID_HANDLE_VALUE) {
        system_calls.close_handle(marker);
        remove_abandoned_directory(aside);
    }
    return moved;
}

/* One listing of the location, at every start (a few entries cost well under a
   millisecond): removes what dead starts left (scratch directories of
   starts that ended mid-unpack, directories set aside whose removal did not finish) and
   the committed versions beyond the newest CACHE_VERSIONS_KEPT, this one's included,
   that no start uses. */
struct version {
    wchar_t name[CACHE_ID_UNITS + 1];
    FILETIME made;
};

static int newer_first(const void *a, const void *b)
{
    return -(int)CompareFileTime(&((const struct version *)a)->made, &((const struct version *)b)->made);
}

static void tidy_location(void)
{
    wchar_t pattern[CACHE_PATH_CAPACITY];
    join(pattern, location, L"*");
    WIN32_FIND_DATAW found;
    HANDLE search = system_calls.find_first_file(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    static struct version versions[CACHE_TIDY_ENTRIES_MOST];
    int version_count = 0, looked = 0, removed = 0;
    do {
        const wchar_t *name = found.cFileName;
        wchar_t directory[CACHE_PATH_CAPACITY];
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        if (marked_directory_name(&found, directory, CACHE_PATH_CAPACITY)) {
            if (is_cache_scratch_name(directory) && removed < CACHE_TIDY_REMOVALS_MOST) {
                join(pattern, location, directory);
                if (remove_abandoned_directory(pattern))
                    removed++;
            }
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_cache_id_name(name) &&
                   wcscmp(name, id_text) != 0) {
            copy_bounded(versions[version_count].name, name, CACHE_ID_UNITS + 1);
            versions[version_count++].made = found.ftCreationTime;
        }
    } while (++looked < CACHE_TIDY_ENTRIES_MOST && system_calls.find_next_file(search, &found));
    system_calls.find_close(search);
    qsort(versions, (size_t)version_count, sizeof *versions, newer_first);
    for (int i = CACHE_VERSIONS_KEPT - 1; i < version_count && removed < CACHE_TIDY_REMOVALS_MOST; i++)
        if (set_aside(versions[i].name))
            removed++;
}

/* ------------------------------------------------------------------ unpack, commit */

/* Unpacks every record into a new scratch directory, its index last, and holds the
   scratch directory's marker. Returns the marker; scratch names the directory. */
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
    open_attached();
    unpack_records_noting(note_cached_file);
    close_attached();
    wchar_t index[CACHE_PATH_CAPACITY];
    join(index, scratch, CACHE_INDEX_NAME);
    if (!write_cache_index(index))
        fail_open_for_writing(index);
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
    join_path(entry_library_path, ENTRY_LIBRARY_PATH_CAPACITY, target_directory, cache_index_entry_name());
}

void forget_cache_directory(void)
{
    if (used_directory != INVALID_HANDLE_VALUE)
        system_calls.close_handle(used_directory);
    used_directory = INVALID_HANDLE_VALUE;
    location[0] = committed[0] = id_text[0] = L'\0';
    content_identity = NULL;
}
