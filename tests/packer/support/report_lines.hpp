// What the reporting entry library says of the files it finds unpacked, read from its
// output, and the same lines made from files on the host, to compare the two.
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "file_line.hpp"
#include "process.hpp"

// The "file=" lines of a run's output, without the prefix and the console's "\r".
inline std::set<std::string> reported_files(const std::string &out)
{
    const std::string prefix = "file=";
    std::set<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(prefix, 0) == 0)
            lines.insert(line.substr(prefix.size()));
    }
    return lines;
}

// A record name as the launcher unpacks it: "/" made "\".
inline std::string record_name_of(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

// A host file's line, named as its record below root.
inline std::string file_line_below(const std::filesystem::path &root, const std::filesystem::path &file)
{
    return fixtures::file_line(record_name_of(std::filesystem::relative(file, root).generic_string()), slurp(file));
}
