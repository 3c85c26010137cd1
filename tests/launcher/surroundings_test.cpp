// Packed executables among hostile surroundings: a library planted where a careless
// search would find it, directories beside the run's own, links that the run's directory
// holds when the clean-up comes, and what earlier runs left behind: swept by a later
// start only when proven dead, never through a link.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "driver/driver.h"
#include "driver/run_state.h"
#include "paths/expand.h"
#include "paths/token.h"
#include "payload/unpack.h"
#include "run_directory/sweep.h"
}

namespace {

TEST(PlantedLibrary, DependencyPlantedBesideTheExecutableOrInTheCurrentDirectoryIsNeverLoaded)
{
    // dependent.exe packs an entry library whose dependency it lacks; the dependency lies
    // in the current directory, and then beside a copy of the executable too.
    scratch_directory scratch;
    const std::wstring copy = scratch.path() + L"\\dependent.exe";
    ASSERT_TRUE(CopyFileW(bin(L"dependent.exe").c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(bin(L"planted\\planted_dependency.dll").c_str(),
                          (scratch.path() + L"\\planted_dependency.dll").c_str(), FALSE));
    const std::regex not_found(system_error_line("Error, load DLL.", "126"));
    struct row {
        std::wstring exe, cwd;
        DWORD status;
    } rows[] = {
        {bin(L"dependent.exe"), bin(L"planted"), 2},
        {copy, scratch.path(), 2},
        // Packed with it, the dependency is found in the run's directory.
        {bin(L"dependent-with-dependency.exe"), bin(L"planted"), 5},
    };
    std::size_t held = 0;
    for (const row &r : rows) {
        const int failures = failures_so_far();
        run_options options;
        options.cwd = r.cwd;
        run_result result = run_program(r.exe, {}, options);
        EXPECT_EQ(result.exit_code, r.status) << utf8(r.exe);
        if (r.status == 2)
            EXPECT_TRUE(std::regex_match(result.err, not_found)) << utf8(r.exe) << ": " << result.err;
        else
            EXPECT_EQ(result.err, "") << utf8(r.exe);
        held += failures_so_far() == failures ? 1 : 0;
    }
    report_tally("planted libraries", std::size(rows), held);
}

// The libraries the parent of a start has mapped by the time its child runs, as the
// reporting entry library lists them.
std::set<std::string> parent_modules_of(const run_result &r)
{
    std::set<std::string> modules;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("parent_module=", 0) == 0)
            modules.insert(line.substr(std::strlen("parent_module="), line.find_last_not_of("\r") + 1 -
                                                                          std::strlen("parent_module=")));
    return modules;
}

// A default per-run start draws its token and makes its directory with what every
// process has mapped: each library beyond costs a start its loading (advapi32 brings
// sechost and ucrtbase, userenv all three). Also when libraries of those names lie
// beside the executable and in the current directory: none is ever loaded from there.
// The console build: a GUI parent that outlives SESSION_WINDOW_DELAY_MS also loads the
// window library for its session window, and with it advapi32, on purpose.
TEST(LibrariesMapped, DefaultPerRunStartsParentMapsNothingBeyondTheKernelAndTheRunTime)
{
    scratch_directory scratch;
    const std::wstring copy = scratch.path() + L"\\report_console.exe";
    ASSERT_TRUE(CopyFileW(bin(L"report_console.exe").c_str(), copy.c_str(), FALSE));
    for (const wchar_t *planted : {L"advapi32.dll", L"userenv.dll", L"sechost.dll", L"bcrypt.dll"})
        ASSERT_TRUE(CopyFileW(bin(L"planted\\planted_dependency.dll").c_str(),
                              (scratch.path() + L"\\" + planted).c_str(), FALSE));
    const std::set<std::string> expected = {"kernel32.dll", "kernelbase.dll", "msvcrt.dll", "ntdll.dll",
                                            "report_console.exe"};
    struct row {
        std::wstring exe, cwd;
    } rows[] = {{bin(L"report_console.exe"), L""}, {copy, scratch.path()}};
    for (const row &r : rows) {
        run_options options;
        options.cwd = r.cwd;
        run_result result = run_program(r.exe, {L"parent_modules", L"0"}, options);
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(parent_modules_of(result), expected) << utf8(r.exe) << ":\n" << result.out;
    }
}

// A run of report.exe held in its run's directory until the test has arranged the
// surroundings; the temporary folder is scratch\temp.
struct HeldRun : testing::Test {
    scratch_directory scratch;
    const std::wstring temp = scratch.path() + L"\\temp";
    std::wstring run_dir;

