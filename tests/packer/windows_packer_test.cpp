// What only the Windows packer meets, run under Wine, a behaviour a test: device names,
// names that Windows would rename, files that another process is writing, names beyond
// ASCII, other drives and shares, long paths; and the same executable, byte for byte, as
// the Linux packer writes.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "packer_hosts.hpp"
#include "report_lines.hpp"
#include "temp_dir.hpp"
#include "test_icon.hpp"

namespace fs = std::filesystem;

namespace {

const std::string dll = MORVEX_SAMPLE_DLL;
const std::string windows_pack = MORVEX_BIN_DIR "/morvex-pack.exe";

std::vector<std::string> windows_pack_args(std::vector<std::string> args)
{
    args.insert(args.begin(), {MORVEX_WINE_RUN, windows_pack});
    return args;
}

// A host path as Windows programs under Wine name it: drive Z: is the root.
std::string on_drive_z(const fs::path &path)
{
    std::string out = "Z:" + path.string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::vector<std::u16string> record_names(const fs::path &attached)
{
    std::vector<std::u16string> out;
    for (const morvex::stream_entry &e : morvex::list_attached(attached).records)
        out.push_back(e.name);
    return out;
}

// Holds a file open for writing from another Windows program until it goes out of scope.
struct held_open {
    running_process holder;
    fs::path release;

    explicit held_open(const fs::path &file) : release(file.string() + ".release")
    {
        holder = start_process({MORVEX_WINE_RUN, MORVEX_BIN_DIR "/hold_open.exe", file.string(), release.string()});
        for (int tries = 0; tries < 3000 && slurp(holder.out_name).empty(); tries++)
            usleep(10000);
        EXPECT_EQ(slurp(holder.out_name).rfind("held", 0), 0u);
    }
    ~held_open()
    {
        std::ofstream(release).close();
        finish_process(holder);
        fs::remove(release);
    }
};

// One command of the Windows packer and what it must give: a refusal's one line (status
// 1), or the attached data file it writes and the records in it.
struct typed_case {
    const char *what;
    std::vector<std::string> args;
    std::string message;         // a refusal's line (status 1), or empty for success
    fs::path written = {};       // then: the attached data file, below the test directory
    std::vector<std::u16string> records = {};
};

// Runs each case in dir: packing at a quick level with the build's kit, list and extract
// with their own arguments alone.
void expect_each(const test_dir &dir, const std::vector<typed_case> &cases)
{
    for (const typed_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-q", "-l", "1", "--kit", MORVEX_KIT_DIR};
        if (c.args.front() == "list" || c.args.front() == "extract")
            args.clear();
        args.insert(args.end(), c.args.begin(), c.args.end());
        process_result result = run_process(windows_pack_args(args), in_directory(dir.path));
        EXPECT_EQ(result.out, "");
        if (!c.message.empty()) {
            EXPECT_EQ(result.err, "morvex-pack: " + c.message + "\n");
            EXPECT_EQ(result.status, 1);
            continue;
        }
        EXPECT_EQ(result.err, "");
        ASSERT_EQ(result.status, 0);
        EXPECT_EQ(record_names(dir.path / c.written), c.records);
    }
}

// Paths are taken as typed, "\\?\" ones as the system takes them: a name Windows reads as a
// device stands for its device in any directory, and is refused as such wherever a path is
// given, even where a file of that name stands (which only a "\\?\" path reaches).
TEST(WindowsPacker, ANameWindowsReadsAsADeviceIsRefusedWhereverAPathIsGiven)
{
    test_dir dir;
    dir.write("NUL", "a file that only a \\\\?\\ path reaches on Windows");
    dir.write("con.txt", "the same");
    dir.write("assets/a.txt", "a");
    expect_each(dir, {
        {"a device as an input", {"--write-attached-data", "o.att", dll, "NUL"}, "NUL: names the device NUL, not a file"},
        {"a device with an extension", {"--write-attached-data", "o.att", dll, "con.txt"},
         "con.txt: names the device CON, not a file"},
        {"a device in a directory", {"--write-attached-data", "o.att", dll, "assets\\aux"},
         "assets\\aux: names the device AUX, not a file"},
        {"a device as the entry library", {"--write-attached-data", "o.att", "lpt1.dll"},
         "lpt1.dll: names the device LPT1, not a file"},
        {"a device as the icon", {"-o", "app.exe", "--icon", "COM1", dll}, "COM1: names the device COM1, not a file"},
        {"a device as attached data", {"-o", "app.exe", "--attached-data", "prn"},
         "prn: names the device PRN, not a file"},
        {"a device as the executable", {"-o", "NUL", dll}, "NUL: names the device NUL, not a file"},
        {"a device as the attached data file", {"--write-attached-data", "aux.att", dll},
         "aux.att: names the device AUX, not a file"},
        {"a device to list", {"list", "con.txt"}, "con.txt: names the device CON, not a file"},
        {"a device to extract into", {"extract", MORVEX_SAMPLE_EXE, "nul"}, "nul: names the device NUL, not a file"},
    });
}

// Windows would drop a trailing dot or space from a name; the packer keeps it, so the name
// rules refuse a directory that has one, and a name typed with one that stands without it
// is not found.
TEST(WindowsPacker, ATrailingDotOrSpaceStaysPartOfTheName)
{
    test_dir dir;
    const std::string cannot = ": cannot be packed as ";
    dir.write("assets/a.txt", "a");
    dir.write("dotted./d.txt", "d");
    dir.write("spaced /s.txt", "s");
    expect_each(dir, {
        {"a directory with a trailing dot", {"--write-attached-data", "o.att", dll, "dotted."},
         "dotted.\\d.txt" + cannot + "\"dotted.\\d.txt\": \"dotted.\" ends with a dot or a space, which Windows "
                                     "drops"},
        {"a directory with a trailing space", {"--write-attached-data", "o.att", dll, "spaced "},
         "spaced \\s.txt" + cannot + "\"spaced \\s.txt\": \"spaced \" ends with a dot or a space, which Windows "
                                     "drops"},
        {"a trailing dot that Windows would drop", {"--write-attached-data", "o.att", dll, "assets."},
         "assets.: cannot be read (No such file or directory)"},
    });
}

// A file that another program has open for writing could change while it is read: it is
// refused with that reason, so that the bytes packed are always a file as it was at one
// moment, and it is left as it is.
TEST(WindowsPacker, AFileAnotherProgramWritesIsRefusedRatherThanPackedTorn)
{
    test_dir dir;
    dir.write("held.txt", "being written");
    held_open held(dir.path / "held.txt");
    expect_each(dir, {
        {"a file another program writes", {"--write-attached-data", "o.att", dll, "held.txt"},
         "held.txt: cannot be read (another process has it open for writing)"},
    });
    EXPECT_EQ(slurp(dir.path / "held.txt"), "being written");
}

// The command line reaches the packer in UTF-16, so names beyond ASCII are read and written
// as typed, and a missing one is named as typed.
TEST(WindowsPacker, NamesBeyondAsciiAreTakenAsTyped)
{
    test_dir dir;
    dir.write("donn\xC3\xA9\x65s/\xCF\x83.txt", "typed beyond ASCII");
    expect_each(dir, {
        {"names beyond ASCII as typed",
         {"--write-attached-data", "\xC3\xA9.att", dll, "donn\xC3\xA9\x65s/\xCF\x83.txt"}, "", "\xC3\xA9.att",
         {u"sample.dll", u"\u03C3.txt"}},
        {"a missing name beyond ASCII", {"--write-attached-data", "o.att", dll, "\xC3\xB1\x61nd\xC3\xBA.txt"},
         "\xC3\xB1\x61nd\xC3\xBA.txt: cannot be read (No such file or directory)"},
    });
}

// Another drive (also through its own current directory, "q:data"), a share (written
// with "\", with "/" or as an extended "\\?\UNC\" path) and an extended drive path are
// read and written like any directory; extract writes onto a share from another drive.
// No other test maps drive Q: or the share packer-test, since tests may run at once.
TEST(WindowsPacker, OtherDrivesAndSharesAreReadAndWrittenLikeAnyDirectory)
{
    test_dir dir;
    dir.write("assets/a.txt", "a");
    dir.write("drive/data/q.txt", "on drive Q:");
    dir.write("share/data/s.txt", "on a share");
    ASSERT_EQ(run_process({MORVEX_WINE_RUN, "--map-drive", "q", (dir.path / "drive").string()}).status, 0);
    ASSERT_EQ(run_process({MORVEX_WINE_RUN, "--map-share", "packer-test", "share", (dir.path / "share").string()})
                  .status,
              0);
    expect_each(dir, {
        {"another drive", {"--write-attached-data", "Q:\\o.att", dll, "Q:\\data"}, "", "drive/o.att",
         {u"sample.dll", u"data\\q.txt"}},
        {"another drive's current directory", {"--write-attached-data", "q.att", dll, "q:data\\q.txt"}, "", "q.att",
         {u"sample.dll", u"q.txt"}},
        {"a share", {"--write-attached-data", "\\\\packer-test\\share\\o.att", dll, "\\\\packer-test\\share\\data"},
         "", "share/o.att", {u"sample.dll", u"data\\s.txt"}},
        {"a share written with slashes", {"--write-attached-data", "s.att", dll, "//packer-test/share/data/"}, "",
         "s.att", {u"sample.dll", u"data\\s.txt"}},
        {"a share as an extended path",
         {"--write-attached-data", "\\\\?\\UNC\\packer-test\\share\\x.att", dll,
          "\\\\?\\UNC\\packer-test\\share\\data\\s.txt"},
         "", "share/x.att", {u"sample.dll", u"s.txt"}},
        {"a missing share", {"--write-attached-data", "m.att", dll, "\\\\packer-test\\missing\\data"},
         "\\\\packer-test\\missing\\data: cannot be read (No such file or directory)"},
        {"an extended drive path",
         {"--write-attached-data", "z.att", dll, "\\\\?\\" + on_drive_z(dir.path / "assets")}, "", "z.att",
         {u"sample.dll", u"assets\\a.txt"}},
    });

    process_result to_share = run_process(
        windows_pack_args({"extract", "-q", "Q:\\o.att", "\\\\packer-test\\share\\out"}), in_directory(dir.path));
    EXPECT_EQ(to_share.status, 0) << to_share.err;
    EXPECT_EQ(slurp(dir.path / "share/out/data/q.txt"), "on drive Q:");
}

// A path far past MAX_PATH (three components of 100 characters) is read, written and
// extracted into like any other.
TEST(WindowsPacker, APathFarPastMaxPathIsReadWrittenAndExtractedInto)
{
    test_dir dir;
    const std::string long_dir = "long/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                                 std::string(100, 'c');
    dir.write(long_dir + "/deep.txt", "deep");
    dir.write("share/data/s.txt", "on a share");
    ASSERT_GT(on_drive_z(dir.path / long_dir / "deep.txt").size(), 300u);
    expect_each(dir, {
        {"a long path", {"--write-attached-data", long_dir + "/o.att", dll, long_dir + "/deep.txt"}, "",
         long_dir + "/o.att", {u"sample.dll", u"deep.txt"}},
        // What the share case packs, packed here by its local path.
        {"a tree to extract", {"--write-attached-data", "share\\o.att", dll, "share\\data"}, "", "share/o.att",
         {u"sample.dll", u"data\\s.txt"}},
    });

    process_result to_long = run_process(windows_pack_args({"extract", "-q", "share\\o.att", long_dir + "/out"}),
                                         in_directory(dir.path));
    EXPECT_EQ(to_long.status, 0) << to_long.err;
    EXPECT_EQ(slurp(dir.path / long_dir / "out/data/s.txt"), "on a share");
}

TEST(WindowsPacker, WritesTheSameExecutableAsTheLinuxPackerWhichRunsUnderWine)
{
    test_dir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"data/readme.txt", "read me\n"},
        {"data/donn\xC3\xA9\x65s \xE4\xB8\xAD.bin", std::string(5000, '\7')},
        {"data/sub/empty", ""},
    };
    for (const auto &[name, content] : files)
        dir.write("in/" + name, content);
    std::vector<unsigned char> icon = test_icon::icon_file({16, 32});
    dir.write("app.ico", std::string(icon.begin(), icon.end()));
    fs::copy_file(MORVEX_BIN_DIR "/reporting_entry.dll", dir.path / "in/report.dll");
    // The same output name, since the manifest's assembly is named after it; each packer
    // takes the kit it finds beside itself, ../lib/morvex-onefile, the build's for both.
    // Per run, with every setting, and cached, whose content identity both hash alike;
    // and an executable packed whole, whose resources both take alike.
    fs::copy_file(MORVEX_BIN_DIR "/apps/gui/gui_app.exe", dir.path / "in/gui_app.exe");
    const std::vector<std::string> branded = {
        "--console", "--icon", "app.ico",
        "--file-version", "1.2.3.4", "--product-version", "5.6.7.8", "--product-name", "\xC3\x9Cnicode Report",
        "--company-name", "Morvex \"Test\"", "--copyright", "\xC2\xA9 2024", "in/report.dll", "in/data"};
    const std::vector<std::string> common = {"-q", "-l", "9"};
    auto with_branding = [&](std::vector<std::string> settings) {
        settings.insert(settings.end(), branded.begin(), branded.end());
        return settings;
    };
    const struct {
        const char *mode;
        std::vector<std::string> settings;
    } modes[] = {
        {"per-run", with_branding({"--target-spec", "{TEMP}\\morvex-same-bytes\\run_{PID}_{RANDOM}"})},
        {"cached", with_branding({"--cached", "--cache-location", "{HOME}\\morvex-same-bytes\\\xC3\xA9t\xC3\xA9"})},
        {"run", {"--run", "in/gui_app.exe", "in/gui_app.exe", "in/data"}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        const std::string output = std::string(m.mode) + "/app.exe";
        fs::create_directories(dir.path / "linux" / m.mode);
        fs::create_directories(dir.path / "windows" / m.mode);
        std::vector<std::string> linux_args = {MORVEX_PACK, "-o", "linux/" + output};
        std::vector<std::string> windows_args = windows_pack_args({"-o", "windows/" + output});
        for (std::vector<std::string> *args : {&linux_args, &windows_args}) {
            args->insert(args->end(), m.settings.begin(), m.settings.end());
            args->insert(args->end(), common.begin(), common.end());
        }
        process_result by_linux = run_process(linux_args, in_directory(dir.path));
        ASSERT_EQ(by_linux.status, 0) << by_linux.err;
        process_result by_windows = run_process(windows_args, in_directory(dir.path));
        ASSERT_EQ(by_windows.status, 0) << by_windows.err;

        const std::string linux_bytes = slurp(dir.path / "linux" / output);
        const std::string windows_bytes = slurp(dir.path / "windows" / output);
        ASSERT_FALSE(linux_bytes.empty());
        auto differ =
            std::mismatch(linux_bytes.begin(), linux_bytes.end(), windows_bytes.begin(), windows_bytes.end());
        EXPECT_TRUE(differ.first == linux_bytes.end() && differ.second == windows_bytes.end())
            << "first difference at byte " << (differ.first - linux_bytes.begin()) << " of " << linux_bytes.size()
            << " and " << windows_bytes.size();
    }
    std::optional<morvex::image_facts> cached = morvex::list_image(dir.path / "windows/cached/app.exe").image;
    EXPECT_TRUE(cached && cached->cache_location) << "--cached made no cached image";
    morvex::image_listing whole = morvex::list_image(dir.path / "windows/run/app.exe");
    ASSERT_TRUE(whole.run) << "--run made no image that runs an executable";
    EXPECT_EQ(whole.run->taken, (std::vector<std::string>{"subsystem", "icon", "version information"}));

    // It runs: the console executable unpacks every file where the entry library finds it.
    process_result ran = run_under_wine(dir.path / "windows/per-run/app.exe", {"tree"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<std::string> expected = {fixtures::file_line("report.dll", slurp(dir.path / "in/report.dll"))};
    for (const auto &[name, content] : files)
        expected.push_back(fixtures::file_line(record_name_of(name), content));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported_files(ran.out), expected) << ran.out;
}

}  // namespace
