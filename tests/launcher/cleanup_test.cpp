// Clean-up and console events: what is deleted, what is stopped, and the hand-over of the
// child's process handle between the main thread and the console handler.
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "directory/delete_tree.h"
#include "directory/directory.h"
#include "launch/cleanup.h"
#include "launch/console.h"
#include "launch/session.h"
#include "launch/launch.h"
#include "driver/run_state.h"
#include "run_directory/run_directory.h"
#include "workers/worker_claim.h"
}

namespace {

// Every use of a process handle is checked against the handles already closed.
std::mutex handles_mutex;
std::set<HANDLE> closed_handles;
std::atomic<int> misuse{0};
std::atomic<int> terminations{0};
std::atomic<int> closes{0};

void check_open(HANDLE h)
{
    std::lock_guard<std::mutex> lock(handles_mutex);
    if (closed_handles.count(h))
        misuse++;
}

BOOL WINAPI checked_close(HANDLE h)
{
    {
        std::lock_guard<std::mutex> lock(handles_mutex);
        if (!closed_handles.insert(h).second)
            misuse++;
    }
    closes++;
    return CloseHandle(h);
}
DWORD WINAPI checked_wait(HANDLE h, DWORD ms)
{
    check_open(h);
    return WaitForSingleObject(h, ms);
}
BOOL WINAPI checked_terminate(HANDLE h, UINT code)
{
    check_open(h);
    terminations++;
    return TerminateProcess(h, code);
}
BOOL WINAPI checked_exit_code(HANDLE h, LPDWORD code)
{
    check_open(h);
    return GetExitCodeProcess(h, code);
}

struct CleanupState : testing::Test {
    system_call_seam seam;

