// Scratch directories: the live ones, which an interrupt removes, and their files.
#include "host/scratch_directory.hpp"

#include <stdexcept>

#include "host/live_registry.hpp"

namespace fs = std::filesystem;

namespace morvex {

static live_registry<scratch_directory> live_scratch;

void remove_live_scratch_directories()
{
    live_scratch.close([](scratch_directory &scratch) {
        close_scratch_file(scratch.file_);
        scratch.file_ = -1;
        remove_tree(scratch.path);
    });
}

scratch_directory::scratch_directory(const fs::path &beside) : path(make_scratch_directory(beside))
{
    auto held = live_scratch.hold();
    try {
        live_scratch.refuse_when_closed();
    } catch (const std::runtime_error &) {
        remove_tree(path);
        throw;
    }
    live_scratch.add(this);
}

scratch_directory::~scratch_directory()
{
    auto held = live_scratch.hold();
    if (live_scratch.remove(this)) {
        close_scratch_file(file_);
        remove_tree(path);
    }
}

// What is made in a scratch directory is made under the lock, so that an interrupt's
// removal never meets a directory or file made while it works.
void scratch_directory::create_directories(const fs::path &directory)
{
    auto held = live_scratch.hold();
    live_scratch.refuse_when_closed();
    create_scratch_directories(directory);
}

void scratch_directory::create_file(const fs::path &file)
{
    auto held = live_scratch.hold();
    live_scratch.refuse_when_closed();
    file_ = create_scratch_file(file);
}

void scratch_directory::write_file(const unsigned char *data, std::size_t size)
{
    write_scratch_file(file_, data, size);
}

void scratch_directory::close_file()
{
    std::intptr_t file = -1;
    {
        auto held = live_scratch.hold();
        std::swap(file, file_);
    }
    if (file != -1)
        finish_scratch_file(file);
}

}  // namespace morvex
