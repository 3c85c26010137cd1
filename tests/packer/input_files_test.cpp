// Files the packer reads: anything but a regular file is refused at once, and list and
// extract read only the parts of a file they need.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "application/entry_library.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A hang fails the test instead of blocking it: the command is ended after a generous
// while, and its exit status then says so (timeout exits with 124).
process_result pack_within_a_minute(const std::vector<std::string> &args, const fs::path &directory,
                                    const std::vector<std::string> &limits = {})
{
    std::vector<std::string> command = limits;
    command.insert(command.end(), {"timeout", "60", MORVEX_PACK});
    command.insert(command.end(), args.begin(), args.end());
    return run_process(command, in_directory(directory));
}

// A command that must fail with one line naming the file and the reason, status 1.
struct refusal {
    std::vector<std::string> args;
    std::string message;
};

void expect_refused(const refusal &c, const fs::path &directory, const std::vector<std::string> &limits = {})
{
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    process_result result = pack_within_a_minute(c.args, directory, limits);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "morvex-pack: " + c.message + "\n");
}

// Runs a check of the library in a child process that an alarm ends should it block;
// returns what it threw, or "(no error)", or "(blocked)".
std::string refusal_in_child(void (*check)(const fs::path &), const fs::path &path)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return "(no pipe)";
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        alarm(60);
        std::string said = "(no error)";
        try {
            check(path);
        } catch (const std::exception &error) {
            said = error.what();
        }
        ssize_t ignored = write(pipe_ends[1], said.data(), said.size());
        (void)ignored;
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? "(blocked)" : said;
}

TEST(InputFiles, FifosAndDevicesAreRefusedAtOnceWithOneLine)
{
    test_dir dir;
    ASSERT_EQ(mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    const std::string dll = MORVEX_SAMPLE_DLL;
    const refusal cases[] = {
        {{"list", "pipe"}, "pipe: is a FIFO, not a regular file"},
        {{"extract", "pipe", "out"}, "pipe: is a FIFO, not a regular file"},
        {{"list", "/dev/zero"}, "/dev/zero: is a character device, not a regular file"},
        {{"extract", "/dev/zero", "out"}, "/dev/zero: is a character device, not a regular file"},
        {{"-o", "app.exe", "--kit", MORVEX_KIT_DIR, "--icon", "pipe", dll}, "pipe: is a FIFO, not a regular file"},
        {{"-o", "app.exe", "--kit", MORVEX_KIT_DIR, "--icon", "/dev/zero", dll},
         "/dev/zero: is a character device, not a regular file"},
        {{"-o", "app.exe", "--attached-data", "pipe"}, "pipe: is a FIFO, not a regular file"},
        {{"-o", "app.exe", "--attached-data", "/dev/zero"}, "/dev/zero: is a character device, not a regular file"},
        {{"-o", "app.exe", "pipe"}, "pipe: is neither a regular file nor a directory"},
    };
    for (const refusal &c : cases) {
        expect_refused(c, dir.path);
        EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"pipe"});
    }
}

// Sparse files of 6 GiB take no room, and a limit of 512 MiB on the address space makes
// reading one whole fail: what list and extract say then shows what they read.
TEST(InputFiles, ListAndExtractReadOnlyThePartsOfAFileTheyNeed)
{
    test_dir dir;
    const std::uintmax_t six_gib = std::uintmax_t{6} << 30;
    const std::vector<std::string> limit = {"prlimit", "--as=" + std::to_string(512u << 20)};
    fs::copy_file(MORVEX_SAMPLE_EXE, dir.path / "grown.exe");
    fs::resize_file(dir.path / "grown.exe", six_gib);
    std::ofstream(dir.path / "zeros.bin").close();
    fs::resize_file(dir.path / "zeros.bin", six_gib);
    std::ofstream(dir.path / "mz.exe", std::ios::binary) << "MZ";
    fs::resize_file(dir.path / "mz.exe", six_gib);

    const refusal refusals[] = {
        {{"list", "zeros.bin"}, "zeros.bin: neither a packed executable nor attached data"},
        {{"extract", "zeros.bin", "out"}, "zeros.bin: neither a packed executable nor attached data"},
        {{"list", "mz.exe"}, "mz.exe: not a PE image (no PE signature)"},
    };
    for (const refusal &c : refusals)
        expect_refused(c, dir.path, limit);

    // A packed executable with gigabytes after its image still lists and extracts: only
    // its headers and sections are read.
    process_result sample = run_process({MORVEX_PACK, "list", MORVEX_SAMPLE_EXE});
    process_result grown = pack_within_a_minute({"list", "grown.exe"}, dir.path, limit);
    EXPECT_EQ(grown.status, 0) << grown.err;
    EXPECT_EQ(grown.out, sample.out);
    process_result extracted = pack_within_a_minute({"extract", "-q", "grown.exe", "out"}, dir.path, limit);
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path / "out" / "sample.dll"));
}

// The entry library's export check and the icon read their file whole, after the walk or
// the command line has looked at it: whatever stands there by then is refused the same way.
TEST(InputFiles, FilesReadWholeRefuseAFifoOrADeviceAtOnce)
{
    test_dir dir;
    ASSERT_EQ(mkfifo((dir.path / "entry.dll").c_str(), 0600), 0);
    auto read = [](const fs::path &path) { morvex::read_whole_file(path.string()); };
    EXPECT_EQ(refusal_in_child(morvex::check_entry_library, dir.path / "entry.dll"),
              (dir.path / "entry.dll").string() + ": is a FIFO, not a regular file");
    EXPECT_EQ(refusal_in_child(read, dir.path / "entry.dll"),
              (dir.path / "entry.dll").string() + ": is a FIFO, not a regular file");
    EXPECT_EQ(refusal_in_child(read, "/dev/zero"), "/dev/zero: is a character device, not a regular file");
    EXPECT_EQ(refusal_in_child(read, MORVEX_SAMPLE_DLL), "(no error)");
}

}  // namespace