    void SetUp() override { ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr)); }

    // Starts the run, calls arrange once its directory is filled, then lets it end.
    template <class Arrange>
    run_result hold_run(Arrange arrange)
    {
        run_options options;
        options.environment = temp_environment(temp);
        running_program run(bin(L"report.exe"), {L"await=go", L"0"}, options);
        std::optional<std::string> library = run.read_until("library=");
        EXPECT_TRUE(library.has_value());
        if (library)
            run_dir = widen(library->substr(0, library->rfind('\\')));
        arrange();
        write_text(run_dir + L"\\go", "");
        return run.finish();
    }
};

TEST_F(HeldRun, CleanUpDeletesTheRunsOwnDirectoryAndNothingBesideIt)
{
    // One left behind by an earlier run, and names that begin like the run's own.
    const std::wstring earlier = temp + L"\\" + widen(run_directory_name("1", "000001", "AAAAAAAAAAA"));
    ASSERT_TRUE(CreateDirectoryW(earlier.c_str(), nullptr));
    write_text(earlier + L"\\entry.dll", "earlier");
    run_result r = hold_run([&] {
        ASSERT_TRUE(CreateDirectoryW((run_dir + L"-sibling").c_str(), nullptr));
        write_text(run_dir + L"-sibling\\kept.txt", "sibling");
        write_text(run_dir + L".txt", "beside");
        write_text(run_dir + L" copy", "copy");
    });
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_FALSE(exists(run_dir));
    EXPECT_EQ(read_text(earlier + L"\\entry.dll"), "earlier");
    EXPECT_EQ(read_text(run_dir + L"-sibling\\kept.txt"), "sibling");
    EXPECT_EQ(read_text(run_dir + L".txt"), "beside");
    EXPECT_EQ(read_text(run_dir + L" copy"), "copy");
    report_tally("directories beside the run's own", 4, failures_so_far() == 0 ? 4 : 0);
}

// Under Wine every way of deleting follows a link: SHFileOperationW descends into a linked
// directory, DeleteFileW deletes the file a link points to, RemoveDirectoryW removes the
// empty directory a link points to. The clean-up therefore deletes around links and
// leaves them, with the directories that hold them, where they are.
TEST_F(HeldRun, LinksInsideTheRunsDirectoryLeaveEverythingOutsideUntouched)
{
    const std::wstring outside = scratch.path() + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\empty").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\full").c_str(), nullptr));
    write_text(outside + L"\\full\\sentinel.txt", "sentinel");
    write_text(outside + L"\\file.txt", "file");
    run_result r = hold_run([&] {
        ASSERT_TRUE(CreateDirectoryW((run_dir + L"\\sub").c_str(), nullptr));
        ASSERT_TRUE(host_link(outside + L"\\full", run_dir + L"\\full-link"));
        ASSERT_TRUE(host_link(outside + L"\\empty", run_dir + L"\\sub\\empty-link"));
        ASSERT_TRUE(host_link(outside + L"\\file.txt", run_dir + L"\\file-link.txt"));
    });
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(read_text(outside + L"\\full\\sentinel.txt"), "sentinel");
    EXPECT_TRUE(exists(outside + L"\\empty"));
    EXPECT_EQ(read_text(outside + L"\\file.txt"), "file");
    // Of the run's own files nothing is left; the links stay, with the directories that hold them.
    std::vector<std::wstring> left = list_tree(run_dir);
    EXPECT_EQ(left, (std::vector<std::wstring>{L"file-link.txt", L"full-link\\", L"sub\\", L"sub\\empty-link\\"}));
    report_tally("links in the run's directory", 3, failures_so_far() == 0 ? 3 : 0);
    for (const wchar_t *link : {L"\\full-link", L"\\sub\\empty-link", L"\\file-link.txt"})
        host_remove(run_dir + link);
}

