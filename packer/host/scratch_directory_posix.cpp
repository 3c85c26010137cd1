// Scratch directories on POSIX systems: mkdtemp(3) beside the destination.
#include "host/scratch_directory.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "host/file_system.hpp"

namespace fs = std::filesystem;

namespace morvex {

fs::path make_scratch_directory(const fs::path &beside)
{
    fs::path parent = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
    std::string pattern = (parent / ("." + beside.filename().string() + ".morvex-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw path_error(parent, "cannot create a scratch directory there (" +
                                 errno_reason(errno) + ")");
    return name.data();
}

void remove_tree(const fs::path &path)
{
    remove_own(path, true);
}

void create_scratch_directories(const fs::path &directory)
{
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        throw std::runtime_error(error.message());
}

std::intptr_t create_scratch_file(const fs::path &file)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error(errno_reason(errno));
    return fd;
}

void write_scratch_file(std::intptr_t file, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(static_cast<int>(file), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::runtime_error(errno_reason(errno));
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void finish_scratch_file(std::intptr_t file)
{
    if (::close(static_cast<int>(file)) != 0)
        throw std::runtime_error(errno_reason(errno));
}

void close_scratch_file(std::intptr_t file)
{
    if (file != -1)
        ::close(static_cast<int>(file));
}

void publish(const fs::path &finished, const fs::path &destination)
{
    std::error_code error;
    fs::rename(finished, destination, error);
    if (error)
        throw path_error(destination, "cannot be written (" + error.message() + ")");
}

}  // namespace morvex
