// Packed GUI programs started where no desktop is up, as in a Wine-based CI: nothing they
// start or cause may hold the caller's pipes once they end. Runs in a Wine prefix of its
// own (tests/launcher/CMakeLists.txt), where nothing else starts a desktop. The caller,
// this process, uses the desktop as every program of the prefix does: a desktop process
// that a run starts lives as long as the caller, as it would for a CI's test runner.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include "support/harness.hpp"

namespace {

constexpr int run_count = 16;
// Longer than a GUI parent waited before it made its session window (250 ms).
constexpr const wchar_t *run_length = L"sleep=600";
// How long after the last run ends every pipe must be closed.
constexpr DWORD pipes_closed_bound_ms = 10000;
// How long the runs themselves may take on a loaded machine.
constexpr DWORD runs_end_bound_ms = 120000;

// The prefix's desktop processes: Wine's explorer.exe, which a first window starts.
std::vector<DWORD> desktop_processes()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no process snapshot: error " << GetLastError();
        return ids;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0)
            ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

std::string listed(const std::vector<DWORD> &ids)
{
    std::string text;
    for (DWORD id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text.empty() ? "none" : text;
}

// One run of the packed program: its process, and a thread per pipe that reads the pipe
// to its end, which comes when the last process holding its write end lets go.
struct piped_run {
    HANDLE process = nullptr;
    HANDLE readers[2] = {nullptr, nullptr};  // standard output, standard error
    std::string output[2];
};

struct pipe_reader {
    HANDLE pipe;
    std::string *into;
};

DWORD WINAPI read_to_end(LPVOID parameter)
{
    pipe_reader *reader = static_cast<pipe_reader *>(parameter);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        reader->into->append(buffer, got);
    CloseHandle(reader->pipe);
    delete reader;
    return 0;
}

HANDLE start_reader(HANDLE pipe, std::string *into)
{
    HANDLE thread = CreateThread(nullptr, 0, read_to_end, new pipe_reader{pipe, into}, 0, nullptr);
    if (thread == nullptr)
        throw std::runtime_error("CreateThread failed with " + std::to_string(GetLastError()));
    return thread;
}

// Where a run's standard error goes: a pipe to this process like its output, or the
// null device (a caller that reads only the output).
enum class error_to { pipe, null_device };

// Starts the packed program with its output (and its standard error, unless it goes to
// the null device) on pipes to this process. The program's ends are closed here before
// the next run starts, so no run inherits another's.
void start_run(piped_run &run, const std::wstring &exe, const std::wstring &arguments,
               error_to error_goes = error_to::pipe)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE read_ends[2], write_ends[2];
    for (int i = 0; i < 2; i++) {
        if (!CreatePipe(&read_ends[i], &write_ends[i], &inheritable, 0))
            throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(read_ends[i], HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, nullptr);
    std::wstring line = quote_argument(exe) + L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = write_ends[0];
    startup.hStdError = error_goes == error_to::pipe ? write_ends[1] : null_input;
    PROCESS_INFORMATION info = {};
    // Under load Wine now and then loses a new process before it has started.
    BOOL started = FALSE;
    DWORD error = ERROR_INTERNAL_ERROR;
    for (int attempt = 1; attempt <= 3 && !started && error == ERROR_INTERNAL_ERROR; attempt++) {
        started = CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        error = started ? ERROR_SUCCESS : GetLastError();
    }
    for (HANDLE h : {null_input, write_ends[0], write_ends[1]})
        CloseHandle(h);
    for (int i = 0; i < 2; i++)
        run.readers[i] = start_reader(read_ends[i], &run.output[i]);
    if (error_goes == error_to::null_device)
        WaitForSingleObject(run.readers[1], INFINITE); // its write end is closed: at once
    if (!started)
        throw std::runtime_error("CreateProcessW failed with " + std::to_string(error));
    CloseHandle(info.hThread);
    run.process = info.hProcess;
}

// Waits for each handle until the deadline; the number not signalled by then.
int unsignalled_by(const std::vector<HANDLE> &handles, ULONGLONG deadline)
{
    int left = 0;
    for (HANDLE h : handles) {
        ULONGLONG now = GetTickCount64();
        DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        if (WaitForSingleObject(h, wait) != WAIT_OBJECT_0)
            left++;
    }
    return left;
}

// Frees readers that a left-over desktop process blocks, so that the test can end: the
// desktop processes of this prefix are ended, then any read still waiting is cancelled.
void release_readers(const std::vector<HANDLE> &readers)
{
    for (DWORD id : desktop_processes()) {
        HANDLE desktop = OpenProcess(PROCESS_TERMINATE, FALSE, id);
        if (desktop != nullptr) {
            TerminateProcess(desktop, 1);
            CloseHandle(desktop);
        }
    }
    if (unsignalled_by(readers, GetTickCount64() + 5000) > 0)
        for (HANDLE reader : readers)
            CancelSynchronousIo(reader);
    unsignalled_by(readers, GetTickCount64() + 5000);
}

}  // namespace

