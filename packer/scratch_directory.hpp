// A directory built out of sight beside its final name and renamed into place when
// complete (extract's tree), removed with everything in it otherwise, also when the
// packer is interrupted.
#pragma once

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
};

// Removes every scratch directory still alive and refuses new ones, from any thread: for
// a process about to end on a signal.
void remove_live_scratch_directories();

// Moves a finished file or tree to its final name in one rename, so that the name shows
// either the old one or the whole new one.
void publish(const std::filesystem::path &finished, const std::filesystem::path &destination);

}  // namespace morvex