// Under Wine a Unix program can rename a directory that a Windows handle holds: the run's
// directory is moved away while the application runs and a link to another folder takes
// its name. The clean-up finds that the name no longer leads to the directory it made
// and deletes nothing, through the link or elsewhere.
TEST_F(HeldRun, RunsDirectorySwappedForALinkWhileItRunsLeavesTheLinkedFolderUntouched)
{
    const std::wstring outside = scratch.path() + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
    write_text(outside + L"\\sub\\sentinel.txt", "sentinel");
    write_text(outside + L"\\file.txt", "file");
    std::wstring moved;
    run_result r = hold_run([&] {
        moved = run_dir + L"-moved";
        ASSERT_TRUE(start_host_command({"/bin/mv", unix_path(run_dir), unix_path(moved)}));
        ASSERT_TRUE(await_existence(moved, true));
        ASSERT_TRUE(host_link(outside, run_dir));
    });
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    // The application's own sign to go lands in the linked folder, as its path leads there.
    EXPECT_EQ(list_tree(outside), (std::vector<std::wstring>{L"file.txt", L"go", L"sub\\", L"sub\\sentinel.txt"}));
    EXPECT_EQ(read_text(outside + L"\\sub\\sentinel.txt"), "sentinel");
    EXPECT_TRUE(exists(run_dir)) << "the link itself stays";
    EXPECT_FALSE(list_tree(moved).empty()) << "the moved directory is no longer the run's to delete";
    report_tally("run's directory swapped for a link", 1, failures_so_far() == 0 ? 1 : 0);
    host_remove(run_dir);
    remove_tree(moved);
}

// A run started from a folder whose path is longer than MAX_PATH. Windows programs under
// Wine can neither make such a folder nor start a program there, so the host does both,
// as a shell would.
TEST(LongFolder, ExecutableInAFolderBeyondMaxPathStartsItsChildAndLeavesNothing)
{
    scratch_directory scratch;
    std::string folder = unix_path(scratch.path());
    ASSERT_FALSE(folder.empty());
    for (char letter : std::string("abc"))
        folder += "/" + std::string(100, letter);
    const std::wstring out = scratch.path() + L"\\out.txt", status = scratch.path() + L"\\status.txt";
    const char *loader = std::getenv("WINELOADER");
    std::string command = "mkdir -p '" + folder + "' && cp '" + unix_path(bin(L"report.exe")) + "' '" + folder +
                          "/' && '" + (loader != nullptr ? loader : "/usr/lib/wine/wine64") + "' '" + folder +
                          "/report.exe' 'long folder' 6 >'" + unix_path(out) + "' 2>&1; echo $? >'" +
                          unix_path(status) + ".part'; mv '" + unix_path(status) + ".part' '" + unix_path(status) + "'";
    ASSERT_TRUE(start_host_command({"/bin/sh", "-c", command}));
    ASSERT_TRUE(await_existence(status, true));
    EXPECT_EQ(read_text(status), "6\n") << read_text(out);
    std::map<std::string, std::string> report = report_of(read_text(out));
    EXPECT_EQ(report["argv[1]"], "long folder");
    ASSERT_FALSE(report["library"].empty()) << read_text(out);
    EXPECT_FALSE(exists(widen(report["library"].substr(0, report["library"].rfind('\\')))));
}

