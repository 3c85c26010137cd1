/* Times a per-run start's sweep of earlier runs when it has nothing to remove, alone and
   in one process: the sweep sits on every per-run start, and what it costs is too little
   to see in the noise of starting Wine. Three folders stand for the one a start unpacks
   in: an empty one, one crowded with other programs' files, and one where other runs of
   the same spec are alive, whose markers the sweep must find held and leave alone. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "timing.h"

#include "directory/marker.h"
#include "driver/run_state.h"
#include "paths/expand.h"
#include "paths/token.h"
#include "run_directory/sweep.h"

/* A %TEMP% as users have it: other programs' files, none of them a marker. */
#define CROWDED_ENTRIES 1000
/* As many live runs as a sweep may remove: every one is looked at, none removed. */
#define LIVE_RUNS SWEEP_REMOVALS_MOST
#define FOLDER_COUNT 3
#define PATH_CAPACITY 1024

/* A run's directory name as the default spec's last component expands, from numbers
   that stand for its process id, its time and its random bytes. */
static bool run_name(wchar_t *name, size_t capacity, unsigned pid, unsigned time_us, unsigned char seed)
{
    unsigned char bytes[RANDOM_TOKEN_BYTES];
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    for (int i = 0; i < RANDOM_TOKEN_BYTES; i++)
        bytes[i] = (unsigned char)(seed * 37u + (unsigned)i * 101u);
    encode_token_bytes(bytes, token);
    /* Should the spec ever name its runs otherwise, these would no longer be runs to the
       sweep, and the figures would time a sweep that matches nothing. */
    return _snwprintf(name, capacity, L"onefile_%u_%06u_%ls", pid, time_us, token) > 0 &&
           fits_spec_last_component(TARGET_PATH_SPEC, name);
}

static bool join(wchar_t *out, const wchar_t *folder, const wchar_t *name)
{
    int written = _snwprintf(out, PATH_CAPACITY, L"%ls\\%ls", folder, name);
    return written > 0 && written < PATH_CAPACITY;
}

