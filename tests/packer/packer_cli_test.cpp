// The command line as users meet it on either host: exact refusals that leave everything
// as they were (a name Windows would lose among them, end to end: every name rule has its
// row in record_names_test.cpp), the summary, list and extract, trees of names beyond
// ASCII, and an interrupt that leaves nothing behind.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "packer_hosts.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Both paths come from the build and must be absolute: the packer is started inside a temporary
// directory, while the tests read the same paths from their own.
const std::string dll = MORVEX_SAMPLE_DLL;
const std::string kit = MORVEX_KIT_DIR;
// Ends the refusal of a first input that is no DLL, whether it is a PE executable or no PE image
// at all.
const std::string entry_requirement = "; the entry library must be an x86-64 DLL exporting run_code";

// Runs every case in dir and checks its one line, its status and that nothing changed.
struct refusal {
    // The arguments alone; pack_args puts the command that starts the packer in front.
    std::vector<std::string> args;
    // 2 where arguments are missing, out of range or do not go together, 1 for the other refusals,
    // a bad manifest name among them.
    int status;
    // Without the "morvex-pack: " in front and the newline at the end, which the loop adds.
    std::string message;
    std::string windows_message = {};  // where the Windows packer joins names with "\"
};

TEST_P(PackerCli, RefusalsAreOneLineNamingTheFileAndLeaveEverythingAsItWas)
{
    const refusal cases[] = {
        {{"-o", "app.exe", MORVEX_SAMPLE_EXE}, 1,
         MORVEX_SAMPLE_EXE ": an executable, not a DLL" + entry_requirement},
        {{"-o", "app.exe", "assets/a.txt"}, 1,
         "assets/a.txt: not a PE image (no MZ header)" + entry_requirement},
        {{"-o", "app.exe", dll, "missing"}, 1, "missing: cannot be read (No such file or directory)"},
        {{"-o", "app.exe", dll, "devices"}, 1,
         "devices/NUL.txt: cannot be packed as \"devices\\NUL.txt\": \"NUL.txt\" is a reserved device "
         "name on Windows",
         "devices\\NUL.txt: cannot be packed as \"devices\\NUL.txt\": \"NUL.txt\" is a reserved device "
         "name on Windows"},
        {{"-o", "app.exe", dll, "assets", "more/assets"}, 1,
         "more/assets/a.txt: cannot be packed as \"assets\\a.txt\": it is packed from assets/a.txt already",
         "more/assets/a.txt: cannot be packed as \"assets\\a.txt\": it is packed from assets\\a.txt already"},
        {{"-o", "app.exe", "--kit", "nowhere", dll}, 1, "nowhere/kit.stamp: missing from the launcher kit (see --kit)",
         "nowhere\\kit.stamp: missing from the launcher kit (see --kit)"},
        {{"-o", "nodir/app.exe", "--kit", kit, dll}, 1,
         "nodir/app.exe: cannot write: No such file or directory"},
        {{"list", dll}, 1, dll + ": holds no attached data (not a packed executable)"},
        {{"extract", MORVEX_SAMPLE_EXE, "assets"}, 1, "assets: exists and is not empty"},
        {{}, 2, "nothing to pack: give ENTRY.dll [PATH...] or --attached-data FILE"},
        {{dll}, 2, "no output: give -o APP.exe, --write-attached-data FILE or both"},
        {{"-o", "app.exe", "--attached-data", "assets/a.txt", dll}, 2,
         "--attached-data replaces the inputs; give one or the other"},
        {{"-o", "app.exe", "-l", "23", dll}, 2, "--level: Value 23 not in range 1 to 22 (see --help)"},
        {{"-o", "app.exe", "list", MORVEX_SAMPLE_EXE}, 2, "--output is for packing, not for list"},
        {{"extract", MORVEX_SAMPLE_EXE}, 2, "DIR is required (see --help)"},
        // What is typed that breaks its rule: each kind of value, name, spec and target.
        {{"-o", "app.exe", "--manifest-name", "my app", dll}, 2,
         "manifest name \"my app\": use only letters, digits, \".\", \"-\" and \"_\""},
        {{"-o", "app.exe", "--target-spec", "{TEMP}\\x_{PID}_{RANDOM", dll}, 2,
         "target spec \"{TEMP}\\x_{PID}_{RANDOM\": a \"{\" is never closed"},
        {{"-o", "app.exe", "--cached", "--cache-location", "{TEMP}\\app_{PID}", dll}, 2,
         "cache location \"{TEMP}\\app_{PID}\": {PID} is new on every run, so no later start would find the cache"},
        {{"-o", "app.exe", "--file-version", "1.2", dll}, 2,
         "file version \"1.2\": give four numbers a.b.c.d, each 0 to 65535"},
        {{"-o", "app.exe", "--run", "missing.exe", "assets"}, 2,
         "missing.exe: is not among the packed files; --run names an executable that a PATH packs"},
    };
    test_dir dir;
    dir.write("assets/a.txt", "a");
    dir.write("more/assets/a.txt", "a");
    dir.write("devices/NUL.txt", "n");
    const std::vector<std::string> before = tree_of(dir.path);
    for (const refusal &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args)
            shown += " " + arg;
        process_result result = run_process(pack_args(c.args), in_directory(dir.path));
        EXPECT_EQ(result.err, "morvex-pack: " + on_host(c.message, c.windows_message) + "\n") << shown;
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(tree_of(dir.path), before) << shown;
    }
}

