// PNG pictures: a file checked whole (its chunks, their checksums, the compressed pixels
// and their checksum) and decoded into 8-bit pixels with their opacity.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvex {

// Every PNG file starts with these bytes.
constexpr unsigned char png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_as_png(const std::vector<unsigned char> &bytes);

// A decoded picture, rows from the top: each pixel's alpha, red, green and blue from the
// most significant byte down (alpha 255: opaque).
struct rgba_picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint32_t> pixels;
};

// Why a picture of this size is not taken, or an empty string.
using picture_size_rule = std::function<std::string(unsigned width, unsigned height)>;

// Decodes a PNG file of any of the standard's pixel formats (greyscale, RGB, palette,
// each with or without transparency, 1 to 16 bits a sample, interlaced or not) into
// picture. Returns why it cannot: a damaged or cut file, a chunk it must understand and
// does not, or the size rule's reason, which is asked as soon as the header is read,
// before anything is allocated for the pixels. The decompressed data is never more than
// the header's size needs.
std::string decode_png(const std::vector<unsigned char> &bytes, const picture_size_rule &size_rule,
                       rgba_picture &picture);

}  // namespace morvex