// What stands at the name a run's directory would get is someone else's: a directory, a
// file or a link planted there by another user who guessed the name. The token is forced
// through the system-call table; the first draw gives the planted name.
const unsigned char first_draw[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
const unsigned char later_draw[8] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
bool draws_vary;
int draws;

BOOLEAN WINAPI forced_draw(PVOID buffer, ULONG size)
{
    memcpy(buffer, draws++ == 0 || !draws_vary ? first_draw : later_draw, size);
    return TRUE;
}

std::wstring token_of(const unsigned char (&bytes)[8])
{
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    encode_token_bytes(bytes, token);
    return token;
}

// Arguments: the spec, and "vary" or "same" for the draws after the first.
SELF_CASE(establish_run_directory)
{
    const std::vector<std::wstring> args = self_case_arguments();
    draws_vary = args.at(1) == L"vary";
    system_calls.generate_random = forced_draw;
    publish_run_parameters();
    compute_target_directory(args.at(0).c_str());
    establish_run_directory(args.at(0).c_str());
    std::printf("%s\n", utf8(target_directory).c_str());
}

TEST(PlantedName, WhateverStandsAtTheRunsNameIsNeverTakenOver)
{
    scratch_directory scratch;
    const std::wstring outside = scratch.path() + L"\\outside", first = scratch.path() + L"\\run_" + token_of(first_draw),
                       later = scratch.path() + L"\\run_" + token_of(later_draw);
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    write_text(outside + L"\\kept.txt", "kept");
    const std::wstring spec = scratch.path() + L"\\run_{RANDOM}";
    const std::string refused = "Error, failed to open '" + utf8(first) + "' for writing.\r\n";
    struct row {
        const char *planted;
        std::wstring spec;
        const wchar_t *draws;
        DWORD status;
        std::string out, err;
    } rows[] = {
        {"nothing", spec, L"vary", 0, utf8(first) + "\r\n", ""},
        {"directory", spec, L"vary", 0, utf8(later) + "\r\n", ""},
        {"file", spec, L"vary", 0, utf8(later) + "\r\n", ""},
        {"link", spec, L"vary", 0, utf8(later) + "\r\n", ""},
        // Where the run's marker would go: the name is taken all the same.
        {"marker", spec, L"vary", 0, utf8(later) + "\r\n", ""},
        // Every draw names the same taken directory: a bounded number of tries.
        {"directory", spec, L"same", 2, "", refused},
        // Nothing in the spec changes from run to run.
        {"directory", first, L"vary", 2, "", refused},
    };
    std::size_t held = 0;
    for (const row &r : rows) {
        const int failures = failures_so_far();
        const std::string name = std::string(r.planted) + " " + utf8(r.spec) + " " + utf8(r.draws);
        if (std::string(r.planted) == "directory") {
            ASSERT_TRUE(CreateDirectoryW(first.c_str(), nullptr));
            write_text(first + L"\\theirs.txt", "theirs");
        } else if (std::string(r.planted) == "file") {
            write_text(first, "theirs");
        } else if (std::string(r.planted) == "link") {
            ASSERT_TRUE(host_link(outside, first));
        } else if (std::string(r.planted) == "marker") {
            write_text(first + L".lock", "theirs");
        }
        run_result result = run_self_case("establish_run_directory", {r.spec, r.draws});
        EXPECT_EQ(result.exit_code, r.status) << name;
        EXPECT_EQ(result.out, r.out) << name;
        EXPECT_EQ(result.err, r.err) << name;
        EXPECT_EQ(list_tree(outside), std::vector<std::wstring>{L"kept.txt"}) << name;
        if (std::string(r.planted) == "directory") {
            EXPECT_EQ(list_tree(first), std::vector<std::wstring>{L"theirs.txt"}) << name;
        } else if (std::string(r.planted) == "file") {
            EXPECT_EQ(read_text(first), "theirs") << name;
        } else if (std::string(r.planted) == "marker") {
            EXPECT_EQ(read_text(first + L".lock"), "theirs") << name;
            EXPECT_FALSE(exists(first)) << name;
        }
        if (r.status == 0) {
            // The run's own directory: made new, empty.
            EXPECT_EQ(list_tree(r.out.find(utf8(later)) == 0 ? later : first), std::vector<std::wstring>{}) << name;
        }
        if (std::string(r.planted) == "link")
            host_remove(first);
        else
            remove_tree(first);
        remove_tree(later);
        // The run ended holding its directory and marker: a later start's sweep would take
        // them; the next case needs the names free now.
        DeleteFileW((first + L".lock").c_str());
        DeleteFileW((later + L".lock").c_str());
        held += failures_so_far() == failures ? 1 : 0;
    }
    report_tally("names planted where the run's directory would go", std::size(rows), held);
}

// ------------------------------------------------------------------ the sweep

TEST(SweepPattern, RunNamesFitTheSpecsLastComponentAndNothingElseDoes)
{
    const wchar_t *const fallback = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    const struct {
        const wchar_t *spec;
        const wchar_t *name;
        bool fits;
    } cases[] = {
        {fallback, L"onefile_4242_098765_IQHFT9HQGrI", true},
        {fallback, L"ONEFILE_1_000000_a-_b9Zz0123", true},
        {fallback, L"onefile_4242_098765_IQHFT9HQGr", false},       // token one short
        {fallback, L"onefile_4242_098765_IQHFT9HQGrIx", false},     // one long
        {fallback, L"onefile_4242_98765_IQHFT9HQGrI", false},       // five digits of time
        {fallback, L"onefile__098765_IQHFT9HQGrI", false},          // no process id
        {fallback, L"onefile_42a2_098765_IQHFT9HQGrI", false},
        {fallback, L"onefile_4242_098765_IQHFT9HQG.I", false},      // not a token unit
        {fallback, L"other_4242_098765_IQHFT9HQGrI", false},
        {L"{CACHE_DIR}\\app\\run_{TIME}_{PID}", L"run_133787_12", true},
        {L"{CACHE_DIR}\\app\\run_{TIME}_{PID}", L"run_133787", false},
        {L"{TEMP}\\fixed", L"fixed", false},                         // the same name every run
        {L"{TEMP}\\{TEMP}_{PID}", L"x_12", false},                   // not a per-run variable
        {L"{TEMP}\\run_{PID", L"run_12", false},                     // an unclosed brace
    };
    for (const auto &c : cases)
        EXPECT_EQ(fits_spec_last_component(c.spec, c.name), c.fits) << utf8(c.spec) << " " << utf8(c.name);
}

// Leftovers planted in a temporary folder of the test's own, then one start of
// report.exe there. The run's own kind: a directory named as the spec names runs, with
// its marker beside it.
struct Sweep : testing::Test {
    scratch_directory scratch;
    const std::wstring temp = scratch.path() + L"\\temp";
    const std::wstring outside = scratch.path() + L"\\outside";

    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
        write_text(outside + L"\\keep.txt", "outside");
    }

    std::wstring run(const std::string &token) const
    {
        return temp + L"\\" + widen(run_directory_name("7", "123456", token));
    }

    // A run's directory with a file and a folder in it, and its marker.
    void plant_run(const std::wstring &dir, bool marker = true) const
    {
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((dir + L"\\data").c_str(), nullptr));
        write_text(dir + L"\\entry.dll", "MZ");
        write_text(dir + L"\\data\\a.txt", "a");
        if (marker)
            write_text(dir + L".lock", "");
    }

    run_result start() const
    {
        run_options options;
        options.environment = temp_environment(temp);
        return run_program(bin(L"report.exe"), {L"0"}, options);
    }
};

