// Windows-side test harness: runs programs with captured output and exit status, and
// runs named cases of the test executable itself in a child process, for behaviour that
// ends the process (exit status 2, abnormal termination).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

struct run_result {
    DWORD exit_code = 0;
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error, bytes as written
};

// Extra variables for a started program, each "NAME=value", over a copy of this process's
// environment. Through the environment block they can hold values that
// SetEnvironmentVariableW cannot set (it keeps at most 32766 units of a value).
using environment_additions = std::vector<std::wstring>;

// Starts exe with args (argv[0] is exe itself), waits at most timeout_ms, and returns what
// it wrote. A program still running after the time-out is terminated and reported.
run_result run_program(const std::wstring &exe, const std::vector<std::wstring> &args,
                       DWORD timeout_ms = 60000, const environment_additions &environment = {});

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(const std::wstring &arg);

// The directory of the running test executable (the build's bin directory).
std::wstring bin_dir();

// A file below bin_dir()\fixtures, whole.
std::vector<unsigned char> read_fixture(const std::wstring &relative);

// Self cases: a function of the test executable run alone in a child process.
using self_case_fn = void (*)();
struct self_case_registration {
    self_case_registration(const char *name, self_case_fn fn);
};
#define SELF_CASE(name)                                                                  \
    static void self_case_##name();                                                      \
    static self_case_registration self_case_registration_##name(#name, self_case_##name); \
    static void self_case_##name()

run_result run_self_case(const char *name, const std::vector<std::wstring> &extra_args = {},
                         const environment_additions &environment = {});

// The arguments given to the running self case after its name.
std::vector<std::wstring> self_case_arguments();

// The process environment read and written directly through the system, independent of
// the launcher's own access functions. nullopt stands for an unset variable.
std::optional<std::wstring> system_env(const char *name);
void set_system_env(const char *name, const std::optional<std::wstring> &value);

// A wide string as UTF-8, as the launcher writes paths in its messages.
std::string utf8(const std::wstring &wide);

constexpr DWORD abort_status = 3;  // the run time's abort under this platform
