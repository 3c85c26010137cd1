// The name the default target spec gives a run's directory, as the tests expect it:
// onefile_<parent's process id>_<six digits of microseconds>_<token>.
#pragma once

#include <string>

// What every such name starts with.
extern const std::string run_directory_name_start;

// The regular expressions of the time's six digits and of a token (eleven base64url
// characters, the last one carrying the eighth byte's four remaining bits).
extern const std::string time_us_pattern;
extern const std::string token_pattern;

// The name of the directory of a run with these values.
std::string run_directory_name(const std::string &parent, const std::string &time_us, const std::string &token);

// The start of every directory name the runs of this parent make: onefile_<parent>_.
std::string run_directory_prefix(const std::string &parent);
std::string run_directory_prefix(unsigned long parent);

// The regular expression of a run's directory name, its parent's process id as given (any
// by default), the id, the time and the token as groups 1 to 3.
std::string run_directory_name_pattern(const std::string &parent = "[0-9]+");

// Text as a regular expression that matches it alone.
std::string regex_escaped(const std::string &text);
