// The child role: which parent markers lead to it, and the call into the entry library
// with its failures.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

#include <shellapi.h>

extern "C" {
#include "child/child_role.h"
#include "driver/run_state.h"
#include "paths/own_path.h"
}

namespace {

void set_marker(const std::wstring *value)
{
    SetEnvironmentVariableW(L"MORVEX_ONEFILE_PARENT", value == nullptr ? nullptr : value->c_str());
}

// Sets the marker for the length of one check, and takes it away afterwards.
bool verify_parent_with(const std::wstring &marker)
{
    set_marker(&marker);
    bool child = verify_parent();
    set_marker(nullptr);
    return child;
}

std::string role(bool child)
{
    return child ? "child" : "parent";
}

// Writes its own module file name, then stays alive until it is terminated.
SELF_CASE(sleep_after_ready)
{
    wchar_t name[4096];
    GetModuleFileNameW(nullptr, name, 4096);
    std::printf("%s\n", utf8(name).c_str());
    std::fflush(stdout);
    Sleep(INFINITE);
}

// Writes the role that the marker in its argument gives.
SELF_CASE(report_role)
{
    std::printf("%s\n", role(verify_parent_with(self_case_arguments().at(0))).c_str());
}

// ---------------------------------------------------------------- parent check

int processes_opened;

TEST(ParentCheck, MarkerThatIsNotAWholeNumberInRangeOpensNoProcess)
{
    system_call_seam seam;
    system_calls.open_process = [](auto... a) { ++processes_opened; return OpenProcess(a...); };
    const std::wstring own = std::to_wstring(GetCurrentProcessId());
    struct row {
        bool set;
        std::wstring marker;
        bool child;
        int opened;
    } rows[] = {
        {false, L"", false, 0},
        {true, L"", false, 0},
        {true, L"parent", false, 0},
        {true, L"12ab", false, 0},
        {true, own + L" ", false, 0},
        {true, own + L"x", false, 0},
        {true, L"0x10", false, 0},
        {true, L"2147483648", false, 0},
        {true, L"-2147483649", false, 0},
        {true, L"99999999999", false, 0},
        // Within range: the process is looked for.
        {true, L"2147483647", false, 1},
        {true, L"-2147483648", false, 1},
        {true, own, true, 1},
        {true, L" \t+" + own, true, 1},
    };
    for (const row &r : rows) {
        processes_opened = 0;
        set_marker(r.set ? &r.marker : nullptr);
        bool child = verify_parent();
        set_marker(nullptr);
        std::string name = r.set ? "'" + utf8(r.marker) + "'" : "(unset)";
        EXPECT_EQ(role(child), role(r.child)) << name;
        EXPECT_EQ(processes_opened, r.opened) << name;
    }
}

TEST(ParentCheck, ProcessOfAnotherExecutableOrAnEndedOneGivesTheParentRole)
{
    scratch_directory scratch;
    const std::wstring other = scratch.path() + L"\\other.exe";
    ASSERT_TRUE(CopyFileW(test_executable().c_str(), other.c_str(), TRUE));
    {
        // The same bytes in another file: only the path counts.
        background_program running(other, self_case_command("sleep_after_ready"));
        EXPECT_EQ(role(verify_parent_with(std::to_wstring(running.id()))), "parent");
    }
    run_result ended = run_self_case("report_role", {L""});
    ASSERT_EQ(ended.out, "parent\r\n");
    EXPECT_EQ(role(verify_parent_with(std::to_wstring(ended.process_id))), "parent");
}

TEST(ParentCheck, SameExecutableReachedThroughAnotherSpellingGivesTheChildRole)
{
    std::wstring upper_case = test_executable();
    CharUpperW(&upper_case[0]);
    const std::wstring linked = bin_dir() + L"-link" + test_executable().substr(bin_dir().size());
    for (const std::wstring &spelling : {upper_case, linked}) {
        background_program running(spelling, self_case_command("sleep_after_ready"));
        ASSERT_NE(running.first_line(), utf8(test_executable())) << "the spelling does not differ";
        EXPECT_EQ(role(verify_parent_with(std::to_wstring(running.id()))), "child") << utf8(spelling);
    }
}

// What the stand-in for the parent's module file name query reports.
std::wstring reported_parent_name;

DWORD WINAPI report_parent_name(HANDLE, HMODULE, LPWSTR name, DWORD size)
{
    std::size_t n = reported_parent_name.size() < size ? reported_parent_name.size() : size - 1;
    wcsncpy(name, reported_parent_name.c_str(), n);
    name[n] = L'\0';
    return static_cast<DWORD>(n);
}

// This executable's own path, padded with components that resolve away to the given
// number of units, so that only its length tells it from the plain name.
std::wstring own_name_of_length(std::size_t length)
{
    std::wstring name = test_executable();
    std::wstring padding = (length - name.size()) % 2 == 1 ? L"x\\..\\" : L"";
    while (name.size() + padding.size() < length)
        padding += L".\\";
    return name.insert(3, padding);
}

// The parent's name is read into a buffer as large as the own path's, so a parent deep
// beyond 2048 units is recognised; a name that fills the buffer up to its last unit may
// have been cut by the system and is not trusted. (Wine cannot start a process from a
// path that long, so the query answers through the seam.)
TEST(ParentCheck, ParentNameUpTo4095UnitsIsRecognisedAndOneThatFillsTheBufferIsNot)
{
    system_call_seam seam;
    system_calls.get_process_image_name = report_parent_name;
    const std::wstring own = std::to_wstring(GetCurrentProcessId());
    struct row {
        std::size_t length;
        bool child;
    } rows[] = {{2047, true}, {2048, true}, {3000, true}, {4094, true}, {4095, true}, {4096, false}, {4097, false}};
    for (const row &r : rows) {
        reported_parent_name = own_name_of_length(r.length);
        ASSERT_EQ(reported_parent_name.size(), r.length);
        EXPECT_EQ(role(verify_parent_with(own)), role(r.child)) << r.length;
    }
}

// The canonical forms cost a child under Wine a few milliseconds of directory listings:
// a parent that runs by the child's own spelling needs none, one that runs by another
// spelling, or is another file, is still judged by them.
TEST(ParentCheck, TheChildsOwnSpellingNeedsNoCanonicalFormAndAnyOtherGetsIt)
{
    system_call_seam seam;
    wchar_t own_name[4096];
    ASSERT_NE(GetModuleFileNameW(nullptr, own_name, 4096), 0u);
    std::wstring upper_case = own_name;
    CharUpperW(&upper_case[0]);
    ASSERT_NE(upper_case, own_name) << "the spelling does not differ";
    const std::wstring other = bin_dir() + L"\\fixtures\\unpack\\one.att";
    struct row {
        std::wstring parent_name;
        bool child;
        bool canonical;
    } rows[] = {
        {own_name, true, false},
        {upper_case, true, true},
        {other, false, true},
    };
    const std::wstring own = std::to_wstring(GetCurrentProcessId());
    for (const row &r : rows) {
        forget_own_paths();
        count_every_system_call();
        system_calls.get_process_image_name = report_parent_name;
        reported_parent_name = r.parent_name;
        EXPECT_EQ(role(verify_parent_with(own)), role(r.child)) << utf8(r.parent_name);
        EXPECT_EQ(system_call_counts[SYSTEM_CALL_get_short_path_name] > 0, r.canonical) << utf8(r.parent_name);
        EXPECT_EQ(system_call_counts[SYSTEM_CALL_create_file] > 0, r.canonical) << utf8(r.parent_name);
    }
    forget_own_paths();
}

// ---------------------------------------------------------------- entry library

// Arguments: the current directory, the target directory, the entry library, then
// anything for the library. Locks the library search down as the launcher does first.
SELF_CASE(run_entry)
{
    std::vector<std::wstring> args = self_case_arguments();
    SetCurrentDirectoryW(args.at(0).c_str());
    SetDllDirectoryW(L"");
    wcscpy(target_directory, args.at(1).c_str());
    wcscpy(entry_library_path, args.at(2).c_str());
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::fflush(stdout);
    std::exit(run_entry_library(count, argv, entry_library_path));
}

std::wstring library(const wchar_t *name)
{
    return bin_dir() + L"\\" + name;
}

TEST(EntryLibrary, RunCodeGetsTheArgumentsAndLibraryPathAndItsResultIsTheExitStatus)
{
    const std::wstring entry = library(L"reporting_entry.dll");
    std::vector<std::wstring> args = {bin_dir(), bin_dir(), entry, L"two words", L"", L"Zo\u00eb \U0001F600", L"7"};
    run_result r = run_self_case("run_entry", args);

    std::vector<std::wstring> argv = self_case_command("run_entry", args);
    argv.insert(argv.begin(), test_executable());
    std::string expected = "argc=" + std::to_string(argv.size()) + "\r\n";
    for (std::size_t i = 0; i < argv.size(); i++)
        expected += "argv[" + std::to_string(i) + "]=" + utf8(argv[i]) + "\r\n";
    expected += "library=" + utf8(entry) + "\r\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 7u);
}

// The dependency lies in planted/: made the current directory it stays out of reach;
// added as the target directory it is found.
TEST(EntryLibrary, LibraryThatCannotBeLoadedReportsTheSystemErrorWithStatus2)
{
    const std::wstring planted = bin_dir() + L"\\planted";
    const std::wstring dependent = library(L"dependent_entry.dll");
    ASSERT_NE(GetFileAttributesW((planted + L"\\planted_dependency.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    const std::regex load_failure(system_error_line("Error, load DLL.", "126"));
    struct row {
        std::wstring current, target, entry;
    } rows[] = {
        {bin_dir(), bin_dir(), dependent},
        {planted, bin_dir(), dependent},
        {bin_dir(), bin_dir(), library(L"no_such_entry.dll")},
    };
    for (const row &r : rows) {
        run_result result = run_self_case("run_entry", {r.current, r.target, r.entry});
        std::string name = utf8(r.current) + " " + utf8(r.entry);
        EXPECT_EQ(result.exit_code, 2u) << name;
        EXPECT_EQ(result.out, "") << name;
        EXPECT_TRUE(std::regex_match(result.err, load_failure)) << name << ": " << result.err;
    }

    run_result found = run_self_case("run_entry", {bin_dir(), planted, dependent});
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.exit_code, 5u) << "the planted library answers 5";
}

TEST(EntryLibrary, LibraryWithoutRunCodeReportsTheMissingEntryPointWithStatus2)
{
    run_result r = run_self_case("run_entry", {bin_dir(), bin_dir(), library(L"entry_without_run_code.dll")});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, DLL entry point not found.\r\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