static bool is_directory(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static bool is_file(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static bool write_small_file(const wchar_t *path, const char *text)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
    return CloseHandle(file) && ok && written == strlen(text);
}

struct live_run {
    wchar_t directory[PATH_CAPACITY];
    wchar_t file[PATH_CAPACITY];
    wchar_t marker[PATH_CAPACITY];
    HANDLE held;
};

static struct live_run live[LIVE_RUNS];
static int live_made;
static int crowded_made;

/* A run that is still going, as the launcher leaves one: its marker made first and held
   open, shared for reading and writing but not for deletion, then its directory with a
   file in it. */
static bool make_live_run(struct live_run *run, const wchar_t *folder, int index)
{
    wchar_t name[PATH_CAPACITY];
    if (!run_name(name, PATH_CAPACITY, 4000u + (unsigned)index * 4u, 120000u + (unsigned)index, (unsigned char)index) ||
        !join(run->directory, folder, name) || !join(run->file, run->directory, L"entry.dll") ||
        _snwprintf(run->marker, PATH_CAPACITY, L"%ls%ls", run->directory, MARKER_SUFFIX) <= 0)
        return false;
    run->held = CreateFileW(run->marker, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN, NULL);
    if (run->held == INVALID_HANDLE_VALUE)
        return false;
    live_made++;
    return CreateDirectoryW(run->directory, NULL) && write_small_file(run->file, "a live run's file\n");
}

static bool live_run_intact(const struct live_run *run)
{
    return is_directory(run->directory) && is_file(run->file) && is_file(run->marker);
}

/* The marker goes last, through its own handle, as a run that ends lets go of it. */
static bool remove_live_run(struct live_run *run)
{
    bool ok = (!is_file(run->file) || DeleteFileW(run->file)) &&
              (!is_directory(run->directory) || RemoveDirectoryW(run->directory));
    FILE_DISPOSITION_INFO disposition = {TRUE};
    ok = SetFileInformationByHandle(run->held, FileDispositionInfo, &disposition, sizeof disposition) && ok;
    return CloseHandle(run->held) && ok;
}

static bool crowded_name(wchar_t *out, const wchar_t *folder, int index)
{
    wchar_t name[32];
    return _snwprintf(name, 32, L"unrelated-%04d.tmp", index) > 0 && join(out, folder, name);
}

/* Times SWEEPS sweeps with the start's own run in folder: the first, which is how a start
   sweeps (once, nothing of it warm yet), and the median of the rest. */
static bool time_sweeps(const wchar_t *folder, int sweeps, double *times, double *first, double *median)
{
    wchar_t own[PATH_CAPACITY];
    if (!run_name(own, PATH_CAPACITY, 1, 0, 255) || !join(target_directory, folder, own))
        return false;
    for (int i = 0; i < sweeps; i++) {
        double start = now_ms();
        sweep_abandoned_runs(TARGET_PATH_SPEC);
        times[i] = now_ms() - start;
    }
    *first = times[0];
    *median = median_of(times + 1, sweeps - 1);
    return true;
}

static bool clean_up(wchar_t folders[FOLDER_COUNT][PATH_CAPACITY], int folders_made)
{
    bool ok = true;
    wchar_t path[PATH_CAPACITY];
    for (int i = 0; i < live_made; i++)
        ok = remove_live_run(&live[i]) && ok;
    for (int i = 0; i < crowded_made; i++)
        ok = crowded_name(path, folders[1], i) && DeleteFileW(path) && ok;
    for (int i = 0; i < folders_made; i++)
        ok = RemoveDirectoryW(folders[i]) && ok;
    return ok;
}

/* sweep_cost FOLDER SWEEPS: makes FOLDER\empty, FOLDER\crowded and FOLDER\live, times
   SWEEPS sweeps in each and prints "empty_first MS empty MS crowded_first MS crowded MS
   live_first MS live MS crowded_entries N live_runs N sweeps N" (each folder's first sweep,
   then the median of the others). Exits non-zero when a sweep removed anything of a live
   run, or when what it made cannot be removed again; FOLDER itself is the caller's. */
int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    int sweeps = _wtoi(argv[2]);
    if (sweeps < 2)
        return 2;
    static const wchar_t *const names[FOLDER_COUNT] = {L"empty", L"crowded", L"live"};
    static wchar_t folders[FOLDER_COUNT][PATH_CAPACITY];
    wchar_t path[PATH_CAPACITY];
    int folders_made = 0, status = 0;
    double *times = malloc(sizeof *times * (size_t)sweeps);
    double first[FOLDER_COUNT], median[FOLDER_COUNT];
    if (times == NULL)
        return 3;

    for (; folders_made < FOLDER_COUNT; folders_made++)
        if (!join(folders[folders_made], argv[1], names[folders_made]) ||
            !CreateDirectoryW(folders[folders_made], NULL)) {
            status = 3;
            goto done;
        }
    for (; crowded_made < CROWDED_ENTRIES; crowded_made++)
        if (!crowded_name(path, folders[1], crowded_made) || !write_small_file(path, "")) {
            status = 3;
            goto done;
        }
    for (int i = 0; i < LIVE_RUNS; i++)
        if (!make_live_run(&live[i], folders[2], i)) {
            status = 3;
            goto done;
        }

    for (int f = 0; f < FOLDER_COUNT; f++)
        if (!time_sweeps(folders[f], sweeps, times, &first[f], &median[f])) {
            status = 4;
            goto done;
        }
    for (int i = 0; i < LIVE_RUNS; i++)
        if (!live_run_intact(&live[i])) {
            fwprintf(stderr, L"sweep_cost: the sweep removed part of a live run: %ls\n", live[i].directory);
            status = 5;
            goto done;
        }
    printf("empty_first %.3f empty %.3f crowded_first %.3f crowded %.3f live_first %.3f live %.3f "
           "crowded_entries %d live_runs %d sweeps %d\n",
           first[0], median[0], first[1], median[1], first[2], median[2], CROWDED_ENTRIES, LIVE_RUNS, sweeps);

done:
    if (!clean_up(folders, folders_made) && status == 0)
        status = 6;
    free(times);
    return status;
}
