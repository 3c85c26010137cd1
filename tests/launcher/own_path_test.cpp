// The own executable path and the canonical form: final path, long-path prefixes, the
// short directory part, and the caching of both variants.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "paths/own_path.h"
}

namespace {

// Both names hold spaces, which an 8.3 name cannot, so a short form of either one must be spelled
// differently from it.
const wchar_t long_directory[] = L"Long Directory Name";
const wchar_t long_file[] = L"Long File Name.exe";

// The path must exist. GetShortPathNameW returns the length without the terminator on success, but
// the size needed, terminator included, when the buffer is too small; the second half of the check
// below catches that case.
std::wstring short_form(const std::wstring &path)
{
    wchar_t out[4096];
    DWORD n = GetShortPathNameW(path.c_str(), out, 4096);
    if (n == 0 || n >= 4096)
        throw std::runtime_error("no short form of " + utf8(path));
    return std::wstring(out, n);
}

// CREATE_NEW refuses a file that is already there. The handle shares nothing, so it has to be
// closed before a test can open the file again.
void create_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + utf8(path));
    CloseHandle(file);
}

// A scratch directory holding "Long Directory Name\Long File Name.exe", whose directory
// has a short form that differs from its long one.
struct long_named_file {
    // The members are initialised in this order, and each path is built from the one before it, so
    // the order of these declarations matters.
    scratch_directory scratch;
    std::wstring directory = scratch.path() + L"\\" + long_directory;
    std::wstring file = directory + L"\\" + long_file;
    std::wstring short_directory;

    long_named_file()
    {
        CreateDirectoryW(directory.c_str(), nullptr);
        create_file(file);
        short_directory = short_form(directory);
        // With short names turned off on the volume both forms would be equal and the comparisons
        // built on them would prove nothing, so the set-up fails loudly instead.
        if (short_directory == directory)
            throw std::runtime_error("the system gives no short name here");
    }
};

// Runs resolve_final_path in place on a private copy. The buffer has OWN_PATH_CAPACITY units
// whatever capacity is announced, so a test can announce a smaller one to probe the limit.
// Returning through c_str() cuts the result at its first null and drops the padding.
std::wstring resolved(std::wstring path, size_t capacity = OWN_PATH_CAPACITY)
{
    path.resize(OWN_PATH_CAPACITY);
    resolve_final_path(&path[0], capacity);
    return path.c_str();
}

std::wstring shortened(std::wstring path, size_t capacity = OWN_PATH_CAPACITY)
{
    path.resize(OWN_PATH_CAPACITY);
    shorten_directory_part(&path[0], capacity);
    return path.c_str();
}

// The final path as the system gives it, prefix included.
std::wstring system_final_path(const std::wstring &path)
{
    // Access 0 is enough to ask for a name, and full sharing lets the open succeed beside other
    // users of the file. Without FILE_FLAG_BACKUP_SEMANTICS this works for files, not for
    // directories.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    wchar_t out[4096];
    DWORD n = GetFinalPathNameByHandleW(file, out, 4096, 0);
    CloseHandle(file);
    if (n == 0 || n >= 4096)
        throw std::runtime_error("no final path of " + utf8(path));
    return std::wstring(out, n);
}

// ---------------------------------------------------------------- own executable path

TEST(OwnExecutablePath, AsLoadedIsTheModuleFileNameExactly)
{
    EXPECT_EQ(std::wstring(own_executable_path(false)), test_executable());
}

TEST(OwnExecutablePath, SecondCallReturnsTheSameBufferWithoutAnySystemCall)
{
    // Each variant is cached apart from the other. The first call may compute the path, so the
    // counting seam is put in place only after it.
    for (bool variant : {false, true}) {
        const wchar_t *first = own_executable_path(variant);
        std::wstring first_text = first;
        ASSERT_FALSE(first_text.empty());

        system_call_seam seam;
        count_every_system_call();
        const wchar_t *second = own_executable_path(variant);
        EXPECT_EQ(system_call_count, 0) << "resolved: " << variant;
        // This compares addresses, not text: the cached buffer itself must come back.
        EXPECT_EQ(second, first);
        EXPECT_EQ(std::wstring(second), first_text);
    }
}

// Runs in a child process, because the module file name is fixed when a process starts. The path
// as loaded goes on the first line, the resolved one on the second.
SELF_CASE(print_own_paths)
{
    std::printf("%s\n%s\n", utf8(own_executable_path(false)).c_str(), utf8(own_executable_path(true)).c_str());
}

