// Reading the key=value lines that the reporting entry library and print_arguments.exe
// write about the run they are in, and matching the failure lines the launcher writes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "file_line.hpp"

// The key=value lines of out, first value of each key.
std::map<std::string, std::string> report_of(const std::string &out);

// The argument vector that the "argc=N" and "argv[i]=..." lines give; missing lines give
// empty arguments.
std::vector<std::string> reported_arguments(const std::string &out);

// The reporting library's "file=" lines (name<tab>size<tab>hash) and the fixtures' lists
// of the same, as the packer's tests read them too.
using fixtures::sorted_lines;

// The regular expression of a failure line with a system error, as the launcher writes it
// on standard error: the text, then " ([Error <code>] <the system's text>)" and CRLF. The
// system's text is there and ends in neither a space nor a parenthesis. code is itself a
// regular expression (a number, or [0-9]+ for any).
std::string system_error_line(const std::string &text, const std::string &code);
