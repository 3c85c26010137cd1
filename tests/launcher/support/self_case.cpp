// Registering self cases, starting them in a child process and running the one asked for.
#include "self_case.hpp"

#include <cstdio>
#include <cstring>
#include <map>

#include <shellapi.h>

#include "files.hpp"

namespace {

// Keeps a table from name to function, builds the command line that starts this test executable
// again for one entry and, in that child, finds and calls the function. self_case_command and
// run_requested_self_case must agree on the layout: the option, then the name, then the case's own
// arguments.
const char self_case_option[] = "--self-case";

std::map<std::string, self_case_fn> &self_cases()
{
    // Built on the first call, so registrations that run during static initialisation in other
    // source files find it ready whatever their order.
    static std::map<std::string, self_case_fn> cases;
    return cases;
}

}  // namespace

self_case_registration::self_case_registration(const char *name, self_case_fn fn)
{
    self_cases()[name] = fn;
}

std::vector<std::wstring> self_case_command(const char *name, const std::vector<std::wstring> &extra_args)
{
    std::vector<std::wstring> args = {std::wstring(self_case_option, self_case_option + std::strlen(self_case_option)),
                                      std::wstring(name, name + std::strlen(name))};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

run_result run_self_case(const char *name, const std::vector<std::wstring> &extra_args,
                         const environment_additions &environment)
{
    run_options options;
    options.environment = environment;
    return run_program(test_executable(), self_case_command(name, extra_args), options);
}

std::vector<std::wstring> self_case_arguments()
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    // Index 0 is the program, 1 the option and 2 the case's name.
    for (int i = 3; i < count; i++)
        out.push_back(argv[i]);
    return out;
}

std::optional<int> run_requested_self_case(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], self_case_option) != 0)
        return std::nullopt;
    auto it = self_cases().find(argv[2]);
    if (it == self_cases().end()) {
        std::fprintf(stderr, "no self case named %s\n", argv[2]);
        return 99;
    }
    it->second();
    std::fflush(stdout);
    return 0;
}
