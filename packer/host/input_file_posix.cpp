// Input files on POSIX systems: opened with O_NONBLOCK, read with pread(2).
#include "host/input_file.hpp"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix_host.hpp"

namespace morvex {

input_file::input_file(const std::filesystem::path &path, any_type_t) : path_(path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw path_error(path, "cannot be read (" + errno_reason(errno) + ")");
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        throw path_error(path, "cannot be read (" + errno_reason(error) + ")");
    }
    handle_ = fd;
    type_ = type_of_mode(st.st_mode);
    size_ = static_cast<std::uint64_t>(st.st_size);
}

input_file::~input_file()
{
    ::close(static_cast<int>(handle_));
}

std::size_t input_file::read_some_at(std::uint64_t offset, void *into, std::size_t size) const
{
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(handle_), into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("cannot be read (" + errno_reason(errno) + ")");
        return static_cast<std::size_t>(got);
    }
}

}  // namespace morvex
