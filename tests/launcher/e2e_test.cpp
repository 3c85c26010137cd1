// Packed executables run as a user would run them: what they print and how they end.
#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace {

struct case_row {
    const wchar_t *exe;
    const char *out;
    DWORD exit_code;
};

const char header_message[] = "Error, couldn't find attached data header.\r\n";
const char decode_message[] = "Error, couldn't decode attached data.\r\n";

TEST(PackedExecutable, DamagedAttachedDataEndsWithItsMessageAndStatus2)
{
    const case_row rows[] = {
        {L"header-byte-0.exe", header_message, 2},
        {L"header-byte-1.exe", header_message, 2},
        {L"header-byte-2.exe", header_message, 2},
        {L"frame-magic.exe", decode_message, 2},
        {L"truncated-frame.exe", decode_message, 2},
    };
    for (const case_row &row : rows) {
        run_result r = run_program(bin_dir() + L"\\" + row.exe, {});
        std::string name(row.exe, row.exe + wcslen(row.exe));
        EXPECT_EQ(r.out, row.out) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.exit_code, row.exit_code) << name;
    }
}

TEST(PackedExecutable, ParentPublishesFreshRunParametersAndExpandsItsTargetDirectory)
{
    // Kept, these would end the expansion of the target directory: a {PID} that is no
    // number, {TIME_US} and {RANDOM} values longer than the directory can hold.
    const environment_additions stale = {
        L"MORVEX_ONEFILE_PARENT=not a process id",
        L"MORVEX_ONEFILE_START=stale",
        L"MORVEX_ONEFILE_TIME_US=" + std::wstring(5000, L'9'),
        L"MORVEX_ONEFILE_RANDOM=" + std::wstring(5000, L'R'),
    };
    run_result r = run_program(bin_dir() + L"\\valid.exe", {}, 60000, stale);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0u);
}

}  // namespace
