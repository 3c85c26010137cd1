// The files the host packer writes: the permissions a linker would give them. What both
// packers share is in packer_output_files_test.cpp.
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/pack.hpp"
#include "sample_pack.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(OutputFiles, TheExecutableIsExecutableAsALinkerMakesItAndTheAttachedDataIsNot)
{
    test_dir dir;
    // The modes are 0777 for the executable and 0666 for the attached data, less the bits of the
    // mask: 022 leaves 0755 and 0644.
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
        // The trace prints the mask in decimal, so 022 appears as 18 and 077 as 63.
        SCOPED_TRACE(c.umask);
        morvex::pack_request request = sample_request(dir.path / "app.exe");
        request.attached_output = dir.path / "app.att";
        // The mask belongs to the whole process, so it is changed only around the packing and then
        // put back.
        mode_t before = umask(c.umask);
        morvex::pack(request);
        umask(before);
        EXPECT_EQ(fs::status(request.output).permissions(), c.executable);
        EXPECT_EQ(fs::status(request.attached_output).permissions(), c.attached);
        // A mask acts when a file is created, so the next case starts with neither output present.
        fs::remove(request.output);
        fs::remove(request.attached_output);
    }
}

}  // namespace
