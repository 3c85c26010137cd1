// Running a program on a pseudo console, and reading back what its screen shows.
//
// The harness's own standard handles are pipes, and a console made with AllocConsole
// where Wine has no display has no screen buffer to read (GetConsoleScreenBufferInfo
// fails with ERROR_INVALID_HANDLE). A pseudo console is Wine's conhost without a window:
// it keeps a screen buffer as a console window does and sends its terminal what a
// terminal would draw. The program is started by a self case of this executable that
// runs on that console, so that it can read the screen once the program has ended.
#define NTDDI_VERSION 0x0A000006  // pseudo consoles: Windows 10 1809 and Wine 5 on
#include "console_screen.hpp"

#include <windows.h>

#include "files.hpp"
#include "self_case.hpp"
#include "text.hpp"

namespace {

// Rows enough for the reporting application's output wrapped on a narrow console.
constexpr short console_rows = 60;
constexpr DWORD program_most_ms = 60000;
// The self case's own start and its reading of the screen come on top.
constexpr DWORD on_console_most_ms = program_most_ms + 30000;
constexpr DWORD terminal_most_ms = 10000;

const wchar_t *const stream_names[] = {L"console", L"file", L"pipe"};

stream_to stream_named(const std::wstring &name)
{
    for (int i = 0; i < 3; i++)
        if (name == stream_names[i])
            return static_cast<stream_to>(i);
    return stream_to::console;
}

// ------------------------------------------------- the self case, on the console

// One standard stream of the program: the console, a file at path, or a pipe that a
// thread drains into path.
struct program_stream {
    HANDLE handle = nullptr;
    HANDLE reader = nullptr;
    HANDLE drainer = nullptr;
    std::wstring path;
    std::string bytes;
};

// Everything the pipe gives until its writers are gone.
void read_until_closed(HANDLE pipe, std::string &bytes)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
}

DWORD WINAPI drain_stream(LPVOID parameter)
{
    auto *stream = static_cast<program_stream *>(parameter);
    read_until_closed(stream->reader, stream->bytes);
    return 0;
}

void open_stream(program_stream &stream, stream_to to, HANDLE console, const std::wstring &path)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    stream.path = path;
    if (to == stream_to::console) {
        stream.handle = console;
    } else if (to == stream_to::file) {
        stream.handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
    } else if (CreatePipe(&stream.reader, &stream.handle, &inherited, 0)) {
        SetHandleInformation(stream.reader, HANDLE_FLAG_INHERIT, 0);
        stream.drainer = CreateThread(nullptr, 0, drain_stream, &stream, 0, nullptr);
    }
}

// Once the program has ended: a pipe's bytes are written out beside a file's.
void close_stream(program_stream &stream, HANDLE console)
{
    if (stream.handle != console && stream.handle != nullptr)
        CloseHandle(stream.handle);
    if (stream.drainer == nullptr)
        return;
    if (WaitForSingleObject(stream.drainer, program_most_ms) == WAIT_OBJECT_0)
        write_text(stream.path, stream.bytes);
    else
        write_text(stream.path, "(the pipe stayed open after the program ended)");
}

// The screen's rows, trailing blanks and empty rows cut.
std::string screen_text(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(console, &info))
        return "failure the console's screen buffer cannot be read (error " + std::to_string(GetLastError()) + ")\n";
    std::vector<std::string> rows;
    for (SHORT y = 0; y < info.dwSize.Y; y++) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(console, &row[0], static_cast<DWORD>(row.size()), COORD{0, y}, &got);
        row.resize(got);
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(utf8(row));
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string text;
    for (const std::string &row : rows)
        text += "row " + row + "\n";
    return text;
}

