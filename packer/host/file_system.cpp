// The parts of the file system interface that are the same on every host.
#include "host/file_system.hpp"

#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace morvex {

fs::path joined(const fs::path &directory, const fs::path &name)
{
    using string_type = fs::path::string_type;
    const string_type &text = directory.native();
    if (text.empty())
        return name;
    // Windows takes both separators; a directory written with "/" only keeps it.
    auto separator = fs::path::preferred_separator;
    if (text.find(separator) == string_type::npos && text.find('/') != string_type::npos)
        separator = '/';
    string_type out = text;
    if (directory == directory.root_name())  // "C:" alone: the drive's current directory
        return fs::path(out + name.native());
    if (out.back() != separator && out.back() != '/')
        out.push_back(separator);
    return fs::path(out + name.native());
}

std::string path_message(const fs::path &path, const std::string &reason)
{
    return path.u8string() + ": " + reason;
}

std::runtime_error path_error(const fs::path &path, const std::string &reason)
{
    return std::runtime_error(path_message(path, reason));
}

void refuse_device(const fs::path &given)
{
    std::string problem = device_problem(given);
    if (!problem.empty())
        throw path_error(given, problem);
}

std::optional<file_id> file_identity(const fs::path &path, bool *directory)
{
    std::optional<file_status> status = status_of(path);
    if (!status)
        return std::nullopt;
    if (directory != nullptr)
        *directory = status->type == file_type::directory;
    return status->id;
}

std::string errno_reason(int error)
{
    return std::strerror(error);
}

}  // namespace morvex
