// Self cases: a function of the test executable run alone in a child process, for
// behaviour that ends the process (exit status 2, abnormal termination) or that needs a
// process of its own (a console, an environment, a name).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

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

// The arguments that run a self case of any copy of the test executable.
std::vector<std::wstring> self_case_command(const char *name, const std::vector<std::wstring> &extra_args = {});

// The arguments given to the running self case after its name.
std::vector<std::wstring> self_case_arguments();

// When the command line asks for a self case, runs it and gives the process's exit
// status: 0 when it returns, 99 when no case has that name. nullopt otherwise.
std::optional<int> run_requested_self_case(int argc, char **argv);
