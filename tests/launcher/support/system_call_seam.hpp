// Replacing entries of the launcher's system call table for the length of one test, and
// the counting and failing stand-ins, generated from the table's one list.
#pragma once

#include <windows.h>

#include <psapi.h>

extern "C" {
#include "support/system_calls.h"
}

// Puts the table back as it was when the object was made.
class system_call_seam {
public:
    system_call_seam() : saved_(system_calls) {}
    ~system_call_seam() { system_calls = saved_; }
    system_call_seam(const system_call_seam &) = delete;
    system_call_seam &operator=(const system_call_seam &) = delete;

private:
    struct system_calls saved_;
};

// Calls made through the table since count_every_system_call, in all and by entry.
inline int system_call_count = 0;
inline int system_call_counts[SYSTEM_CALL_COUNT] = {};

// Routes every entry to its default through a counter.
inline void count_every_system_call()
{
    system_call_count = 0;
    for (int &count : system_call_counts)
        count = 0;
#define COUNTING_ENTRY(type, name, function, failure, parameters)    \
    system_calls.name = [](auto... a) -> type {                      \
        ++system_call_count;                                         \
        ++system_call_counts[SYSTEM_CALL_##name];                    \
        return system_call_defaults.name(a...);                      \
    };
    SYSTEM_CALL_LIST(COUNTING_ENTRY)
#undef COUNTING_ENTRY
}

// What fail_system_call arranged: the error each failing entry reports, and how many of
// its calls still go through before it fails.
inline DWORD system_call_errors[SYSTEM_CALL_COUNT] = {};
inline int system_call_successes_left[SYSTEM_CALL_COUNT] = {};

// Makes the entry fail, with the error set as the system sets it, from its call after the
// given number of calls that still go to its default.
inline void fail_system_call(system_call_id id, DWORD error, int successes_first = 0)
{
    system_call_errors[id] = error;
    system_call_successes_left[id] = successes_first;
    switch (id) {
#define FAILING_ENTRY(type, name, function, failure, parameters)        \
    case SYSTEM_CALL_##name:                                             \
        system_calls.name = [](auto... a) -> type {                      \
            if (system_call_successes_left[SYSTEM_CALL_##name]-- > 0)    \
                return system_call_defaults.name(a...);                  \
            SetLastError(system_call_errors[SYSTEM_CALL_##name]);        \
            return failure;                                              \
        };                                                               \
        break;
        SYSTEM_CALL_LIST(FAILING_ENTRY)
#undef FAILING_ENTRY
    default:
        break;
    }
}