// The same executable copy started through three spellings: the module file name keeps
// each spelling's letter case, the canonical form is one.
TEST(OwnExecutablePath, ResolvedIsOneCanonicalFormForEverySpellingWithOnlyTheDirectoryShort)
{
    long_named_file place;
    // The fixture put an empty file here, and CopyFileW with TRUE refuses to overwrite, so that
    // file has to go first.
    DeleteFileW(place.file.c_str());
    ASSERT_TRUE(CopyFileW(test_executable().c_str(), place.file.c_str(), TRUE));
    // The expected form starts from the system's final path rather than from place.directory,
    // since the scratch path may itself be spelled with short parts or in another letter case.
    const std::wstring final_path = system_final_path(place.file).substr(4);
    const std::wstring final_directory = final_path.substr(0, final_path.rfind(L'\\'));
    const std::string canonical = utf8(short_form(final_directory) + L"\\" + long_file);

    std::wstring upper_case = place.file;
    CharUpperW(&upper_case[0]);
    for (const std::wstring &spelling : {place.file, place.short_directory + L"\\" + long_file, upper_case}) {
        run_result r = run_program(spelling, self_case_command("print_own_paths"));
        EXPECT_EQ(r.exit_code, 0u);
        std::size_t line_end = r.out.find("\r\n");
        ASSERT_NE(line_end, std::string::npos) << r.out;
        EXPECT_NE(r.out.substr(0, line_end), canonical) << "as loaded";
        EXPECT_EQ(r.out.substr(line_end + 2), canonical + "\r\n") << utf8(spelling);
    }
}

// Needs a fresh process: in the test process an earlier test may already have filled the cache,
// and the failing query would then never be made.
SELF_CASE(own_path_after_a_failed_first_query)
{
    {
        // The inner block ends the seam's life, so the second call below meets the real query
        // again. The brackets make an empty result visible in the output.
        system_call_seam seam;
        system_calls.get_module_file_name = [](HMODULE, LPWSTR, DWORD) -> DWORD { return 0; };
        std::printf("[%s]\n", utf8(own_executable_path(false)).c_str());
    }
    std::printf("[%s]\n", utf8(own_executable_path(false)).c_str());
}

TEST(OwnExecutablePath, VariantThatCameOutEmptyIsComputedAgainAtItsNextCall)
{
    run_result r = run_self_case("own_path_after_a_failed_first_query");
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, "[]\r\n[" + utf8(test_executable()) + "]\r\n");
}

// ---------------------------------------------------------------- final path

TEST(ResolveFinalPath, ExistingFileTakesItsFinalPathWithoutPrefixOtherPathsStay)
{
    long_named_file place;
    const std::wstring short_spelling = place.short_directory + L"\\" + long_file;
    const std::wstring final_path = system_final_path(place.file).substr(4);
    ASSERT_NE(short_spelling, final_path);
    const std::wstring missing = place.directory + L"\\no such file.exe";

    struct row {
        std::wstring given, expected;
    } rows[] = {
        {short_spelling, final_path},
        {place.scratch.path() + L"\\.\\" + long_directory + L"\\..\\" + long_directory + L"\\" + long_file, final_path},
        {L"\\\\?\\" + place.file, final_path},
        {missing, missing},
        {L"\\\\?\\" + missing, L"\\\\?\\" + missing},
        {place.directory, place.directory},
    };
    for (const row &r : rows)
        EXPECT_EQ(resolved(r.given), r.expected) << utf8(r.given);
}

// What the stand-in for GetFinalPathNameByHandleW reports as the final path.
std::wstring reported_final_path;

// Follows the real function's convention: a final path of 10 units is copied when size is 11 and
// returns 10, while size 10 copies nothing and returns 11, the size needed with the terminator.
DWORD WINAPI report_final_path(HANDLE, LPWSTR path, DWORD size, DWORD)
{
    if (reported_final_path.size() >= size)
        return static_cast<DWORD>(reported_final_path.size() + 1);
    wcscpy(path, reported_final_path.c_str());
    return static_cast<DWORD>(reported_final_path.size());
}

