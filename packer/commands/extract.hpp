// extract: the files a packed executable (or an attached data file) carries, recreated
// as a tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace morvex {

struct extract_summary {
    std::size_t records = 0;
    std::uint64_t bytes = 0;
};

// Recreates the packed tree in directory, which must not exist or be empty. Names are
// checked before their file is created, so nothing lands outside the directory; the
// tree is built in a scratch directory beside it and renamed into place when complete,
// so a failure leaves the directory as it was. Throws std::runtime_error naming the file
// and the reason.
extract_summary extract_attached(const std::filesystem::path &image, const std::filesystem::path &directory);

}  // namespace morvex
