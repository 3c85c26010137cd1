// morvex-pack's command line: the packing options' rows, the list and extract commands,
// what each prints and the exit status.
#pragma once

#include <string>
#include <vector>

namespace morvex {

// The exit statuses.
constexpr int exit_success = 0;
constexpr int exit_failure = 1;  // one line on standard error naming the file and the reason
constexpr int exit_usage = 2;    // a command line that cannot work as given

// Runs the command these arguments (UTF-8, the program first) give; returns its status.
int run_command_line(const std::vector<std::string> &arguments);

}  // namespace morvex