TEST_P(PackerCli, PackSummarisesOnStandardErrorQuietSilencesAndListAndExtractAgree)
{
    test_dir dir;
    process_result packed = run_process(
        pack_args({"-o", "app.exe", "--kit", kit, "-l", "3", dll, MORVEX_SAMPLE_GREETING}), in_directory(dir.path));
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Read in the test's own process through the library, to give the summary's payload size and
    // window something to be checked against.
    morvex::attached_contents contents = morvex::list_attached(dir.path / "app.exe");
    // The two inputs are the two records, and their sizes on disk make up the "bytes in" of both
    // the pack and the extract summary.
    std::uint64_t in = fs::file_size(dll) + fs::file_size(MORVEX_SAMPLE_GREETING);
    // Size and window must match exactly. The ratio is checked only for its two decimals and the
    // time for its one, as the time differs from run to run.
    std::regex summary("morvex-pack: app\\.exe: 2 records, " + std::to_string(in) + " bytes in, payload " +
                       std::to_string(contents.location.size) + " bytes \\(ratio [0-9]+\\.[0-9]{2}, window 2\\^" +
                       std::to_string(contents.window_log) + "\\), [0-9]+\\.[0-9] s\n");
    EXPECT_TRUE(std::regex_match(packed.err, summary)) << packed.err;
    EXPECT_EQ(packed.out, "");

    // The output has another name here, but --manifest-name app must make it byte for byte the
    // same as app.exe, packed without that option. So the name given by default for app.exe has to
    // be app, and packing the same inputs twice has to give the same bytes.
    process_result quiet = run_process(
        pack_args({"-q", "-o", "again.exe", "--manifest-name", "app", "--kit", kit, "-l", "3", dll,
                   MORVEX_SAMPLE_GREETING}),
        in_directory(dir.path));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err + quiet.out, "");
    EXPECT_EQ(slurp(dir.path / "again.exe"), slurp(dir.path / "app.exe"));

    process_result list = run_process(pack_args({"list", "app.exe"}), in_directory(dir.path));
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, morvex::format_listing(morvex::list_image(dir.path / "app.exe")));
    EXPECT_EQ(list.err, "");
    process_result extract = run_process(pack_args({"extract", "app.exe", "out"}), in_directory(dir.path));
    EXPECT_EQ(extract.status, 0);
    // The extract summary goes to standard error, as the pack summary does.
    EXPECT_EQ(extract.err, "morvex-pack: out: extracted 2 records, " + std::to_string(in) + " bytes\n");
    // An input that is a single file is extracted under its last name, without the directories it
    // came from.
    EXPECT_EQ(slurp(dir.path / "out/greeting.txt"), slurp(MORVEX_SAMPLE_GREETING));
    EXPECT_EQ(slurp(dir.path / "out/sample.dll"), slurp(dll));
}

