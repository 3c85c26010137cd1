// Starting programs with chosen arguments, environment and standard handles, and
// collecting their output and exit status.
#include "process.hpp"

#include <cwctype>
#include <stdexcept>

namespace {

// Reads until ReadFile fails, which it does once the last write end of the pipe is closed. A write
// end left open in this process would therefore keep the loop waiting.
void drain(HANDLE pipe, std::string &into)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

// This process's environment block with the additions, a variable of the same name
// (compared without regard to case, as the system does) replaced.
std::wstring environment_block(const environment_additions &additions)
{
    auto name_of = [](const std::wstring &entry) {
        // The search starts at 1 because Windows keeps entries whose names begin with an equals
        // sign: "=C:=C:\work" has the name "=C:", where a search from 0 would give an empty name.
        std::wstring name = entry.substr(0, entry.find(L'=', 1));
        for (wchar_t &c : name)
            c = static_cast<wchar_t>(towupper(c));
        return name;
    };
    std::vector<std::wstring> entries;
    wchar_t *strings = GetEnvironmentStringsW();
    // The block is a run of terminated strings closed by an empty one, so each step skips a string
    // and its terminator.
    for (const wchar_t *entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const std::wstring &addition : additions)
            replaced = replaced || name_of(addition) == name_of(entry);
        if (!replaced)
            entries.push_back(entry);
    }
    FreeEnvironmentStringsW(strings);
    entries.insert(entries.end(), additions.begin(), additions.end());
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    // The second terminator in a row ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
    block.push_back(L'\0');
    return block;
}

// Starts exe with inheritable standard handles, which are closed here whether or not it
// starts (the child holds its own copies); throws when it cannot be started.
PROCESS_INFORMATION start_process(const std::wstring &exe, const std::vector<std::wstring> &args,
                                  HANDLE in, HANDLE out, HANDLE err, const run_options &options = {})
{
    // An empty block means no additions; CreateProcessW then gets a null pointer and the child
    // takes this process's environment as it is.
    std::wstring block = options.environment.empty() ? std::wstring() : environment_block(options.environment);
    // The program to start is named by exe in the call itself, so a different argv0 changes what
    // the child sees as its first argument, not which file runs.
    std::wstring command_line = quote_argument(options.argv0.empty() ? exe : options.argv0);
    for (const std::wstring &arg : args)
        command_line += L" " + quote_argument(arg);
    if (options.command_line)
        command_line = *options.command_line;

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info = {};
    // Under a loaded machine Wine now and then loses a new process before it has
    // started (the call fails with ERROR_INTERNAL_ERROR and nothing of the program ran);
    // that is the runner's trouble, not the program's, so such a start is tried again.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 1; attempt <= 3 && !started; attempt++) {
        if (attempt > 1)
            Sleep(100);
        // CreateProcessW may write into the command line, so it gets the string's own buffer.
        // Handle inheritance must be on for the standard handles to reach the child, and the flag
        // tells the system that the block holds wide characters.
        started = CreateProcessW(exe.c_str(), &command_line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 block.empty() ? nullptr : &block[0],
                                 options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &info);
        // Read at once, before Sleep or CloseHandle can change the thread's last error.
        error = started ? 0 : GetLastError();
        if (!started && error != ERROR_INTERNAL_ERROR)
            break;
    }
    // Closing our write ends is what lets a reader see the end of output when the child exits. It
    // waits until after the last attempt, since each attempt passes the same handles.
    for (HANDLE h : {in, out, err})
        if (h != nullptr)
            CloseHandle(h);
    if (!started)
        throw std::runtime_error("CreateProcessW failed with " + std::to_string(error));
    // The process handle stays open and passes to the caller, who must close it.
    CloseHandle(info.hThread);
    return info;
}

// A pipe whose write end the child inherits and whose read end stays here.
void inheritable_pipe(HANDLE &read_end, HANDLE &write_end)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
    // Both ends are created inheritable, so the read end is taken out of inheritance here; a child
    // holding it would keep its own pipe from breaking when we close our end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
}

HANDLE inheritable_null(DWORD access)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                       nullptr);
}

// An inheritable copy of a caller's handle, which start_process may close; nullptr
// stays nullptr.
HANDLE inheritable_copy(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (handle != nullptr &&
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        throw std::runtime_error("DuplicateHandle failed with " + std::to_string(GetLastError()));
    return copy;
}

}  // namespace

