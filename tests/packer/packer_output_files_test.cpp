// The files either packer writes: failures that name the output the user asked for with
// the system's reason, and nothing left behind by a packer that was killed.
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packer_hosts.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Bytes that do not compress, so that the attached data is as large as the input.
std::string incompressible(std::size_t size)
{
    std::mt19937 random(7);
    std::string out(size, '\0');
    for (char &c : out)
        c = static_cast<char>(random());
    return out;
}

// A tmpfs of 1 MiB mounted for one test.
struct small_disk {
    fs::path path;
    bool mounted = false;

    explicit small_disk(const fs::path &at) : path(at)
    {
        fs::create_directory(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~small_disk()
    {
        if (mounted)
            umount(path.c_str());
    }
};

TEST_P(PackerOutputFiles, AFullDiskIsNamedByTheOutputAndItsReasonAndLeavesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting the small file system that fills up needs root";
    test_dir dir;
    small_disk disk(dir.path / "full");
    ASSERT_TRUE(disk.mounted) << "tmpfs could not be mounted";
    dir.write("data/noise.bin", incompressible(2u << 20));
    const std::string dll = MORVEX_SAMPLE_DLL, kit = MORVEX_KIT_DIR;
    // Attached data larger than the disk, prepared elsewhere, for the executable's own write.
    ASSERT_EQ(run_process({MORVEX_PACK, "-q", "-l", "1", "--write-attached-data", "big.att", dll, "data"},
                          in_directory(dir.path))
                  .status,
              0);
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {"compressing next to the executable", {"-o", "full/app.exe", dll, "data"}, "full/app.exe"},
        {"writing the attached data file", {"-o", "app.exe", "--write-attached-data", "full/app.att", dll, "data"},
         "full/app.att"},
        {"writing the executable", {"-o", "full/app.exe", "--attached-data", "big.att"}, "full/app.exe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-q", "-l", "1", "--kit", kit};
        args.insert(args.end(), c.args.begin(), c.args.end());
        process_result result = run_process(pack_args(args), in_directory(dir.path));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "morvex-pack: " + c.output + ": cannot write: No space left on device\n");
        EXPECT_EQ(tree_of(disk.path), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir.path / "app.exe"));
    }
}

// Another process that has a hidden file of the output open as a live packer would: on
// POSIX by its lock, on Windows by a handle that does not share deletion.
struct live_holder {
    running_process windows_holder;
    int fd = -1;
    fs::path release;

    live_holder(const packer_host &packer, const fs::path &file) : release(file.string() + ".release")
    {
        if (!packer.windows) {
            fd = open(file.c_str(), O_RDONLY);
            EXPECT_EQ(flock(fd, LOCK_EX), 0);
            return;
        }
        windows_holder = start_process({MORVEX_WINE_RUN, MORVEX_BIN_DIR "/hold_open.exe", file.string(),
                                        release.string()});
        for (int tries = 0; tries < 3000 && slurp(windows_holder.out_name).empty(); tries++)
            usleep(10000);
        EXPECT_EQ(slurp(windows_holder.out_name).rfind("held", 0), 0u);
    }

    ~live_holder()
    {
        if (fd >= 0)
            close(fd);
        if (windows_holder.pid > 0) {
            std::ofstream(release).close();
            finish_process(windows_holder);
            fs::remove(release);
        }
    }
};

TEST_P(PackerOutputFiles, AKilledPackerLeavesNothingAndALaterOneRemovesOnlyWhatAKilledOneLeft)
{
    test_dir dir;
    dir.write("big.bin", incompressible(32u << 20));
    const std::vector<std::string> before = tree_of(dir.path);
    running_process packing = start_process(
        pack_args({"-q", "-o", "app.exe", "--kit", MORVEX_KIT_DIR, "-l", "22", MORVEX_SAMPLE_DLL, "big.bin"}),
        in_directory(dir.path));
    // Killed while it writes: once its output has grown past the launcher and the head.
    // A program under Wine holds the host's descriptors of the files it writes too.
    auto output_size = [&] {
        std::error_code error;
        std::uintmax_t most = 0;
        for (const fs::directory_entry &fd :
             fs::directory_iterator("/proc/" + std::to_string(packing.pid) + "/fd", error)) {
            std::string target = fs::read_symlink(fd.path(), error).string();
            if (!error && target.rfind(dir.path.string() + "/", 0) == 0 && target != (dir.path / "big.bin").string())
                most = std::max(most, fs::file_size(fd.path(), error));
        }
        return most;
    };
    for (int tries = 0; tries < 3000 && output_size() < (1u << 20); tries++)
        usleep(10000);
    ASSERT_GE(output_size(), 1u << 20);
    kill(packing.pid, SIGKILL);
    finish_process(packing);
    // Wine's server closes a killed program's files, and so deletes what was marked for
    // deletion, once it has noticed the end, which may come just after.
    for (int tries = 0; tries < 1000 && packer().windows && tree_of(dir.path) != before; tries++)
        usleep(10000);
    EXPECT_EQ(tree_of(dir.path), before);

    // What a killed packer can leave, where a file system has no unnamed files or where the
    // packer was killed while it published, is a hidden file beside the output that nobody
    // holds. One that a live packer holds, and one of another output, stay.
    dir.write(".app.exe.morvex-abandoned", "left by a killed packer");
    dir.write(".app.exe.morvex-live", "being written");
    dir.write(".other.exe.morvex-abandoned", "another output's");
    process_result packed;
    {
        live_holder live(packer(), dir.path / ".app.exe.morvex-live");
        packed = run_process(
            pack_args({"-q", "-o", "app.exe", "--kit", MORVEX_KIT_DIR, "-l", "1", MORVEX_SAMPLE_DLL}),
            in_directory(dir.path));
    }
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_FALSE(fs::exists(dir.path / ".app.exe.morvex-abandoned"));
    EXPECT_TRUE(fs::exists(dir.path / ".app.exe.morvex-live"));
    EXPECT_TRUE(fs::exists(dir.path / ".other.exe.morvex-abandoned"));
}

// A link at a hidden output's name leads to a file or a folder of the user's: under Wine a
// link to a file looks like a plain file, and deleting it by name deletes what it leads to.
// The pack succeeds, and neither the link nor what it leads to goes.
TEST_P(PackerOutputFiles, ALinkAtAHiddenOutputsNameIsNeverFollowed)
{
    test_dir dir;
    dir.write("user/notes.txt", "the user's");
    dir.write("user/folder/kept.txt", "kept");
    fs::create_directory(dir.path / "out");
    fs::create_symlink(dir.path / "user/notes.txt", dir.path / "out/.app.exe.morvex-file-link");
    fs::create_directory_symlink(dir.path / "user/folder", dir.path / "out/.app.exe.morvex-folder-link");
    process_result packed = run_process(
        pack_args({"-q", "-o", "out/app.exe", "--kit", MORVEX_KIT_DIR, "-l", "1", MORVEX_SAMPLE_DLL}),
        in_directory(dir.path));
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path / "out/app.exe"));
    EXPECT_EQ(slurp(dir.path / "user/notes.txt"), "the user's");
    EXPECT_EQ(slurp(dir.path / "user/folder/kept.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(dir.path / "out/.app.exe.morvex-file-link"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "out/.app.exe.morvex-folder-link"));
}

}  // namespace
