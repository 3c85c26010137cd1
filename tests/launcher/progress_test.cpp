// What a long unpack shows: the window of a GUI image (under a display of its own) and
// the line of a console image, when each appears, what it shows and when it goes.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <tlhelp32.h>

#include "support/console_screen.hpp"
#include "support/harness.hpp"
#include "support/system_call_seam.hpp"
#include "test_splash.hpp"

extern "C" {
#include "driver/run_state.h"
#include "payload/attached.h"
#include "payload/unpack.h"
#include "progress/progress.h"
#include "support/wine_host.h"
}

namespace {

// Each write of the unpack waits this long: disk-full.att's 3.2 MiB take about 1.5 s,
// well past the threshold.
constexpr DWORD slow_write_ms = 15;
// Every wait below is bounded by this, and says what it waited for.
constexpr auto longest_wait = std::chrono::seconds(20);

BOOL WINAPI slow_write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    Sleep(slow_write_ms);
    return WriteFile(file, data, size, written, overlapped);
}

void say(const std::string &line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// A whole start's progress in one process: unpacks disk-full.att with slowed writes
// into the directory given, then starts the progress application with the mode given
// and waits for it, as a per-run parent does.
SELF_CASE(slow_unpack_then_application)
{
    const std::vector<std::wstring> args = self_case_arguments();
    reset_run_state();
    wcscpy(target_directory, (args.at(1) + L"\\target").c_str());
    static std::vector<unsigned char> bytes = read_fixture(L"property\\disk-full.att");
    open_attached_from(bytes.data(), bytes.size());
    system_calls.write_file = slow_write;
    // A start whose standard error is a pipe makes no window, since under Wine a first
    // window where no desktop is up starts the desktop with that standard error, and the
    // desktop can outlive the start holding the reader's pipe (the kind's table pins
    // that). Made here all the same, the progress thread runs with a standard error of
    // its own until it ends, so that a desktop it starts in a prefix without one holds
    // nothing of the harness.
    HANDLE harness_error = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE no_error = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, no_error);
    begin_progress_as(PROGRESS_WINDOW, bytes.size());
    say("unpacking");
    unpack_records();
    close_attached();
    progress_unpacked();
    char window[32] = "";
    GetEnvironmentVariableA(ENV_PROGRESS_WINDOW, window, sizeof window);
    say(std::string("window: ") + (window[0] != '\0' ? window : "none"));

    std::wstring line = L"\"" + bin(L"progress_app.exe") + L"\" " + args.at(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return say("the application did not start");
    progress_application_started(info.dwProcessId);
    WaitForSingleObject(info.hProcess, 30000);
    end_progress();
    SetStdHandle(STD_ERROR_HANDLE, harness_error);
    CloseHandle(no_error);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    say("ended " + std::to_string(status));
}

// The progress window of process id, if it has one up.
HWND progress_window_of(DWORD id)
{
    for (HWND window = FindWindowExW(nullptr, nullptr, PROGRESS_WINDOW_CLASS, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, PROGRESS_WINDOW_CLASS, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == id)
            return window;
    }
    return nullptr;
}

// The bar's position, in PROGRESS_STEPS; -1 when it cannot be read.
int bar_position(HWND window)
{
    HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
    DWORD_PTR position = 0;
    if (bar == nullptr || !SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position))
        return -1;
    return static_cast<int>(position);
}

