// Files the packer writes: made out of sight beside their final name and published
// there in one step once complete, so that the name shows the old file or the whole new
// one, and an interrupted or killed packer leaves nothing a later one must clean up.
// One implementation per host: output_file_posix.cpp and output_file_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/live_registry.hpp"

namespace morvex {

// Where bytes go in order.
class byte_sink {
  public:
    virtual void write(const void *data, std::size_t size) = 0;

  protected:
    ~byte_sink() = default;
};

// Bytes kept in memory.
class memory_sink : public byte_sink {
  public:
    void write(const void *data, std::size_t size) override
    {
        const auto *p = static_cast<const unsigned char *>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<unsigned char> bytes;
};

enum class file_kind { data, executable };

class output_file : public byte_sink {
  public:
    // Creates the unpublished file on destination's file system: executable gets execute
    // permission as a linker gives it (0777 less the umask), data 0666 less the umask.
    // Throws std::runtime_error naming destination (cannot_write), or "interrupted" once
    // discard_unpublished_outputs() has begun.
    output_file(const std::filesystem::path &destination, file_kind kind);
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Appends; throws std::runtime_error naming the destination and the system's reason.
    void write(const void *data, std::size_t size) override;
    // Overwrites bytes already written.
    void write_at(std::uint64_t offset, const void *data, std::size_t size);
    std::uint64_t size() const { return size_; }
    // Reads back bytes already written.
    void read_at(std::uint64_t offset, void *into, std::size_t size);

    // Gives the file its name, replacing what stood there.
    void publish();
    const std::filesystem::path &destination() const { return destination_; }

  private:
    friend void discard_unpublished_outputs();
    void flush();
    // Makes the unpublished file go at once, under the registry's lock.
    void discard();

    std::filesystem::path destination_;
    std::filesystem::path hidden_;  // empty: the file has no name until published
    std::intptr_t handle_ = -1;  // a file descriptor, or a Windows file handle
    std::vector<unsigned char> buffer_;
    std::uint64_t size_ = 0;
    std::uint64_t flushed_ = 0;  // bytes past the buffer, already in the file
    bool published_ = false;
};

// Makes every unpublished output go and refuses new ones, from any thread: for a process
// about to end on a signal.
void discard_unpublished_outputs();

// Why a write failed, for every output: the file the user asked for and the system's
// reason for errno `error`, such as "out/app.exe: cannot write: No space left on device".
std::string cannot_write(const std::filesystem::path &output, int error);
// The same with the system's reason in words already.
std::string cannot_write(const std::filesystem::path &output, const std::string &reason);

// For the implementations. The outputs alive in this process; the directory an output is
// written in, and the hidden name
// beside it that a later packer recognises as its own: ".app.exe.morvex-" beside app.exe,
// then random letters.
std::filesystem::path directory_of(const std::filesystem::path &destination);
std::filesystem::path::string_type hidden_prefix(const std::filesystem::path &destination);
std::filesystem::path hidden_name(const std::filesystem::path &destination);
live_registry<output_file> &live_outputs();

}  // namespace morvex
