// Packed executables among hostile surroundings: a library planted where a careless
// search would find it, directories beside the run's own, and links that the run's
// directory holds when the clean-up comes.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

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

}  // namespace
