// The run's directory name, written once for every test that looks for it.
#include "run_directory_name.hpp"

#include <regex>

const std::string run_directory_name_start = "onefile_";
const std::string time_us_pattern = "[0-9]{6}";
const std::string token_pattern = "[A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]";

std::string run_directory_name(const std::string &parent, const std::string &time_us, const std::string &token)
{
    return run_directory_prefix(parent) + time_us + "_" + token;
}

std::string run_directory_prefix(const std::string &parent)
{
    return run_directory_name_start + parent + "_";
}

std::string run_directory_prefix(unsigned long parent)
{
    return run_directory_prefix(std::to_string(parent));
}

std::string run_directory_name_pattern(const std::string &parent)
{
    return run_directory_name_start + "(" + parent + ")_(" + time_us_pattern + ")_(" + token_pattern + ")";
}

std::string regex_escaped(const std::string &text)
{
    return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}
