// Unpacking record streams into a target directory: files, directories, failures.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <shlobj.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "directory/made_directories.h"
#include "driver/driver.h"
#include "driver/run_state.h"
#include "payload/attached.h"
#include "payload/records.h"
#include "payload/unpack.h"
#include "pattern.h"
}

namespace {

std::vector<unsigned char> pattern(std::size_t size)
{
    std::vector<unsigned char> out(size);
    for (std::size_t i = 0; i < size; i++)
        out[i] = pattern_byte(i);
    return out;
}

std::vector<unsigned char> bytes_of(const std::string &s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::vector<unsigned char> &open_unpack_fixture(const wchar_t *name)
{
    static std::vector<unsigned char> bytes;
    bytes = read_fixture(std::wstring(L"unpack\\") + name);
    open_attached_from(bytes.data(), bytes.size());
    return bytes;
}

// Every system call of directory creation, with its outcome, in order.
std::vector<std::pair<std::wstring, bool>> creation_calls;
BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    BOOL made = CreateDirectoryW(path, attributes);
    DWORD error = GetLastError();
    creation_calls.emplace_back(path, made != 0);
    SetLastError(error);
    return made;
}

struct Unpack : testing::Test {
    system_call_seam seam;
    scratch_directory scratch;
    std::wstring root = scratch.path();