TEST_P(PackerCli, PackThenExtractRecreatesATreeOfNamesBeyondAsciiByteForByte)
{
    test_dir dir;
    // The names mix UTF-8 sequences of two, three and four bytes; the last kind needs a surrogate
    // pair in UTF-16. The e after \xA9 is written \x65 because a hex escape takes in every hex
    // digit that follows. The content that starts with a zero byte needs its length given, or it
    // would end there.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80.txt", "letters from three planes"},
        {"donn\xC3\xA9\x65s/\xCF\x83.bin", std::string("\0\1\2\3", 4)},
        {"\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/file.dat", std::string(70000, 'x')},
        {"space name.txt", "spaces"},
        {".hidden", "hidden"},
        {"a..b", "dots inside"},
        {"empty", ""},
    };
    for (const auto &[name, content] : files)
        dir.write("in/app/" + name, content);
    process_result packed = run_process(
        pack_args({"-q", "-l", "3", "--write-attached-data", "app.att", dll, "in/app"}), in_directory(dir.path));
    ASSERT_EQ(packed.status, 0) << packed.err;
    process_result list = run_process(pack_args({"list", "app.att"}), in_directory(dir.path));
    EXPECT_EQ(list.status, 0) << list.err;
    // Names are listed with backslashes by either packer, the form in which they are packed.
    EXPECT_NE(list.out.find("  app\\donn\xC3\xA9\x65s\\\xCF\x83.bin\n"), std::string::npos) << list.out;
    process_result extracted = run_process(pack_args({"extract", "-q", "app.att", "out"}), in_directory(dir.path));
    ASSERT_EQ(extracted.status, 0) << extracted.err;

    // Comparing whole maps finds a missing, an extra and a changed file at once.
    std::map<std::string, std::string> expected;
    for (const auto &[name, content] : files)
        expected["app/" + name] = content;
    expected["sample.dll"] = slurp(dll);
    EXPECT_EQ(files_below(dir.path / "out"), expected);
}

// Whether process pid has a file open in directory other than the input it reads there:
// an output it is writing. A program under Wine holds the host's descriptors of the files
// it opens too, its inputs among them, so the input alone proves nothing.
bool writes_in(pid_t pid, const fs::path &directory, const fs::path &input)
{
    std::error_code error;
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = fs::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(directory.string() + "/", 0) == 0 && target != (directory / input).string())
            return true;
    }
    return false;
}

// Wine turns SIGINT into the console's Ctrl+C event, as a console does on Windows.
TEST_P(PackerCli, AnInterruptedRunWritesNothingAndLeavesNothingBehind)
{
    test_dir dir;
    std::string slow(64u << 20, '\0');  // minutes of work at level 22
    std::uint32_t state = 1;
    for (char &c : slow) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    dir.write("big.bin", slow);
    const std::vector<std::string> before = tree_of(dir.path);
    running_process packing = start_process(
        pack_args({"-o", "app.exe", "--write-attached-data", "app.att", "-l", "22", dll, "big.bin"}),
        in_directory(dir.path));
    // Interrupted once it is compressing, that is once it has an output open.
    for (int tries = 0; tries < 3000 && !writes_in(packing.pid, dir.path, "big.bin"); tries++)
        usleep(10000);
    ASSERT_TRUE(writes_in(packing.pid, dir.path, "big.bin")) << "no output open in 30 s";
    kill(packing.pid, SIGINT);
    process_result result = finish_process(packing);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, "morvex-pack: interrupted; nothing was written\n");
    EXPECT_EQ(tree_of(dir.path), before);
}