TEST(ResolveFinalPath, DriveAndUncPrefixesAreRemovedAndOtherPrefixesKept)
{
    long_named_file place;
    system_call_seam seam;
    // The function under test looks this entry point up by name, so replacing the lookup is enough
    // to feed it made-up paths. A lambda used as a function pointer can capture nothing, which is
    // why the reported path is a global.
    system_calls.get_proc_address = [](HMODULE, LPCSTR name) -> FARPROC {
        return std::string(name) == "GetFinalPathNameByHandleW" ? reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(report_final_path))
                                                                 : nullptr;
    };
    struct row {
        const wchar_t *final_path, *expected;
    } rows[] = {
        {L"\\\\?\\C:\\dir\\file.exe", L"C:\\dir\\file.exe"},
        {L"\\\\?\\UNC\\srv\\share\\dir\\file.exe", L"\\\\srv\\share\\dir\\file.exe"},
        {L"\\\\?\\UNC\\srv\\share\\file.exe", L"\\\\srv\\share\\file.exe"},
        {L"\\\\?\\Volume{0b1a2c3d-0000-0000-0000-100000000000}\\file.exe",
         L"\\\\?\\Volume{0b1a2c3d-0000-0000-0000-100000000000}\\file.exe"},
        {L"\\\\?\\unc\\srv\\share\\file.exe", L"\\\\?\\unc\\srv\\share\\file.exe"},
        {L"\\\\?\\C", L"\\\\?\\C"},
        {L"C:\\plain\\file.exe", L"C:\\plain\\file.exe"},
    };
    for (const row &r : rows) {
        reported_final_path = r.final_path;
        // place.file only has to exist so that it can be opened; the result comes from the
        // reported path, which has nothing to do with it.
        EXPECT_EQ(resolved(place.file), r.expected) << utf8(r.final_path);
    }
}

TEST(ResolveFinalPath, WithoutTheFinalPathFunctionOnlyThePrefixGoes)
{
    long_named_file place;
    system_call_seam seam;
    system_calls.get_proc_address = [](HMODULE, LPCSTR) -> FARPROC { return nullptr; };
    const std::wstring short_spelling = place.short_directory + L"\\" + long_file;
    EXPECT_EQ(resolved(short_spelling), short_spelling);
    // The file exists, so the prefix is dropped even though no final path can be had; the short
    // directory name stays because nothing expands it.
    EXPECT_EQ(resolved(L"\\\\?\\" + short_spelling), short_spelling);
}

// A capacity that is too small ends the process, so each one is tried in a child, which takes the
// path and the capacity as its arguments.
SELF_CASE(resolve_with_capacity)
{
    std::vector<std::wstring> args = self_case_arguments();
    std::printf("%s\n", utf8(resolved(args.at(0), std::stoul(args.at(1)))).c_str());
}

// The final path as the system gives it counts, prefix included: capacity − 1 units fit.
TEST(ResolveFinalPath, FinalPathOfCapacityMinusOneUnitsFitsAndOfCapacityUnitsAborts)
{
    long_named_file place;
    const std::wstring final_path = system_final_path(place.file);
    // The length counts the prefix. If it is 60, capacity 61 holds the path and its terminator,
    // while 60 aborts, although only 56 units would remain once the prefix is cut.
    const size_t length = final_path.size();
    ASSERT_EQ(final_path.substr(0, 4), L"\\\\?\\");

    for (size_t capacity : {length + 2, length + 1}) {
        run_result r = run_self_case("resolve_with_capacity", {place.file, std::to_wstring(capacity)});
        EXPECT_EQ(r.exit_code, 0u) << capacity;
        EXPECT_EQ(r.out, utf8(final_path.substr(4)) + "\r\n") << capacity;
    }
    for (size_t capacity : {length, length - 1}) {
        run_result r = run_self_case("resolve_with_capacity", {place.file, std::to_wstring(capacity)});
        EXPECT_TRUE(ended_abnormally(r)) << capacity;
    }
}

// ---------------------------------------------------------------- short directory part

TEST(ShortenDirectoryPart, OnlyTheDirectoryPartIsShortened)
{
    long_named_file place;
    const std::wstring nested = place.directory + L"\\Another Long Directory";
    CreateDirectoryW(nested.c_str(), nullptr);
    const std::wstring short_nested = short_form(nested);
    // The file must have a short name of its own; otherwise its long name in the results would not
    // show that the file part is left alone on purpose.
    ASSERT_NE(short_form(place.file), place.short_directory + L"\\" + long_file) << "the file has a short name";

    // Everything before the last backslash is the directory part. The file need not exist, but a
    // missing directory leaves the whole path unchanged. Without a trailing backslash, the last
    // directory counts as the file name and stays long.
    struct row {
        std::wstring given, expected;
    } rows[] = {
        {place.file, place.short_directory + L"\\" + long_file},
        {place.directory + L"\\Missing File Name.exe", place.short_directory + L"\\Missing File Name.exe"},
        {nested + L"\\Long File Name.exe", short_nested + L"\\Long File Name.exe"},
        {place.directory + L"\\", place.short_directory + L"\\"},
        {place.directory, short_form(place.scratch.path()) + L"\\" + long_directory},
        {place.directory + L"\\Missing Directory\\x.exe", place.directory + L"\\Missing Directory\\x.exe"},
    };
    for (const row &r : rows)
        EXPECT_EQ(shortened(r.given), r.expected) << utf8(r.given);
}

