// Scratch directories: made with a unique hidden name beside their destination.
#include "scratch_directory.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace morvex {

static std::mutex live_scratch_lock;
static std::set<fs::path> live_scratch;
static bool scratch_closing = false;

void remove_live_scratch_directories()
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    scratch_closing = true;
    for (const fs::path &path : live_scratch) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    live_scratch.clear();
}

scratch_directory::scratch_directory(const fs::path &beside)
{
    fs::path parent = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
    std::string pattern = (parent / ("." + beside.filename().string() + ".morvex-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error(parent.string() + ": cannot create a scratch directory there (" +
                                 std::strerror(errno) + ")");
    path = name.data();
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    if (scratch_closing) {
        rmdir(path.c_str());
        throw std::runtime_error("interrupted");
    }
    live_scratch.insert(path);
}

scratch_directory::~scratch_directory()
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    std::error_code ignored;
    fs::remove_all(path, ignored);
    live_scratch.erase(path);
}

void publish(const fs::path &finished, const fs::path &destination)
{
    std::error_code error;
    fs::rename(finished, destination, error);
    if (error)
        throw std::runtime_error(destination.string() + ": cannot be written (" + error.message() + ")");
}

}  // namespace morvex
