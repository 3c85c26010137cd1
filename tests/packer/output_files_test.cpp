// The files the packer writes: failures that name the output the user asked for with the
// system's reason, and the permissions a linker would give them.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
