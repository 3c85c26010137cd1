/* The clock and the median of the bench's Windows timing tools. */
#ifndef MORVEX_BENCH_TIMING_H
#define MORVEX_BENCH_TIMING_H

#include <stdlib.h>
#include <windows.h>

static inline double now_ms(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

static inline int compare_doubles(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Sorts times in place. */
static inline double median_of(double *times, int count)
{
    qsort(times, (size_t)count, sizeof *times, compare_doubles);
    return count % 2 ? times[count / 2] : (times[count / 2 - 1] + times[count / 2]) / 2;
}

#endif
