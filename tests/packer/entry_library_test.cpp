// The entry library check: what the launcher can load and call passes, everything else is
// refused at packing time with what is wrong with it.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "application/entry_library.hpp"
#include "temp_dir.hpp"
#include "tiny_pe.hpp"

namespace {

// Feeds check_entry_library small generated images, damaged files and the built samples, and
// compares the full text of each refusal. The refusal helper turns the check's exception into a
// string, so acceptance is the empty string and both outcomes go through one comparison. Each
// refusal is the file's path, a reason, and this common ending.
const std::string requirement = "; the entry library must be an x86-64 DLL exporting run_code";

// Only std::runtime_error counts as a refusal; an exception of another type leaves the helper and
// fails the test.
std::string refusal(const std::filesystem::path &path)
{
    try {
        morvex::check_entry_library(path);
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

void write_bytes(const std::filesystem::path &path, const std::vector<unsigned char> &bytes)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the check opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(EntryLibrary, OnlyAnX8664DllThatExportsRunCodeIsAccepted)
{
    // Starts from the default options, which the first case shows to be acceptable, so a refusal
    // comes from the change alone.
    auto with = [](auto change) {
        tiny_pe_options options;
        change(options);
        return options;
    };
    // The 32-bit case differs in both machine and magic, and the reason expected is the image
    // format, not the machine.
    const struct {
        const char *what;
        tiny_pe_options options;
        const char *reason;  // "" when accepted
    } cases[] = {
        {"the contract", {}, ""},
        {"among other exports", with([](auto &o) { o.exports = {"helper", "run_code", "zeta"}; }), ""},
        {"ARM64", with([](auto &o) { o.machine = 0xAA64; }), "built for ARM64, not x86-64"},
        {"unknown machine", with([](auto &o) { o.machine = 0x5064; }), "built for machine 0x5064, not x86-64"},
        {"32-bit", with([](auto &o) { o.machine = 0x014C; o.magic = 0x10b; }), "not a PE32+ (64-bit) image"},
        {"an executable", with([](auto &o) { o.dll = false; }), "an executable, not a DLL"},
        {"no export directory", with([](auto &o) { o.export_directory = false; }), "exports no names"},
        {"no names exported", with([](auto &o) { o.exports.clear(); }), "exports no names"},
        {"near misses", with([](auto &o) { o.exports = {"RunCode", "run_code2", "_run_code"}; }),
         "does not export run_code"},
    };
    test_dir dir;
    for (const auto &c : cases) {
        std::filesystem::path file = dir.path / "entry.dll";
        // Each case overwrites the same file, as opening it for writing discards the old content.
        write_bytes(file, tiny_pe(c.options));
        std::string expected = *c.reason == '\0' ? "" : file.string() + ": " + c.reason + requirement;
        EXPECT_EQ(refusal(file), expected) << c.what;
    }
}

TEST(EntryLibrary, FilesThatAreNoImageAndTheBuiltSampleAreJudgedAlike)
{
    test_dir dir;
    dir.write("notes.txt", "plain text");
    std::vector<unsigned char> cut = tiny_pe({});
    // Keeps the first 256 bytes: the MZ signature survives, so the file is refused as truncated
    // and not for a missing header.
    cut.resize(0x100);
    write_bytes(dir.path / "cut.dll", cut);
    EXPECT_EQ(refusal(dir.path / "notes.txt"),
              (dir.path / "notes.txt").string() + ": not a PE image (no MZ header)" + requirement);
    EXPECT_EQ(refusal(dir.path / "cut.dll"),
              (dir.path / "cut.dll").string() + ": not a valid PE image (truncated)" + requirement);
    EXPECT_EQ(refusal(MORVEX_SAMPLE_DLL), "");
    EXPECT_EQ(refusal(MORVEX_SAMPLE_EXE),
              std::string(MORVEX_SAMPLE_EXE) + ": an executable, not a DLL" + requirement);
}

}  // namespace
