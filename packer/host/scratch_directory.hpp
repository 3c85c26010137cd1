// A directory built out of sight beside its final name and renamed into place when
// complete (extract's tree), removed with everything in it otherwise, also when the
// packer is interrupted. One implementation per host: scratch_directory_posix.cpp and
// scratch_directory_windows.cpp; scratch_directory.cpp keeps the live ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace morvex {

// A scratch directory beside a path, removed with everything in it when it goes out of
// scope, so that the rename that publishes it cannot cross file systems.
struct scratch_directory {
    explicit scratch_directory(const std::filesystem::path &beside);
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    std::filesystem::path path;

    // Makes a directory below path and the ones above it that are missing.
    void create_directories(const std::filesystem::path &directory);
    // The one file being written in it: made new (never through a link), written in
    // order, closed. A file still open is closed before the directory is removed, which
    // Windows needs. Each throws std::runtime_error with the system's reason alone.
    void create_file(const std::filesystem::path &file);
    void write_file(const unsigned char *data, std::size_t size);
    void close_file();

  private:
    friend void remove_live_scratch_directories();
    std::intptr_t file_ = -1;  // a file descriptor, or a Windows file handle
};

// Removes every scratch directory still alive and refuses new ones, from any thread: for
// a process about to end on a signal.
void remove_live_scratch_directories();

// Moves a finished file or tree to its final name in one rename, so that the name shows
// either the old one or the whole new one.
void publish(const std::filesystem::path &finished, const std::filesystem::path &destination);

// For the implementations: making the directory (throws naming the parent and the
// reason), removing a tree, and the files; each but the quiet close throws the reason.
std::filesystem::path make_scratch_directory(const std::filesystem::path &beside);
void remove_tree(const std::filesystem::path &path);
void create_scratch_directories(const std::filesystem::path &directory);
std::intptr_t create_scratch_file(const std::filesystem::path &file);
void write_scratch_file(std::intptr_t file, const unsigned char *data, std::size_t size);
void finish_scratch_file(std::intptr_t file);
void close_scratch_file(std::intptr_t file);

}  // namespace morvex