TEST(GuiRunsWithoutADesktop, SixteenAtOnceCloseTheCallersPipesWhenTheyEndAndStartNoDesktop)
{
    // Not waited for here: this process, started while a desktop is up, keeps it up.
    ASSERT_TRUE(desktop_processes().empty())
        << "a desktop process (" << listed(desktop_processes()) << ") is up as the test starts: its prefix "
        << "must be one where none is (wine-run --settle)";

    // Left to the end of the process when a reader cannot be freed, which still writes
    // into its run.
    piped_run *runs = new piped_run[run_count];
    std::vector<HANDLE> processes, readers;
    for (int i = 0; i < run_count; i++) {
        start_run(runs[i], bin(L"report.exe"), std::wstring(L"stderr=ended ") + run_length + L" 0");
        processes.push_back(runs[i].process);
        readers.insert(readers.end(), std::begin(runs[i].readers), std::end(runs[i].readers));
    }

    ASSERT_EQ(unsignalled_by(processes, GetTickCount64() + runs_end_bound_ms), 0)
        << "runs still running after " << runs_end_bound_ms << " ms";
    int open = unsignalled_by(readers, GetTickCount64() + pipes_closed_bound_ms);
    std::vector<DWORD> desktops = desktop_processes();
    EXPECT_EQ(open, 0) << open << " of the runs' " << readers.size() << " output pipes still open "
                       << pipes_closed_bound_ms << " ms after every run ended; desktop processes up: "
                       << listed(desktops);
    EXPECT_TRUE(desktops.empty()) << "the runs started desktop processes: " << listed(desktops);
    if (open > 0) {
        release_readers(readers);
        if (unsignalled_by(readers, GetTickCount64()) > 0)
            return;
    }

    for (int i = 0; i < run_count; i++) {
        DWORD status = 1;
        GetExitCodeProcess(runs[i].process, &status);
        EXPECT_EQ(status, 0u) << "run " << i;
        EXPECT_EQ(runs[i].output[1], "ended\r\n") << "run " << i;
        CloseHandle(runs[i].process);
    }
    for (HANDLE reader : readers)
        CloseHandle(reader);
    delete[] runs;
}

// A GUI start whose unpack is long enough for the progress window, with its output on a
// pipe and its standard error on the null device, where Wine has no display: a window
// could not be seen, and trying to make one would start Wine's desktop process with the
// start's standard handles, holding the caller's pipe after the run has ended.
TEST(GuiRunsWithoutADesktop, ALongStartWhereNoWindowCanBeSeenTriesNoneAndStartsNoDesktop)
{
    ASSERT_TRUE(desktop_processes().empty()) << "a desktop process (" << listed(desktop_processes())
                                             << ") is up as the test starts";
    for (const wchar_t *name : {L"DISPLAY", L"WAYLAND_DISPLAY"})
        SetEnvironmentVariableW(name, nullptr);
    piped_run run;
    start_run(run, bin(L"progress_gui.exe"), L"stderr=oops 0", error_to::null_device);
    ASSERT_EQ(unsignalled_by({run.process}, GetTickCount64() + runs_end_bound_ms), 0)
        << "the run still runs after " << runs_end_bound_ms << " ms";
    const std::vector<DWORD> desktops = desktop_processes();
    const int open = unsignalled_by({run.readers[0]}, GetTickCount64() + pipes_closed_bound_ms);
    EXPECT_TRUE(desktops.empty()) << "the run started desktop processes: " << listed(desktops);
    EXPECT_EQ(open, 0) << "its output pipe still open " << pipes_closed_bound_ms << " ms after it ended";
    if (open > 0)
        release_readers({run.readers[0]});
    DWORD status = 1;
    GetExitCodeProcess(run.process, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(run.output[0].rfind("argc=3", 0), 0u) << run.output[0];
    CloseHandle(run.process);
    for (HANDLE reader : run.readers)
        CloseHandle(reader);
}