testing::AssertionResult ended_abnormally(const run_result &r)
{
    if (r.exit_code == abort_status && r.out.empty() && r.err.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "status " << r.exit_code << " (abnormal termination gives "
                                       << abort_status << "), standard output '" << r.out
                                       << "', standard error '" << r.err << "' (both should be empty)";
}

environment_additions temp_environment(const std::wstring &dir)
{
    return {L"TEMP=" + dir, L"TMP=" + dir};
}

std::wstring quote_argument(const std::wstring &arg)
{
    // An empty argument has to go on to be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; i++) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            backslashes++;
            i++;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        // Before a quote, n backslashes become 2n + 1, the last one escaping the quote: a\"b
        // becomes "a\\\"b". Before other characters backslashes are literal and stay as they are.
        if (arg[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(arg[i]);
    }
    return out + L"\"";
}

run_result run_program(const std::wstring &exe, const std::vector<std::wstring> &args,
                       const run_options &options)
{
    return running_program(exe, args, options).finish();
}

background_program::background_program(const std::wstring &exe, const std::vector<std::wstring> &args)
{
    HANDLE out_read, out_write;
    inheritable_pipe(out_read, out_write);
    HANDLE null_in = inheritable_null(GENERIC_READ);
    HANDLE null_err = inheritable_null(GENERIC_WRITE);
    PROCESS_INFORMATION info = {};
    try {
        info = start_process(exe, args, null_in, out_write, null_err);
    } catch (...) {
        // Just the read end is left to close, as start_process has closed the three handles it was
        // given.
        CloseHandle(out_read);
        throw;
    }
    process_ = info.hProcess;
    id_ = info.dwProcessId;

    char byte;
    DWORD got = 0;
    // Reading single bytes stops right at the line end, without waiting for more output. At the
    // end of output got is 0, which the check below tells apart from a finished line.
    while (ReadFile(out_read, &byte, 1, &got, nullptr) && got == 1 && byte != '\n')
        first_line_.push_back(byte);
    CloseHandle(out_read);
    if (got != 1) {
        // The destructor does not run for an object whose constructor throws, so the process is
        // ended and its handle closed here.
        stop();
        throw std::runtime_error("background program ended before its first line");
    }
    if (!first_line_.empty() && first_line_.back() == '\r')
        first_line_.pop_back();
}

background_program::~background_program()
{
    stop();
}

void background_program::stop()
{
    if (process_ == nullptr)
        return;
    // TerminateProcess returns before the process is gone, hence the wait. Clearing process_
    // afterwards makes a second call do nothing.
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
}

running_program::running_program(const std::wstring &exe, const std::vector<std::wstring> &args,
                                 const run_options &options)
    : timeout_ms_(options.timeout_ms)
{
    HANDLE in = options.input ? inheritable_copy(*options.input) : inheritable_null(GENERIC_READ);
    HANDLE err_read = nullptr, err_write = nullptr, out_write = nullptr;
    if (options.error)
        err_write = inheritable_copy(*options.error);
    else
        inheritable_pipe(err_read, err_write);
    inheritable_pipe(out_, out_write);
    PROCESS_INFORMATION info = {};
    try {
        info = start_process(exe, args, in, out_write, err_write, options);
    } catch (...) {
        CloseHandle(out_);
        if (err_read != nullptr)
            CloseHandle(err_read);
        throw;
    }
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    // Standard error gets its own thread because a child that fills that pipe blocks, and would
    // never finish the standard output being read here. The thread writes err_, which is read
    // after the join.
    if (err_read != nullptr)
        err_thread_ = std::thread([this, err_read] {
            drain(err_read, err_);
            CloseHandle(err_read);
        });
}

running_program::~running_program()
{
    // A zero timeout just asks whether the program has ended. Ending it comes before the join,
    // because the thread reads until the error pipe's write end closes; destroying a thread still
    // joinable would end the test process.
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
        TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(out_);
    if (err_thread_.joinable())
        err_thread_.join();
    CloseHandle(process_);
}

bool running_program::read_more()
{
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(out_, buffer, sizeof buffer, &got, nullptr) || got == 0)
        return false;
    out_all_.append(buffer, got);
    return true;
}

std::optional<std::string> running_program::read_line()
{
    std::size_t end;
    // Output that ends without a newline gives nullopt but stays unconsumed, so read_some can
    // still return it.
    while ((end = out_all_.find('\n', out_consumed_)) == std::string::npos)
        if (!read_more())
            return std::nullopt;
    std::string line = out_all_.substr(out_consumed_, end - out_consumed_);
    // Text stays in out_all_ and this index moves past it: for "a\r\nb\n" the first call returns
    // "a" and leaves the index at 3.
    out_consumed_ = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<std::string> running_program::read_until(const std::string &prefix)
{
    // Lines that do not match are consumed on the way. With the prefix "argc=", the line "argc=3"
    // gives "3".
    while (std::optional<std::string> line = read_line())
        if (line->rfind(prefix, 0) == 0)
            return line->substr(prefix.size());
    return std::nullopt;
}

std::optional<std::string> running_program::read_some()
{
    // Blocks for new output when nothing is left over from earlier reads.
    if (out_consumed_ == out_all_.size() && !read_more())
        return std::nullopt;
    std::string unread = out_all_.substr(out_consumed_);
    out_consumed_ = out_all_.size();
    return unread;
}

run_result running_program::finish()
{
    // Output is read to its end before the wait, since a program blocked on a full pipe could not
    // exit.
    while (read_more()) {
    }
    if (err_thread_.joinable())
        err_thread_.join();
    run_result result;
    result.process_id = id_;
    if (WaitForSingleObject(process_, timeout_ms_) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        // The failure is recorded without leaving the function, so the caller still gets the
        // output collected.
        ADD_FAILURE() << "program still running after " << timeout_ms_ << " ms; terminated";
    }
    GetExitCodeProcess(process_, &result.exit_code);
    // Holds the whole output, including lines that read_line or read_some already returned.
    result.out = out_all_;
    result.err = err_;
    return result;
}
