// Files the packer reads: regular files only, read where they are needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file_system.hpp"

namespace morvex {

// An open regular file. Opening never waits: a FIFO or a device is refused at once,
// since reading one would block or never end. On Windows, a file that another process
// has open for writing is refused too (see input_file_windows.cpp). One implementation
// per host: input_file_posix.cpp and input_file_windows.cpp.
class input_file {
  public:
    // Throws std::runtime_error "PATH: cannot be read (reason)" or "PATH: is a FIFO, not
    // a regular file" and the like.
    explicit input_file(const std::filesystem::path &path);
    // Opens whatever the path names without blocking, and says what it is (type());
    // throws only "PATH: cannot be read (reason)".
    struct any_type_t {};
    static constexpr any_type_t any_type{};
    input_file(const std::filesystem::path &path, any_type_t);
    ~input_file();
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;

    const std::filesystem::path &path() const { return path_; }
    file_type type() const { return type_; }
    std::uint64_t size() const { return size_; }

    // Exactly size bytes from offset; throws std::runtime_error "cannot be read (reason)",
    // without the path, when the system fails or the file has shrunk.
    void read_at(std::uint64_t offset, void *into, std::size_t size) const;
    // Up to size bytes from offset, fewer only at the end of the file; throws like read_at.
    std::size_t read_some_at(std::uint64_t offset, void *into, std::size_t size) const;

  private:
    std::filesystem::path path_;
    std::intptr_t handle_ = -1;  // a file descriptor, or a Windows file handle
    file_type type_ = file_type::other;
    std::uint64_t size_ = 0;
};

// The whole of a regular file, for the small ones the packer checks (the entry library,
// an icon). Throws like input_file, the path first.
std::vector<unsigned char> read_whole_file(const std::filesystem::path &path);

}  // namespace morvex
