// The files the packer writes: failures that name the output the user asked for with the
// system's reason, the permissions a linker would give them, and nothing left behind by a
// packer that was killed.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pack.hpp"
#include "process.hpp"
#include "sample_pack.hpp"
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

TEST(OutputFiles, AFullDiskIsNamedByTheOutputAndItsReasonAndLeavesNothing)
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
        std::vector<std::string> args = {MORVEX_PACK, "-q", "-l", "1", "--kit", kit};
        args.insert(args.end(), c.args.begin(), c.args.end());
        process_result result = run_process(args, in_directory(dir.path));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "morvex-pack: " + c.output + ": cannot write: No space left on device\n");
        EXPECT_EQ(tree_of(disk.path), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir.path / "app.exe"));
    }
}

TEST(OutputFiles, TheExecutableIsExecutableAsALinkerMakesItAndTheAttachedDataIsNot)
{
    test_dir dir;
    const struct {
        mode_t umask;
        fs::perms executable;
        fs::perms attached;
    } cases[] = {
        {022, fs::perms(0755), fs::perms(0644)},
        {077, fs::perms(0700), fs::perms(0600)},
        {002, fs::perms(0775), fs::perms(0664)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.umask);
        morvex::pack_request request = sample_request(dir.path / "app.exe");
        request.attached_output = dir.path / "app.att";
        mode_t before = umask(c.umask);
        morvex::pack(request);
        umask(before);
        EXPECT_EQ(fs::status(request.output).permissions(), c.executable);
        EXPECT_EQ(fs::status(request.attached_output).permissions(), c.attached);
        fs::remove(request.output);
        fs::remove(request.attached_output);
    }
}

TEST(OutputFiles, AKilledPackerLeavesNothingAndALaterOneRemovesOnlyWhatAKilledOneLeft)
{
    test_dir dir;
    dir.write("big.bin", incompressible(32u << 20));
    const std::vector<std::string> before = tree_of(dir.path);
    running_process packing = start_process(
        {MORVEX_PACK, "-q", "-o", "app.exe", "--kit", MORVEX_KIT_DIR, "-l", "22", MORVEX_SAMPLE_DLL, "big.bin"},
        in_directory(dir.path));
    // Killed while it writes: once its output has grown past the launcher and the head.
    auto output_size = [&] {
        std::error_code error;
        std::uintmax_t most = 0;
        for (const fs::directory_entry &fd :
             fs::directory_iterator("/proc/" + std::to_string(packing.pid) + "/fd", error)) {
            std::string target = fs::read_symlink(fd.path(), error).string();
            if (!error && target.rfind(dir.path.string() + "/", 0) == 0)
                most = std::max(most, fs::file_size(fd.path(), error));
        }
        return most;
    };
    for (int tries = 0; tries < 3000 && output_size() < (1u << 20); tries++)
        usleep(10000);
    ASSERT_GE(output_size(), 1u << 20);
    kill(packing.pid, SIGKILL);
    finish_process(packing);
    EXPECT_EQ(tree_of(dir.path), before);

    // What a killed packer can leave, where a file system has no unnamed files, is a
    // hidden file beside the output whose lock nobody holds. One that a live packer
    // holds, and one of another output, stay.
    dir.write(".app.exe.morvex-abandoned", "left by a killed packer");
    dir.write(".app.exe.morvex-live", "being written");
    dir.write(".other.exe.morvex-abandoned", "another output's");
    int live = open((dir.path / ".app.exe.morvex-live").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    process_result packed = run_process(
        {MORVEX_PACK, "-q", "-o", "app.exe", "--kit", MORVEX_KIT_DIR, "-l", "1", MORVEX_SAMPLE_DLL},
        in_directory(dir.path));
    close(live);
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_FALSE(fs::exists(dir.path / ".app.exe.morvex-abandoned"));
    EXPECT_TRUE(fs::exists(dir.path / ".app.exe.morvex-live"));
    EXPECT_TRUE(fs::exists(dir.path / ".other.exe.morvex-abandoned"));
}

}  // namespace
