/* Times the launcher's unpacking of one record stream alone, in one process, for a given
   count of workers (0: every file on the decoding thread, as before the pool), and gives
   the process's peak private bytes, so that the pool's share is not lost in the noise of
   starting Wine and what its buffers cost is seen. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <psapi.h>

#include "timing.h"

#include "directory/delete_tree.h"
#include "directory/made_directories.h"
#include "driver/run_state.h"
#include "payload/attached.h"
#include "payload/unpack.h"

/* One unpacking into directory (made afresh, emptied again after); milliseconds. */
static double unpack_once(const unsigned char *data, size_t size, const wchar_t *directory)
{
    reset_run_state();
    forget_created_directories();
    wcscpy(target_directory, directory);
    double start = now_ms();
    open_attached_from(data, size);
    unpack_records();
    close_attached();
    double took = now_ms() - start;
    delete_contents_sparing_links(directory);
    RemoveDirectoryW(directory);
    return took;
}

/* unpack_cost ATTACHED DIRECTORY WORKERS ROUNDS: prints "workers N unpack MS peak_private
   KIB rounds N", the median of the rounds and the process's peak of private bytes. */
int wmain(int argc, wchar_t **argv)
{
    int workers = argc == 5 ? _wtoi(argv[3]) : -1, rounds = argc == 5 ? _wtoi(argv[4]) : 0;
    if (workers < 0 || rounds < 1)
        return 2;
    FILE *in = _wfopen(argv[1], L"rb");
    if (in == NULL || fseek(in, 0, SEEK_END) != 0)
        return 3;
    size_t size = (size_t)_ftelli64(in);
    unsigned char *data = malloc(size);
    rewind(in);
    if (data == NULL || fread(data, 1, size, in) != size)
        return 3;
    fclose(in);
    unpack_worker_count = workers == 0 ? UNPACK_NO_WORKERS : workers;
    double *times = malloc(sizeof *times * (size_t)rounds);
    if (times == NULL)
        return 5;
    for (int i = 0; i < rounds; i++)
        times[i] = unpack_once(data, size, argv[2]);
    PROCESS_MEMORY_COUNTERS_EX memory = {.cb = sizeof memory};
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS *)&memory, sizeof memory);
    /* The attached data read whole here is the image's own mapping in a real start. */
    printf("workers %d unpack %.1f peak_private %llu rounds %d\n", workers, median_of(times, rounds),
           (unsigned long long)(memory.PeakPagefileUsage - size) / 1024, rounds);
    return 0;
}