// Whether extract is writing the tree in a scratch directory beside out: a file there
// has its first megabyte.
bool extracting_beside(const fs::path &out)
{
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(out.parent_path(), error)) {
        // For out the scratch directory's name begins with .out.morvex-, and it stands in the same
        // parent directory.
        if (entry.path().filename().string().rfind("." + out.filename().string() + ".morvex-", 0) != 0)
            continue;
        // Files here can vanish or be renamed during the walk, so errors are collected and the
        // caller simply asks again.
        for (const fs::directory_entry &file : fs::recursive_directory_iterator(entry.path(), error))
            if (file.is_regular_file(error) && file.file_size(error) >= (1u << 20))
                return true;
    }
    return false;
}

// The tree is written in a scratch directory, which the interrupt removes with the file
// being written in it (on Windows the file must be closed first, or its directory stays).
TEST_P(PackerCli, AnInterruptedExtractRemovesItsScratchDirectory)
{
    test_dir dir;
    std::ofstream(dir.path / "zeros.bin").close();
    // Only the length is set, which reads as zeros and packs quickly into a small file, yet
    // extract has to write the full 1 GiB.
    fs::resize_file(dir.path / "zeros.bin", std::uintmax_t{1} << 30);  // seconds of writing
    // Prepared by the host's own packer whichever one is tested, since only the extract is under
    // test here.
    ASSERT_EQ(run_process({MORVEX_PACK, "-q", "-l", "1", "--write-attached-data", "app.att", dll, "zeros.bin"},
                          in_directory(dir.path))
                  .status,
              0);
    // Removed before the snapshot, so that app.att is all the tree holds.
    fs::remove(dir.path / "zeros.bin");
    const std::vector<std::string> before = tree_of(dir.path);
    running_process extracting = start_process(pack_args({"extract", "app.att", "out"}), in_directory(dir.path));
    for (int tries = 0; tries < 3000 && !extracting_beside(dir.path / "out"); tries++)
        usleep(10000);
    // Extract may have failed or finished before it was seen. It is waited for first, so that the
    // failure can show its status and message.
    if (!extracting_beside(dir.path / "out")) {
        process_result ended = finish_process(extracting);
        FAIL() << "extract was never seen writing; it ended with " << ended.status << ": " << ended.err;
    }
    kill(extracting.pid, SIGINT);
    process_result result = finish_process(extracting);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, "morvex-pack: interrupted; nothing was written\n");
    // Neither out nor the scratch directory may be there: the tree is app.att alone again.
    EXPECT_EQ(tree_of(dir.path), before);
}

// Extracting to a name that is a link to an empty folder of the user's: under Wine the
// link looks like a plain directory, and removing it by name removes the folder it leads
// to. The extract fails cleanly, and the link, the folder and nothing else are there.
TEST_P(PackerCli, ExtractingToALinkToAnEmptyFolderLeavesTheFolder)
{
    test_dir dir;
    ASSERT_EQ(run_process({MORVEX_PACK, "-q", "-l", "1", "--write-attached-data", "app.att", dll},
                          in_directory(dir.path))
                  .status,
              0);
    fs::create_directory(dir.path / "empty");
    fs::create_directory_symlink(dir.path / "empty", dir.path / "out");
    const std::vector<std::string> before = tree_of(dir.path);
    process_result result = run_process(pack_args({"extract", "app.att", "out"}), in_directory(dir.path));
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.err.rfind("morvex-pack: out: ", 0), 0u) << result.err;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path / "empty")));
    EXPECT_TRUE(fs::is_symlink(dir.path / "out"));
    EXPECT_EQ(tree_of(dir.path), before);
}

}  // namespace
