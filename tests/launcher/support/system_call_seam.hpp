// Replacing entries of the launcher's system call table for the length of one test.
#pragma once

#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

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

// Calls made through the table since count_every_system_call.
inline int system_call_count = 0;

// Routes every entry to the system's own function through a counter.
inline void count_every_system_call()
{
    system_call_count = 0;
    system_calls.get_module_file_name = [](auto... a) { ++system_call_count; return GetModuleFileNameW(a...); };
    system_calls.get_process_image_name = [](auto... a) {
        ++system_call_count;
        return K32GetModuleFileNameExW(a...);
    };
    system_calls.open_process = [](auto... a) { ++system_call_count; return OpenProcess(a...); };
    system_calls.create_file = [](auto... a) { ++system_call_count; return CreateFileW(a...); };
    system_calls.close_handle = [](auto... a) { ++system_call_count; return CloseHandle(a...); };
    system_calls.get_module_handle = [](auto... a) { ++system_call_count; return GetModuleHandleA(a...); };
    system_calls.get_proc_address = [](auto... a) { ++system_call_count; return GetProcAddress(a...); };
    system_calls.get_short_path_name = [](auto... a) { ++system_call_count; return GetShortPathNameW(a...); };
    system_calls.get_command_line = []() { ++system_call_count; return GetCommandLineW(); };
}
