// The launcher and the packer's extract unpack one packed tree to the same files.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "report_lines.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(LauncherAgreement, ExtractAndTheLauncherUnpackTheSameTree)
{
    const fs::path exe = fs::path(MORVEX_BIN_DIR) / "tree.exe";
    process_result ran = run_under_wine(exe, {"tree"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<std::string> launched = reported_files(ran.out);

    test_dir dir;
    process_result extracted = run_process({MORVEX_PACK, "extract", exe.string(), (dir.path / "out").string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(launched.size(), 5u) << ran.out;
    EXPECT_EQ(launched, file_lines_below(dir.path / "out"));
}

}  // namespace
