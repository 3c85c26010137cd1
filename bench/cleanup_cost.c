/* Times the clean-up phase alone, in one process: the launcher's walk deleting a tree
   that the script copied in from the Linux side (untimed), with the worker count given
   (or none), then the emptied directory's own removal. Prints the milliseconds. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "directory/delete_tree.h"

static double now_ms(void)
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    /* 0: the launcher's own choice; -1: no pool, one entry at a time; otherwise that many
       workers from the first file. */
    int workers = _wtoi(argv[2]);
    if (workers < 0)
        delete_parallel_from_files = UINT_MAX;
    if (workers > 0) {
        delete_worker_count = workers;
        delete_parallel_from_files = 0;
    }
    double start = now_ms();
    bool spared = delete_contents_sparing_links(argv[1]);
    bool removed = RemoveDirectoryW(argv[1]) != 0;
    double took = now_ms() - start;
    if (spared || !removed) {
        fprintf(stderr, "cleanup_cost: %ls was not deleted whole\n", argv[1]);
        return 1;
    }
    printf("%.1f\n", took);
    return 0;
}
