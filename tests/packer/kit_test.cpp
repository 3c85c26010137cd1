// The launcher kit: a kit that is incomplete, damaged or of another version is refused
// with one line naming the file and the reason, before anything is written.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "support/sha256.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A copy of the build's kit, changed by one case.
fs::path kit_copy(const test_dir &dir, const std::string &name)
{
    fs::path kit = dir.path / name;
    // The target does not exist yet, so the copy creates it and puts the kit's contents directly
    // inside. Cases have distinct names, so each gets a fresh directory and the build's own kit is
    // never altered.
    fs::copy(MORVEX_KIT_DIR, kit, fs::copy_options::recursive);
    return kit;
}

// Rewrites the stamp's line for file with the digest of the file as it is now, so that a
// change to it is no longer damage the stamp shows.
void restamp(const fs::path &kit, const std::string &file)
{
    std::string stamp = slurp(kit / "kit.stamp");
    std::string bytes = slurp(kit / file);
    // The space before the name and the newline after it make the match cover a whole name, not
    // the tail of a longer one. The position found is that of the space, which directly follows
    // the digest.
    std::string::size_type at = stamp.find(" " + file + "\n");
    // A fatal assertion leaves only this function, not the test that called it, but it keeps npos
    // out of the subtraction below.
    ASSERT_NE(at, std::string::npos);
    // A SHA-256 digest is 32 bytes, so 64 hex digits: with the space at offset 84, offsets 20 to
    // 83 are replaced. Old and new digest have the same length, so the other lines of the stamp do
    // not move.
    stamp.replace(at - 64, 64, morvex::sha256_hex(bytes.data(), bytes.size()));
    std::ofstream(kit / "kit.stamp", std::ios::binary) << stamp;
}

// Changes the first occurrence only. The text must be present, otherwise a case would go on to
// test a kit it had not changed; an empty replacement deletes the text.
void replace_in(const fs::path &file, const std::string &from, const std::string &to)
{
    std::string text = slurp(file);
    std::string::size_type at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary) << text;
}

TEST(Kit, AKitThatIsMissingDamagedOrOfAnotherVersionIsRefusedNamingTheFile)
{
    test_dir dir;
    const struct {
        const char *name;
        std::function<void(const fs::path &)> change;
        std::string file;  // in the kit, named by the message
        std::string reason;
    } cases[] = {
        {"no-stamp", [](const fs::path &kit) { fs::remove(kit / "kit.stamp"); }, "kit.stamp",
         "missing from the launcher kit (see --kit)"},
        {"no-image", [](const fs::path &kit) { fs::remove(kit / "launcher-console.exe"); }, "launcher-console.exe",
         "missing from the launcher kit (see --kit)"},
        {"other-version",
         [](const fs::path &kit) { replace_in(kit / "kit.stamp", "kit " MORVEX_VERSION "\n", "kit 0.0.1\n"); },
         "kit.stamp", "the kit of morvex-pack 0.0.1, not of this one (" MORVEX_VERSION ")"},
        {"not-a-stamp", [](const fs::path &kit) { std::ofstream(kit / "kit.stamp") << "hello\n"; }, "kit.stamp",
         "not a launcher kit's stamp"},
        {"damaged-image",
         [](const fs::path &kit) {
             std::string image = slurp(kit / "launcher-gui.exe");
             image[image.size() / 2] ^= 1;
             std::ofstream(kit / "launcher-gui.exe", std::ios::binary) << image;
         },
         "launcher-gui.exe", "damaged (its bytes are not those kit.stamp names)"},
        {"damaged-manifest", [](const fs::path &kit) { replace_in(kit / "app.manifest.in", "asInvoker", "highest"); },
         "app.manifest.in", "damaged (its bytes are not those kit.stamp names)"},
        // Stamped as it is, so the stamp cannot tell: the packer's own checks do.
        {"truncated-image",
         [](const fs::path &kit) {
             std::ofstream(kit / "launcher-gui.exe", std::ios::binary) << "MZ but nothing more";
             restamp(kit, "launcher-gui.exe");
         },
         "launcher-gui.exe", "not a launcher image the packer can use (not a valid PE image (truncated))"},
        {"a-dll",
         [](const fs::path &kit) {
             fs::copy_file(MORVEX_SAMPLE_DLL, kit / "launcher-gui.exe", fs::copy_options::overwrite_existing);
             restamp(kit, "launcher-gui.exe");
         },
         "launcher-gui.exe", "not a launcher image the packer can use (a DLL, not an executable)"},
        {"a-packed-executable",
         [](const fs::path &kit) {
             fs::copy_file(MORVEX_SAMPLE_EXE, kit / "launcher-console.exe", fs::copy_options::overwrite_existing);
             restamp(kit, "launcher-console.exe");
         },
         "launcher-console.exe",
         "not a launcher image the packer can use (it already has resources, a certificate or debug data)"},
        {"no-placeholder",
         [](const fs::path &kit) {
             replace_in(kit / "app.manifest.in", "@NAME@", "fixed");
             restamp(kit, "app.manifest.in");
         },
         "app.manifest.in", "no @NAME@ placeholder for the assembly name"},
        {"no-code-page-placeholder",
         [](const fs::path &kit) {
             replace_in(kit / "app.manifest.in", "@ACTIVE_CODE_PAGE@", "");
             restamp(kit, "app.manifest.in");
         },
         "app.manifest.in", "no @ACTIVE_CODE_PAGE@ placeholder for the active code page"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path kit = kit_copy(dir, c.name);
        c.change(kit);
        process_result result =
            run_process({MORVEX_PACK, "-q", "--kit", kit.string(), "-o", "app.exe", MORVEX_SAMPLE_DLL},
                        in_directory(dir.path));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "morvex-pack: " + (kit / c.file).string() + ": " + c.reason + "\n");
        EXPECT_FALSE(fs::exists(dir.path / "app.exe"));
    }
}

TEST(Kit, EachLauncherImageIsUnderTheSizeGoal)
{
    constexpr std::uintmax_t goal = std::uintmax_t{MORVEX_IMAGE_SIZE_GOAL_KIB} * 1024;
    for (const char *image : {"launcher-gui.exe", "launcher-console.exe"}) {
        SCOPED_TRACE(image);
        EXPECT_LT(fs::file_size(fs::path(MORVEX_KIT_DIR) / image), goal);
    }
}

}  // namespace
