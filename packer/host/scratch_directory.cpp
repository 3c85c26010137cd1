// Scratch directories: the live ones, which an interrupt removes, and their files.
#include "host/scratch_directory.hpp"

#include <mutex>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace morvex {

static std::mutex live_scratch_lock;
static std::set<scratch_directory *> live_scratch;
static bool scratch_closing = false;

void remove_live_scratch_directories()
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    scratch_closing = true;
    for (scratch_directory *scratch : live_scratch) {
        close_scratch_file(scratch->file_);
        scratch->file_ = -1;
        remove_tree(scratch->path);
    }
    live_scratch.clear();
}

scratch_directory::scratch_directory(const fs::path &beside) : path(make_scratch_directory(beside))
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    if (scratch_closing) {
        remove_tree(path);
        throw std::runtime_error("interrupted");
    }
    live_scratch.insert(this);
}

scratch_directory::~scratch_directory()
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    if (live_scratch.erase(this) != 0) {
        close_scratch_file(file_);
        remove_tree(path);
    }
}

// What is made in a scratch directory is made under the lock, so that an interrupt's
// removal never meets a directory or file made while it works.
static void refuse_when_closing()
{
    if (scratch_closing)
        throw std::runtime_error("interrupted");
}

void scratch_directory::create_directories(const fs::path &directory)
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    refuse_when_closing();
    create_scratch_directories(directory);
}

void scratch_directory::create_file(const fs::path &file)
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    refuse_when_closing();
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
        std::lock_guard<std::mutex> hold(live_scratch_lock);
        std::swap(file, file_);
    }
    if (file != -1)
        finish_scratch_file(file);
}

}  // namespace morvex
