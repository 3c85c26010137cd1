// The console on Windows: the wide command line, text written to a console as UTF-16
// (WriteConsoleW shows every character whatever the console's code page) and to a file
// or pipe as the UTF-8 bytes themselves, and the console's control events.
#include "host/console.hpp"

#include "host/windows_host.hpp"

#include <shellapi.h>

namespace morvex {

namespace {

HANDLE handle_of(console_stream stream)
{
    return GetStdHandle(stream == console_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The status a POSIX packer gives for the signal that stands for the same event, so that
// scripts read one number on both: SIGINT, SIGBREAK (as the C library numbers it on
// Windows), SIGHUP for a closed console, SIGTERM for the end of the session.
int status_for(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return 128 + 2;
    case CTRL_BREAK_EVENT: return 128 + 21;
    case CTRL_CLOSE_EVENT: return 128 + 1;
    default: return 128 + 15;
    }
}

BOOL WINAPI on_control_event(DWORD event)
{
    end_interrupted(status_for(event));
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char **)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; i++)
        arguments.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool is_terminal(console_stream stream)
{
    HANDLE handle = handle_of(stream);
    DWORD mode = 0;
    if (!is_console(handle) || !GetConsoleMode(handle, &mode))
        return false;
    // The progress display redraws its line with escapes, which a console follows once asked to.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::string write_text(console_stream stream, const std::string &text)
{
    HANDLE handle = handle_of(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty())
        return {};
    if (is_console(handle)) {
        std::wstring wide = wide_from_utf8(text);
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr))
            return windows_reason(GetLastError());
        return {};
    }
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, p, static_cast<DWORD>(left), &written, nullptr))
            return windows_reason(GetLastError());
        p += written;
        left -= written;
    }
    return {};
}

void end_cleanly_on_interrupts()
{
    SetConsoleCtrlHandler(on_control_event, TRUE);
}

void end_process_now(int status)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;)
        ;
}

}  // namespace morvex
