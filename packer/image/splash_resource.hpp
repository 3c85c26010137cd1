// The splash picture: a BMP or PNG file checked and turned into the one plain bitmap a
// packed executable carries for its progress window, and that bitmap's size read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/resource_tree.hpp"

namespace morvex {

// The largest picture file taken: a 24-bit picture of the largest size with its headers
// fits with room to spare.
constexpr std::size_t splash_file_bytes_max = std::size_t{4} << 20;

// Why the bytes of a file are not a picture the launcher can show, or an empty string:
// at most SPLASH_WIDTH_MAX x SPLASH_HEIGHT_MAX pixels, and either an uncompressed 24- or
// 32-bit BMP whose rows all lie inside the file or a PNG that decodes whole (the file's
// first bytes tell which, not its name).
std::string splash_problem(const std::vector<unsigned char> &bytes);

// A picture that passed splash_problem as the resource the launcher draws: a 32-bit
// top-down opaque bitmap, a PNG's transparent pixels laid over the window's background
// (SPLASH_BACKGROUND_*); the same bytes for the same picture, whichever format gave it.
resource_entry splash_resource(const std::vector<unsigned char> &bytes, std::uint32_t language);

struct splash_size {
    unsigned width = 0;
    unsigned height = 0;
};

// The size of a splash resource's bitmap; none for data that is not one.
std::optional<splash_size> splash_size_of(const std::vector<unsigned char> &resource);

}  // namespace morvex
