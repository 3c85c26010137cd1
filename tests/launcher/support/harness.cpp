// Windows-side test harness: process runner, fixtures and self cases.
#include "harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <shellapi.h>

namespace {

// The map lives inside the function so that it is built on first use. Registrations run while
// static objects of other source files are being set up, in no fixed order between files, and a
// map at namespace scope might not exist yet.
std::map<std::string, self_case_fn> &self_cases()
{
    static std::map<std::string, self_case_fn> cases;
    return cases;
}

// Reads until the pipe ends, which happens once every handle to its write end is closed, in this
// process as well as in the child. Appends, so text already in the string is kept.
void drain(HANDLE pipe, std::string &into)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

std::wstring module_path()
{
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

}  // namespace

// Quotes one argument so that CommandLineToArgvW and the C runtime split it out again unchanged.
// Backslashes are literal to them except in front of a quote, so only those runs are doubled.
std::wstring quote_argument(const std::wstring &arg)
{
    // An empty argument must be quoted, or it would vanish from the command line.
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
        // Doubling keeps the backslashes and one more escapes the quote itself: one backslash
        // before a quote comes out as three and the quote.
        if (arg[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(arg[i]);
    }
    return out + L"\"";
}

namespace {

// This process's environment block with the additions, a variable of the same name
// (compared without regard to case, as the system does) replaced.
std::wstring environment_block(const environment_additions &additions)
{
    auto name_of = [](const std::wstring &entry) {
        // The search for '=' starts at the second character because Windows keeps entries such as
        // "=C:=C:\dir", whose names begin with '='. That one gives the name "=C:" and not an empty
        // one.
        std::wstring name = entry.substr(0, entry.find(L'=', 1));
        for (wchar_t &c : name)
            c = static_cast<wchar_t>(towupper(c));
        return name;
    };
    std::vector<std::wstring> entries;
    wchar_t *strings = GetEnvironmentStringsW();
    // The block is a run of terminated strings closed by an empty one, so stepping over each
    // terminator leads to the next entry or to the end.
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
    // The empty string that ends the block, after the terminator of the last entry.
    block.push_back(L'\0');
    return block;
}

// Starts exe with inheritable standard handles, which are closed here whether or not it
// starts (the child holds its own copies); throws when it cannot be started.
PROCESS_INFORMATION start_process(const std::wstring &exe, const std::vector<std::wstring> &args,
                                  HANDLE in, HANDLE out, HANDLE err, const run_options &options = {})
{
    // Without additions the block stays empty and a null pointer is passed below, which lets the
    // child inherit this process's environment as it is.
    std::wstring block = options.environment.empty() ? std::wstring() : environment_block(options.environment);
    std::wstring command_line = quote_argument(options.argv0.empty() ? exe : options.argv0);
    for (const std::wstring &arg : args)
        command_line += L" " + quote_argument(arg);
    // Replaces the whole line, argv[0] and args included, and nothing in it is quoted; exe still
    // decides which program is started.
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
        // Handle inheritance must be on for the child to receive the standard handles, and the
        // Unicode flag is needed because the block holds wide characters.
        started = CreateProcessW(exe.c_str(), &command_line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                 block.empty() ? nullptr : &block[0],
                                 options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &info);
        error = started ? 0 : GetLastError();
        // Only the one error is worth another attempt; any other ends the loop and is reported
        // below.
        if (!started && error != ERROR_INTERNAL_ERROR)
            break;
    }
    // Closing comes before the throw so that no path leaks the handles. It also matters for
    // reading: while this process held a write end, the reader of that pipe would never see its
    // end.
    for (HANDLE h : {in, out, err})
        CloseHandle(h);
    if (!started)
        throw std::runtime_error("CreateProcessW failed with " + std::to_string(error));
    CloseHandle(info.hThread);
    return info;
}

// A pipe whose write end the child inherits and whose read end stays here.
void inheritable_pipe(HANDLE &read_end, HANDLE &write_end)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
    // CreatePipe makes both ends inheritable. If the child held the read end too, its writes would
    // not fail after this side had closed its own.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
}

// Opens the null device as a standard handle for a child: reads end at once and writes are
// discarded. start_process closes the handle.
HANDLE inheritable_null(DWORD access)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                       nullptr);
}

