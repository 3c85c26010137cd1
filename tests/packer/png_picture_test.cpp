// PNG splash pictures: every pixel format the standard has decodes to the pixels it
// stands for, and damaged, cut or oversized files are refused with their reason.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/png_picture.hpp"
#include "image/splash_resource.hpp"
#include "test_splash.hpp"

namespace {

using bytes = std::vector<unsigned char>;
using test_splash::deflate_blocks;
using test_splash::png_chunk;
using test_splash::png_format;

constexpr unsigned grey = 0, rgb = 2, indexed = 3, grey_alpha = 4, rgba = 6;

// An 8-bit value for each channel of each pixel; the samples below are made from it. Its
// low bits are noise, so that the Paeth filter meets its ties.
unsigned base(unsigned x, unsigned y, unsigned channel)
{
    const unsigned noise = (x * 2654435761u ^ y * 40503u ^ channel * 97u) >> 13 & 7;
    return (x * 37 + y * 11 + channel * 71 + (x ^ y) * 5 + noise) % 256;
}

// Seven colours, or as many as the depth can index.
unsigned palette_size(const png_format &f)
{
    return std::min(1u << f.depth, 7u);
}

unsigned sample_of(const png_format &f, unsigned x, unsigned y, unsigned channel)
{
    if (f.colour == indexed)
        return (x + 3 * y) % palette_size(f);
    if (f.depth == 16) {  // v * 257 is v in 16 bits; the nudge must not change the 8-bit value
        const unsigned v = base(x, y, channel), nudge = (x * 7 + channel) % 100;
        return v < 128 ? v * 257 + nudge : v * 257 - nudge;
    }
    return base(x, y, channel) >> (8 - f.depth);
}

std::uint32_t palette_colour(unsigned i)
{
    return (i * 50) << 16 | (255 - i * 30) << 8 | (i * 17);
}

const bytes palette_alphas = {0, 128, 200};

// A palette for indexed pictures, a colour key or palette alphas where asked.
std::vector<png_chunk> extra_chunks(const png_format &f, bool transparency)
{
    std::vector<png_chunk> chunks = {{"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}}};
    if (f.colour == indexed) {
        png_chunk palette{"PLTE", {}};
        for (unsigned i = 0; i < palette_size(f); i++)
            for (int shift : {16, 8, 0})
                palette.data.push_back(static_cast<unsigned char>(palette_colour(i) >> shift));
        chunks.push_back(palette);
    }
    if (!transparency)
        return chunks;
    png_chunk key{"tRNS", {}};
    if (f.colour == indexed)
        key.data = palette_alphas;
    for (unsigned ch = 0; f.colour != indexed && ch < test_splash::png_samples(f.colour); ch++) {
        const unsigned v = sample_of(f, 2, 1, ch);  // pixel 2, 1 and those like it vanish
        key.data.insert(key.data.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
    }
    chunks.push_back(key);
    return chunks;
}

// What pixel x, y must decode to, worked out from the samples the file was made of.
std::uint32_t expected_pixel(const png_format &f, bool transparency, unsigned x, unsigned y)
{
    if (f.colour == indexed) {
        const unsigned i = sample_of(f, x, y, 0);
        const unsigned alpha = transparency && i < palette_alphas.size() ? palette_alphas[i] : 255;
        return alpha << 24 | palette_colour(i);
    }
    const auto eight = [&](unsigned ch) {
        return f.depth >= 8 ? base(x, y, ch) : sample_of(f, x, y, ch) * 255 / ((1u << f.depth) - 1);
    };
    const bool colour = f.colour == rgb || f.colour == rgba;
    const unsigned r = eight(0), g = colour ? eight(1) : r, b = colour ? eight(2) : r;
    unsigned alpha = f.colour == grey_alpha ? eight(1) : f.colour == rgba ? eight(3) : 255;
    bool keyed = transparency;
    for (unsigned ch = 0; ch < (colour ? 3u : 1u); ch++)
        keyed = keyed && sample_of(f, x, y, ch) == sample_of(f, 2, 1, ch);
    return (keyed ? 0u : alpha) << 24 | r << 16 | g << 8 | b;
}

bytes compressed_pixels(const png_format &f, deflate_blocks blocks)
{
    return test_splash::zlib_stream(
        test_splash::png_pixel_data(f, [&](unsigned x, unsigned y, unsigned ch) { return sample_of(f, x, y, ch); }),
        blocks);
}

std::string no_size_rule(unsigned, unsigned)
{
    return {};
}

TEST(PngPictures, EveryPixelFormatDecodesToThePixelsItHolds)
{
    const struct {
        const char *what;
        png_format format;
        bool transparency = false;
        deflate_blocks blocks = deflate_blocks::fixed;
        std::size_t idat_size = 1 << 16;
    } cases[] = {
        {"grey 1 bit", {13, 9, grey, 1}},
        {"grey 2 bits", {13, 9, grey, 2}},
        {"grey 4 bits, colour key", {13, 9, grey, 4}, true},
        {"grey 8 bits", {13, 9, grey, 8}},
        {"grey 16 bits, colour key", {13, 9, grey, 16}, true},
        {"RGB 8 bits, dynamic codes", {40, 30, rgb, 8}, false, deflate_blocks::dynamic},
        {"RGB 8 bits, stored, IDAT of 7 bytes", {13, 9, rgb, 8}, false, deflate_blocks::stored, 7},
        {"RGB 8 bits, colour key", {13, 9, rgb, 8}, true},
        {"RGB 16 bits, colour key", {13, 9, rgb, 16}, true},
        {"palette 1 bit", {13, 9, indexed, 1}},
        {"palette 2 bits, alphas", {40, 30, indexed, 2}, true},
        {"palette 4 bits", {13, 9, indexed, 4}},
        {"palette 8 bits, alphas", {13, 9, indexed, 8}, true},
        {"grey and alpha 8 bits", {13, 9, grey_alpha, 8}},
        {"grey and alpha 16 bits", {13, 9, grey_alpha, 16}},
        {"RGBA 8 bits", {13, 9, rgba, 8}},
        {"RGBA 16 bits, dynamic codes", {40, 30, rgba, 16}, false, deflate_blocks::dynamic},
        {"interlaced RGBA 8 bits", {13, 9, rgba, 8, true}},
        {"interlaced grey 1 bit", {13, 9, grey, 1, true}},
        {"interlaced palette 4 bits, alphas, stored", {13, 9, indexed, 4, true}, true, deflate_blocks::stored},
        {"interlaced RGB 16 bits, 3 x 2: passes without pixels", {3, 2, rgb, 16, true}},
        {"interlaced grey 8 bits, 1 x 1", {1, 1, grey, 8, true}},
    };
    for (const auto &c : cases) {
        const png_format &f = c.format;
        const bytes compressed = compressed_pixels(f, c.blocks);
        // The first block's type, in bits 1-2 of the byte after the zlib header.
        EXPECT_EQ(compressed[2] >> 1 & 3, static_cast<int>(c.blocks)) << c.what << ": not the blocks meant";
        const bytes file =
            test_splash::png_file(test_splash::png_chunks(f, compressed, extra_chunks(f, c.transparency), c.idat_size));
        morvex::rgba_picture picture;
        ASSERT_EQ(morvex::decode_png(file, no_size_rule, picture), "") << c.what;
        ASSERT_EQ(picture.width, f.width) << c.what;
        ASSERT_EQ(picture.height, f.height) << c.what;
        ASSERT_EQ(picture.pixels.size(), std::size_t{f.width} * f.height) << c.what;
        for (unsigned y = 0; y < f.height; y++)
            for (unsigned x = 0; x < f.width; x++)
                ASSERT_EQ(picture.pixels[y * f.width + x], expected_pixel(f, c.transparency, x, y))
                    << c.what << ", pixel " << x << "," << y;
    }
}

// The chunks of a good 13 x 9 RGB picture, for the refusals to spoil.
const png_format good_format{13, 9, rgb, 8};

std::vector<png_chunk> good_chunks()
{
    return test_splash::png_chunks(good_format, compressed_pixels(good_format, deflate_blocks::fixed));
}

bytes with_chunks(std::vector<png_chunk> chunks, const std::function<void(std::vector<png_chunk> &)> &change)
{
    change(chunks);
    return test_splash::png_file(chunks);
}

bytes with_pixel_data(const std::function<void(bytes &raw)> &change_raw,
                      const std::function<void(bytes &compressed)> &change_compressed = nullptr)
{
    bytes raw = test_splash::png_pixel_data(good_format, [](unsigned x, unsigned y, unsigned ch) { return base(x, y, ch); });
    change_raw(raw);
    bytes compressed = test_splash::zlib_stream(raw, deflate_blocks::fixed);
    if (change_compressed)
        change_compressed(compressed);
    return test_splash::png_file(test_splash::png_chunks(good_format, compressed));
}

bytes changed_file(bytes b, const std::function<void(bytes &)> &change)
{
    change(b);
    return b;
}

TEST(PngPictures, DamagedCutOrOversizedFilesAreRefusedWithTheirReason)
{
    const bytes good = test_splash::png_file(good_chunks());
    const std::size_t idat_data = 8 + (8 + 13 + 4) + 8;  // after the signature, IHDR and IDAT's head
    const std::string damaged = "it is a damaged PNG picture: ";
    const png_format palette_format{13, 9, indexed, 8};
    const std::string too_large = " pixels; a splash picture is at most 1024 x 768";
    const auto header_only = [](unsigned width, unsigned height) {  // no pixel data at all
        return test_splash::png_file({test_splash::png_header({width, height, rgb, 8}), {"IEND", {}}});
    };
    const struct {
        const char *what;
        bytes file;
        std::string problem;
    } cases[] = {
        {"good", good, ""},
        {"the largest", test_splash::png_rgb_file(1024, 768, deflate_blocks::fixed), ""},
        {"an unknown ancillary chunk", with_chunks(good_chunks(), [](auto &c) { c.insert(c.begin() + 1, {"zzZz", {1}}); }),
         ""},
        {"not a picture", {'h', 'e', 'l', 'l', 'o'}, "it is not a picture (neither BMP nor PNG)"},
        {"empty", {}, "it is not a picture (neither BMP nor PNG)"},
        {"too wide, by its header alone", header_only(5000, 20), "it is 5000 x 20" + too_large},
        {"one column too wide", header_only(1025, 768), "it is 1025 x 768" + too_large},
        {"one row too high", header_only(1024, 769), "it is 1024 x 769" + too_large},
        {"over 4 MiB", changed_file(good, [](bytes &b) { b.resize(morvex::splash_file_bytes_max + 1); }),
         "it is 4194305 bytes; a splash picture is at most 4194304 bytes"},
        {"checksum of IDAT", changed_file(good, [&](bytes &b) { b[idat_data + 3] ^= 1; }),
         damaged + "the checksum of chunk IDAT does not match"},
        {"checksum of IHDR", changed_file(good, [](bytes &b) { b[16 + 12] ^= 1; }),
         damaged + "the checksum of chunk IHDR does not match"},
        {"cut inside IDAT", bytes(good.begin(), good.begin() + idat_data + 5), "it is a PNG picture cut short"},
        {"no IEND", with_chunks(good_chunks(), [](auto &c) { c.pop_back(); }), "it is a PNG picture cut short"},
        {"bytes after IEND", changed_file(good, [](bytes &b) { b.push_back(0); }), damaged + "bytes follow its end"},
        {"signature alone", bytes(good.begin(), good.begin() + 8), "it is a PNG picture cut short"},
        {"no IHDR first", with_chunks(good_chunks(), [](auto &c) { c.erase(c.begin()); }),
         damaged + "it does not start with its header"},
        {"4 bits for RGB", with_chunks(good_chunks(), [](auto &c) { c[0].data[8] = 4; }),
         damaged + "its header gives 4 bits a sample for colour type 2"},
        {"an unknown interlace", with_chunks(good_chunks(), [](auto &c) { c[0].data[12] = 2; }),
         damaged + "its header names an unknown compression, filter or interlace method"},
        {"an unknown critical chunk", with_chunks(good_chunks(), [](auto &c) { c.insert(c.begin() + 1, {"Zzzz", {}}); }),
         "it is a PNG picture with a chunk Zzzz that must be understood and is not known here"},
        {"a chunk named in digits", with_chunks(good_chunks(), [](auto &c) { c.insert(c.begin() + 1, {"zz1z", {}}); }),
         damaged + "a chunk has no valid name"},
        {"IDAT split", with_chunks(test_splash::png_chunks(good_format, compressed_pixels(good_format, deflate_blocks::fixed), {}, 9),
                                   [](auto &c) { c.insert(c.begin() + 2, {"tEXt", {'a', 0}}); }),
         damaged + "its pixel data is split by other chunks"},
        {"no IDAT", with_chunks(good_chunks(), [](auto &c) { c.erase(c.begin() + 1); }), damaged + "it has no pixel data"},
        {"palette without a PLTE", with_chunks(good_chunks(), [](auto &c) { c[0].data[9] = indexed; }),
         damaged + "it has no palette"},
        {"a palette index beyond the palette",  // indexes up to 6, two colours
         test_splash::png_file(test_splash::png_chunks(palette_format, compressed_pixels(palette_format, deflate_blocks::fixed),
                                                       {{"PLTE", bytes(6, 9)}})),
         damaged + "a pixel's colour is not in its palette"},
        {"Adler-32 of the pixel data", with_pixel_data([](bytes &) {}, [](bytes &z) { z.back() ^= 1; }),
         damaged + "the checksum of its pixel data does not match"},
        {"bytes after the zlib stream", with_pixel_data([](bytes &) {}, [](bytes &z) { z.insert(z.end(), {0, 0}); }),
         damaged + "bytes follow its compressed pixel data"},
        {"the Adler-32 cut off", with_pixel_data([](bytes &) {}, [](bytes &z) { z.resize(z.size() - 2); }),
         damaged + "its compressed pixel data stops short of its checksum"},
        {"the deflate data cut off", with_pixel_data([](bytes &) {}, [](bytes &z) { z.resize(z.size() / 2); }),
         damaged + "its compressed pixel data stops short"},
        {"corrupt deflate data", with_pixel_data([](bytes &) {}, [](bytes &z) { z[2] |= 6; }),
         damaged + "its compressed pixel data is corrupt"},
        {"not a zlib stream", with_pixel_data([](bytes &) {}, [](bytes &z) { z[0] = 0x79; }),
         damaged + "its pixel data is not a zlib stream"},
        {"a row too few", with_pixel_data([](bytes &raw) { raw.resize(raw.size() - (1 + 13 * 3)); }),
         damaged + "its pixel data holds 320 bytes where its size needs 360"},
        {"one byte too few", with_pixel_data([](bytes &raw) { raw.pop_back(); }),
         damaged + "its pixel data holds 359 bytes where its size needs 360"},
        {"one byte too many", with_pixel_data([](bytes &raw) { raw.push_back(0); }),
         damaged + "its pixel data holds more bytes than its size needs"},
        {"a megabyte too many", with_pixel_data([](bytes &raw) { raw.resize(raw.size() + (1 << 20)); }),
         damaged + "its pixel data holds more bytes than its size needs"},
        {"an unknown row filter", with_pixel_data([](bytes &raw) { raw[1 + 13 * 3] = 5; }),
         damaged + "a row has the unknown filter type 5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(morvex::splash_problem(c.file), c.problem) << c.what;
}

}  // namespace
