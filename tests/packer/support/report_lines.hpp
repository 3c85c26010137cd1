// What the reporting entry library says of the files it finds unpacked, read from its
// output, and the same lines made from files on the host, to compare the two.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_line.hpp"
#include "process.hpp"

// The lines of the files a run reported, sorted.
inline std::vector<std::string> reported_files(const std::string &out)
{
    return fixtures::sorted_lines(out, "file=");
}

// A record name as the launcher unpacks it: "/" made "\".
inline std::string record_name_of(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

// The lines of the regular files below root, named as their records, sorted.
inline std::vector<std::string> file_lines_below(const std::filesystem::path &root)
{
    std::vector<std::string> lines;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            lines.push_back(fixtures::file_line(
                record_name_of(std::filesystem::relative(entry.path(), root).generic_string()), slurp(entry.path())));
    std::sort(lines.begin(), lines.end());
    return lines;
}
