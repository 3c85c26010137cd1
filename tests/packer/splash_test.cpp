// The splash picture: what the packer refuses with its reason, the one plain bitmap it
// stores for any accepted picture, what list shows, and the same bytes for the same inputs.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "image/splash_resource.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "sample_pack.hpp"
#include "support/byte_order.hpp"
#include "temp_dir.hpp"
#include "test_splash.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<unsigned char>;

bytes changed(bytes b, const std::function<void(bytes &)> &change)
{
    change(b);
    return b;
}

std::string as_text(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

TEST(SplashRules, PicturesTheLauncherCannotShowAreRefusedWithWhatIsWrong)
{
    const bytes good = test_splash::bmp_file(5, 3);
    const std::string too_large = "; a splash picture is at most 1024 x 768";
    const struct {
        const char *what;
        bytes picture;
        std::string problem;
    } cases[] = {
        {"empty", {}, "it is not a picture (neither BMP nor PNG)"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "it is not a picture (neither BMP nor PNG)"},
        {"a BMP's first byte alone", {'B'}, "it is not a picture (neither BMP nor PNG)"},
        // A PNG's signature makes it a PNG, whatever the file is called: one cut short.
        {"a PNG's signature alone", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "it is a PNG picture cut short"},
        {"header cut short", bytes(good.begin(), good.begin() + 40), "it is a BMP picture whose header is cut short"},
        {"an old core header", changed(good, [](bytes &b) { morvex::put_le32(b, 14, 12); }),
         "it is a BMP picture whose header is cut short"},
        {"no width", changed(good, [](bytes &b) { morvex::put_le32(b, 18, 0); }),
         "it is a BMP picture with a damaged header"},
        {"no height", changed(good, [](bytes &b) { morvex::put_le32(b, 22, 0); }),
         "it is a BMP picture with a damaged header"},
        {"two planes", changed(good, [](bytes &b) { morvex::put_le16(b, 26, 2); }),
         "it is a BMP picture with a damaged header"},
        {"8 bits a pixel", changed(good, [](bytes &b) { morvex::put_le16(b, 28, 8); }),
         "it is a BMP picture of 8 bits a pixel or compressed; give an uncompressed 24- or 32-bit one"},
        {"compressed", changed(good, [](bytes &b) { morvex::put_le32(b, 30, 1); }),
         "it is a BMP picture of 24 bits a pixel or compressed; give an uncompressed 24- or 32-bit one"},
        {"last row cut short", bytes(good.begin(), good.end() - 1),
         "it is a damaged BMP picture: its pixels do not lie inside the file"},
        {"pixels beyond the end", changed(good, [](bytes &b) { morvex::put_le32(b, 10, 0xFFFFFF00u); }),
         "it is a damaged BMP picture: its pixels do not lie inside the file"},
        {"pixels inside the header", changed(good, [](bytes &b) { morvex::put_le32(b, 10, 2); }),
         "it is a damaged BMP picture: its pixels do not lie inside the file"},
        {"too wide", test_splash::bmp_file(1025, 1), "it is 1025 x 1 pixels" + too_large},
        {"too high, top-down", test_splash::bmp_file(1, 769, 24, true), "it is 1 x 769 pixels" + too_large},
        {"too many bytes", changed(good, [](bytes &b) { b.resize(morvex::splash_file_bytes_max + 1); }),
         "it is 4194305 bytes; a splash picture is at most 4194304 bytes"},
        {"the largest", test_splash::bmp_file(1024, 768, 32), ""},
        {"24 bits, bottom-up", good, ""},
        {"32 bits, top-down", test_splash::bmp_file(5, 3, 32, true), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(morvex::splash_problem(c.picture), c.problem) << c.what;
}

// Whatever the picture's bits and row order, the launcher gets the same bitmap: a
// top-down 32-bit one, each pixel where the picture has it.
TEST(SplashRules, EveryAcceptedPictureBecomesOneTopDownBitmap)
{
    const unsigned width = 5, height = 3;  // 15 bytes a 24-bit row: rows are padded
    for (const auto &[bits, top_down] : {std::pair{24u, false}, {24u, true}, {32u, false}, {32u, true}}) {
        morvex::resource_entry entry = morvex::splash_resource(test_splash::bmp_file(width, height, bits, top_down), 9);
        EXPECT_EQ(entry.type, std::uint32_t{SPLASH_RESOURCE_TYPE});
        EXPECT_EQ(entry.id, std::uint32_t{SPLASH_RESOURCE_ID});
        const bytes &d = entry.data;
        ASSERT_EQ(d.size(), 40u + 4 * width * height) << bits << " bits";
        EXPECT_EQ(static_cast<std::int32_t>(morvex::le32_at(d, 8)), -static_cast<std::int32_t>(height));
        EXPECT_EQ(morvex::le16_at(d, 14), 32u);
        for (unsigned y = 0; y < height; y++)
            for (unsigned x = 0; x < width; x++)
                EXPECT_EQ(morvex::le32_at(d, 40 + 4 * (y * width + x)), test_splash::pixel(x, y))
                    << bits << " bits, top-down " << top_down << ", pixel " << x << "," << y;
        std::optional<morvex::splash_size> size = morvex::splash_size_of(d);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, width);
        EXPECT_EQ(size->height, height);
    }
    EXPECT_FALSE(morvex::splash_size_of(bytes(40, 0)).has_value());
}

// The packer decodes a PNG into the very bitmap the same picture as a BMP gives, however
// its pixel data was compressed.
TEST(SplashRules, APngGivesTheSameBitmapAsTheSameBmp)
{
    const bytes from_bmp = morvex::splash_resource(test_splash::bmp_file(7, 5), 9).data;
    for (auto blocks : {test_splash::deflate_blocks::stored, test_splash::deflate_blocks::fixed,
                        test_splash::deflate_blocks::dynamic}) {
        const bytes png = test_splash::png_rgb_file(7, 5, blocks);
        ASSERT_EQ(morvex::splash_problem(png), "");
        EXPECT_TRUE(morvex::splash_resource(png, 9).data == from_bmp) << "deflate blocks " << static_cast<int>(blocks);
    }
}

// A pixel with transparency is laid over the colour the progress window paints around the
// picture, so the bitmap stays opaque and a transparent edge is the window's face.
TEST(SplashRules, TransparentPixelsBecomeTheWindowsBackground)
{
    const test_splash::png_format f{3, 1, 6, 8};  // RGBA
    const unsigned char colour[3][4] = {{10, 200, 30, 0}, {10, 200, 30, 255}, {10, 200, 30, 128}};
    const bytes png = test_splash::png_file(test_splash::png_chunks(
        f, test_splash::zlib_stream(test_splash::png_pixel_data(f, [&](unsigned x, unsigned, unsigned ch) { return unsigned{colour[x][ch]}; }),
                                    test_splash::deflate_blocks::fixed)));
    ASSERT_EQ(morvex::splash_problem(png), "");
    const bytes d = morvex::splash_resource(png, 9).data;
    ASSERT_EQ(d.size(), 40u + 3 * 4);
    const std::uint32_t background = SPLASH_BACKGROUND_RED << 16 | SPLASH_BACKGROUND_GREEN << 8 | SPLASH_BACKGROUND_BLUE;
    EXPECT_EQ(morvex::le32_at(d, 40), background) << "fully transparent";
    EXPECT_EQ(morvex::le32_at(d, 44), 0x0AC81Eu) << "opaque";
    // Half way between the colour and the background, channel by channel.
    const unsigned mixed[3] = {d[48 + 2], d[48 + 1], d[48]};
    const unsigned background_of[3] = {SPLASH_BACKGROUND_RED, SPLASH_BACKGROUND_GREEN, SPLASH_BACKGROUND_BLUE};
    for (unsigned ch = 0; ch < 3; ch++)
        EXPECT_NEAR(mixed[ch], (colour[2][ch] + background_of[ch]) / 2.0, 1.0) << "half transparent, channel " << ch;
    for (unsigned pixel = 0; pixel < 3; pixel++)
        EXPECT_EQ(d[40 + 4 * pixel + 3], 0) << "the unused byte of pixel " << pixel;
}

TEST(SplashCli, RefusalsAreOneLineWithStatusOneAndWriteNothing)
{
    test_dir dir;
    dir.write("notes.bmp", "not a picture");
    dir.write("cut.bmp", as_text(changed(test_splash::bmp_file(4, 4), [](bytes &b) { b.resize(b.size() - 3); })));
    dir.write("huge.bmp", as_text(test_splash::bmp_file(2000, 2)));
    fs::create_directory(dir.path / "folder.bmp");
    dir.write("good.bmp", as_text(test_splash::bmp_file(4, 4)));
    // The signature decides, not the name.
    bytes damaged_png = test_splash::png_rgb_file(4, 4);
    damaged_png[8 + 25 + 8 + 2] ^= 1;  // a byte of IDAT's data
    dir.write("damaged.png", as_text(damaged_png));
    dir.write("picture.png", as_text(test_splash::bmp_file(2000, 2)));
    dir.write("huge.bmp.png", as_text(test_splash::png_rgb_file(1, 769, test_splash::deflate_blocks::fixed)));
    const std::vector<std::string> before = tree_of(dir.path);
    const struct {
        const char *file;
        std::string message;
        int status = 1;  // a file that is not what it must be fails the work
    } cases[] = {
        {"notes.bmp", "notes.bmp: it is not a picture (neither BMP nor PNG)"},
        {"cut.bmp", "cut.bmp: it is a damaged BMP picture: its pixels do not lie inside the file"},
        {"huge.bmp", "huge.bmp: it is 2000 x 2 pixels; a splash picture is at most 1024 x 768"},
        {"damaged.png", "damaged.png: it is a damaged PNG picture: the checksum of chunk IDAT does not match"},
        {"picture.png", "picture.png: it is 2000 x 2 pixels; a splash picture is at most 1024 x 768"},
        {"huge.bmp.png", "huge.bmp.png: it is 1 x 769 pixels; a splash picture is at most 1024 x 768"},
        {"missing.bmp", "missing.bmp: cannot be read (No such file or directory)"},
        {"folder.bmp", "folder.bmp: is a directory, not a picture"},
        // A console executable shows a line, never the window that shows a splash.
        {"--console", "--splash needs a GUI executable: a console one shows its progress as a line on the console, "
                      "not a window", 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {MORVEX_PACK, "-o", "app.exe", "--kit", MORVEX_KIT_DIR, "--splash"};
        if (c.file == std::string("--console"))
            args.insert(args.end(), {"good.bmp", "--console"});
        else
            args.push_back(c.file);
        args.push_back(MORVEX_SAMPLE_DLL);
        process_result result = run_process(args, in_directory(dir.path));
        EXPECT_EQ(result.err, "morvex-pack: " + c.message + "\n") << c.file;
        EXPECT_EQ(result.status, c.status) << c.file;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(tree_of(dir.path), before) << c.file;
    }
}

// The same picture as a PNG packs into the very image its BMP gives.
TEST(SplashImage, ListShowsTheSplashAndTheSameInputsGiveTheSameBytes)
{
    test_dir dir;
    dir.write("splash.bmp", as_text(test_splash::bmp_file(320, 120)));
    dir.write("splash.png", as_text(test_splash::png_rgb_file(320, 120)));
    std::vector<bytes> images;
    for (const char *name : {"one", "two", "png"}) {
        fs::create_directory(dir.path / name);
        morvex::pack_request request = sample_request(dir.path / name / "app.exe");
        request.splash = dir.path / (name == std::string("png") ? "splash.png" : "splash.bmp");
        morvex::pack(request);
        images.push_back(morvex::read_whole_file((dir.path / name / "app.exe").string()));
    }
    EXPECT_TRUE(images[0] == images[1]) << "two packs of the same inputs differ";
    EXPECT_TRUE(images[0] == images[2]) << "the picture as a PNG packs differently from its BMP";

    process_result list = run_process({MORVEX_PACK, "list", (dir.path / "one/app.exe").string()});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\n  splash: 320 x 120\n"), std::string::npos) << list.out;
    // Without --splash there is none.
    morvex::pack(sample_request(dir.path / "plain.exe"));
    process_result plain = run_process({MORVEX_PACK, "list", (dir.path / "plain.exe").string()});
    EXPECT_EQ(plain.out.find("splash"), std::string::npos) << plain.out;
}

}  // namespace
