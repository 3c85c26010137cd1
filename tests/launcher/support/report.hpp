// Reading the key=value lines that the reporting entry library and print_arguments.exe
// write about the run they are in.
#pragma once

#include <map>
#include <string>
#include <vector>

// The key=value lines of out, first value of each key.
std::map<std::string, std::string> report_of(const std::string &out);

// The argument vector that the "argc=N" and "argv[i]=..." lines give; missing lines give
// empty arguments.
std::vector<std::string> reported_arguments(const std::string &out);
