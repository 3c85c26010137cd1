// Regular files, opened without blocking and read by position.
#include "input_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {

static std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

input_file::input_file(const std::filesystem::path &path) : path_(path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw std::runtime_error(path.string() + ": cannot be read (" + std::strerror(errno) + ")");
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        int error = errno;
        ::close(fd_);
        throw std::runtime_error(path.string() + ": cannot be read (" + std::strerror(error) + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        std::string kind = kind_of(st.st_mode);
        throw std::runtime_error(path.string() + ": is " + kind + ", not a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

input_file::~input_file()
{
    ::close(fd_);
}

void input_file::read_at(std::uint64_t offset, void *into, std::size_t size) const
{
    auto *out = static_cast<unsigned char *>(into);
    while (size > 0) {
        ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error(std::string("cannot be read (") + std::strerror(errno) + ")");
        if (got == 0)
            throw std::runtime_error("cannot be read (it became shorter while being read)");
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
}

std::vector<unsigned char> read_whole_file(const std::string &path)
{
    input_file file(path);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size()));
    try {
        file.read_at(0, bytes.data(), bytes.size());
    } catch (const std::runtime_error &error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    return bytes;
}

}  // namespace morvex