TEST_F(Sweep, AStartRemovesEndedRunsOnlyAndNeverFollowsALink)
{
    const std::wstring ended = run("EndedRun000"), live = run("LiveRun0000"), foreign = run("NoMarker000");
    const std::wstring with_link = run("HoldsLink00"), link = run("IsALink0000"), file = run("IsAFile0000");
    const std::wstring orphan = run("OrphanMark0"), other = temp + L"\\" + widen(run_directory_name("x", "123456", "OtherName00"));
    plant_run(ended);
    plant_run(live);
    plant_run(foreign, false);
    plant_run(with_link);
    ASSERT_TRUE(host_link(outside, with_link + L"\\data\\link"));
    ASSERT_TRUE(host_link(outside, link));
    write_text(link + L".lock", "");
    write_text(file, "a file, not a run's directory");
    write_text(file + L".lock", "");
    write_text(orphan + L".lock", "");
    plant_run(other);
    // A live run holds its marker open, shared for no deletion.
    HANDLE held = CreateFileW((live + L".lock").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    run_result r = start();
    CloseHandle(held);
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    const struct {
        std::wstring path;
        bool stays;
    } expected[] = {
        {ended, false}, {ended + L".lock", false},
        {orphan + L".lock", false},
        {live + L"\\data\\a.txt", true}, {live + L".lock", true},
        {foreign + L"\\data\\a.txt", true},
        // The walk deletes around the link and keeps the directory, and so its marker, for
        // a later try.
        {with_link + L"\\data\\a.txt", false}, {with_link + L"\\entry.dll", false},
        {with_link + L"\\data\\link", true}, {with_link + L".lock", true},
        {link, true}, {link + L".lock", true},
        {file, true}, {file + L".lock", true},
        {other + L"\\data\\a.txt", true}, {other + L".lock", true},
        {outside + L"\\keep.txt", true},
    };
    for (const auto &e : expected)
        EXPECT_EQ(exists(e.path), e.stays) << utf8(e.path);
    host_remove(with_link + L"\\data\\link");
    host_remove(link);
}

// Under Wine a link to a file looks like a plain file, and its deletion deletes what it
// leads to; a link at a marker's name is no marker. The marker's name as the default
// spec names runs, with and without a run's directory beside it, and a link to a directory
// at a marker's name: nothing goes, through the link or beside it.
TEST_F(Sweep, AMarkerNameThatIsALinkIsNoMarkerAndWhatItLeadsToStays)
{
    write_text(outside + L"\\user.txt", "the user's");
    const std::wstring default_named = temp + L"\\" + widen(run_directory_name("15", "000015", "EEEEEEEEEEE"));
    const std::wstring beside = run("LinkMarker0"), to_directory = run("DirMarker00");
    ASSERT_TRUE(host_link(outside + L"\\user.txt", default_named + L".lock"));
    plant_run(beside, false);
    ASSERT_TRUE(host_link(outside + L"\\keep.txt", beside + L".lock"));
    ASSERT_TRUE(host_link(outside, to_directory + L".lock"));

    run_result r = start();
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(read_text(outside + L"\\user.txt"), "the user's");
    EXPECT_EQ(read_text(outside + L"\\keep.txt"), "outside");
    EXPECT_EQ(read_text(beside + L"\\data\\a.txt"), "a");
    for (const std::wstring &link : {default_named + L".lock", beside + L".lock", to_directory + L".lock"}) {
        EXPECT_TRUE(exists(link)) << utf8(link);
        host_remove(link);
    }
}

TEST_F(Sweep, EachStartRemovesAFewRunsAndTheNextStartsTheRest)
{
    const std::size_t planted = 2 * SWEEP_REMOVALS_MOST + 1;
    for (std::size_t i = 0; i < planted; i++) {
        std::string number = std::to_string(i);
        std::string token = "Ended" + std::string(RANDOM_TOKEN_LENGTH - 5 - number.size(), '0') + number;
        plant_run(run(token));
    }
    auto runs_left = [&] {
        std::size_t left = 0;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((temp + L"\\" + widen(run_directory_name_start) + L"*.lock").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do
                left++;
            while (FindNextFileW(search, &found));
            FindClose(search);
        }
        return left;
    };
    std::vector<std::size_t> left_after;
    for (int start_count = 0; start_count < 3; start_count++) {
        run_result r = start();
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        left_after.push_back(runs_left());
    }
    EXPECT_EQ(left_after, (std::vector<std::size_t>{planted - SWEEP_REMOVALS_MOST, planted - 2 * SWEEP_REMOVALS_MOST, 0}));
}

// Parents ended by force mid-run take their applications with them, and one further
// start removes what they left.
TEST_F(Sweep, KilledParentsLeaveNoApplicationRunningAndNothingAfterTheNextStart)
{
    const std::size_t killed = SWEEP_REMOVALS_MOST;
    std::size_t held = 0;
    std::vector<std::wstring> dirs;
    for (std::size_t i = 0; i < killed; i++) {
        run_options options;
        options.environment = temp_environment(temp);
        running_program run(bin(L"report.exe"), {L"pid", L"await=go", L"0"}, options);
        std::optional<std::string> library = run.read_until("library=");
        std::optional<std::string> child_id = run.read_until("pid=");
        ASSERT_TRUE(library && child_id);
        dirs.push_back(widen(library->substr(0, library->rfind('\\'))));
        HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(*child_id));
        ASSERT_NE(child, nullptr);
        TerminateProcess(run.process(), 1);
        bool orphaned = WaitForSingleObject(child, 10000) != WAIT_OBJECT_0;
        CloseHandle(child);
        EXPECT_FALSE(orphaned) << "application " << i << " outlived its parent";
        held += orphaned ? 0 : 1;
    }
    run_result r = start();
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    std::size_t left = 0;
    for (const std::wstring &dir : dirs)
        left += exists(dir) || exists(dir + L".lock") ? 1 : 0;
    EXPECT_EQ(left, 0u);
    report_tally("killed parents (no application orphaned, nothing left after one more start)", killed,
                 left == 0 ? held : 0);
}

