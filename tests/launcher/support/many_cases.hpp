// Tests that walk many cases (tables, seeded properties, mutation runs): running them
// side by side, how many a run tries, and what is recorded of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

// Calls job(0) .. job(count - 1) on `width` threads at once; returns when all are done.
template <class Job>
void in_parallel(std::size_t count, std::size_t width, Job job)
{
    std::vector<std::thread> workers;
    std::atomic<std::size_t> next{0};
    for (std::size_t w = 0; w < width; w++)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;)
                job(i);
        });
    for (std::thread &worker : workers)
        worker.join();
}

// Longer runs when the environment variable MORVEX_SOAK is set (to anything but 0).
bool soak_run();

// Failures recorded so far by the running test: a row of a table held when it added none.
int failures_so_far();

// Prints "<part>: N tried, M held" and records both as properties of the running test.
void report_tally(const std::string &part, std::size_t tried, std::size_t held);
