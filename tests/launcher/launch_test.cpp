// Packed executables run end to end: the child sees what the user gave, the status comes
// back unchanged, and the run's directory is gone afterwards.
#include <map>
#include <set>
#include <thread>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/harness.hpp"

extern "C" {
#include "child/launch.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "payload/attached.h"
#include "support/system_calls.h"
}

namespace {

std::wstring report_exe()
{
    return bin_dir() + L"\\report.exe";
}

// The directory part of a path the launcher reported (its library path).
std::string directory_of(const std::string &path)
{
    return path.substr(0, path.rfind('\\'));
}

bool exists(const std::string &utf8_path)
{
    return GetFileAttributesW(widen(utf8_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Launch, ChildSeesTheArgumentsTheModuleNameAndTheApplicationsVariables)
{
    std::vector<std::wstring> args = {L"plain", L"with space", L"", L"quote\"inside", L"tail\\",
                                      L"\u00e9\U0001F600"};
    run_result r = run_program(report_exe(), args);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    auto report = report_of(r.out);
    EXPECT_EQ(report["argc"], std::to_string(args.size() + 1));
    EXPECT_EQ(report["argv[0]"], utf8(report_exe()));
    for (std::size_t i = 0; i < args.size(); i++)
        EXPECT_EQ(report["argv[" + std::to_string(i + 1) + "]"], utf8(args[i])) << i;
    EXPECT_EQ(report["directory"], utf8(bin_dir()));
    EXPECT_EQ(report["original_argv0"], utf8(report_exe()));
    EXPECT_EQ(report["parent"].find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(report["library"].find("\\onefile_" + report["parent"] + "_" + report["time_us"] + "_" +
                                     report["random"] + "\\reporting_entry.dll"),
              std::string::npos)
        << report["library"];
    EXPECT_FALSE(exists(directory_of(report["library"]))) << "the run's directory must be gone";
}

TEST(Launch, StaleRunParametersGiveWayToFreshOnes)
{
    // Kept, these would end the expansion of the target directory: a {PID} that is no
    // number, {TIME_US} and {RANDOM} values longer than the directory can hold.
    run_options options;
    options.environment = {
        L"MORVEX_ONEFILE_PARENT=not a process id",
        L"MORVEX_ONEFILE_START=stale",
        L"MORVEX_ONEFILE_TIME_US=" + std::wstring(5000, L'9'),
        L"MORVEX_ONEFILE_RANDOM=" + std::wstring(5000, L'R'),
    };
    run_result r = run_program(report_exe(), {}, options);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    auto report = report_of(r.out);
    EXPECT_TRUE(std::regex_match(report["parent"], std::regex("[1-9][0-9]*")));
    EXPECT_TRUE(std::regex_match(report["time_us"], std::regex("[0-9]{6}")));
    EXPECT_TRUE(std::regex_match(report["random"], std::regex("[A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]")));
}

TEST(Launch, ExitStatusesPassThroughUnchanged)
{
    for (DWORD status : {0u, 3u, 7u, 0x80000003u, 0xFFFFFFFFu}) {
        run_result r = run_program(report_exe(), {std::to_wstring(status)});
        EXPECT_EQ(r.exit_code, status);
    }
}

TEST(Launch, ApplicationOutputReachesTheCallersStandardHandles)
{
    run_result r = run_program(report_exe(), {L"stderr=to the error stream"});
    EXPECT_EQ(r.err, "to the error stream\r\n");
    EXPECT_NE(r.out.find("argv[1]=stderr=to the error stream"), std::string::npos);
}

TEST(Launch, RelativeFirstArgumentIsKeptForTheApplication)
{
    run_options options;
    options.argv0 = L"report";
    options.cwd = bin_dir();
    run_result r = run_program(report_exe(), {}, options);
    auto report = report_of(r.out);
    EXPECT_EQ(report["original_argv0"], "report");
    EXPECT_EQ(report["argv[0]"], utf8(report_exe()));
}

TEST(Launch, ExecutableAtADriveRootPublishesTheDriveAlone)
{
    run_result r = run_program(L"R:\\report.exe", {});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(report_of(r.out)["directory"], "R:");
}

TEST(Launch, ManyRunsAtOnceEachGetTheirOwnDirectoryAndStatus)
{
    const int runs = 16;
    std::vector<run_result> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; i++)
        threads.emplace_back([i, &results] { results[i] = run_program(report_exe(), {std::to_wstring(100 + i)}); });
    for (std::thread &t : threads)
        t.join();
    std::set<std::string> directories;
    for (int i = 0; i < runs; i++) {
        EXPECT_EQ(results[i].exit_code, static_cast<DWORD>(100 + i));
        std::string dir = directory_of(report_of(results[i].out)["library"]);
        EXPECT_FALSE(dir.empty());
        EXPECT_FALSE(exists(dir)) << dir;
        directories.insert(dir);
    }
    EXPECT_EQ(directories.size(), static_cast<std::size_t>(runs));
}

TEST(Launch, CopyStartedFromInsideTheApplicationRunsAsChildWithoutUnpacking)
{
    run_result r = run_program(report_exe(), {L"nested=5"});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    // The copy reports after the outer one: the same library, the same parent.
    std::string out = r.out;
    std::size_t second = out.find("argc=", 1);
    ASSERT_NE(second, std::string::npos);
    auto outer = report_of(out.substr(0, second));
    auto inner = report_of(out.substr(second));
    EXPECT_EQ(inner["library"], outer["library"]);
    EXPECT_EQ(inner["parent"], outer["parent"]);
    EXPECT_EQ(inner["argv[1]"], "5");
    EXPECT_NE(out.find("nested_status=5"), std::string::npos);
}

TEST(Launch, FileHeldOpenBeyondTheRunMakesTheCleanUpGiveUpAndTheStatusStillComesBack)
{
    // The copy takes the child role, opens a file of the run's directory and keeps it
    // open for five seconds; the application itself ends after one.
    run_result r = run_program(report_exe(), {L"spawn=hold=5000", L"sleep=1000", L"9"});
    EXPECT_EQ(r.exit_code, 9u);
    std::string dir = directory_of(report_of(r.out)["library"]);
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(exists(dir + "\\held.txt")) << "a file still open keeps the directory";
    for (int i = 0; i < 100 && exists(dir); i++) {
        remove_tree(widen(dir));
        Sleep(100);
    }
}

// A child that cannot be started ends the parent with the launch message; the unpacked
// files stay where they are.
BOOL WINAPI failing_create_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                   LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

SELF_CASE(launch_that_fails)
{
    static std::vector<unsigned char> attached = read_fixture(L"unpack\\one.att");
    wcscpy(target_directory, self_case_arguments().at(0).c_str());
    open_attached_from(attached.data(), attached.size());
    InterlockedExchange(&unpack_started, 1);
    unpack_records();
    system_calls.create_process = failing_create_process;
    launch_child();
}

TEST(LaunchFailure, ChildThatCannotStartEndsWithTheSystemErrorAndKeepsTheDirectory)
{
    scratch_directory scratch;
    std::wstring target = scratch.path() + L"\\onefile_run";
    run_result r = run_self_case("launch_that_fails", {target});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(Error, couldn't launch child \(\[Error 5\] [^\r\n]*[^\s)]\)\r\n)")))
        << r.err;
    EXPECT_EQ(read_file(target + L"\\x.bin"), std::vector<unsigned char>{'x'});
}

}  // namespace
