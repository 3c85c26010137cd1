// Packed executables among hostile surroundings: a library planted where a careless
// search would find it, directories beside the run's own, and links that the run's
// directory holds when the clean-up comes.
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "driver/driver.h"
#include "driver/run_state.h"
#include "paths/token.h"
}

namespace {

std::wstring bin(const wchar_t *name)
{
    return bin_dir() + L"\\" + name;
}

void write_text(const std::wstring &path, const std::string &content)
{
    FILE *f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr) << utf8(path);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

std::string read_text(const std::wstring &path)
{
    std::vector<unsigned char> content = read_file(path);
    return std::string(content.begin(), content.end());
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(PlantedLibrary, DependencyPlantedBesideTheExecutableOrInTheCurrentDirectoryIsNeverLoaded)
{
    // dependent.exe packs an entry library whose dependency it lacks; the dependency lies
    // in the current directory, and then beside a copy of the executable too.
    scratch_directory scratch;
    const std::wstring copy = scratch.path() + L"\\dependent.exe";
    ASSERT_TRUE(CopyFileW(bin(L"dependent.exe").c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(bin(L"planted\\planted_dependency.dll").c_str(),
                          (scratch.path() + L"\\planted_dependency.dll").c_str(), FALSE));
    const std::regex not_found(R"(Error, load DLL\. \(\[Error 126\] [^\r\n]*[^\s)]\)\r\n)");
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

// The Unix name of a Windows path, as Wine maps it.
std::string unix_path(const std::wstring &path)
{
    using unix_name_fn = char *(CDECL *)(LPCWSTR);
    auto unix_name = reinterpret_cast<unix_name_fn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr)
        return "";
    char *name = unix_name(path.c_str());
    std::string out = name == nullptr ? "" : name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// Starts a program of the host system with its arguments, each a Unix path or a word.
// Wine starts Unix executables but hands back no process handle to wait on, so callers
// watch for the program's effect instead.
bool start_host_command(const std::vector<std::string> &argv)
{
    std::wstring line;
    for (const std::string &arg : argv)
        line += (line.empty() ? L"" : L" ") + quote_argument(widen(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    return CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
}

// Waits up to a minute for the path to come into being (or to go), polling.
bool await_existence(const std::wstring &path, bool existing)
{
    for (int i = 0; i < 6000; i++) {
        if (exists(path) == existing)
            return true;
        Sleep(10);
    }
    return false;
}

// A Unix symbolic link at link to target, made from the host side: Windows programs under
// Wine cannot make one.
bool host_link(const std::wstring &target, const std::wstring &link)
{
    std::string t = unix_path(target), l = unix_path(link);
    return !t.empty() && !l.empty() && start_host_command({"/bin/ln", "-s", t, l}) && await_existence(link, true);
}

void host_remove(const std::wstring &link)
{
    if (start_host_command({"/bin/rm", "-f", unix_path(link)}))
        await_existence(link, false);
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
    const std::wstring earlier = temp + L"\\onefile_1_000001_AAAAAAAAAAA";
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
        held += failures_so_far() == failures ? 1 : 0;
    }
    report_tally("names planted where the run's directory would go", std::size(rows), held);
}

}  // namespace
