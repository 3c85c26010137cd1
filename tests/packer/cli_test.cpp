// The command line as users meet it: exact refusals that leave everything as it was, the
// help, the summary, the progress display on a terminal, list and extract.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "inspect.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string dll = MORVEX_SAMPLE_DLL;
const std::string kit = MORVEX_KIT_DIR;
const std::string entry_requirement = "; the entry library must be an x86-64 DLL exporting run_code";

std::vector<std::string> pack_args(std::vector<std::string> args)
{
    args.insert(args.begin(), MORVEX_PACK);
    return args;
}

TEST(Cli, RefusalsAreOneLineNamingTheFileAndLeaveEverythingAsItWas)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"-o", "app.exe", MORVEX_SAMPLE_EXE}, 1,
         MORVEX_SAMPLE_EXE ": an executable, not a DLL" + entry_requirement},
        {{"-o", "app.exe", "assets/a.txt"}, 1,
         "assets/a.txt: not a PE image (no MZ header)" + entry_requirement},
        {{"-o", "app.exe", dll, "missing"}, 1, "missing: cannot be read (No such file or directory)"},
        {{"-o", "app.exe", dll, "devices"}, 1,
         "devices/NUL.txt: cannot be packed as \"devices\\NUL.txt\": \"NUL.txt\" is a reserved device "
         "name on Windows"},
        {{"-o", "app.exe", dll, "cases"}, 1,
         "cases/a.txt: cannot be packed as \"cases\\a.txt\": it differs only in letter case from "
         "\"cases\\A.txt\" (cases/A.txt)"},
        {{"-o", "app.exe", dll, "streams"}, 1,
         "streams/x:y: cannot be packed as \"streams\\x:y\": it holds \":\", which Windows reads as an "
         "alternate data stream"},
        {{"-o", "app.exe", dll, "assets", "more/assets"}, 1,
         "more/assets/a.txt: cannot be packed as \"assets\\a.txt\": it is packed from assets/a.txt already"},
        {{"-o", "app.exe", "--manifest-name", "my app", dll}, 1,
         "manifest name \"my app\": use only letters, digits, \".\", \"-\" and \"_\""},
        {{"-o", "app.exe", "--kit", "nowhere", dll}, 1,
         "nowhere/kit.stamp: missing from the launcher kit (see --kit)"},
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
    };
    test_dir dir;
    dir.write("assets/a.txt", "a");
    dir.write("more/assets/a.txt", "a");
    dir.write("devices/NUL.txt", "n");
    dir.write("cases/a.txt", "a");
    dir.write("cases/A.txt", "A");
    dir.write("streams/x:y", "s");
    const std::vector<std::string> before = tree_of(dir.path);
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args)
            shown += " " + arg;
        process_result result = run_process(pack_args(c.args), in_directory(dir.path));
        EXPECT_EQ(result.err, "morvex-pack: " + c.message + "\n") << shown;
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(tree_of(dir.path), before) << shown;
    }
}

TEST(Cli, UnreadableFilesAreReportedNotSkipped)
{
    test_dir dir;
    dir.write("assets/open.txt", "o");
    dir.write("assets/secret.txt", "s");
    dir.write("locked/inside.txt", "i");
    fs::permissions(dir.path / "assets/secret.txt", fs::perms::none);
    fs::permissions(dir.path / "locked", fs::perms::none);
    // Root reads everything, so the packer runs as nobody then; the build tree may be
    // closed to nobody, so the packer and the entry library come along.
    fs::permissions(dir.path, fs::perms::all);
    fs::copy_file(MORVEX_PACK, dir.path / "morvex-pack");
    fs::copy_file(dll, dir.path / "app.dll");
    process_options as_user{dir.path, true, {}};
    const std::vector<std::string> pack = {"./morvex-pack", "--write-attached-data", "app.att", "app.dll"};
    auto with = [&](const char *input) {
        std::vector<std::string> args = pack;
        args.push_back(input);
        return args;
    };
    process_result secret = run_process(with("assets"), as_user);
    EXPECT_EQ(secret.err, "morvex-pack: assets/secret.txt: cannot be read (Permission denied)\n");
    EXPECT_EQ(secret.status, 1);
    process_result locked = run_process(with("locked"), as_user);
    EXPECT_EQ(locked.err, "morvex-pack: locked: cannot be listed (Permission denied)\n");
    EXPECT_EQ(locked.status, 1);
    EXPECT_FALSE(fs::exists(dir.path / "app.att"));
    fs::permissions(dir.path / "locked", fs::perms::owner_all);
}

