// The rule that keeps packing from eating its own inputs: an output is never an input,
// never the other output, and never inside a directory that is packed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/file_system.hpp"
#include "payload/records.hpp"

namespace morvex {

// An output as the command line names it: the path as given and what it is there.
struct named_output {
    std::filesystem::path path;
    const char *what;  // "the executable", "the attached data file"
};

// Why these outputs cannot be written from these inputs, or an empty string. An output
// is refused when it lies inside an input directory (its parent, resolved with links
// followed, is that directory or below it, compared by components), when it is the same
// file as an input (links followed: same device and inode, on Windows same volume and
// file index), or when it is the same file as another output (the same file, or, not
// existing yet, the same resolved path). The inputs are the paths given (the entry library, files and directories, the
// attached data, the icon) and, from records, every packed file and every directory the
// walk went through, links included. One line naming both paths; nothing is written.
std::string output_overlap_problem(const std::vector<named_output> &outputs,
                                   const std::vector<std::filesystem::path> &inputs,
                                   const std::vector<record> &records);

}  // namespace morvex
