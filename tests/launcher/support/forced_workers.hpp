// Unpacking through the worker pool from the first record, with a given count of workers,
// for the length of one object's life.
#pragma once

extern "C" {
#include "payload/unpack.h"
}

class forced_workers {
public:
    explicit forced_workers(int count)
    {
        unpack_worker_count = count;
        unpack_parallel_from_files = 0;
    }
    ~forced_workers()
    {
        unpack_worker_count = saved_count_;
        unpack_parallel_from_files = saved_from_;
    }
    forced_workers(const forced_workers &) = delete;
    forced_workers &operator=(const forced_workers &) = delete;

private:
    int saved_count_ = unpack_worker_count;
    unsigned saved_from_ = unpack_parallel_from_files;
};

// The counts every test of the pool runs with; UNPACK_NO_WORKERS writes on one thread.
inline constexpr int worker_counts[] = {UNPACK_NO_WORKERS, 1, 2, 3, 8};
