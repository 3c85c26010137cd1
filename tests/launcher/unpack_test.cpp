// Unpacking record streams into a target directory: files, directories, failures.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <shlobj.h>

#include "support/forced_workers.hpp"
#include "support/harness.hpp"
#include "support/record_model.hpp"
#include "support/report.hpp"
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

// Each byte is computed from its own offset, so the expected content of a large file needs no
// stored copy and a piece written at the wrong offset can show up as a difference.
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

// The bytes sit in static storage because the pointer passed to open_attached_from has to outlive
// this function: callers read the records after it returns. A second call replaces the vector's
// content, so one fixture can be open at a time in a process.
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
    // The error code is saved before emplace_back, whose allocation may change it, and put back
    // afterwards. The code that asked for the directory then sees the same result and last error
    // as from CreateDirectoryW itself.
    DWORD error = GetLastError();
    creation_calls.emplace_back(path, made != 0);
    SetLastError(error);
    return made;
}

// Member order matters: root is initialised from scratch, so scratch has to be declared before it.
// TearDown runs before the members are destroyed, so the attached data is closed while the scratch
// directory still exists.
struct Unpack : testing::Test {
    system_call_seam seam;
    scratch_directory scratch;
    std::wstring root = scratch.path();

    void SetUp() override
    {
        // The call list is a global shared by the tests in this process, so calls left from an
        // earlier test would break the exact comparisons.
        creation_calls.clear();
        reset_run_state();
        system_calls.create_directory = recording_create_directory;
        // The target is named here but not created. Unpacking has to make it, unless a test
        // creates it first.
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

    // The table gives the final state of the tree: twice.txt must end up with the content
    // "second", and empty.bin must read back as zero bytes.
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
    // The comparison covers order, outcome and number of calls. A repeated request for the target
    // when top.txt, empty.bin or twice.txt is unpacked would therefore fail it.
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
    // The position counts bytes: "entry.dll" is 9 units plus the terminating null, 10 units of 2
    // bytes each, so reading must stop at 20.
    EXPECT_EQ(attached_reader.window_position, 2 * (wcslen(L"entry.dll") + 1));
    EXPECT_EQ(std::wstring(entry_library_path), target(L"entry.dll"));
    EXPECT_EQ(created_directory_count, 0) << "nothing is unpacked";
}

TEST_F(Unpack, FullListAddsNothingAndFilesStillLand)
{
    static const wchar_t filler[] = L"Q:\\never used";
    created_directories[0] = filler;  // stands for the seeded first entry
    // Counting starts at 1 because entry 0 is set above, and the increment is in the body. The
    // last write goes to index CREATED_DIRECTORIES_MAX - 1, leaving the list exactly full.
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
    // This second path makes at least one recorded call certain if creation works, so the loop
    // below has something to check and back() has an element to return.
    EXPECT_TRUE(create_parent_directories((dir + L"\\file.txt").c_str()));
    for (const auto &call : creation_calls)
        EXPECT_NE(call.first, L"Z:");
    EXPECT_EQ(creation_calls.back(), std::make_pair(dir, true));
}

// Every file below dir with its contents, and every directory, by name.
std::map<std::wstring, std::vector<unsigned char>> snapshot(const std::wstring &dir)
{
    std::map<std::wstring, std::vector<unsigned char>> tree;
    for (const std::wstring &entry : list_tree(dir))
        tree[entry] = entry.back() == L'\\' ? std::vector<unsigned char>{} : read_file(dir + L"\\" + entry);
    return tree;
}

// Whatever the workers' count: the same files with the same contents, a name written
// twice (in either case) holding the later record's, the same directories made in the
// same order and before their files, and a record that takes an earlier file for its
// directory failing as it would one record after the other.
TEST_F(Unpack, EveryWorkerCountWritesWhatOneThreadWrites)
{
    for (const wchar_t *fixture : {L"tree.att", L"rows.att"}) {
        std::map<std::wstring, std::vector<unsigned char>> first_tree;
        std::vector<std::pair<std::wstring, bool>> first_calls;
        for (int count : worker_counts) {
            forced_workers workers(count);
            creation_calls.clear();
            reset_run_state();
            forget_created_directories();
            std::wstring dir = root + L"\\" + fixture + L"-" + std::to_wstring(count);
            wcscpy(target_directory, dir.c_str());
            open_unpack_fixture(fixture);
            unpack_records();
            close_attached();
            std::map<std::wstring, std::vector<unsigned char>> tree = snapshot(dir);
            for (auto &call : creation_calls)
                call.first.replace(0, dir.size(), L"T");
            if (count == UNPACK_NO_WORKERS) {
                first_tree = tree;
                first_calls = creation_calls;
                continue;
            }
            EXPECT_EQ(tree, first_tree) << utf8(fixture) << " with " << count << " workers";
            EXPECT_EQ(creation_calls, first_calls) << utf8(fixture) << " with " << count << " workers";
        }
        if (std::wstring(fixture) == L"rows.att") {
            EXPECT_EQ(first_tree[L"odd\\f5.bin"], bytes_of("written again"));
            EXPECT_EQ(first_tree[L"even\\f6.bin"], bytes_of("written again in other case"));
            EXPECT_EQ(first_tree.size(), 2u + UNPACK_ROW_FILES + 1);
        }
    }
}

// Self cases: a fresh process per run, so failures can end it.
SELF_CASE(unpack_into)
{
    std::vector<std::wstring> args = self_case_arguments();
    wcscpy(target_directory, args.at(1).c_str());
    open_unpack_fixture(args.at(0).c_str());
    // A third argument: the workers' count (through the pool from the first record), or
    // "fail": the full path of every record after the first cannot be formed.
    std::optional<forced_workers> workers;
    if (args.size() > 2 && args[2] == L"fail")
        fail_system_call(SYSTEM_CALL_get_full_path_name, ERROR_INVALID_NAME, 1);
    else if (args.size() > 2)
        workers.emplace(std::stoi(args[2]));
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
    // The missing after.txt shows that unpacking stops at the failed record instead of skipping
    // it.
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

// A file a later record takes for a directory: the later record's open fails, as it does
// one record after the other, even though its directory is made while a worker may still
// be about to create the file.
TEST(UnpackFailure, FileThatALaterRecordTakesForADirectoryFailsThatRecordWhateverTheWorkers)
{
    for (int count : worker_counts) {
        scratch_directory scratch;
        const std::wstring &root = scratch.path();
        run_result r = run_self_case("unpack_into", {L"file-then-below.att", root + L"\\t", std::to_wstring(count)});
        EXPECT_EQ(r.exit_code, 2u) << count << " workers";
        EXPECT_EQ(r.err, "Error, failed to open '" + utf8(root) + "\\t\\plain\\below.txt' for writing.\r\n")
            << count << " workers";
        EXPECT_EQ(read_file(root + L"\\t\\plain"), bytes_of("a file")) << count << " workers";
    }
}

// ------------------------------------------ the first failing record, whatever the timing

enum class file_fault { refused_open, disk_full, directory_in_the_way };

// Stand-ins that fail the files of chosen records. Files are opened in stream order; a
// disk that is full fails the writes, which workers make, and the earliest failing
// record's first write then waits until a later one's has failed, so that the workers
// meet the failures out of stream order.
namespace faults {
std::mutex lock;
file_fault fault;
std::set<std::wstring> paths;
std::wstring held;
std::map<HANDLE, bool> full_files;  // whether it is the held one's
HANDLE later_failed;
constexpr DWORD hold_ms_most = 10000;

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD attributes, HANDLE template_file)
{
    std::lock_guard<std::mutex> guard(lock);
    bool failing = paths.count(name) != 0;
    if (failing && fault == file_fault::refused_open) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(name, access, share, security, disposition, attributes, template_file);
    DWORD error = GetLastError();
    if (failing && fault == file_fault::disk_full && file != INVALID_HANDLE_VALUE)
        full_files[file] = held == name;
    SetLastError(error);
    return file;
}

BOOL WINAPI write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    std::optional<bool> is_held;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = full_files.find(file);
        if (found != full_files.end())
            is_held = found->second;
    }
    if (!is_held)
        return WriteFile(file, data, size, written, overlapped);
    if (*is_held && WaitForSingleObject(later_failed, hold_ms_most) != WAIT_OBJECT_0)
        std::fprintf(stderr, "no later record's write failed within %lu ms\n", hold_ms_most);
    if (!*is_held)
        SetEvent(later_failed);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
}  // namespace faults