// Waits (longest_wait) until the window of id is up, or gone, as wanted.
testing::AssertionResult window_becomes(DWORD id, bool up, const char *what)
{
    for (auto until = std::chrono::steady_clock::now() + longest_wait; std::chrono::steady_clock::now() < until;) {
        if ((progress_window_of(id) != nullptr) == up)
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::AssertionFailure() << "waited 20 s for the progress window to " << (up ? "appear" : "go")
                                       << " " << what;
}

struct ProgressWindow : testing::Test {
    scratch_directory scratch;

    // The slow start with the application in mode; returns once its window is up,
    // with the bar's positions read while the unpack ran.
    std::vector<int> start(running_program &run)
    {
        EXPECT_EQ(run.read_line(), "unpacking");
        EXPECT_TRUE(window_becomes(run.id(), true, "while the unpack runs"));
        std::vector<int> positions;
        const auto until = std::chrono::steady_clock::now() + longest_wait;
        for (HWND window; (window = progress_window_of(run.id())) != nullptr && std::chrono::steady_clock::now() < until;) {
            // Found as soon as it is made, the bar may follow a moment later.
            if (const int position = bar_position(window); position >= 0)
                positions.push_back(position);
            if (!positions.empty() && positions.back() >= PROGRESS_STEPS * 9 / 10)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return positions;
    }
};

TEST_F(ProgressWindow, ShowsAfterTheThresholdWithAGrowingBarAndGoesWhenTheApplicationShowsItsWindow)
{
    running_program run(test_executable(), self_case_command("slow_unpack_then_application", {L"window", scratch.path()}));
    std::vector<int> positions = start(run);
    wchar_t title[64] = L"";
    GetWindowTextW(progress_window_of(run.id()), title, 64);
    EXPECT_STREQ(title, L"Morvex Fortschritt") << "the product name of the executable's version information";
    ASSERT_GE(positions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GT(positions.front(), 0) << "the threshold passes with part of the unpack done";
    EXPECT_LT(positions.front(), positions.back()) << "the bar follows the unpack";
    std::optional<std::string> window = run.read_until("window: ");
    ASSERT_TRUE(window.has_value());
    EXPECT_NE(*window, "none");
    EXPECT_EQ(run.read_line(), "started");
    EXPECT_EQ(run.read_line(), "shown");
    // The application stays for eight seconds: the window goes long before the five
    // seconds after its start that end it otherwise.
    EXPECT_TRUE(window_becomes(run.id(), false, "once the application showed its window"));
    EXPECT_EQ(run.read_line(), "ended 7");
}

TEST_F(ProgressWindow, GoesWhenTheApplicationEndsWithoutAWindow)
{
    running_program run(test_executable(), self_case_command("slow_unpack_then_application", {L"end", scratch.path()}));
    start(run);
    EXPECT_TRUE(run.read_until("window: ").has_value());
    EXPECT_EQ(run.read_line(), "started");
    EXPECT_NE(progress_window_of(run.id()), nullptr) << "up while the application runs";
    EXPECT_EQ(run.read_line(), "ended 7");
    EXPECT_EQ(progress_window_of(run.id()), nullptr) << "gone once it ended";
}

TEST_F(ProgressWindow, TheApplicationClosesItThroughTheHandleItIsGiven)
{
    running_program run(test_executable(), self_case_command("slow_unpack_then_application", {L"close", scratch.path()}));
    start(run);
    EXPECT_TRUE(run.read_until("window: ").has_value());
    EXPECT_EQ(run.read_line(), "started");
    EXPECT_EQ(run.read_line(), "posted");
    EXPECT_TRUE(window_becomes(run.id(), false, "once the application posted WM_CLOSE to it"));
    EXPECT_EQ(run.read_line(), "ended 7");
}

// A short start: no progress thread is ever started, nothing is shown, and the
// launcher has mapped no window library when the application starts. A second later
// (past the threshold) it still has no progress window and no common controls; the
// hidden window that watches for the session's end has mapped the window library by then.
TEST(ProgressShortStart, MapsNoWindowLibraryAndMakesNoWindow)
{
    running_program run(bin(L"progress_small.exe"), {});
    std::string at_start;
    for (std::optional<std::string> line; (line = run.read_line()) && *line != "later";)
        at_start += *line + "\n";
    const bool window_later = progress_window_of(run.id()) != nullptr;
    run_result result = run.finish();
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_NE(at_start.find("kernel32.dll\n"), std::string::npos) << at_start;
    for (const char *library : {"user32.dll", "comctl32.dll", "gdi32.dll", "version.dll"})
        EXPECT_EQ(at_start.find(std::string(library) + "\n"), std::string::npos) << library << " in\n" << at_start;
    EXPECT_FALSE(window_later);
    EXPECT_NE(result.out.find("kernel32.dll\r\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("comctl32.dll\r\n"), std::string::npos) << result.out;
}

// What a start shows, by its setting, its subsystem, where its standard error goes and
// whether a window can be seen at all.
TEST(ProgressKind, FollowsTheSettingTheSubsystemAndWhereStandardErrorGoes)
{
    constexpr WORD gui = IMAGE_SUBSYSTEM_WINDOWS_GUI, console = IMAGE_SUBSYSTEM_WINDOWS_CUI;
    const struct {
        bool show;
        WORD subsystem;
        DWORD error_type;
        bool error_is_console;
        bool windows_seen;
        progress_kind expected;
    } cases[] = {
        {true, gui, FILE_TYPE_UNKNOWN, false, true, PROGRESS_WINDOW}, // started from the shell: no handle
        {true, gui, FILE_TYPE_DISK, false, true, PROGRESS_WINDOW},
        {true, gui, FILE_TYPE_CHAR, true, true, PROGRESS_WINDOW},
        {true, gui, FILE_TYPE_PIPE, false, true, PROGRESS_NONE}, // a caller reads the output
        {true, gui, FILE_TYPE_DISK, false, false, PROGRESS_NONE}, // Wine without a display
        {true, gui, FILE_TYPE_UNKNOWN, false, false, PROGRESS_NONE},
        {true, console, FILE_TYPE_CHAR, true, true, PROGRESS_LINE},
        {true, console, FILE_TYPE_CHAR, true, false, PROGRESS_LINE}, // a console needs no display
        {true, console, FILE_TYPE_DISK, false, true, PROGRESS_NONE},
        {true, console, FILE_TYPE_PIPE, false, true, PROGRESS_NONE},
        {false, gui, FILE_TYPE_DISK, false, true, PROGRESS_NONE}, // --no-progress
        {false, console, FILE_TYPE_CHAR, true, true, PROGRESS_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_kind_for(c.show, c.subsystem, c.error_type, c.error_is_console, c.windows_seen), c.expected)
            << c.show << " " << c.subsystem << " " << c.error_type << " " << c.windows_seen;
}

// Under Wine on a Unix host a window is seen only through X11 or Wayland: with neither
// named in the environment, making one would only start Wine's desktop process.
TEST(ProgressKind, UnderWineAWindowIsSeenOnlyWhereTheHostNamesADisplay)
{
    ASSERT_TRUE(runs_under_wine()) << "these rows describe Wine on a Unix host";
    const wchar_t *names[] = {L"DISPLAY", L"WAYLAND_DISPLAY"};
    wchar_t saved[2][256] = {};
    bool had[2];
    for (int i = 0; i < 2; i++)
        had[i] = GetEnvironmentVariableW(names[i], saved[i], 256) > 0;
    const struct {
        const wchar_t *display, *wayland;
        bool seen;
    } cases[] = {
        {nullptr, nullptr, false},
        {L":7", nullptr, true},
        {nullptr, L"wayland-0", true},
        {L":0.0", L"wayland-1", true},
    };
    for (const auto &c : cases) {
        SetEnvironmentVariableW(names[0], c.display);
        SetEnvironmentVariableW(names[1], c.wayland);
        EXPECT_EQ(windows_can_be_seen(), c.seen) << (c.display != nullptr) << " " << (c.wayland != nullptr);
    }
    for (int i = 0; i < 2; i++)
        SetEnvironmentVariableW(names[i], had[i] ? saved[i] : nullptr);
}

// Whether a running unpack is worth showing, at the threshold or a later look.
TEST(ProgressThreshold, ShowsWhatStillHasTimeToGo)
{
    const struct {
        unsigned long long elapsed_ms, done, total;
        bool shown;
    } cases[] = {
        {400, 0, 1000, true},       // nothing decoded yet
        {400, 500, 1000, true},     // 400 ms to go
        {400, 571, 1000, true},     // 300 ms to go, at the pace so far
        {400, 572, 1000, false},    // 299 ms
        {400, 999, 1000, false},    // all but over
        {400, 1000, 1000, false},   // over
        {400, 1001, 1000, false},   // the trailer's bytes past the frame
        {1000, 1u << 30, 3u << 30, true},
        {1ull << 32, 1ull << 30, 1ull << 31, true},       // large figures do not overflow
        {1ull << 32, (1ull << 31) - 1, 1ull << 31, false}, // nor round a nearly done one up
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_worth_showing(c.elapsed_ms, c.done, c.total), c.shown)
            << c.elapsed_ms << " ms, " << c.done << " of " << c.total;
}

// From the second look on, the pace since the last look counts too: a stream that took
// most of its bytes early and then crawls is shown, one still going fast is not.
TEST(ProgressThreshold, ALaterLookJudgesByThePaceSinceTheLastOneToo)
{
    const struct progress_look at_threshold = {400, 800}; // by the pace so far, 100 ms to go
    const struct {
        const char *what;
        const struct progress_look *last;
        struct progress_look now;
        bool shown;
    } cases[] = {
        {"the first look, nearly done by the pace so far", nullptr, {400, 800}, false},
        {"crawling since: 195 left at 5 a look", &at_threshold, {500, 805}, true},
        {"stalled since", &at_threshold, {500, 800}, true},
        {"still fast: 100 left at 100 a look", &at_threshold, {500, 900}, false},
        {"just slow enough: 150 left at 50 a look", &at_threshold, {500, 850}, true},
        {"over", &at_threshold, {500, 1000}, false},
        {"a count that went back is no pace", &at_threshold, {500, 700}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_look_worth_showing(c.last, c.now, 0, 1000), c.shown) << c.what;
}

// Where no display can be had, the window cannot be made: the start goes on as it would
// without one.
TEST(ProgressWithoutDisplay, TheStartGoesOnSilently)
{
    scratch_directory scratch;
    run_result result = run_self_case("slow_unpack_then_application", {L"end", scratch.path()});
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, "unpacking\r\nwindow: none\r\nstarted\r\nended 7\r\n");
    EXPECT_EQ(result.err, "");
}

// ------------------------------------------------------------------ the console line

std::wstring console_text;
BOOL WINAPI console_mode(HANDLE, LPDWORD mode)
{
    *mode = ENABLE_PROCESSED_OUTPUT;
    return TRUE;
}
BOOL WINAPI no_console_mode(HANDLE, LPDWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
BOOL WINAPI record_console(HANDLE, const VOID *text, DWORD units, LPDWORD written, LPVOID)
{
    console_text.append(static_cast<const wchar_t *>(text), units);
    *written = units;
    return TRUE;
}

// The fake console's width, and the column its cursor stands at.
struct {
    SHORT width, column;
} console_screen;
BOOL WINAPI screen_info(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info)
{
    if (console_screen.width == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *info = {};
    info->dwSize = {console_screen.width, 300};
    info->dwCursorPosition = {console_screen.column, 10};
    return TRUE;
}

// The pieces of what the line wrote, split at each run of backspaces, and whether each
// run went back exactly over the piece before it.
struct line_pieces {
    std::vector<std::wstring> pieces;
    bool each_back_over_the_last = true;
};
line_pieces split_at_backspaces(const std::wstring &text)
{
    line_pieces split;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t back = std::min(text.find(L'\b', at), text.size());
        split.pieces.push_back(text.substr(at, back - at));
        at = std::min(text.find_first_not_of(L'\b', back), text.size());
        if (at - back != split.pieces.back().size())
            split.each_back_over_the_last = false;
    }
    return split;
}

struct ProgressLine : testing::Test {
    system_call_seam seam;
    void SetUp() override
    {
        reset_run_state();
        console_text.clear();
        console_screen = {80, 0};
        system_calls.write_console = record_console;
        system_calls.get_console_screen_buffer_info = screen_info;
    }
    void TearDown() override { reset_run_state(); }

    // A console image's start whose unpack publishes its progress in steps for
    // about twice the threshold.
    void unpack_slowly()
    {
        begin_progress_as(progress_kind_of_image(), progress_total_for_tests);
        constexpr int steps = 20;
        for (int i = 1; i <= steps; i++) {
            Sleep(2 * PROGRESS_THRESHOLD_MS / steps);
            publish_unpack_progress(progress_total_for_tests * i / (steps + 1));
        }
        progress_unpacked();
    }
    static constexpr unsigned long long progress_total_for_tests = 1000000;
};

TEST_F(ProgressLine, OnAConsoleOneLineIsRewrittenInPlaceAndErasedBeforeTheApplicationStarts)
{
    system_calls.get_console_mode = console_mode;
    unpack_slowly();
    ASSERT_FALSE(console_text.empty()) << "no line after twice the threshold";
    EXPECT_EQ(console_text.back(), L'\b') << "the application starts at the line's start";
    // Each write goes back over the last; the last is blanks over the line.
    line_pieces split = split_at_backspaces(console_text);
    EXPECT_TRUE(split.each_back_over_the_last) << utf8(console_text);
    std::vector<std::wstring> &pieces = split.pieces;
    ASSERT_GE(pieces.size(), 3u) << utf8(console_text);
    const std::wstring blanks = pieces.back();
    pieces.pop_back();
    std::vector<int> percents;
    for (const std::wstring &line : pieces) {
        EXPECT_EQ(line.rfind(L"progress_tests.exe: unpacking ", 0), 0u) << utf8(line);
        EXPECT_EQ(line.size(), pieces.front().size()) << "every line as long as the first";
        percents.push_back(std::stoi(line.substr(line.find(L": unpacking ") + 12)));
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LT(percents.front(), percents.back()) << "the line follows the unpack";
    EXPECT_EQ(blanks, std::wstring(pieces.front().size(), L' ')) << "erased with blanks over the whole line";
}

// The line never reaches its row's last column, whatever stands before it there: the
// name is cut to the room, and where not even a letter of it fits nothing is shown.
TEST_F(ProgressLine, FitsTheRoomLeftOnItsRow)
{
    system_calls.get_console_mode = console_mode;
    const struct {
        SHORT width, column;
        const wchar_t *first;  // what the first line shows before its percentage; empty: no line
    } cases[] = {
        {80, 0, L"progress_tests.exe: unpacking "},
        {36, 0, L"progress_tests.exe: unpacking "},
        {35, 0, L"progress_tests.exe: unpacking "}, // 34 columns: the whole line, 34 long
        {34, 0, L"progress_tests.ex: unpacking "},
        {30, 12, L"p: unpacking "},                 // 17 columns: one letter of the name
        {30, 13, L""},                              // 16: the rest of the line alone
        {0, 0, L""},                                // a console without a screen buffer
    };
    for (const auto &c : cases) {
        console_text.clear();
        console_screen = {c.width, c.column};
        reset_run_state();
        unpack_slowly();
        const std::wstring first = console_text.substr(0, console_text.find(L'%') + 1);
        EXPECT_EQ(first.substr(0, first.size() - 4), c.first) << c.width << " columns from " << c.column;
    }
}

// The threads of this process, as the system lists them.
int thread_count()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// Most starts unpack within the threshold: they never have the thread that would show
// the progress, nor pay for making it. An unpack that hands its files to the worker pool,
// whose decoding thread may then wait on the workers past the threshold, has it at once.
TEST_F(ProgressLine, AThreadOnlyPastTheThresholdOrForAnUnpackThatMayStopLooking)
{
    system_calls.get_console_mode = console_mode;
    const struct {
        bool long_unpack;
        int threads_added;
    } rows[] = {{false, 0}, {true, 1}};
    for (const auto &row : rows) {
        const int before = thread_count();
        ASSERT_GT(before, 0);
        begin_progress_as(progress_kind_of_image(), progress_total_for_tests);
        publish_unpack_progress(progress_total_for_tests / 2);
        if (row.long_unpack)
            expect_long_unpack();
        EXPECT_EQ(thread_count() - before, row.threads_added) << row.long_unpack;
        progress_unpacked();
        EXPECT_EQ(console_text, L"") << "shown within the threshold";
        reset_progress();
    }
}

TEST_F(ProgressLine, StandardErrorThatIsNoConsoleGetsNothing)
{
    system_calls.get_console_mode = no_console_mode;
    unpack_slowly();
    EXPECT_EQ(console_text, L"");
}

// ------------------------------------------------- the console line on a real console

// progress_console.exe unpacks twenty thousand files: seconds under Wine, far past the
// threshold. The reporting application it runs writes "argc=3" first on standard
// output, and "oops" on standard error last.
const std::vector<std::wstring> reporting_arguments = {L"stderr=oops", L"0"};
constexpr const char *line_text = "progress_console.exe: unpacking ";

// The percentages of the line, in the order they reached the terminal.
std::vector<int> line_percents(const std::string &terminal, const std::string &line = line_text)
{
    std::vector<int> percents;
    for (std::size_t at = terminal.find(line); at != std::string::npos; at = terminal.find(line, at + 1))
        percents.push_back(std::atoi(terminal.c_str() + at + line.size()));
    return percents;
}

// Whether any row of the screen holds a piece of the line.
testing::AssertionResult nothing_of_the_line_on(const std::vector<std::string> &screen)
{
    for (const std::string &row : screen)
        if (row.find("unpacking") != std::string::npos || row.find("%") != std::string::npos)
            return testing::AssertionFailure() << "left on the screen: \"" << row << "\"";
    return testing::AssertionSuccess();
}

std::string screen_of(const console_run &run)
{
    std::string text;
    for (const std::string &row : run.screen)
        text += "|" + row + "\n";
    return text;
}

TEST(ProgressLineOnAConsole, GrowsThenIsErasedBeforeTheApplicationWrites)
{
    const console_run run = run_on_console(bin(L"progress_console.exe"), reporting_arguments);
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.result.exit_code, 0u);
    const std::vector<int> percents = line_percents(run.terminal);
    ASSERT_GE(percents.size(), 2u) << "the terminal got\n" << run.terminal;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LT(percents.front(), percents.back()) << "the line follows the unpack";
    EXPECT_LT(run.terminal.rfind(line_text), run.terminal.find("argc=3")) << "the application wrote while it showed";
    EXPECT_TRUE(nothing_of_the_line_on(run.screen)) << screen_of(run);
    ASSERT_FALSE(run.screen.empty());
    EXPECT_EQ(run.screen.front(), "argc=3") << "the application's first line, at the start of the screen's first row\n"
                                           << screen_of(run);
    EXPECT_NE(std::find(run.screen.begin(), run.screen.end(), "oops"), run.screen.end()) << screen_of(run);
}

// Where the line cannot take the console's whole width, it still never wraps, and
// never touches what stood on its row before it.
TEST(ProgressLineOnAConsole, LeavesWhatStoodBeforeItAndTheApplicationsOutputIntact)
{
    const struct {
        const char *what;
        console_options options;
        const char *first_row;
        const char *line; // what the line shows before its percentage
    } cases[] = {
        {"a start in the middle of a row", {80, L"before: ", stream_to::console, stream_to::console}, "before: argc=3", line_text},
        {"a console narrower than the line", {30, L"", stream_to::console, stream_to::console}, "argc=3", "progress_cons: unpacking "},
    };
    for (const auto &c : cases) {
        const console_run run = run_on_console(bin(L"progress_console.exe"), reporting_arguments, c.options);
        ASSERT_EQ(run.failure, "") << c.what;
        EXPECT_FALSE(line_percents(run.terminal, c.line).empty()) << c.what << ": no line; the terminal got\n"
                                                                 << run.terminal;
        EXPECT_TRUE(nothing_of_the_line_on(run.screen)) << c.what << "\n" << screen_of(run);
        ASSERT_FALSE(run.screen.empty()) << c.what;
        EXPECT_EQ(run.screen.front(), c.first_row) << c.what << "\n" << screen_of(run);
    }
}

// Only a standard error on the console gets the line; a redirected stream gets nothing
// of it, whichever of the two it is.
TEST(ProgressLineOnAConsole, ARedirectedStreamGetsNothingOfIt)
{
    const struct {
        const char *what;
        stream_to output, error;
        bool line_shown;
        const char *first_row;
    } cases[] = {
        {"standard error to a file", stream_to::console, stream_to::file, false, "argc=3"},
        {"standard error to a pipe", stream_to::console, stream_to::pipe, false, "argc=3"},
        {"standard output to a file", stream_to::file, stream_to::console, true, "oops"},
        {"standard output to a pipe", stream_to::pipe, stream_to::console, true, "oops"},
    };
    for (const auto &c : cases) {
        console_options options;
        options.output = c.output;
        options.error = c.error;
        const console_run run = run_on_console(bin(L"progress_console.exe"), reporting_arguments, options);
        ASSERT_EQ(run.failure, "") << c.what;
        EXPECT_EQ(!line_percents(run.terminal).empty(), c.line_shown) << c.what << "; the terminal got\n"
                                                                      << run.terminal;
        EXPECT_TRUE(nothing_of_the_line_on(run.screen)) << c.what << "\n" << screen_of(run);
        ASSERT_FALSE(run.screen.empty()) << c.what;
        EXPECT_EQ(run.screen.front(), c.first_row) << c.what << "\n" << screen_of(run);
        const std::string &redirected = c.error == stream_to::console ? run.result.out : run.result.err;
        if (c.error == stream_to::console)
            EXPECT_EQ(redirected.rfind("argc=3\r\n", 0), 0u) << c.what << ": " << redirected;
        else
            EXPECT_EQ(redirected, "oops\r\n") << c.what;
        EXPECT_EQ(redirected.find("unpacking"), std::string::npos) << c.what << ": " << redirected;
    }
}

// The entry library is most of this stream's bytes and comes first: by the bytes, the
// start looks nearly done at the threshold, while its twenty thousand files take seconds.
TEST(ProgressLineOnAConsole, AStreamWhoseBytesMostlyComeFirstStillShowsItsLine)
{
    const console_run run = run_on_console(bin(L"progress_console_front.exe"), reporting_arguments);
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.result.exit_code, 0u);
    EXPECT_FALSE(line_percents(run.terminal, "progress_console_front.exe: unpacking ").empty())
        << "no line; the terminal got\n" << run.terminal;
    EXPECT_TRUE(nothing_of_the_line_on(run.screen)) << screen_of(run);
}

}  // namespace

namespace {

// The splash fixture's size, and the window without a splash.
constexpr int splash_width = 400, splash_height = 90;
constexpr int plain_window_height = 96;

// The packed splash starts get standard error on the null device: one on a pipe shows
// no window, which ProgressKind pins.
run_options error_to_null()
{
    static HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    run_options options;
    options.error = null;
    return options;
}

// Whether the progress window of id is up, as wide as the picture with its margins and
// as high as the window without one and the picture.
testing::AssertionResult splash_window_up(DWORD id)
{
    HWND window = progress_window_of(id);
    if (window == nullptr)
        return testing::AssertionFailure() << "no progress window";
    RECT frame = {};
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    if (width < splash_width || height < plain_window_height + splash_height)
        return testing::AssertionFailure() << "a window of " << width << " x " << height << " cannot hold the "
                                           << splash_width << " x " << splash_height << " picture above its bar";
    return testing::AssertionSuccess();
}

// The picture lies half a margin below the top of the window's client area, centred.
constexpr int splash_top = 7;

// What the window shows at a point of its client area, read back from the display.
COLORREF shown_colour(HWND window, int x, int y)
{
    HDC device = GetDC(window);
    const COLORREF colour = device != nullptr ? GetPixel(device, x, y) : CLR_INVALID;
    if (device != nullptr)
        ReleaseDC(window, device);
    return colour;
}

std::string colour_text(COLORREF colour)
{
    if (colour == CLR_INVALID)
        return "unreadable";
    return "RGB(" + std::to_string(GetRValue(colour)) + ", " + std::to_string(GetGValue(colour)) + ", " +
           std::to_string(GetBValue(colour)) + ")";
}

// Waits (longest_wait) until the window of id shows its face around the picture and in
// the picture's transparent band, and the picture's solid block in the middle: a PNG's
// transparency laid over the very colour the window paints.
testing::AssertionResult splash_drawn_over_the_face(DWORD id)
{
    const COLORREF face = RGB(SPLASH_BACKGROUND_RED, SPLASH_BACKGROUND_GREEN, SPLASH_BACKGROUND_BLUE);
    const COLORREF solid = RGB(test_splash::solid_colour >> 16, test_splash::solid_colour >> 8 & 0xFF,
                               test_splash::solid_colour & 0xFF);
    std::string seen = " nothing seen";
    for (auto until = std::chrono::steady_clock::now() + longest_wait; std::chrono::steady_clock::now() < until;) {
        HWND window = progress_window_of(id);
        RECT client = {};
        if (window == nullptr || !GetClientRect(window, &client))
            return testing::AssertionFailure() << "the progress window went before the picture showed:" << seen;
        const int left = (client.right - splash_width) / 2, middle = splash_top + splash_height / 2;
        const struct {
            const char *where;
            int x, y;
            COLORREF colour;
        } points[] = {
            {"the window's corner", 1, 1, face},
            {"the picture's transparent band", left + static_cast<int>(test_splash::transparent_band) / 2, middle, face},
            {"the picture's solid block", client.right / 2, middle, solid},
        };
        // A window being shown or taken down reads as CLR_INVALID: the last readable look
        // is the one to report.
        std::string look;
        bool readable = true;
        for (const auto &p : points) {
            const COLORREF shown = shown_colour(window, p.x, p.y);
            readable = readable && shown != CLR_INVALID;
            if (shown != p.colour)
                look += std::string(" ") + p.where + " is " + colour_text(shown) + ", not " + colour_text(p.colour) + ";";
        }
        if (look.empty())
            return testing::AssertionSuccess();
        if (readable)
            seen = look;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return testing::AssertionFailure() << "waited 20 s for the picture to show:" << seen;
}

// A short start: the window is up when the application starts, far within the
// threshold, and stays while it runs (a second, without a window of its own). Its
// picture is a PNG with transparency.
TEST(Splash, ShowsAtOnceOnAShortStartSizedToThePictureUntilTheApplicationEnds)
{
    running_program run(bin(L"splash_short.exe"), {}, error_to_null());
    std::optional<std::string> first = run.read_line();
    ASSERT_TRUE(first.has_value()) << "the application said nothing";
    EXPECT_TRUE(splash_window_up(run.id())) << "when the application started";
    EXPECT_TRUE(splash_drawn_over_the_face(run.id()));
    EXPECT_TRUE(run.read_until("later").has_value());
    EXPECT_TRUE(splash_window_up(run.id())) << "while the application runs";
    run_result result = run.finish();
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_NE(result.out.find("user32.dll"), std::string::npos) << "the window's libraries were loaded";
}

// The second start of a cached image unpacks nothing and shows the splash as the first.
TEST(Splash, AWarmCachedStartShowsItToo)
{
    // The cache lies in the display prefix's profile: the first start is cold unless an
    // earlier run left it, the second warm whatever.
    const run_options options = error_to_null();
    for (const char *start : {"first", "warm"}) {
        // The application ends after a second and a half, without a window.
        running_program run(bin(L"splash_appcached.exe"), {L"end"}, options);
        EXPECT_EQ(run.read_line(), "started") << start;
        EXPECT_TRUE(splash_window_up(run.id())) << start << " start";
        EXPECT_EQ(run.finish().exit_code, 7u) << start;
    }
}

TEST(Splash, GoesWhenTheApplicationShowsItsWindow)
{
    running_program run(bin(L"splash_app.exe"), {L"window"}, error_to_null());
    EXPECT_EQ(run.read_line(), "started");
    EXPECT_TRUE(splash_window_up(run.id())) << "when the application started";
    EXPECT_EQ(run.read_line(), "shown");
    EXPECT_TRUE(window_becomes(run.id(), false, "once the application showed its window"));
    EXPECT_EQ(run.finish().exit_code, 7u);
}

}  // namespace