// A parent ended by force while its workers write the files of a large application
// leaves its run's directory half filled, with its marker, and the next start's sweep
// removes both.
TEST_F(Sweep, ParentKilledWhileItsWorkersWriteLeavesWhatTheNextStartRemoves)
{
    run_options options;
    options.environment = temp_environment(temp);
    running_program run(bin(L"tree-many.exe"), {L"0"}, options);
    // Well past the files a start writes before its workers start.
    const std::size_t entries_first = 20 * UNPACK_PARALLEL_FROM_FILES;
    const DWORD wait_ms_most = 60000, poll_ms = 20;
    std::wstring dir;
    std::size_t entries = 0;
    for (DWORD waited = 0; waited < wait_ms_most && entries < entries_first; waited += poll_ms) {
        Sleep(poll_ms);
        for (const std::wstring &entry : dir.empty() ? list_tree(temp) : std::vector<std::wstring>{})
            if (entry.find(L'\\') != std::wstring::npos)
                dir = temp + L"\\" + entry.substr(0, entry.find(L'\\'));
        entries = dir.empty() ? 0 : list_tree(dir).size();
    }
    ASSERT_GE(entries, entries_first) << "the run's directory did not reach " << entries_first << " entries within "
                                      << wait_ms_most << " ms";
    ASSERT_TRUE(TerminateProcess(run.process(), 1));
    ASSERT_EQ(WaitForSingleObject(run.process(), 10000), WAIT_OBJECT_0) << "the killed parent did not end";
    EXPECT_LT(list_tree(dir).size(), 20000u) << "killed once every file was written";
    EXPECT_TRUE(exists(dir + L".lock"));

    run_result r = start();
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_FALSE(exists(dir)) << utf8(dir);
    EXPECT_FALSE(exists(dir + L".lock"));
}