std::vector<file_write> rows_records()
{
    return predict(read_fixture(L"unpack\\rows.att"), 0).writes;
}

// Arguments: the target, the fault (0, 1, 2) and the failing records' positions.
SELF_CASE(unpack_rows_failing)
{
    std::vector<std::wstring> args = self_case_arguments();
    const std::wstring target = args.at(0);
    faults::fault = static_cast<file_fault>(std::stoi(args.at(1)));
    std::vector<file_write> records = rows_records();
    for (std::size_t i = 2; i < args.size(); i++) {
        std::wstring path = target + L"\\" + wide(records.at(std::stoul(args[i])).name);
        faults::paths.insert(path);
        if (i == 2 && args.size() > 3)
            faults::held = path;
        if (faults::fault == file_fault::directory_in_the_way)
            SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    }
    faults::later_failed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    system_calls.create_file = faults::create_file;
    system_calls.write_file = faults::write_file;
    forced_workers workers(4);
    wcscpy(target_directory, target.c_str());
    open_unpack_fixture(L"rows.att");
    unpack_records();
    std::printf("unpacked\n");
}

// Several records fail (a full disk's earliest held back until a later one has failed):
// the earliest is named, once, with its own message, and the files before it are whole.
TEST(UnpackFailure, FirstFailingRecordInStreamOrderIsTheOneReportedWhateverFailsFirst)
{
    const std::vector<file_write> records = rows_records();
    const std::size_t last = records.size() - 1;
    const struct {
        file_fault fault;
        std::vector<std::size_t> failing;  // the first of them is the one named
    } rows[] = {
        {file_fault::refused_open, {0, 3, last}},
        {file_fault::refused_open, {12, 30, last}},
        {file_fault::refused_open, {last}},
        {file_fault::disk_full, {0, 3, last}},
        {file_fault::disk_full, {12, 30, last}},
        {file_fault::disk_full, {last}},
        {file_fault::directory_in_the_way, {0, 3, last}},
        {file_fault::directory_in_the_way, {12, 30, last}},
        {file_fault::directory_in_the_way, {last}},
    };
    for (const auto &row : rows) {
        scratch_directory scratch;
        const std::wstring target = scratch.path() + L"\\t";
        std::vector<std::wstring> args = {target, std::to_wstring(static_cast<int>(row.fault))};
        for (std::size_t position : row.failing)
            args.push_back(std::to_wstring(position));
        run_result r = run_self_case("unpack_rows_failing", args);
        const std::size_t named = row.failing.front();
        const std::string where = "fault " + std::to_string(static_cast<int>(row.fault)) + " at record " +
                                  std::to_string(named);
        const std::wstring named_path = target + L"\\" + wide(records[named].name);
        EXPECT_EQ(r.exit_code, 2u) << where;
        EXPECT_EQ(r.out, "") << where;
        if (row.fault == file_fault::disk_full)
            EXPECT_TRUE(std::regex_match(r.err, std::regex(system_error_line("Error, couldn't unpack file to target path.", "112"))))
                << where << ": " << r.err;
        else
            EXPECT_EQ(r.err, "Error, failed to open '" + utf8(named_path) + "' for writing.\r\n") << where;
        // Every file of an earlier record is whole, unless a later record of its name
        // (which a worker may have written before the report) replaced it.
        std::map<std::wstring, const file_write *> before;
        for (std::size_t i = 0; i < records.size(); i++) {
            std::wstring name = wide(records[i].name);
            for (wchar_t &unit : name)
                unit = towlower(unit);
            if (i < named)
                before[name] = &records[i];
            else
                before.erase(name);
        }
        EXPECT_GE(before.size(), named / 2) << where;
        for (const auto &[name, record] : before)
            EXPECT_EQ(read_file(target + L"\\" + name), record->data) << where << ": " << utf8(name);
    }
}

TEST(UnpackFailure, StreamWithoutAFileRecordIsDamagedAttachedData)
{
    scratch_directory scratch;
    const std::wstring &root = scratch.path();
    run_result r = run_self_case("unpack_into", {L"no-file-record.att", root + L"\\t"});
    EXPECT_EQ(r.exit_code, 2u);
    // This message is expected on standard output, whereas the open failures above are expected on
    // standard error.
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
        // The 4 units are "C:\" and the joining backslash. For 4095 that leaves 4095 - 4 - 5 =
        // 4086 letters: a directory of 4089 units, plus 1 and 5, gives 4095.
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
    // Each step adds 201 units, so the path ends between 1500 and 1700, far beyond MAX_PATH, while
    // each added component stays under the 255-unit limit for a name. None of these levels exists
    // yet, so unpacking has to create them.
    while (dir.size() < 1500)
        dir += L"\\" + std::wstring(200, L'L');
    run_result r = run_self_case("unpack_into", {L"one.att", dir});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(read_file(dir + L"\\x.bin"), bytes_of("x"));
}

}  // namespace
