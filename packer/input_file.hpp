// Files the packer reads: regular files only, read where they are needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvex {

// An open regular file. Opening never waits: a FIFO or a device is refused at once,
// since reading one would block or never end.
class input_file {
  public:
    // Throws std::runtime_error "PATH: cannot be read (reason)" or "PATH: is a FIFO, not
    // a regular file" and the like.
    explicit input_file(const std::filesystem::path &path);
    ~input_file();
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::uint64_t size() const { return size_; }

    // Exactly size bytes from offset; throws std::runtime_error "cannot be read (reason)",
    // without the path, when the system fails or the file has shrunk.
    void read_at(std::uint64_t offset, void *into, std::size_t size) const;

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The whole of a regular file, for the small ones the packer checks (the entry library,
// an icon). Throws like input_file, the path first.
std::vector<unsigned char> read_whole_file(const std::string &path);

}  // namespace morvex
