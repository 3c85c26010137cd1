// The command line as users meet it on the host alone: files it may not read, the help,
// and the progress display on a terminal. What both packers share is in
// packer_cli_test.cpp.
#include <filesystem>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the packer as a separate process and checks its exit status, its exact messages and what it
// leaves on disk. Most runs go through run_process, which gives back the output and status; the
// progress display needs a terminal, so on_terminal starts the packer on a pseudo-terminal and
// collects the raw bytes, control sequences included.
const std::string dll = MORVEX_SAMPLE_DLL;

// Puts the packer's path in front, so callers list only the arguments that follow it.
std::vector<std::string> pack_args(std::vector<std::string> args)
{
    args.insert(args.begin(), MORVEX_PACK);
    return args;
}

TEST(Cli, UnreadableFilesAreReportedNotSkipped)
{
    test_dir dir;
    dir.write("assets/open.txt", "o");
    dir.write("assets/secret.txt", "s");
    dir.write("locked/inside.txt", "i");
    fs::permissions(dir.path / "assets/secret.txt", fs::perms::none);
    // Without read and search rights on the directory, the packer cannot even learn the names in
    // it, hence "cannot be listed" below, not "cannot be read".
    fs::permissions(dir.path / "locked", fs::perms::none);
    // Root reads everything, so the packer runs as nobody then; the build tree may be
    // closed to nobody, so the packer and the entry library come along.
    fs::permissions(dir.path, fs::perms::all);
    fs::copy_file(MORVEX_PACK, dir.path / "morvex-pack");
    fs::copy_file(dll, dir.path / "app.dll");
    process_options as_user{dir.path, true, {}};
    // The paths are relative to the test directory, so the messages can be compared whole.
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
    // Neither refused run may leave an output file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(dir.path / "app.att"));
    // Gives the owner access again; a directory that cannot be searched cannot be emptied by an
    // ordinary user.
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

// Runs the packer with its standard error on a terminal and returns what the terminal got.
std::string on_terminal(const std::vector<std::string> &args, const fs::path &directory, int &status)
{
    int master = -1;
    // The child gets the terminal as standard input, output and error alike, so the screen holds
    // both output streams in the order written.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // _exit ends the forked child at once, without running the exit handlers it inherited from
        // the test program.
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        exec_or_exit(args);
    }
    std::string screen;
    char buffer[4096];
    // Reads until the child's side closes. Linux then reports an error (EIO) instead of end of
    // file, so a negative result is a normal end too. Reading comes before waitpid because a child
    // facing a full terminal buffer would block and never exit.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(n));
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    // A child killed by a signal has no exit status and gives -1, which matches no expected value.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return screen;
}

TEST(Cli, OnATerminalLargeInputsShowTheirProgressWhichClearsBeforeTheSummary)
{
    test_dir dir;
    // 24 MiB in which each run of 4096 bytes holds one value, so the pattern repeats every 1 MiB.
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
    // Carriage return and erase to end of line, four bytes in all. The last occurrence counts,
    // since the summary must directly follow the final clearing.
    std::size_t cleared = screen.rfind("\r\033[K");
    // If nothing was found, cleared + 4 would wrap to 3 and compare an unrelated place.
    ASSERT_NE(cleared, std::string::npos) << screen;
    // Only the first 27 characters are compared, up to "2 rec", for the DLL and big.bin; the rest
    // of the summary is left open.
    EXPECT_EQ(screen.compare(cleared + 4, 27, "morvex-pack: app.att: 2 rec"), 0) << screen;

    std::string quiet = on_terminal(
        pack_args({"-q", "--write-attached-data", "again.att", "-l", "1", dll, "big.bin"}), dir.path, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");
}

}  // namespace