TEST(ShortenDirectoryPart, PathWithoutBackslashIsShortenedWholeAndNothingAppended)
{
    long_named_file place;
    // A bare name is looked up in the current directory, so the test moves the whole process into
    // the scratch directory for the two calls.
    wchar_t previous[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(place.scratch.path().c_str()));
    std::wstring got = shortened(long_directory);
    std::wstring missing = shortened(L"Missing Long Name");
    // Has to come before place is destroyed, since Windows does not remove a directory that is a
    // process's current one.
    SetCurrentDirectoryW(previous);

    const std::wstring short_directory = place.short_directory.substr(place.short_directory.rfind(L'\\') + 1);
    EXPECT_EQ(got, short_directory);
    EXPECT_EQ(missing, L"Missing Long Name");
}

SELF_CASE(shorten_with_capacity)
{
    std::vector<std::wstring> args = self_case_arguments();
    std::printf("%s\n", utf8(shortened(args.at(0), std::stoul(args.at(1)))).c_str());
}

TEST(ShortenDirectoryPart, ResultOfCapacityMinusOneUnitsFitsAndOfCapacityUnitsAborts)
{
    long_named_file place;
    const std::wstring expected = place.short_directory + L"\\" + long_file;
    // The limit applies to the result, not the input: the given path is longer than this, because
    // its 19-unit directory name shrinks to at most 12 units, and it still passes at capacity
    // length + 1.
    const size_t length = expected.size();
    for (size_t capacity : {length + 2, length + 1}) {
        run_result r = run_self_case("shorten_with_capacity", {place.file, std::to_wstring(capacity)});
        EXPECT_EQ(r.exit_code, 0u) << capacity;
        EXPECT_EQ(r.out, utf8(expected) + "\r\n") << capacity;
    }
    for (size_t capacity : {length, length - 1}) {
        run_result r = run_self_case("shorten_with_capacity", {place.file, std::to_wstring(capacity)});
        EXPECT_TRUE(ended_abnormally(r)) << capacity;
    }
}

// Passes the first short path query through; the second fails when the growth is 0, and
// otherwise reports a short form that needs that many units more than the first said.
DWORD short_form_growth;
int short_path_queries;

// The count picks the answer, so it must be 0 before the path under test is shortened. Neither
// form of the second answer writes to out.
DWORD WINAPI answer_second_short_path_query(LPCWSTR path, LPWSTR out, DWORD size)
{
    if (++short_path_queries == 1)
        return GetShortPathNameW(path, out, size);
    // A return value above size is how the real function says that the buffer is too small: with
    // size 20 and a growth of 1 it reports 21.
    return short_form_growth == 0 ? 0 : size + short_form_growth;
}

TEST(ShortenDirectoryPart, DirectoryThatVanishesBetweenTheQueriesKeepsItsLongForm)
{
    long_named_file place;
    system_call_seam seam;
    system_calls.get_short_path_name = answer_second_short_path_query;
    short_path_queries = 0;
    short_form_growth = 0;
    EXPECT_EQ(shortened(place.file), place.file);
    // Exactly two queries show that the failure struck the second one and that no further attempt
    // was made.
    EXPECT_EQ(short_path_queries, 2);
}

// Run in a child of its own, this case needs no seam to restore the table afterwards, and its
// query count starts at 0.
SELF_CASE(shorten_when_the_short_form_grows)
{
    system_calls.get_short_path_name = answer_second_short_path_query;
    short_form_growth = 1;
    std::printf("%s\n", utf8(shortened(self_case_arguments().at(0))).c_str());
}

TEST(ShortenDirectoryPart, ShortFormThatGrowsBetweenTheQueriesAborts)
{
    long_named_file place;
    run_result r = run_self_case("shorten_when_the_short_form_grows", {place.file});
    // A directory that vanishes is tolerated, but a short form that outgrows the size first
    // reported must end the process rather than yield a path.
    EXPECT_TRUE(ended_abnormally(r));
}

}  // namespace