// Deletes through the long-path form, so that trees deeper than MAX_PATH go too. A link
// inside is removed itself, never followed.
void remove_long(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            // Links to directories also have the directory attribute, so they are singled out
            // before the recursion; entering one would delete files outside the tree.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(child.c_str());
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                RemoveDirectoryW(child.c_str());
            else
                remove_long(child);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Works only once the directory is empty, so children go first. Errors are ignored, and a file
    // still in use leaves its parent directories in place.
    RemoveDirectoryW(path.c_str());
}

}  // namespace

void remove_tree(const std::wstring &path)
{
    remove_long(path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path);
}

std::vector<unsigned char> read_file(const std::wstring &path)
{
    std::vector<unsigned char> content;
    // Allows for a writer that still has the file open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot read " << utf8(path);
        return content;
    }
    unsigned char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.insert(content.end(), buffer, buffer + got);
    CloseHandle(file);
    return content;
}

std::wstring widen(const std::string &text)
{
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // and embedded nulls survive; empty text gives size 0 and an empty result.
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

run_result run_program(const std::wstring &exe, const std::vector<std::wstring> &args,
                       const run_options &options)
{
    // The temporary lives until finish has returned its result; its destructor then closes the
    // handles.
    return running_program(exe, args, options).finish();
}

// Returns only after the program has written a whole first line, which a caller can take as its
// sign of being ready. Later output is not read: the read end is closed here, so the program's
// further writes to standard output fail.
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
        // start_process has already closed the three handles it was given, so the read end is the
        // only one left.
        CloseHandle(out_read);
        throw;
    }
    process_ = info.hProcess;
    id_ = info.dwProcessId;

    char byte;
    DWORD got = 0;
    // Reads byte by byte so that it stops right at the line end and does not wait for more output.
    while (ReadFile(out_read, &byte, 1, &got, nullptr) && got == 1 && byte != '\n')
        first_line_.push_back(byte);
    CloseHandle(out_read);
    // After a newline got is still 1; any other value means the output ended or the read failed.
    // The destructor does not run for an object whose constructor throws, so the process is
    // stopped here.
    if (got != 1) {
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

// May be called more than once: the cleared handle makes later calls return at once. The wait
// ensures that the process is gone, and no longer holds files open, when this returns.
void background_program::stop()
{
    if (process_ == nullptr)
        return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
}

// Standard output is read on the caller's thread and standard error on a thread of its own. With
// one reader for both, a child that filled the pipe not being read would block, and the reader
// would wait on the other for ever.
running_program::running_program(const std::wstring &exe, const std::vector<std::wstring> &args,
                                 const run_options &options)
    : timeout_ms_(options.timeout_ms)
{
    HANDLE out_write, err_read, err_write;
    inheritable_pipe(out_, out_write);
    inheritable_pipe(err_read, err_write);
    HANDLE null_in = inheritable_null(GENERIC_READ);
    PROCESS_INFORMATION info = {};
    try {
        info = start_process(exe, args, null_in, out_write, err_write, options);
    } catch (...) {
        CloseHandle(out_);
        CloseHandle(err_read);
        throw;
    }
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    // The thread owns err_read and closes it. It writes err_ without a lock, so err_ may be read
    // only after the join.
    err_thread_ = std::thread([this, err_read] {
        drain(err_read, err_);
        CloseHandle(err_read);
    });
}

// The process is ended before the join because the thread's drain returns only when the write end
// of the error pipe is closed. Destroying a thread that is still joinable would end the test
// program.
running_program::~running_program()
{
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
        TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(out_);
    if (err_thread_.joinable())
        err_thread_.join();
    CloseHandle(process_);
}

// Gives the next line without its line end. out_all_ keeps everything read, for finish to return,
// and out_consumed_ marks where the next line starts: after "a\r\n" it returns "a" and stands at
// 3. A last piece without a newline is not returned as a line but stays in out_all_.
std::optional<std::string> running_program::read_line()
{
    for (;;) {
        std::size_t end = out_all_.find('\n', out_consumed_);
        if (end != std::string::npos) {
            std::string line = out_all_.substr(out_consumed_, end - out_consumed_);
            out_consumed_ = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(out_, buffer, sizeof buffer, &got, nullptr) || got == 0)
            return std::nullopt;
        out_all_.append(buffer, got);
    }
}

std::optional<std::string> running_program::read_until(const std::string &prefix)
{
    // Lines that do not match are passed over for later reads, though they remain in the output
    // that finish returns.
    while (std::optional<std::string> line = read_line())
        if (line->rfind(prefix, 0) == 0)
            return line->substr(prefix.size());
    return std::nullopt;
}

run_result running_program::finish()
{
    // Output is drained before the wait, since a child with a full pipe could not exit. Lines
    // already taken by read_line are still in out_all_, so the result holds the whole output.
    drain(out_, out_all_);
    if (err_thread_.joinable())
        err_thread_.join();
    run_result result;
    result.process_id = id_;
    if (WaitForSingleObject(process_, timeout_ms_) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        ADD_FAILURE() << "program still running after " << timeout_ms_ << " ms; terminated";
    }
    GetExitCodeProcess(process_, &result.exit_code);
    result.out = out_all_;
    result.err = err_;
    return result;
}

// Collects key=value lines. The first '=' splits, so "argv[1]=a=b" gives the key "argv[1]" and the
// value "a=b". The first line for a key wins, and lines without '=' are skipped.
std::map<std::string, std::string> report_of(const std::string &out)
{
    std::map<std::string, std::string> report;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t eq = line.find('=');
        if (eq != std::string::npos && !report.count(line.substr(0, eq)))
            report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
}

std::vector<std::string> reported_arguments(const std::string &out)
{
    std::map<std::string, std::string> report = report_of(out);
    // Without an argc line the list is empty. An argv line that is missing leaves an empty string
    // in its place, so positions still match the indexes.
    std::vector<std::string> arguments(report.count("argc") ? std::stoul(report["argc"]) : 0);
    for (std::size_t i = 0; i < arguments.size(); i++)
        arguments[i] = report["argv[" + std::to_string(i) + "]"];
    return arguments;
}

// Unset, empty and "0" all mean no; any other value means yes.
bool soak_run()
{
    std::optional<std::wstring> value = system_env("MORVEX_SOAK");
    return value && !value->empty() && *value != L"0";
}

int failures_so_far()
{
    // There is a current test only while one is running, so this must not be called outside a
    // test.
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

void report_tally(const std::string &part, std::size_t tried, std::size_t held)
{
    std::printf("%s: %zu tried, %zu held\n", part.c_str(), tried, held);
    testing::Test::RecordProperty("tried", static_cast<int>(tried));
    testing::Test::RecordProperty("held", static_cast<int>(held));
}

// GetTempPathW looks at TMP before TEMP while other programs may read either, so both point to the
// same directory.
environment_additions temp_environment(const std::wstring &dir)
{
    return {L"TEMP=" + dir, L"TMP=" + dir};
}

namespace {

void list_below(const std::wstring &root, const std::wstring &relative, std::vector<std::wstring> &into)
{
    WIN32_FIND_DATAW found;
    // root and a non-empty relative both end in a backslash, so the pattern needs none of its own.
    HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        into.push_back(relative + name + (directory ? L"\\" : L""));
        // A link to a directory is listed with its final backslash but not entered, which also
        // keeps a link to a parent from recursing without end.
        if (directory && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            list_below(root, relative + name + L"\\", into);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

std::vector<std::wstring> list_tree(const std::wstring &path)
{
    std::vector<std::wstring> entries;
    list_below((path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path) + L"\\", L"", entries);
    // Searches return names in an order set by the file system; sorting makes listings comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

scratch_directory::scratch_directory()
{
    static unsigned serial = 0;
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, n);
    for (;;) {
        // Process id and serial together keep directories apart between processes and within one.
        // If the name is taken, the next serial is tried.
        path_ = base + L"morvex-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
        if (CreateDirectoryW(path_.c_str(), nullptr))
            return;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a scratch directory");
    }
}

scratch_directory::~scratch_directory()
{
    remove_tree(path_);
}

std::wstring test_executable()
{
    return module_path();
}

std::string utf8(const std::wstring &text)
{
    // The conversion call rejects a length of zero, so empty text is answered here.
    if (text.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr,
                        nullptr);
    return out;
}

std::wstring bin_dir()
{
    std::wstring path = module_path();
    return path.substr(0, path.rfind(L'\\'));
}

std::vector<unsigned char> read_fixture(const std::wstring &relative)
{
    std::wstring path = bin_dir() + L"\\fixtures\\" + relative;
    FILE *file = _wfopen(path.c_str(), L"rb");
    // Throws, so that a test does not go on with an empty fixture as if it were the real data.
    if (file == nullptr)
        throw std::runtime_error("missing fixture");
    std::vector<unsigned char> content;
    unsigned char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.insert(content.end(), buffer, buffer + n);
    fclose(file);
    return content;
}

self_case_registration::self_case_registration(const char *name, self_case_fn fn)
{
    // Runs before main, as the registration objects are constructed. A second case of the same
    // name would replace the first.
    self_cases()[name] = fn;
}

std::vector<std::wstring> self_case_command(const char *name, const std::vector<std::wstring> &extra_args)
{
    // This layout is shared with main, which looks for the flag at index 1 and the name at 2, and
    // with self_case_arguments, which takes what follows.
    std::vector<std::wstring> args = {L"--self-case", std::wstring(name, name + std::strlen(name))};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

run_result run_self_case(const char *name, const std::vector<std::wstring> &extra_args,
                         const environment_additions &environment)
{
    run_options options;
    options.environment = environment;
    // Starts this same executable again, so a case that ends its process ends only the child, and
    // the test can examine its exit code and output.
    return run_program(module_path(), self_case_command(name, extra_args), options);
}

std::vector<std::wstring> self_case_arguments()
{
    int count = 0;
    // Splits the wide command line afresh because main's argv is narrow and could lose characters
    // outside the code page.
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    // Index 0 is the executable, 1 the flag and 2 the case name.
    for (int i = 3; i < count; i++)
        out.push_back(argv[i]);
    return out;
}

std::optional<std::wstring> system_env(const char *name)
{
    std::wstring wide(name, name + std::strlen(name));
    // Clears any older error, so that ERROR_ENVVAR_NOT_FOUND below can only come from this call.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::wstring>(L"");
    std::wstring value(n, L'\0');
    // The first call counted the terminator and this one does not, so the resize drops it.
    n = GetEnvironmentVariableW(wide.c_str(), &value[0], n);
    value.resize(n);
    return value;
}

void set_system_env(const char *name, const std::optional<std::wstring> &value)
{
    std::wstring wide(name, name + std::strlen(name));
    // With no value the variable is deleted, and a failure to delete is ignored, as it may not
    // have been set.
    if (!SetEnvironmentVariableW(wide.c_str(), value ? value->c_str() : nullptr) && value)
        throw std::runtime_error(std::string("SetEnvironmentVariableW failed for ") + name);
}

// Runs either one self case or the test suite. The flag is checked before GoogleTest starts, so a
// child started for a case runs no tests. A case that returns gives exit code 0, and an unknown
// name gives 99, so a misspelt case does not pass for one that ran.
int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--self-case") == 0) {
        auto it = self_cases().find(argv[2]);
        if (it == self_cases().end()) {
            std::fprintf(stderr, "no self case named %s\n", argv[2]);
            return 99;
        }
        it->second();
        std::fflush(stdout);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