// Arguments: the results' directory, where the program's standard output and error go,
// the text written before it, the program and its arguments. Writes screen.txt there
// (its status, then its rows) and out.txt and err.txt for a stream not on the console.
SELF_CASE(program_on_console)
{
    const std::vector<std::wstring> args = self_case_arguments();
    const std::wstring &dir = args.at(0);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    if (!args.at(3).empty())
        WriteConsoleW(console, args.at(3).c_str(), static_cast<DWORD>(args.at(3).size()), &written, nullptr);
    program_stream output, error;
    open_stream(output, stream_named(args.at(1)), console, dir + L"\\out.txt");
    open_stream(error, stream_named(args.at(2)), console, dir + L"\\err.txt");

    std::wstring line = quote_argument(args.at(4));
    for (std::size_t i = 5; i < args.size(); i++)
        line += L" " + quote_argument(args[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.handle;
    startup.hStdError = error.handle;
    PROCESS_INFORMATION info = {};
    std::string status;
    if (!CreateProcessW(args.at(4).c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        status = "failure the program did not start (error " + std::to_string(GetLastError()) + ")\n";
    } else if (WaitForSingleObject(info.hProcess, program_most_ms) != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, 1);
        status = "failure the program was still running after " + std::to_string(program_most_ms / 1000) + " s\n";
    } else {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        status = "status " + std::to_string(code) + "\n";
    }
    close_stream(output, console);
    close_stream(error, console);
    write_text(dir + L"\\screen.txt", status + screen_text(console));
}

// ------------------------------------------------------- the harness's side

// What the console sends its terminal, read until the console is closed.
struct terminal_reader {
    HANDLE pipe = nullptr;
    std::string bytes;
};

DWORD WINAPI read_terminal(LPVOID parameter)
{
    auto *reader = static_cast<terminal_reader *>(parameter);
    read_until_closed(reader->pipe, reader->bytes);
    return 0;
}

// Starts the self case on the pseudo console; its process, or nullptr with failure set.
HANDLE start_on_console(HPCON console, const std::wstring &dir, const std::wstring &exe,
                        const std::vector<std::wstring> &args, const console_options &options, std::string &failure)
{
    std::vector<std::wstring> case_args = {dir, stream_names[static_cast<int>(options.output)],
                                           stream_names[static_cast<int>(options.error)], options.written_before, exe};
    case_args.insert(case_args.end(), args.begin(), args.end());
    std::wstring line = quote_argument(test_executable());
    for (const std::wstring &arg : self_case_command("program_on_console", case_args))
        line += L" " + quote_argument(arg);

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    PROCESS_INFORMATION info = {};
    if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                   sizeof console, nullptr, nullptr) ||
        !CreateProcessW(test_executable().c_str(), &line[0], nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &info)) {
        failure = "the self case did not start on the pseudo console (error " + std::to_string(GetLastError()) + ")";
        info.hProcess = nullptr;
    }
    DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (info.hThread != nullptr)
        CloseHandle(info.hThread);
    return info.hProcess;
}

// Reads screen.txt and the redirected streams' files into run.
void read_results(const std::wstring &dir, const console_options &options, console_run &run)
{
    if (!exists(dir + L"\\screen.txt")) {
        run.failure = "the self case on the console wrote no screen.txt";
        return;
    }
    const std::string text = read_text(dir + L"\\screen.txt");
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind("failure ", 0) == 0)
            run.failure = line.substr(8);
        else if (line.rfind("status ", 0) == 0)
            run.result.exit_code = static_cast<DWORD>(std::stoul(line.substr(7)));
        else if (line.rfind("row ", 0) == 0)
            run.screen.push_back(line.substr(4));
    }
    if (options.output != stream_to::console)
        run.result.out = read_text(dir + L"\\out.txt");
    if (options.error != stream_to::console)
        run.result.err = read_text(dir + L"\\err.txt");
}

}  // namespace

console_run run_on_console(const std::wstring &exe, const std::vector<std::wstring> &args,
                           const console_options &options)
{
    console_run run;
    scratch_directory results;
    HANDLE input_read = nullptr, input_write = nullptr, output_write = nullptr;
    terminal_reader terminal;
    HPCON console = nullptr;
    if (!CreatePipe(&input_read, &input_write, nullptr, 0) || !CreatePipe(&terminal.pipe, &output_write, nullptr, 0) ||
        FAILED(CreatePseudoConsole(COORD{options.width, console_rows}, input_read, output_write, 0, &console))) {
        run.failure = "no pseudo console could be made";
        return run;
    }
    // The console holds its own ends: the terminal's reader sees the end of its output
    // once the console is closed.
    CloseHandle(input_read);
    CloseHandle(output_write);
    HANDLE reader = CreateThread(nullptr, 0, read_terminal, &terminal, 0, nullptr);
    HANDLE on_console = start_on_console(console, results.path(), exe, args, options, run.failure);
    if (on_console != nullptr && WaitForSingleObject(on_console, on_console_most_ms) != WAIT_OBJECT_0) {
        TerminateProcess(on_console, 1);
        run.failure = "the self case on the console was still running after " +
                      std::to_string(on_console_most_ms / 1000) + " s";
    }
    if (on_console != nullptr)
        CloseHandle(on_console);
    ClosePseudoConsole(console);
    CloseHandle(input_write);
    if (WaitForSingleObject(reader, terminal_most_ms) != WAIT_OBJECT_0) {
        // The thread still reads into terminal: this process must not go on without it.
        run.failure = "the console's output did not end within " + std::to_string(terminal_most_ms / 1000) +
                      " s of its closing";
        TerminateThread(reader, 1);
    }
    CloseHandle(reader);
    CloseHandle(terminal.pipe);
    run.terminal = terminal.bytes;
    if (run.failure.empty())
        read_results(results.path(), options, run);
    return run;
}