    void SetUp() override
    {
        reset_run_state();
        system_calls.close_handle = checked_close;
        system_calls.wait_for_single_object = checked_wait;
        system_calls.terminate_process = checked_terminate;
        system_calls.get_exit_code_process = checked_exit_code;
        closed_handles.clear();
        closes = 0;
        misuse = 0;
        terminations = 0;
    }
};

// A process of the test executable that says it runs, then ends by itself after the given
// milliseconds.
SELF_CASE(sleep_then_exit)
{
    HANDLE running = OpenEventW(EVENT_MODIFY_STATE, FALSE, self_case_arguments().at(2).c_str());
    SetEvent(running);
    Sleep(std::stoul(self_case_arguments().at(0)));
    ExitProcess(std::stoul(self_case_arguments().at(1)));
}

// Returns once the sleeper runs: under a loaded machine Wine can take seconds to start a
// process, which must not count against the grace period the races below are about.
HANDLE start_sleeper(DWORD ms, DWORD status)
{
    static int started = 0;
    std::wstring name = L"morvex-cleanup-sleeper-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++started);
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    std::wstring self = bin_dir() + L"\\cleanup_tests.exe";
    std::wstring command = L"\"" + self + L"\" --self-case sleep_then_exit " + std::to_wstring(ms) +
                           L" " + std::to_wstring(status) + L" " + name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    EXPECT_TRUE(CreateProcessW(self.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    CloseHandle(info.hThread);
    HANDLE either[] = {running, info.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, either, FALSE, 120000), WAIT_OBJECT_0) << "the sleeper did not start";
    CloseHandle(running);
    return info.hProcess;
}

TEST_F(CleanupState, HandleIsClosedOnceAndNeverUsedAfterwardsWhenEventsRaceTheWait)
{
    std::mt19937 random(20261217);
    const int rounds = 40;
    for (int round = 0; round < rounds; round++) {
        // The system reuses the values of closed handles, so each round watches its own.
        closed_handles.clear();
        DWORD child_ms = random() % 30;
        DWORD event_ms = random() % 40;
        HANDLE child = start_sleeper(child_ms, 7);
        std::thread event([event_ms] {
            Sleep(event_ms);
            console_control_handler(CTRL_C_EVENT);
        });
        DWORD status = wait_for_child(child);
        event.join();
        // The child ends long before the grace period, so the handler never terminates it.
        EXPECT_EQ(status, 7u) << "round " << round;
    }
    EXPECT_EQ(misuse.load(), 0);
    EXPECT_EQ(terminations.load(), 0);
    EXPECT_EQ(closes.load(), rounds);
    EXPECT_EQ(child_process, nullptr);
}

TEST_F(CleanupState, ChildStillRunningAfterTheGracePeriodIsTerminatedWithStatus0)
{
    HANDLE child = start_sleeper(60000, 7);
    std::thread event([] {
        Sleep(200);
        console_control_handler(CTRL_CLOSE_EVENT);
    });
    DWORD status = wait_for_child(child);
    event.join();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(terminations.load(), 1);
    EXPECT_EQ(misuse.load(), 0);
}

// Counts what a clean-up asks of the system: each attempt at removing the run's
// directory ends in marking it for deletion, which a test can make fail; so does each
// deletion of a file in it (file_removals). The run's marker beside the directory is
// marked too, once the directory is gone: not counted.
std::atomic<int> removals{0};
std::atomic<int> file_removals{0};
std::atomic<int> pauses{0};
bool removal_fails = false;
bool file_removal_fails = false;
BOOL WINAPI counting_removal(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size)
{
    BY_HANDLE_FILE_INFORMATION information_of_file;
    if (kind != FileDispositionInfo || !GetFileInformationByHandle(file, &information_of_file))
        return SetFileInformationByHandle(file, kind, information, size);
    bool directory = (information_of_file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    (directory ? removals : file_removals)++;
    if (directory ? removal_fails : file_removal_fails) {
        SetLastError(directory ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return SetFileInformationByHandle(file, kind, information, size);
}
VOID WINAPI counting_sleep(DWORD ms)
{
    EXPECT_EQ(ms, 100u);
    pauses++;
}

// Makes target_directory the run's own directory, in a scratch folder; a marker that an
// earlier case let go of goes first.
void make_run_directory_in(const std::wstring &parent)
{
    forget_run_directory();
    wcscpy(target_directory, (parent + L"\\" + widen(run_directory_name("1", "000001", "AAAAAAAAAAA"))).c_str());
    DeleteFileW((std::wstring(target_directory) + L".lock").c_str());
    ASSERT_TRUE(make_run_directory());
}

struct CleanupCounts : CleanupState {
    scratch_directory scratch;

    void SetUp() override
    {
        CleanupState::SetUp();
        removals = file_removals = pauses = 0;
        removal_fails = file_removal_fails = false;
        system_calls.set_file_information_by_handle = counting_removal;
        system_calls.sleep = counting_sleep;
    }
    void TearDown() override { forget_run_directory(); }
};

TEST_F(CleanupCounts, EventsDeleteOnlyOnceUnpackingHasStartedAndOtherCodesDoNothing)
{
    const struct {
        DWORD event;
        bool started;
        int removals;
    } rows[] = {
        {CTRL_C_EVENT, false, 0},      {CTRL_C_EVENT, true, 1},        {CTRL_BREAK_EVENT, true, 1},
        {CTRL_CLOSE_EVENT, true, 1},   {CTRL_LOGOFF_EVENT, true, 1},   {CTRL_SHUTDOWN_EVENT, true, 1},
        {3, true, 0},                  {4, true, 0},                   {7, true, 0},
        {0xFFFFFFFF, true, 0},
    };
    for (const auto &row : rows) {
        make_run_directory_in(scratch.path());
        InterlockedExchange(&unpack_started, row.started);
        removals = 0;
        EXPECT_FALSE(console_control_handler(row.event)) << row.event;
        EXPECT_EQ(removals.load(), row.removals) << "event " << row.event;
        EXPECT_EQ(exists(target_directory), row.removals == 0) << "event " << row.event;
        forget_run_directory();
        RemoveDirectoryW(target_directory);
    }
}

// A GUI parent learns of the end of a session from its hidden window: the system sends
// WM_QUERYENDSESSION, then WM_ENDSESSION, and may end the process once that is answered.
// Under Wine no other process finds the window (each gets a desktop of its own here), so
// the procedure is called as the system calls it.
TEST_F(CleanupCounts, EndOfSessionCleansUpBeforeTheWindowAnswersAndACancelledEndDoesNothing)
{
    const struct {
        UINT message;
        WPARAM wparam;
        LRESULT answer;
        int removals;
    } rows[] = {
        {WM_QUERYENDSESSION, 0, TRUE, 0},
        {WM_ENDSESSION, FALSE, 0, 0},  // the session goes on after all
        {WM_ENDSESSION, TRUE, 0, 1},
    };
    for (const auto &row : rows) {
        make_run_directory_in(scratch.path());
        InterlockedExchange(&unpack_started, 1);
        removals = 0;
        EXPECT_EQ(session_window_procedure(nullptr, row.message, row.wparam, ENDSESSION_LOGOFF), row.answer)
            << row.message;
        EXPECT_EQ(removals.load(), row.removals) << row.message << " " << row.wparam;
        EXPECT_EQ(exists(target_directory), row.removals == 0) << row.message << " " << row.wparam;
        EXPECT_EQ(exists(std::wstring(target_directory) + L".lock"), row.removals == 0);
        forget_run_directory();
        RemoveDirectoryW(target_directory);
    }
}

TEST_F(CleanupCounts, AlreadyRemovedDirectoryCostsNoAttemptAndNoPause)
{
    make_run_directory_in(scratch.path());
    InterlockedExchange(&unpack_started, 1);
    cleanup_run();
    ASSERT_EQ(removals.load(), 1);
    cleanup_run();
    EXPECT_EQ(removals.load(), 1);
    EXPECT_EQ(pauses.load(), 0);
}

TEST_F(CleanupCounts, DirectoryThatResistsGetsTwentyOneAttemptsThenIsLeftHeld)
{
    make_run_directory_in(scratch.path());
    InterlockedExchange(&unpack_started, 1);
    removal_fails = true;
    cleanup_run();
    EXPECT_EQ(removals.load(), 21);
    EXPECT_EQ(pauses.load(), 20);
    EXPECT_TRUE(exists(target_directory));
    // Still held: nobody renames it away while it stays.
    EXPECT_FALSE(MoveFileW(target_directory, (scratch.path() + L"\\renamed").c_str()));
}

// While the run lasts its directory cannot be renamed or removed by a Windows program,
// the application's own included, yet the application can make it its current folder.
TEST_F(CleanupCounts, FileThatCannotBeDeletedKeepsTheDirectoryThroughEveryAttempt)
{
    make_run_directory_in(scratch.path());
    const std::wstring kept = std::wstring(target_directory) + L"\\kept.txt";
    CloseHandle(CreateFileW(kept.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    InterlockedExchange(&unpack_started, 1);
    file_removal_fails = true;
    cleanup_run();
    EXPECT_EQ(file_removals.load(), 21) << "one try per attempt";
    EXPECT_EQ(removals.load(), 21);
    EXPECT_EQ(pauses.load(), 20);
    EXPECT_TRUE(exists(kept));
}

TEST(RunDirectory, IsHeldAgainstRenameAndRemovalYetCanBeEntered)
{
    scratch_directory scratch;
    make_run_directory_in(scratch.path());
    const std::wstring run = target_directory, elsewhere = scratch.path() + L"\\elsewhere";
    EXPECT_FALSE(MoveFileW(run.c_str(), elsewhere.c_str()));
    EXPECT_FALSE(RemoveDirectoryW(run.c_str()));
    EXPECT_TRUE(exists(run));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    EXPECT_TRUE(SetCurrentDirectoryW(run.c_str()));
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(run_directory_is_ours());
    // Let go, it is an ordinary directory again.
    forget_run_directory();
    EXPECT_FALSE(run_directory_is_ours());
    EXPECT_TRUE(MoveFileW(run.c_str(), elsewhere.c_str()));
}

TEST(Cleanup, DeletesTheWholeDirectoryForGood)
{
    scratch_directory scratch;
    const std::wstring &root = scratch.path();
    std::wstring dir = root + L"\\onefile_run";
    forget_run_directory();
    wcscpy(target_directory, dir.c_str());
    ASSERT_TRUE(make_run_directory());
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    HANDLE f = CreateFileW((dir + L"\\sub\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    InterlockedExchange(&unpack_started, 1);
    cleanup_run();
    EXPECT_EQ(GetFileAttributesW(dir.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES) << "only the run's directory goes";
}

// The clean-up walks the tree itself, a level per call; a tree deeper than any that
// unpacking makes is left below that depth instead of exhausting the stack, and
// everything above it that holds no part of it still goes.
TEST(Cleanup, TreeDeeperThanUnpackingMakesIsSparedBelowTheWalksDepth)
{
    scratch_directory scratch;
    std::wstring dir = scratch.path() + L"\\onefile_run";
    std::wstring deepest = L"\\\\?\\" + dir;
    forget_run_directory();
    wcscpy(target_directory, dir.c_str());
    ASSERT_TRUE(make_run_directory());
    HANDLE shallow = CreateFileW((dir + L"\\shallow.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(shallow);
    for (int level = 0; level < 610; level++) {
        deepest += L"\\d";
        ASSERT_TRUE(CreateDirectoryW(deepest.c_str(), nullptr)) << level;
    }
    HANDLE bottom = CreateFileW((deepest + L"\\bottom.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(bottom, INVALID_HANDLE_VALUE);
    CloseHandle(bottom);
    InterlockedExchange(&unpack_started, 1);
    cleanup_run();
    EXPECT_EQ(GetFileAttributesW((dir + L"\\shallow.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((deepest + L"\\bottom.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Every deletion through a handle proves first that the handle shows what the caller takes
// it for: a plain file when it asks for one, the very directory whose identity it holds.
TEST(ProvenDeletion, DeletesOnlyWhatTheHandleShowsToBeWhatTheCallerTakesItFor)
{
    enum class taken_for { plain_file, its_own_identity, another_directory };
    const struct {
        const char *what;
        bool directory;
        taken_for expected;
        bool deleted;
    } rows[] = {
        {"a file taken for a file", false, taken_for::plain_file, true},
        {"a directory taken for a file", true, taken_for::plain_file, false},
        {"a file taken for a directory", false, taken_for::another_directory, false},
        {"a directory taken for itself", true, taken_for::its_own_identity, true},
        {"a directory taken for another", true, taken_for::another_directory, false},
    };
    for (const auto &row : rows) {
        scratch_directory scratch;
        const std::wstring path = scratch.path() + L"\\thing", other = scratch.path() + L"\\other";
        ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
        if (row.directory)
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        else
            write_text(path, "x");
        directory_identity own{}, another{};
        for (auto [name, identity] : {std::pair{&path, &own}, std::pair{&other, &another}}) {
            HANDLE held = hold_directory(name->c_str(), 0);
            identity_of(held, identity);
            CloseHandle(held);
        }
        const directory_identity *expected = row.expected == taken_for::plain_file         ? nullptr
                                             : row.expected == taken_for::its_own_identity ? &own
                                                                                           : &another;
        HANDLE handle = open_without_following(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << row.what;
        EXPECT_EQ(delete_proven(handle, expected), row.deleted) << row.what;
        CloseHandle(handle);
        EXPECT_EQ(exists(path), !row.deleted) << row.what;
        EXPECT_TRUE(exists(other)) << row.what;
    }
}

// The one proof before a deletion by name: only a plain file or directory standing at that
// very name opens. Under Wine a link to a file looks like a plain file through its handle
// and its listing alike; a path beyond MAX_PATH, whose final path Wine cannot give, still
// proves; what is not there is no stranger, only absent.
TEST(ProvenAtName, OpensOnlyAPlainFileOrDirectoryStandingAtItsOwnName)
{
    scratch_directory scratch;
    const std::wstring outside = scratch.path() + L"\\outside", at = scratch.path() + L"\\at";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(at.c_str(), nullptr));
    write_text(outside + L"\\user.txt", "the user's");
    write_text(at + L"\\plain.txt", "x");
    ASSERT_TRUE(CreateDirectoryW((at + L"\\folder").c_str(), nullptr));
    ASSERT_TRUE(host_link(outside + L"\\user.txt", at + L"\\file-link"));
    ASSERT_TRUE(host_link(outside, at + L"\\folder-link"));
    std::wstring deep = L"\\\\?\\" + at;
    for (int level = 0; level < 3; level++) {
        deep += L"\\" + std::wstring(120, L'd');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    write_text(deep + L"\\deep.txt", "x");
    const struct {
        std::wstring path;
        bool directory, opens, foreign;
    } rows[] = {
        {at + L"\\plain.txt", false, true, false},
        {at + L"\\folder", true, true, false},
        {at + L"\\plain.txt", true, false, true},
        {at + L"\\folder", false, false, true},
        {at + L"\\file-link", false, false, true},
        {at + L"\\folder-link", true, false, true},
        {deep + L"\\deep.txt", false, true, false},
        {at + L"\\absent.txt", false, false, false},
    };
    for (const auto &row : rows) {
        bool foreign = !row.foreign;
        HANDLE opened = open_own_at_name(row.path.c_str(), nullptr, FILE_SHARE_READ | FILE_SHARE_WRITE, row.directory,
                                         &foreign);
        EXPECT_EQ(opened != INVALID_HANDLE_VALUE, row.opens) << utf8(row.path);
        EXPECT_EQ(foreign, row.foreign) << utf8(row.path);
        if (opened != INVALID_HANDLE_VALUE)
            CloseHandle(opened);
    }
    // Given the place it must have, a plain file elsewhere is a stranger too.
    place *elsewhere = new place;
    ASSERT_TRUE(place_of(outside.c_str(), elsewhere));
    ASSERT_TRUE(place_below(elsewhere, L"\\plain.txt"));
    bool foreign = false;
    EXPECT_EQ(open_own_at_name((at + L"\\plain.txt").c_str(), elsewhere, FILE_SHARE_READ, false, &foreign),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(foreign);
    delete elsewhere;
    EXPECT_EQ(read_text(outside + L"\\user.txt"), "the user's");
    host_remove(at + L"\\file-link");
    host_remove(at + L"\\folder-link");
}

// A drive made from the Linux side for one case: M:, a letter no other test uses, a folder
// in the prefix (on no other drive but Z:), which goes with the drive at the end.
struct OtherDrive {
    std::string dosdevices, folder;

    explicit OtherDrive(const std::wstring &scratch)
    {
        // C:\ is the prefix's dosdevices/c:/.
        const std::string c_root = unix_path(L"C:\\"), scratch_unix = unix_path(scratch);
        dosdevices = c_root.substr(0, c_root.find_last_of('/', c_root.size() - 2));
        folder = dosdevices.substr(0, dosdevices.find_last_of('/')) +
                 scratch_unix.substr(scratch_unix.find_last_of('/')) + "-other-drive";
    }
    ~OtherDrive()
    {
        if (start_host_command({"/bin/sh", "-c", "rm -f '" + dosdevices + "/m:' && rm -rf '" + folder + "'"})) {
            EXPECT_TRUE(await_existence(L"M:\\", false)) << "the drive's removal";
        }
    }
    // Wine learns the drives for naming an object by its Linux path afresh only every
    // second or so: waits up to a minute for the file's place to name M:, polling.
    bool await_names(const std::wstring &on_drive) const
    {
        auto named = std::make_unique<place>();
        for (int i = 0; i < 6000; i++) {
            if (place_of(on_drive.c_str(), named.get()) && wcsstr(named->path, L"M:\\") != nullptr)
                return true;
            Sleep(10);
        }
        return false;
    }
    // The Linux path of a path on the drive.
    std::string unix_of(const std::wstring &on_drive) const
    {
        std::string path = folder + utf8(on_drive.substr(2));
        for (char &unit : path)
            unit = unit == '\\' ? '/' : unit;
        return path;
    }
};

// A link to the very same path on another drive: its path on the volume is the one
// expected, and only the volume tells it.
TEST(ProvenAtName, ALinkToTheSamePathOnAnotherDriveIsAStranger)
{
    scratch_directory scratch;
    const std::wstring at = scratch.path() + L"\\at", link = at + L"\\thing.txt", theirs = L"M:" + link.substr(2);
    ASSERT_EQ(scratch.path()[1], L':');
    ASSERT_TRUE(CreateDirectoryW(at.c_str(), nullptr));
    OtherDrive drive(scratch.path());
    const std::string target = drive.unix_of(theirs);
    ASSERT_TRUE(start_host_command({"/bin/sh", "-c",
                                    "mkdir -p '" + drive.unix_of(L"M:" + at.substr(2)) + "' && echo theirs > '" +
                                        target + "' && ln -s '" + drive.folder + "' '" + drive.dosdevices +
                                        "/m:' && ln -s '" + target + "' '" + unix_path(at) + "/thing.txt'"}));
    ASSERT_TRUE(await_existence(link, true)) << "the link on C: to the file on M:";
    ASSERT_TRUE(await_existence(theirs, true)) << "the file on M:";
    ASSERT_TRUE(drive.await_names(theirs)) << "Wine's naming of the file by its place on M:, not on Z:";
    bool foreign = false;
    HANDLE opened = open_own_at_name(link.c_str(), nullptr, FILE_SHARE_READ, false, &foreign);
    EXPECT_EQ(opened, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(foreign);
    if (opened != INVALID_HANDLE_VALUE)
        CloseHandle(opened);
    EXPECT_TRUE(delete_contents_sparing_links(at.c_str())) << "the walk spares the link";
    EXPECT_EQ(read_text(theirs), "theirs\n");
    host_remove(link);
}

// ---------------------------------------------------------------- the parallel walk

// The threads that marked files for deletion, and how many each marked.
std::mutex deleters_mutex;
std::map<DWORD, int> file_deleters;

BOOL WINAPI recording_removal(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size)
{
    BY_HANDLE_FILE_INFORMATION information_of_file;
    if (kind == FileDispositionInfo && GetFileInformationByHandle(file, &information_of_file) &&
        !(information_of_file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::lock_guard<std::mutex> lock(deleters_mutex);
        file_deleters[GetCurrentThreadId()]++;
    }
    return SetFileInformationByHandle(file, kind, information, size);
}

void make_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8(path);
    CloseHandle(file);
}

// Twenty-one directories three levels deep (root, a_0..a_3, a_i\b_0..b_3), files_each files
// in each, and a chain of three 120-unit names beyond MAX_PATH with files_each files at its
// bottom. Returns how many files it made.
int make_tree(const std::wstring &root, int files_each)
{
    std::vector<std::wstring> directories = {root};
    for (int i = 0; i < 4; i++) {
        directories.push_back(root + L"\\a_" + std::to_wstring(i));
        for (int j = 0; j < 4; j++)
            directories.push_back(root + L"\\a_" + std::to_wstring(i) + L"\\b_" + std::to_wstring(j));
    }
    std::wstring deep = L"\\\\?\\" + root;
    for (int level = 0; level < 3; level++) {
        deep += L"\\" + std::wstring(120, L'd');
        directories.push_back(deep);
    }
    int files = 0;
    for (const std::wstring &directory : directories) {
        if (directory != root) {
            EXPECT_TRUE(CreateDirectoryW(directory.c_str(), nullptr)) << utf8(directory);
        }
        bool bottom = directory == deep, chain = directory.rfind(L"\\\\?\\", 0) == 0;
        for (int f = 0; f < files_each && (bottom || !chain); f++, files++)
            make_file(directory + L"\\f_" + std::to_wstring(f) + L".txt");
    }
    return files;
}

// What a user keeps outside the tree, and the links to it that the tree holds at three
// depths: to files and to directories, full and empty.
struct LinkedOutside {
    std::wstring outside;
    std::vector<std::wstring> links;

    LinkedOutside(const std::wstring &scratch, const std::wstring &root) : outside(scratch + L"\\outside")
    {
        EXPECT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW((outside + L"\\full").c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW((outside + L"\\empty").c_str(), nullptr));
        write_text(outside + L"\\full\\sentinel.txt", "sentinel");
        write_text(outside + L"\\file.txt", "file");
        const std::pair<const wchar_t *, const wchar_t *> planted[] = {
            {L"\\file.txt", L"\\file-link.txt"},
            {L"\\full", L"\\a_1\\full-link"},
            {L"\\file.txt", L"\\a_2\\b_3\\file-link.txt"},
            {L"\\empty", L"\\a_0\\b_0\\empty-link"},
        };
        for (const auto &[target, link] : planted) {
            EXPECT_TRUE(host_link(outside + target, root + link)) << utf8(link);
            links.push_back(root + link);
        }
    }
    ~LinkedOutside()
    {
        for (const std::wstring &link : links)
            host_remove(link);
        remove_tree(outside);
    }
    void expect_untouched(const std::string &what) const
    {
        EXPECT_EQ(read_text(outside + L"\\full\\sentinel.txt"), "sentinel") << what;
        EXPECT_EQ(read_text(outside + L"\\file.txt"), "file") << what;
        EXPECT_TRUE(exists(outside + L"\\empty")) << what;
    }
    // The links stay, with the directories that hold them; nothing else does.
    static std::vector<std::wstring> left()
    {
        return {L"a_0\\", L"a_0\\b_0\\", L"a_0\\b_0\\empty-link\\", L"a_1\\", L"a_1\\full-link\\",
                L"a_2\\", L"a_2\\b_3\\", L"a_2\\b_3\\file-link.txt", L"file-link.txt"};
    }
};

// Each case sets the pool's start and count, and counts the deleting threads.
struct ParallelWalk : testing::Test {
    system_call_seam seam;
    scratch_directory scratch;
    const std::wstring root = scratch.path() + L"\\tree";

    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        system_calls.set_file_information_by_handle = recording_removal;
        file_deleters.clear();
    }
    void TearDown() override
    {
        delete_worker_count = 0;
        delete_parallel_from_files = DELETE_PARALLEL_FROM_FILES;
        forget_run_directory();
    }
    int files_on_this_thread()
    {
        auto found = file_deleters.find(GetCurrentThreadId());
        return found == file_deleters.end() ? 0 : found->second;
    }
    int files_deleted()
    {
        int total = 0;
        for (const auto &[thread, files] : file_deleters)
            total += files;
        return total;
    }
};

// Alone, with one worker and with several, one walk leaves the same: every file and
// directory of its own, however deep, gone in one pass; the links and what holds them
// where they were; nothing outside touched. A small tree starts no thread, and the
// launcher's own setting deletes its first files on the calling thread.
TEST_F(ParallelWalk, AnyNumberOfWorkersDeletesTheSameAndNothingThroughALink)
{
    const struct {
        const char *what;
        unsigned parallel_from;
        int workers, files_each;
        int on_caller;  // -1: every file
        int threads_most;
    } rows[] = {
        {"alone", UINT_MAX, 0, 10, -1, 1},
        {"one worker", 0, 1, 10, 0, 1},
        {"three workers", 0, 3, 10, 0, 3},
        {"eight workers", 0, 8, 10, 0, 8},
        {"the launcher's own", DELETE_PARALLEL_FROM_FILES, 0, 10, DELETE_PARALLEL_FROM_FILES, 1 + 8},
        {"a small tree", DELETE_PARALLEL_FROM_FILES, 0, 1, -1, 1},
    };
    for (const auto &row : rows) {
        remove_tree(root);
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        int files = make_tree(root, row.files_each);
        LinkedOutside outside(scratch.path(), root);
        delete_parallel_from_files = row.parallel_from;
        delete_worker_count = row.workers;
        file_deleters.clear();
        EXPECT_TRUE(delete_contents_sparing_links(root.c_str())) << row.what << ": the links are spared";
        EXPECT_EQ(list_tree(root), LinkedOutside::left()) << row.what;
        outside.expect_untouched(row.what);
        EXPECT_EQ(files_deleted(), files) << row.what;
        EXPECT_EQ(files_on_this_thread(), row.on_caller == -1 ? files : row.on_caller) << row.what;
        EXPECT_LE(file_deleters.size(), (size_t)row.threads_most) << row.what;
        EXPECT_GE(file_deleters.size(), 1u) << row.what;
    }
}

// The full information of a file asks Wine's mount manager for the volume's serial number,
// a round trip of a millisecond or so: the walk proves every entry without it, links and
// all, or the clean-up of a large tree takes seconds more.
std::atomic<int> full_queries{0};
BOOL WINAPI counting_full_query(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    full_queries++;
    return GetFileInformationByHandle(file, information);
}

TEST_F(ParallelWalk, ProvesEveryEntryWithoutTheFullInformationOfAny)
{
    int files = make_tree(root, 3);
    LinkedOutside outside(scratch.path(), root);
    system_calls.get_file_information_by_handle = counting_full_query;
    full_queries = 0;
    EXPECT_TRUE(delete_contents_sparing_links(root.c_str()));
    EXPECT_EQ(list_tree(root), LinkedOutside::left());
    outside.expect_untouched("the walk");
    EXPECT_EQ(files_deleted(), files);
    EXPECT_EQ(full_queries.load(), 0);
}

// Each query of the proof that fails spares what it was to prove: the walk deletes nothing.
BOOL WINAPI failing_attributes(HANDLE, PDWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
BOOL WINAPI failing_object_name(HANDLE, PVOID, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(ParallelWalk, AProofQueryThatFailsSparesEveryEntry)
{
    const struct {
        const char *what;
        void (*fail)();
    } rows[] = {
        {"the attributes", [] { system_calls.get_file_attributes = failing_attributes; }},
        {"the object's name", [] { system_calls.get_object_name = failing_object_name; }},
    };
    for (const auto &row : rows) {
        remove_tree(root);
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        make_tree(root, 2);
        const std::vector<std::wstring> before = list_tree(root);
        file_deleters.clear();
        row.fail();
        EXPECT_TRUE(delete_contents_sparing_links(root.c_str())) << row.what;
        restore_system_calls();
        system_calls.set_file_information_by_handle = recording_removal;
        EXPECT_EQ(list_tree(root), before) << row.what;
        EXPECT_EQ(files_deleted(), 0) << row.what;
    }
}

// The run's clean-up through the pool: a tree big enough for it goes whole with the
// run's directory. A file in use is tried at every attempt as ever, and only it and the
// directories that hold it stay; once let go, the next clean-up takes them.
TEST_F(ParallelWalk, ARunsTreeGoesWholeAndAFileInUseKeepsOnlyWhatHoldsIt)
{
    system_calls.sleep = counting_sleep;
    pauses = 0;
    make_run_directory_in(root);
    const std::wstring run = target_directory;
    int files = make_tree(run, 12);
    const std::wstring busy = run + L"\\a_2\\b_1\\f_3.txt";
    HANDLE held = CreateFileW(busy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    InterlockedExchange(&unpack_started, 1);
    cleanup_run();
    EXPECT_EQ(pauses.load(), DELETE_RETRIES);
    EXPECT_EQ(list_tree(run), (std::vector<std::wstring>{L"a_2\\", L"a_2\\b_1\\", L"a_2\\b_1\\f_3.txt"}));
    EXPECT_EQ(files_deleted(), files - 1) << "every other file went at the first attempt";
    EXPECT_LT(files_on_this_thread(), files - 1) << "the pool deleted the most";
    EXPECT_TRUE(exists(run + L".lock")) << "a directory that stays keeps its marker";
    CloseHandle(held);
    cleanup_run();
    EXPECT_FALSE(exists(run));
    EXPECT_FALSE(exists(run + L".lock"));
}

// A console event's clean-up runs on a thread of the system's while the main thread
// unpacks through the pool, or cleans up too. The pool is one per process: a walk that
// finds it taken deletes alone on its own thread, and two clean-ups at once leave
// nothing of the run's and nothing outside touched.
TEST_F(ParallelWalk, AWalkFindingThePoolTakenGoesAloneAndTwoCleanUpsAtOnceAgree)
{
    delete_parallel_from_files = 0;
    delete_worker_count = 4;
    int files = make_tree(root, 10);
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr), done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread unpacking([&] {
        claim_workers();
        SetEvent(taken);
        WaitForSingleObject(done, 120000);
        release_workers();
    });
    ASSERT_EQ(WaitForSingleObject(taken, 60000), WAIT_OBJECT_0) << "the other thread never took the pool";
    EXPECT_FALSE(delete_contents_sparing_links(root.c_str()));
    SetEvent(done);
    unpacking.join();
    EXPECT_TRUE(list_tree(root).empty());
    EXPECT_EQ(files_on_this_thread(), files) << "the walk went alone while the pool was taken";

    make_run_directory_in(root);
    const std::wstring run = target_directory;
    make_tree(run, 10);
    LinkedOutside outside(scratch.path(), run);
    InterlockedExchange(&unpack_started, 1);
    std::thread event(cleanup_run);
    cleanup_run();
    event.join();
    outside.expect_untouched("two clean-ups");
    EXPECT_EQ(list_tree(run), LinkedOutside::left());
    CloseHandle(taken);
    CloseHandle(done);
}

}  // namespace