TEST(Cli, HelpDocumentsEveryOptionCommandAndRule)
{
    process_result help = run_process(pack_args({"--help"}));
    EXPECT_EQ(help.status, 0);
    for (const char *text :
         {"-o,--output FILE", "--write-attached-data FILE", "--attached-data FILE", "--manifest-name,--name NAME",
          "-l,--level N", "-j,--threads N", "--kit DIR", "-q,--quiet", "--version", "list APP.exe",
          "extract APP.exe DIR", "exports run_code", "Symbolic links are followed", "a link back into a directory",
          "CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9", "differ only in letter case", "byte-identical",
          "no compiler, linker or other program is started", "at most about 2 GiB", "Exit status: 0 on success, 1 on a failure", "--console", "--icon FILE.ico",
          "--target-spec SPEC", "--file-version a.b.c.d", "--product-version a.b.c.d", "--product-name TEXT",
          "--company-name TEXT", "--file-description TEXT", "--copyright TEXT",
          "must hold {PID} together with {RANDOM} or {TIME_US}",
          "No output overwrites an input or is packed itself"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

TEST(Cli, PackSummarisesOnStandardErrorQuietSilencesAndListAndExtractAgree)
{
    test_dir dir;
    process_result packed = run_process(
        pack_args({"-o", "app.exe", "--kit", kit, "-l", "3", dll, MORVEX_SAMPLE_GREETING}), in_directory(dir.path));
    ASSERT_EQ(packed.status, 0) << packed.err;
    morvex::attached_contents contents = morvex::list_attached(dir.path / "app.exe");
    std::uint64_t in = fs::file_size(dll) + fs::file_size(MORVEX_SAMPLE_GREETING);
    std::regex summary("morvex-pack: app\\.exe: 2 records, " + std::to_string(in) + " bytes in, payload " +
                       std::to_string(contents.location.size) + " bytes \\(ratio [0-9]+\\.[0-9]{2}, window 2\\^" +
                       std::to_string(contents.window_log) + "\\), [0-9]+\\.[0-9] s\n");
    EXPECT_TRUE(std::regex_match(packed.err, summary)) << packed.err;
    EXPECT_EQ(packed.out, "");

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
    EXPECT_EQ(extract.err, "morvex-pack: out: extracted 2 records, " + std::to_string(in) + " bytes\n");
    EXPECT_EQ(slurp(dir.path / "out/greeting.txt"), slurp(MORVEX_SAMPLE_GREETING));
    EXPECT_EQ(slurp(dir.path / "out/sample.dll"), slurp(dll));
}

// Whether process pid has a file open in directory: the outputs it is writing there.
bool writes_in(pid_t pid, const fs::path &directory)
{
    std::error_code error;
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = fs::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(directory.string() + "/", 0) == 0)
            return true;
    }
    return false;
}

TEST(Cli, AnInterruptedRunWritesNothingAndLeavesNothingBehind)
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
    for (int tries = 0; tries < 3000 && !writes_in(packing.pid, dir.path); tries++)
        usleep(10000);
    ASSERT_TRUE(writes_in(packing.pid, dir.path));
    kill(packing.pid, SIGINT);
    process_result result = finish_process(packing);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, "morvex-pack: interrupted; nothing was written\n");
    EXPECT_EQ(tree_of(dir.path), before);
}

// Runs the packer with its standard error on a terminal and returns what the terminal got.
std::string on_terminal(const std::vector<std::string> &args, const fs::path &directory, int &status)
{
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        exec_or_exit(args);
    }
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(n));
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return screen;
}

TEST(Cli, OnATerminalLargeInputsShowTheirProgressWhichClearsBeforeTheSummary)
{
    test_dir dir;
    std::string big(24u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i / 4096);
    dir.write("big.bin", big);
    int status = -1;
    std::string screen = on_terminal(
        pack_args({"--write-attached-data", "app.att", "-l", "1", dll, "big.bin"}), dir.path, status);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("\rmorvex-pack: compressed "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" of 24.0 MiB (100%)"), std::string::npos) << screen;
    std::size_t cleared = screen.rfind("\r\033[K");
    ASSERT_NE(cleared, std::string::npos) << screen;
    EXPECT_EQ(screen.compare(cleared + 4, 27, "morvex-pack: app.att: 2 rec"), 0) << screen;

    std::string quiet = on_terminal(
        pack_args({"-q", "--write-attached-data", "again.att", "-l", "1", dll, "big.bin"}), dir.path, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");
}

}  // namespace
