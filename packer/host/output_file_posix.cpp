// Output files on POSIX systems: an unnamed file (O_TMPFILE) in the destination's
// directory, linked under a hidden name and renamed over the destination when complete.
// Where the file system has no unnamed files, the file has that hidden name from the
// start. A hidden file is locked for as long as its packer lives, so that a later packer
// removes one whose packer was killed, and nothing else.
#include "host/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file_system.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

// Hidden files of this destination whose packer is gone: nobody holds their lock.
void remove_abandoned(const fs::path &destination)
{
    const std::string prefix = hidden_prefix(destination);
    DIR *dir = opendir(directory_of(destination).c_str());
    if (dir == nullptr)
        return;
    while (dirent *entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // Proven by its lock, through its descriptor; unlinkat then takes the name alone,
        // a link's target never.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

}  // namespace

output_file::output_file(const fs::path &destination, file_kind kind) : destination_(destination)
{
    const mode_t mode = kind == file_kind::executable ? 0777 : 0666;
    remove_abandoned(destination);
    auto held = live_outputs().hold();
    live_outputs().refuse_when_closed();
    int fd = ::open(directory_of(destination).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        hidden_ = hidden_name(destination);
        fd = ::open(hidden_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            hidden_.clear();
    }
    if (fd < 0)
        throw std::runtime_error(cannot_write(destination, errno));
    flock(fd, LOCK_EX);
    handle_ = fd;
    live_outputs().add(this);
}

output_file::~output_file()
{
    auto held = live_outputs().hold();
    if (!published_)
        discard();
    ::close(static_cast<int>(handle_));
    live_outputs().remove(this);
}

// A file with a hidden name goes by name; an unnamed one goes with its descriptor.
void output_file::discard()
{
    if (!hidden_.empty())
        remove_own(hidden_);
    hidden_.clear();
}

void output_file::flush()
{
    const unsigned char *p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        ssize_t done = ::write(static_cast<int>(handle_), p, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw std::runtime_error(cannot_write(destination_, errno));
        p += done;
        left -= static_cast<std::size_t>(done);
        flushed_ += static_cast<std::uint64_t>(done);
    }
    buffer_.clear();
}

void output_file::write_at(std::uint64_t offset, const void *data, std::size_t size)
{
    flush();
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        ssize_t done = ::pwrite(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw std::runtime_error(cannot_write(destination_, errno));
        p += done;
        offset += static_cast<std::uint64_t>(done);
        size -= static_cast<std::size_t>(done);
    }
}

void output_file::read_at(std::uint64_t offset, void *into, std::size_t size)
{
    flush();
    auto *p = static_cast<unsigned char *>(into);
    while (size > 0) {
        ssize_t done = ::pread(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            throw path_error(destination_, "cannot be read back (" +
                                     errno_reason(done < 0 ? errno : EIO) + ")");
        p += done;
        offset += static_cast<std::uint64_t>(done);
        size -= static_cast<std::size_t>(done);
    }
}

void output_file::publish()
{
    flush();
    auto held = live_outputs().hold();
    live_outputs().refuse_when_closed();
    if (hidden_.empty()) {
        // An unnamed file gets a hidden name first: a link cannot replace a file.
        fs::path hidden = hidden_name(destination_);
        std::string self = "/proc/self/fd/" + std::to_string(handle_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0)
            throw path_error(destination_, "cannot be written (" + errno_reason(errno) + ")");
        hidden_ = hidden;
    }
    if (::rename(hidden_.c_str(), destination_.c_str()) != 0) {
        int error = errno;
        throw path_error(destination_, "cannot be written (" + errno_reason(error) + ")");
    }
    published_ = true;
}

}  // namespace morvex
