// The entry library check: caught at packing time, a wrong first file is a clear message
// instead of "Error, load DLL." on the user's machine.
#include "application/entry_library.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "host/input_file.hpp"
#include "pe/pe_image.hpp"

namespace morvex {

static const char entry_point[] = "run_code";

static std::string problem_of(const std::vector<unsigned char> &bytes)
{
    pe_image image;
    try {
        image = parse_pe_image(bytes);
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    std::string kind = pe_kind_problem(image, pe_kind::dll);
    if (!kind.empty())
        return kind;
    if (image.exports.empty())
        return "exports no names";
    if (std::find(image.exports.begin(), image.exports.end(), entry_point) == image.exports.end())
        return std::string("does not export ") + entry_point;
    return {};
}

void check_entry_library(const std::filesystem::path &path)
{
    std::string problem = problem_of(read_whole_file(path));
    if (!problem.empty())
        throw path_error(path, problem + "; the entry library must be an x86-64 DLL exporting " + entry_point);
}

}  // namespace morvex
