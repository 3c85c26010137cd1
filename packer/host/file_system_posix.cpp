// The file system interface on POSIX hosts: stat(2), directory streams and realpath.
#include "host/posix_host.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace morvex {

file_type type_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return file_type::regular;
    if (S_ISDIR(mode))
        return file_type::directory;
    if (S_ISLNK(mode))
        return file_type::symlink;
    if (S_ISFIFO(mode))
        return file_type::fifo;
    if (S_ISCHR(mode))
        return file_type::character_device;
    if (S_ISBLK(mode))
        return file_type::block_device;
    if (S_ISSOCK(mode))
        return file_type::socket;
    return file_type::other;
}

std::optional<file_status> status_of(const fs::path &path, bool follow_links, std::string *reason,
                                     bool *broken_link)
{
    struct stat st;
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        int error = errno;
        if (broken_link != nullptr) {
            struct stat link;
            *broken_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        }
        if (reason != nullptr)
            *reason = errno_reason(error);
        return std::nullopt;
    }
    return file_status{type_of_mode(st.st_mode),
                       file_id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

bool directory_entries(const fs::path &directory, std::vector<fs::path> &entries, std::string &reason)
{
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error)
        reason = error.message();
    return !error;
}

fs::path normal_as_written(const fs::path &path)
{
    return path.lexically_normal();
}

fs::path absolute_as_written(const fs::path &path)
{
    return fs::absolute(path);
}

fs::path resolved(const fs::path &path)
{
    std::error_code error;
    fs::path out = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : out;
}

std::string device_problem(const fs::path &)
{
    return {};
}

fs::path own_program()
{
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
}

namespace {

bool remove_at(int parent, const char *name, bool whole_tree);

// Empties the directory open as fd, and closes it.
void remove_entries(int fd)
{
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    for (const std::string &name : names)
        remove_at(dirfd(dir), name.c_str(), true);
    closedir(dir);
}

// unlinkat(2) takes a link itself; a directory is entered only through a descriptor
// opened without following, so that one swapped for a link meanwhile is never entered.
bool remove_at(int parent, const char *name, bool whole_tree)
{
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    if (whole_tree) {
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            remove_entries(fd);
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool remove_own(const fs::path &path, bool whole_tree)
{
    return remove_at(AT_FDCWD, path.c_str(), whole_tree);
}

}  // namespace morvex
