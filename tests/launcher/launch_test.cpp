// Packed executables run end to end: the child sees what the user gave, the status comes
// back unchanged, and the run's directory is gone afterwards.
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/harness.hpp"

extern "C" {
#include "launch/launch.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "run_directory/run_directory.h"
#include "payload/attached.h"
#include "payload/unpack.h"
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

// An empty file: the sign that a held run waits for.
void touch(const std::wstring &path)
{
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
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
    EXPECT_NE(report["library"].find("\\" + run_directory_name(report["parent"], report["time_us"], report["random"]) +
                                     "\\reporting_entry.dll"),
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
    EXPECT_TRUE(std::regex_match(report["time_us"], std::regex(time_us_pattern)));
    EXPECT_TRUE(std::regex_match(report["random"], std::regex(token_pattern)));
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

// "R:" alone would name the current folder of drive R, not its root.
TEST(Launch, ExecutableAtADriveRootPublishesTheDrivesRoot)
{
    run_result r = run_program(L"R:\\report.exe", {});
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(report_of(r.out)["directory"], "R:\\");
}

TEST(Launch, ManyRunsAtOnceEachGetTheirOwnArgumentsDirectoryAndStatus)
{
    // 64 at once; a soak run starts that many again and again.
    const int runs = 64, rounds = soak_run() ? 20 : 1;
    int held = 0;
    for (int round = 0; round < rounds; round++) {
        std::vector<run_result> results(runs);
        std::vector<std::thread> threads;
        auto args_of = [](int i) {
            return std::vector<std::wstring>{L"run " + std::to_wstring(i), L"\u00e9\U0001F600" + std::to_wstring(i),
                                             std::to_wstring(100 + i)};
        };
        for (int i = 0; i < runs; i++)
            threads.emplace_back([&, i] { results[i] = run_program(report_exe(), args_of(i)); });
        for (std::thread &t : threads)
            t.join();
        std::set<std::string> directories;
        for (int i = 0; i < runs; i++) {
            auto report = report_of(results[i].out);
            std::string dir = directory_of(report["library"]);
            bool ok = results[i].exit_code == static_cast<DWORD>(100 + i) && report["argc"] == "4" && !dir.empty() &&
                      !exists(dir) && directories.insert(dir).second;
            for (int a = 0; a < 3; a++)
                ok = ok && report["argv[" + std::to_string(a + 1) + "]"] == utf8(args_of(i)[a]);
            EXPECT_TRUE(ok) << "run " << i << " of round " << round << ": status " << results[i].exit_code << "\n"
                            << results[i].out << results[i].err;
            held += ok ? 1 : 0;
        }
    }
    report_tally("load, " + std::to_string(runs) + " at once", static_cast<std::size_t>(runs * rounds),
                 static_cast<std::size_t>(held));
}

// A marker that names no running copy of this very executable, however it came to be
// there, makes the start the parent: it unpacks into a fresh directory named after itself.
TEST(Launch, StaleOrForeignParentMarkerTakesTheParentRoleAndUnpacksAfresh)
{
    scratch_directory scratch;
    // The same bytes as report.exe in another file, running and holding its own run.
    const std::wstring other = scratch.path() + L"\\other-report.exe";
    ASSERT_TRUE(CopyFileW(report_exe().c_str(), other.c_str(), FALSE));
    running_program other_run(other, {L"await=go", L"0"});
    std::optional<std::string> other_library = other_run.read_until("library=");
    ASSERT_TRUE(other_library.has_value());
    const DWORD ended = run_program(report_exe(), {}).process_id;

    const struct {
        const char *what;
        std::wstring marker;
    } rows[] = {
        {"this test process", std::to_wstring(GetCurrentProcessId())},
        {"a running copy of the executable in another file", std::to_wstring(other_run.id())},
        {"a process that has ended", std::to_wstring(ended)},
        {"garbage", L"12ab"},
        {"a number beyond any process id", L"2147483647"},
    };
    std::size_t held = 0;
    for (const auto &row : rows) {
        const int failures = failures_so_far();
        run_options options;
        options.environment = {L"MORVEX_ONEFILE_PARENT=" + row.marker};
        run_result r = run_program(report_exe(), {}, options);
        auto report = report_of(r.out);
        EXPECT_EQ(r.exit_code, 0u) << row.what << ": " << r.err;
        EXPECT_EQ(report["parent"], std::to_string(r.process_id)) << row.what;
        EXPECT_NE(report["library"].find("\\" + run_directory_prefix(r.process_id)), std::string::npos)
            << row.what << ": " << report["library"];
        EXPECT_FALSE(exists(directory_of(report["library"]))) << row.what;
        held += failures_so_far() == failures ? 1 : 0;
    }
    report_tally("stale and foreign parent markers", std::size(rows), held);
    touch(widen(directory_of(*other_library) + "\\go"));
    EXPECT_EQ(other_run.finish().exit_code, 0u);
}

// A parent ended by force takes its application with it at once (the application runs
// in a job that ends when the parent's handle to it goes), while a process that the
// application started itself lives on: here a copy that keeps a file of the run's
// directory open for a while.
TEST(Launch, ParentEndedByForceTakesItsApplicationWithItButNotWhatTheApplicationStarted)
{
    scratch_directory scratch;
    run_options options;
    options.environment = temp_environment(scratch.path());
    running_program run(report_exe(), {L"pid", L"spawn=hold=8000", L"await=go", L"7"}, options);
    std::optional<std::string> library = run.read_until("library=");
    std::optional<std::string> child_id = run.read_until("pid=");
    ASSERT_TRUE(library && child_id);
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(*child_id));
    ASSERT_NE(child, nullptr);
    const std::string dir = directory_of(*library);
    const std::wstring held = widen(dir + "\\held.txt");
    for (int i = 0; i < 600 && !exists(dir + "\\held.txt"); i++)
        Sleep(50);
    ASSERT_TRUE(exists(dir + "\\held.txt")) << "the application's own process started";

    ASSERT_TRUE(TerminateProcess(run.process(), 1));
    ASSERT_EQ(WaitForSingleObject(run.process(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0) << "the application outlived its parent";
    CloseHandle(child);
    // Still held, shared with nobody, by the process the application started.
    HANDLE probe = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD probe_error = probe == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);
    EXPECT_EQ(probe_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "what the application started lives on";
    for (int i = 0; i < 300 && exists(dir); i++) {
        remove_tree(widen(dir));
        Sleep(100);
    }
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
    // open for eight seconds; the application ends as soon as it sees that file.
    run_result r = run_program(report_exe(), {L"spawn=hold=8000", L"await=held.txt", L"9"});
    EXPECT_EQ(r.exit_code, 9u);
    std::string dir = directory_of(report_of(r.out)["library"]);
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(exists(dir + "\\held.txt")) << "a file still open keeps the directory";
    for (int i = 0; i < 150 && exists(dir); i++) {
        remove_tree(widen(dir));
        Sleep(100);
    }
}

// A child that cannot be started ends the parent with the launch message, after the
// run's directory, which holds only what the run wrote, is removed.
BOOL WINAPI failing_create_process(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                                   LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                   LPPROCESS_INFORMATION)
{
    std::printf("application=%s\ncommand_line=%s\nin_job=%d\n", utf8(application).c_str(),
                utf8(command_line).c_str(), (flags & EXTENDED_STARTUPINFO_PRESENT) != 0);
    std::fflush(stdout);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A system that will not make a process inside the job, nor let one join it later.
BOOL WINAPI create_process_outside_jobs(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                                        LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                        LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    if ((flags & EXTENDED_STARTUPINFO_PRESENT) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return CreateProcessW(application, command_line, process, thread, inherit, flags, environment, directory, startup,
                          information);
}

BOOL WINAPI failing_assign_process_to_job_object(HANDLE, HANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The parent ended by force the instant the child exists, before it could do anything more.
BOOL WINAPI create_process_then_end(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                                    LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                    LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    if (!CreateProcessW(application, command_line, process, thread, inherit, flags, environment, directory, startup,
                        information))
        return FALSE;
    std::printf("child=%lu\n", information->dwProcessId);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
    return TRUE;
}

// The full information of a file, whose volume serial number costs Wine a round trip to
// its mount manager, asked for until the child is made.
int full_queries;
BOOL WINAPI counting_full_query(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    full_queries++;
    return GetFileInformationByHandle(file, information);
}

BOOL WINAPI create_process_telling_full_queries(LPCWSTR application, LPWSTR command_line,
                                                LPSECURITY_ATTRIBUTES process, LPSECURITY_ATTRIBUTES thread,
                                                BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR directory,
                                                LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    std::printf("full_queries_before_child=%d\n", full_queries);
    std::fflush(stdout);
    return CreateProcessW(application, command_line, process, thread, inherit, flags, environment, directory, startup,
                          information);
}

const wchar_t started_as_child[] = L"MORVEX_TEST_STARTED_AS_CHILD";

// Unpacks a one-file stream (the fixture file given) into the run's directory given, then
// launches; with "fail", every start of the child fails; with "rename", the executable (a
// copy of the test executable) is renamed after it was opened at the start; with
// "no_job", the child can neither be made in the job nor join it; with "end_at_start",
// this process ends by force as soon as the child exists; with "count", it tells how
// many full file informations the run asked for before the child was made. The child (this executable
// again) ends at once with status 12, or waits for ever after "end_at_start".
SELF_CASE(launch_after_unpacking)
{
    wchar_t role[16];
    if (GetEnvironmentVariableW(started_as_child, role, 16) != 0) {
        if (wcscmp(role, L"wait") == 0)
            Sleep(INFINITE);
        ExitProcess(12);
    }
    const std::vector<std::wstring> args = self_case_arguments();
    static std::vector<unsigned char> attached = read_file(args.at(2));
    hold_own_image();
    wcscpy(target_directory, args.at(0).c_str());
    open_attached_from(attached.data(), attached.size());
    InterlockedExchange(&unpack_started, 1);
    if (args.at(1) == L"count") {
        system_calls.get_file_information_by_handle = counting_full_query;
        system_calls.create_process = create_process_telling_full_queries;
    }
    if (!make_run_directory())
        return;
    unpack_records();
    if (args.at(1) == L"fail")
        system_calls.create_process = failing_create_process;
    if (args.at(1) == L"rename")
        MoveFileW(test_executable().c_str(), (test_executable() + L".renamed").c_str());
    if (args.at(1) == L"no_job") {
        system_calls.create_process = create_process_outside_jobs;
        system_calls.assign_process_to_job_object = failing_assign_process_to_job_object;
    }
    if (args.at(1) == L"end_at_start")
        system_calls.create_process = create_process_then_end;
    SetEnvironmentVariableW(started_as_child, args.at(1) == L"end_at_start" ? L"wait" : L"1");
    ExitProcess(static_cast<UINT>(launch_child()));
}

std::wstring one_file_stream()
{
    return bin_dir() + L"\\fixtures\\unpack\\one.att";
}

std::wstring short_form(const std::wstring &path)
{
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 4);
    return length == 0 ? path : buffer;
}

TEST(LaunchFailure, ChildIsTriedThroughTheImagesPathThenItsShortFormAndAFailureLeavesNothing)
{
    scratch_directory scratch;
    std::wstring target = scratch.path() + L"\\onefile_run";
    // Started through its short form, the test executable's image is still tried first by
    // the name it has, as its open file gives it.
    std::wstring image = test_executable();
    run_result r = run_program(short_form(image), self_case_command("launch_after_unpacking", {target, L"fail", one_file_stream()}));
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(system_error_line("Error, couldn't launch child", "5"))))
        << r.err;
    std::string expected;
    for (const std::wstring &path : {image, short_form(image)}) {
        if (!expected.empty() && path == image)
            break;
        // Each path is tried inside the job, then without it. The rest of the line passes
        // through as this process received it.
        for (const char *in_job : {"1", "0"})
            expected += "application=" + utf8(path) + "\r\ncommand_line=\"" + utf8(path) +
                        "\" --self-case launch_after_unpacking " + utf8(target) + " fail " + utf8(one_file_stream()) +
                        "\r\nin_job=" + in_job + "\r\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(exists(utf8(target))) << "the run's directory stays behind";
}

// What proves the run's directory before its deletion (its identity, whose volume serial
// number costs Wine a millisecond or more) is read while the child starts, not before:
// the run still deletes its directory when the child has ended.
TEST(LaunchOrder, TheDirectorysIdentityIsReadOnlyOnceTheChildIsOnItsWay)
{
    scratch_directory scratch;
    std::wstring target = scratch.path() + L"\\onefile_run";
    run_result r = run_program(test_executable(), self_case_command("launch_after_unpacking", {target, L"count", one_file_stream()}));
    EXPECT_EQ(r.exit_code, 12u) << r.out << r.err;
    EXPECT_EQ(r.out, "full_queries_before_child=0\r\n");
    EXPECT_FALSE(exists(utf8(target))) << "the run's directory stays behind";
}

// A job that cannot be joined (the parent may itself run in a job that forbids it) is a
// safety net lost, not a failure: the run goes on as it always did.
TEST(LaunchFailure, AChildThatCannotJoinTheJobStillRunsAndItsStatusComesBack)
{
    scratch_directory scratch;
    std::wstring target = scratch.path() + L"\\onefile_run";
    run_result r = run_program(test_executable(), self_case_command("launch_after_unpacking", {target, L"no_job", one_file_stream()}));
    EXPECT_EQ(r.exit_code, 12u) << r.out << r.err;
    EXPECT_FALSE(exists(utf8(target))) << "the run's directory stays behind";
}

// The child is made inside the job: there is no moment in which a parent ended by force
// leaves it running outside, holding the caller's handles.
TEST(LaunchFailure, AParentEndedTheInstantItsChildExistsTakesTheChildWithIt)
{
    scratch_directory scratch;
    std::wstring target = scratch.path() + L"\\onefile_run";
    running_program run(test_executable(), self_case_command("launch_after_unpacking", {target, L"end_at_start", one_file_stream()}));
    std::optional<std::string> child_id = run.read_until("child=");
    ASSERT_TRUE(child_id.has_value());
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(*child_id));
    bool outlived = child != nullptr && WaitForSingleObject(child, 10000) != WAIT_OBJECT_0;
    if (child != nullptr) {
        TerminateProcess(child, 1);
        CloseHandle(child);
    }
    EXPECT_FALSE(outlived) << "the child outlived its parent";
    EXPECT_EQ(run.finish().exit_code, 1u);
}

// Windows gives the open file's new name; Wine 8 keeps the one it was opened by, so there
// the child cannot be started at all, and the run must still strand nothing.
TEST(LaunchFailure, ExecutableRenamedWhileItUnpackedStrandsNothing)
{
    scratch_directory scratch;
    std::wstring copy = scratch.path() + L"\\copy.exe", target = scratch.path() + L"\\onefile_run";
    ASSERT_TRUE(CopyFileW(test_executable().c_str(), copy.c_str(), FALSE));
    run_result r = run_program(copy, self_case_command("launch_after_unpacking", {target, L"rename", one_file_stream()}));
    EXPECT_EQ(r.exit_code, 2u) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(system_error_line("Error, couldn't launch child", "[0-9]+"))))
        << r.err;
    EXPECT_FALSE(exists(utf8(target))) << "the run's directory stays behind";
}

}  // namespace