    void SetUp() override
    {
        creation_calls.clear();
        reset_run_state();
        system_calls.create_directory = recording_create_directory;
        wcscpy(target_directory, (root + L"\\target").c_str());
    }
    void TearDown() override
    {
        close_attached();
    }
    std::wstring target(const std::wstring &relative) const { return root + L"\\target\\" + relative; }
};

TEST_F(Unpack, TreeLandsFileByFileAndByteByByte)
{
    open_unpack_fixture(L"tree.att");
    unpack_records();

    struct {
        const wchar_t *name;
        std::vector<unsigned char> content;
    } expected[] = {
        {L"entry.dll", pattern(1000)},
        {L"top.txt", bytes_of("top")},
        {L"a\\b\\c\\deep.bin", pattern(300)},
        {L"a\\b\\sibling.txt", bytes_of("sibling")},
        {L"empty.bin", {}},
        {L"big\\large.bin", pattern(UNPACK_LARGE_SIZE)},
        {L"twice.txt", bytes_of("second")},
        {L"\u00fcn\u00ef\\\U0001F600 file.txt", bytes_of("wide")},
    };
    for (const auto &file : expected) {
        std::wstring path = target(file.name);
        EXPECT_EQ(read_file(path), file.content) << utf8(path);
    }
    EXPECT_EQ(std::wstring(entry_library_path), target(L"entry.dll"));
}

TEST_F(Unpack, DirectoriesAreCreatedFromTheHighestMissingLevelDownOncePerDirectory)
{
    open_unpack_fixture(L"tree.att");
    unpack_records();

    std::wstring t = root + L"\\target";
    std::vector<std::pair<std::wstring, bool>> expected = {
        {t, true},                                                  // entry.dll: the target itself
        {t + L"\\a\\b\\c", false}, {t + L"\\a\\b", false},          // a\b\c\deep.bin: climb up
        {t + L"\\a", true}, {t + L"\\a\\b", true}, {t + L"\\a\\b\\c", true},  // and back down
        {t + L"\\big", true},                                       // a\b\sibling.txt: remembered
        {t + L"\\\u00fcn\u00ef", true},
    };
    EXPECT_EQ(creation_calls, expected);
}

// The profile folder as a stand-in gives it, and how often it was asked for.
std::wstring profile_folder;
int profile_folder_asked;
HRESULT WINAPI given_profile_folder(HWND, int folder, HANDLE, DWORD, LPWSTR path)
{
    profile_folder_asked++;
    if (folder != CSIDL_PROFILE)
        return E_FAIL;
    wcscpy(path, profile_folder.c_str());
    return S_OK;
}

// Asking for the profile folder loads a library of its own, which a start whose
// directories can all be made must not pay for.
TEST_F(Unpack, ListRecordsPreExistingDirectoriesWithoutAskingForTheProfileFolder)
{
    profile_folder = root;
    profile_folder_asked = 0;
    system_calls.get_folder_path = given_profile_folder;
    CreateDirectoryW((root + L"\\target").c_str(), nullptr);
    CreateDirectoryW((root + L"\\target\\a").c_str(), nullptr);
    CreateDirectoryW((root + L"\\target\\a\\b").c_str(), nullptr);
    CreateDirectoryW((root + L"\\target\\a\\b\\c").c_str(), nullptr);
    open_unpack_fixture(L"tree.att");
    unpack_records();

    EXPECT_EQ(profile_folder_asked, 0);
    ASSERT_GT(created_directory_count, 2);
    EXPECT_EQ(std::wstring(created_directories[0]), root + L"\\target");
    // a\b\c\deep.bin asks for a\b\c, which exists already.
    EXPECT_EQ(std::wstring(created_directories[1]), root + L"\\target\\a\\b\\c");
    EXPECT_EQ(read_file(target(L"a\\b\\c\\deep.bin")), pattern(300));
}

// A profile folder that exists but whose creation is refused outright, as a volume's
// root or a folder in a parent the user may not write is refused.
BOOL WINAPI refusing_the_profile_folder(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    if (profile_folder != path)
        return recording_create_directory(path, attributes);
    creation_calls.emplace_back(path, false);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(Unpack, ClimbThatReachesARefusedProfileFolderStopsThereAndMakesWhatLiesBelow)
{
    profile_folder = root + L"\\home";
    profile_folder_asked = 0;
    ASSERT_TRUE(CreateDirectoryW(profile_folder.c_str(), nullptr));
    system_calls.get_folder_path = given_profile_folder;
    system_calls.create_directory = refusing_the_profile_folder;

    EXPECT_TRUE(create_parent_directories((profile_folder + L"\\a\\b\\file.txt").c_str()));
    for (const auto &call : creation_calls)
        EXPECT_NE(call.first, root) << "the climb went past the profile folder";
    EXPECT_EQ(creation_calls.back(), std::make_pair(profile_folder + L"\\a\\b", true));
    EXPECT_NE(GetFileAttributesW((profile_folder + L"\\a\\b").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(profile_folder_asked, 1) << "asked once, then remembered";
}

TEST_F(Unpack, ChildRoleReadsNothingPastTheEntryLibrarysName)
{
    open_unpack_fixture(L"tree.att");
    read_entry_record();
    EXPECT_EQ(attached_reader.window_position, 2 * (wcslen(L"entry.dll") + 1));
    EXPECT_EQ(std::wstring(entry_library_path), target(L"entry.dll"));
    EXPECT_EQ(created_directory_count, 0) << "nothing is unpacked";
}

TEST_F(Unpack, FullListAddsNothingAndFilesStillLand)
{
    static const wchar_t filler[] = L"Q:\\never used";
    created_directories[0] = filler;  // stands for the seeded first entry
    for (created_directory_count = 1; created_directory_count < CREATED_DIRECTORIES_MAX;)
        created_directories[created_directory_count++] = filler;
    open_unpack_fixture(L"tree.att");
    unpack_records();
    EXPECT_EQ(created_directory_count, CREATED_DIRECTORIES_MAX);
    EXPECT_EQ(read_file(target(L"a\\b\\sibling.txt")), bytes_of("sibling"));
    EXPECT_EQ(read_file(target(L"big\\large.bin")).size(), UNPACK_LARGE_SIZE);
}

TEST_F(Unpack, BareDriveDesignatorIsNeverPassedToTheSystem)
{
    EXPECT_TRUE(create_parent_directories(L"Z:\\file.txt"));
    std::wstring dir = root + L"\\made";
    EXPECT_TRUE(create_parent_directories((dir + L"\\file.txt").c_str()));
    for (const auto &call : creation_calls)
        EXPECT_NE(call.first, L"Z:");
    EXPECT_EQ(creation_calls.back(), std::make_pair(dir, true));
}

// Self cases: a fresh process per run, so failures can end it.
SELF_CASE(unpack_into)
{
    std::vector<std::wstring> args = self_case_arguments();
    wcscpy(target_directory, args.at(1).c_str());
    open_unpack_fixture(args.at(0).c_str());
    // A third argument: the full path of every record after the first cannot be formed.
    if (args.size() > 2)
        fail_system_call(SYSTEM_CALL_get_full_path_name, ERROR_INVALID_NAME, 1);
    unpack_records();
    std::printf("unpacked\n");
}

TEST(UnpackFailure, RecordOverAnExistingDirectoryFailsWithTheOpenMessageKeepingEarlierFiles)
{
    scratch_directory scratch;
    const std::wstring &root = scratch.path();
    CreateDirectoryW((root + L"\\t").c_str(), nullptr);
    CreateDirectoryW((root + L"\\t\\clash").c_str(), nullptr);
    run_result r = run_self_case("unpack_into", {L"clash.att", root + L"\\t"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, failed to open '" + utf8(root) + "\\t\\clash' for writing.\r\n");
    EXPECT_EQ(read_file(root + L"\\t\\before.txt"), bytes_of("kept"));
    EXPECT_EQ(GetFileAttributesW((root + L"\\t\\after.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(UnpackFailure, RecordWhoseFullPathCannotBeFormedIsRefusedBeforeAnythingIsMadeForIt)
{
    scratch_directory scratch;
    const std::wstring &root = scratch.path();
    CreateDirectoryW((root + L"\\t").c_str(), nullptr);
    run_result r = run_self_case("unpack_into", {L"clash.att", root + L"\\t", L"fail"});
    EXPECT_EQ(r.exit_code, 2u);
    // The entry library lands; the record after it is refused.
    EXPECT_EQ(r.err, "Error, failed to open '" + utf8(root) + "\\t\\before.txt' for writing.\r\n");
    EXPECT_EQ(list_tree(root + L"\\t"), std::vector<std::wstring>{L"entry.dll"});
}

TEST(UnpackFailure, StreamWithoutAFileRecordIsDamagedAttachedData)
{
    scratch_directory scratch;
    const std::wstring &root = scratch.path();
    run_result r = run_self_case("unpack_into", {L"no-file-record.att", root + L"\\t"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't decode attached data.\r\n");
}

SELF_CASE(join_record_path)
{
    std::vector<std::wstring> args = self_case_arguments();
    wcscpy(target_directory, args.at(0).c_str());
    wcscpy(record_name, args.at(1).c_str());
    join_record_path();
    std::printf("%u\n", static_cast<unsigned>(wcslen(record_path)));
}

// record_path is the target directory, a backslash and the name: 4095 units fit its
// buffer, 4096 do not. (Wine itself cannot create files that deep, since it adds its
// prefix's Unix path, so the bound is shown on the join alone.)
TEST(UnpackBounds, RecordPathOf4095UnitsFitsAnd4096Aborts)
{
    const std::wstring name = L"x.bin";
    for (std::size_t length : {4094u, 4095u, 4096u}) {
        std::wstring directory = L"C:\\" + std::wstring(length - 4 - name.size(), L'd');
        run_result r = run_self_case("join_record_path", {directory, name});
        if (length < RECORD_PATH_CAPACITY) {
            EXPECT_EQ(r.exit_code, 0u);
            EXPECT_EQ(r.out, std::to_string(length) + "\r\n");
        } else {
            EXPECT_TRUE(ended_abnormally(r));
        }
    }
}

TEST(UnpackLongPath, FilesLandBeyondTheOldPathLimit)
{
    scratch_directory scratch;
    std::wstring dir = scratch.path();
    while (dir.size() < 1500)
        dir += L"\\" + std::wstring(200, L'L');
    run_result r = run_self_case("unpack_into", {L"one.att", dir});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(read_file(dir + L"\\x.bin"), bytes_of("x"));
}

}  // namespace