// Many starts at once in one temporary folder, some ended by force while others start
// and sweep: no live run's directory is touched, and every live run ends as it should.
TEST_F(Sweep, ManyStartsAtOnceSomeKilledTouchNoLiveRun)
{
    const std::size_t starts = 64;
    run_options options;
    options.environment = temp_environment(temp);
    options.timeout_ms = 180000;
    std::vector<std::unique_ptr<running_program>> runs;
    // Those ended mid-start await nothing: one ended before its application joined the
    // job would otherwise wait for ever, holding this test's pipes.
    for (std::size_t i = 0; i < starts; i++)
        runs.push_back(std::make_unique<running_program>(
            bin(L"report.exe"), i % 4 == 0 ? std::vector<std::wstring>{L"0"} : std::vector<std::wstring>{L"await=go", L"0"},
            options));
    // Every fourth is ended at once, mid-start; every fourth after that once it runs.
    for (std::size_t i = 0; i < starts; i += 4)
        TerminateProcess(runs[i]->process(), 1);
    std::vector<std::wstring> live;
    std::vector<std::size_t> live_index;
    for (std::size_t i = 0; i < starts; i++) {
        if (i % 4 == 0)
            continue;
        std::optional<std::string> library = runs[i]->read_until("library=");
        ASSERT_TRUE(library.has_value()) << "start " << i;
        if (i % 4 == 2) {
            TerminateProcess(runs[i]->process(), 1);
            continue;
        }
        live.push_back(widen(library->substr(0, library->rfind('\\'))));
        live_index.push_back(i);
    }
    run_result sweeping = start();
    EXPECT_EQ(sweeping.exit_code, 0u) << sweeping.out << sweeping.err;
    std::size_t held = 0;
    for (std::size_t k = 0; k < live.size(); k++) {
        bool whole = exists(live[k] + L"\\reporting_entry.dll") && exists(live[k] + L".lock");
        write_text(live[k] + L"\\go", "");
        run_result r = runs[live_index[k]]->finish();
        EXPECT_TRUE(whole) << utf8(live[k]) << " was touched while it ran";
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        EXPECT_FALSE(exists(live[k])) << utf8(live[k]);
        held += whole && r.exit_code == 0 && !exists(live[k]) ? 1 : 0;
    }
    report_tally("live runs among many starts, some killed", live.size(), held);
    // What the killed ones left goes within a few more starts.
    for (int more = 0; more < 4; more++)
        start();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temp + L"\\*").c_str(), &found);
    std::vector<std::string> left;
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
                left.push_back(utf8(found.cFileName));
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
