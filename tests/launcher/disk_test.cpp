// Unpacking into a temporary folder that fills up, or that cannot be written at all: the
// failure names itself, ends with status 2 and keeps what was written so far. The folders
// are small file systems that the build's test fixture mounts.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/record_model.hpp"

namespace {

std::wstring small_temp(const wchar_t *name)
{
    return bin_dir() + L"\\small-temp\\" + name;
}

// Whether the fixture mounted a file system of at most max_bytes there.
bool small_file_system(const std::wstring &path, unsigned long long max_bytes)
{
    ULARGE_INTEGER available, total, free;
    return GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free) && total.QuadPart <= max_bytes;
}

run_result run_with_temp(const wchar_t *exe, const std::wstring &temp)
{
    run_options options;
    options.environment = temp_environment(temp);
    return run_program(bin_dir() + L"\\" + exe, {}, options);
}

TEST(DiskFull, UnpackingThatFillsTheDiskReportsTheSystemErrorAndKeepsWhatWasWritten)
{
    const std::wstring temp = small_temp(L"full");
    ASSERT_TRUE(small_file_system(temp, 1024 * 1024)) << "the 1 MiB file system is not mounted (needs root)";
    run_result r = run_with_temp(L"disk-full.exe", temp);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(system_error_line("Error, couldn't unpack file to target path.", "112"))))
        << r.err;

    // The run's directory, and its marker beside it for the next start's sweep.
    std::vector<std::wstring> runs = list_tree(temp);
    ASSERT_EQ(runs.size(), 5u);
    const std::wstring name = runs[1].substr(0, runs[1].find(L'\\'));
    const std::wstring run_dir = temp + L"\\" + name;
    EXPECT_EQ(runs, (std::vector<std::wstring>{name + L".lock", name + L"\\", name + L"\\entry.dll",
                                               name + L"\\first.bin", name + L"\\second.bin"}));
    // The first two files whole, the third up to the chunk that no longer fitted.
    prediction p = predict(read_fixture(L"property\\disk-full.att"), run_dir.size());
    ASSERT_EQ(p.writes.size(), 3u);
    EXPECT_EQ(read_file(run_dir + L"\\entry.dll"), p.writes[0].data);
    EXPECT_EQ(read_file(run_dir + L"\\first.bin"), p.writes[1].data);
    std::vector<unsigned char> partial = read_file(run_dir + L"\\second.bin");
    EXPECT_LT(partial.size(), p.writes[2].data.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), p.writes[2].data.begin()));
    remove_tree(run_dir);
    DeleteFileW((run_dir + L".lock").c_str());
    report_tally("disk full", 1, failures_so_far() == 0 ? 1 : 0);
}

TEST(UnwritableTemp, TemporaryFolderThatCannotBeWrittenGivesTheOpenMessageNamingTheRunsDirectory)
{
    const std::wstring temp = small_temp(L"read-only");
    ASSERT_TRUE(small_file_system(temp, 64 * 1024)) << "the read-only file system is not mounted (needs root)";
    run_result r = run_with_temp(L"disk-full.exe", temp);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    const std::string pattern = regex_escaped("Error, failed to open '" + utf8(temp) + "\\") +
                                run_directory_name_pattern(std::to_string(r.process_id)) +
                                regex_escaped("' for writing.\r\n");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(pattern))) << r.err;
    EXPECT_EQ(list_tree(temp), std::vector<std::wstring>{});
    report_tally("unwritable temporary folder", 1, failures_so_far() == 0 ? 1 : 0);
}

}  // namespace
