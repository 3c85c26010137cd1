// Windows-side test harness: runs programs with captured output and exit status, and
// runs named cases of the test executable itself in a child process, for behaviour that
// ends the process (exit status 2, abnormal termination).
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

struct run_result {
    DWORD exit_code = 0;
    DWORD process_id = 0;  // no longer names the program: every handle to it is closed
    std::string out;       // standard output, bytes as written
    std::string err;       // standard error, bytes as written
};

// Extra variables for a started program, each "NAME=value", over a copy of this process's
// environment. Through the environment block they can hold values that
// SetEnvironmentVariableW cannot set (it keeps at most 32766 units of a value).
using environment_additions = std::vector<std::wstring>;

struct run_options {
    DWORD timeout_ms = 60000;  // then the program is terminated and the test fails
    std::wstring argv0;        // the first argument, when it is not exe itself
    std::wstring cwd;          // the working directory, when it is not ours
    environment_additions environment;
    // The whole command line exactly as given, argv0 and the arguments unused: for lines
    // that no quoting of separate arguments produces.
    std::optional<std::wstring> command_line;
};

// Starts exe with args and returns what it wrote and how it ended.
run_result run_program(const std::wstring &exe, const std::vector<std::wstring> &args,
                       const run_options &options = {});

// A program left running until the object goes away, when it is terminated and waited
// for. The constructor returns once the program has written its first line on standard
// output, so the program is known to be up; it throws when the program ends first.
class background_program {
public:
    background_program(const std::wstring &exe, const std::vector<std::wstring> &args);
    ~background_program();
    background_program(const background_program &) = delete;
    background_program &operator=(const background_program &) = delete;

    DWORD id() const { return id_; }
    const std::string &first_line() const { return first_line_; }

private:
    void stop();

    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    std::string first_line_;
};

// A program whose standard output is read line by line while it runs, so that a test
// can act at a known point of it; standard error is collected. The destructor terminates
// a program that still runs.
class running_program {
public:
    running_program(const std::wstring &exe, const std::vector<std::wstring> &args,
                    const run_options &options = {});
    ~running_program();
    running_program(const running_program &) = delete;
    running_program &operator=(const running_program &) = delete;

    // The next line of standard output without its line end; nullopt once output ends.
    std::optional<std::string> read_line();
    // Reads lines up to the first that starts with prefix and returns what follows the
    // prefix in it; nullopt when output ends first.
    std::optional<std::string> read_until(const std::string &prefix);
    // Waits for the program to end (options.timeout_ms) and returns all it wrote.
    run_result finish();

    DWORD id() const { return id_; }
    HANDLE process() const { return process_; }

private:
    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    DWORD id_ = 0;
    DWORD timeout_ms_;
    std::string out_all_;
    std::size_t out_consumed_ = 0;
    std::string err_;
    std::thread err_thread_;
};

// Calls job(0) .. job(count - 1) on `width` threads at once; returns when all are done.
template <class Job>
void in_parallel(std::size_t count, std::size_t width, Job job)
{
    std::vector<std::thread> workers;
    std::atomic<std::size_t> next{0};
    for (std::size_t w = 0; w < width; w++)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;)
                job(i);
        });
    for (std::thread &worker : workers)
        worker.join();
}

// Longer runs when the environment variable MORVEX_SOAK is set (to anything but 0).
bool soak_run();

// Failures recorded so far by the running test: a row of a table held when it added none.
int failures_so_far();

// Prints "<part>: N tried, M held" and records both as properties of the running test.
void report_tally(const std::string &part, std::size_t tried, std::size_t held);

// The key=value lines that the reporting entry library writes, first value of each key.
std::map<std::string, std::string> report_of(const std::string &out);

// The argument vector that the "argc=N" and "argv[i]=..." lines give, as the reporting
// entry library and print_arguments.exe write them; missing lines give empty arguments.
std::vector<std::string> reported_arguments(const std::string &out);

// TEMP and TMP for a started program, so that its run's directory lands in dir.
environment_additions temp_environment(const std::wstring &dir);

// Every file and directory below path, relative to it, directories with a final
// backslash, sorted; links are listed, never entered.
std::vector<std::wstring> list_tree(const std::wstring &path);

// A fresh directory under the temporary folder, removed with everything in it when the
// object goes away.
class scratch_directory {
public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;

    const std::wstring &path() const { return path_; }

private:
    std::wstring path_;
};

// The test executable's own path, as the system reports it.
std::wstring test_executable();


// Text in UTF-8, as the programs under test write wide text, and back.
std::string utf8(const std::wstring &text);
std::wstring widen(const std::string &text);

// Deletes a directory tree, however deep; links inside are removed, not followed.
void remove_tree(const std::wstring &path);

// A whole file, or an empty vector with a test failure when it cannot be read.
std::vector<unsigned char> read_file(const std::wstring &path);

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(const std::wstring &arg);

// The directory of the running test executable (the build's bin directory).
std::wstring bin_dir();

// A file below bin_dir()\fixtures, whole.
std::vector<unsigned char> read_fixture(const std::wstring &relative);

// Self cases: a function of the test executable run alone in a child process.
using self_case_fn = void (*)();
struct self_case_registration {
    self_case_registration(const char *name, self_case_fn fn);
};
#define SELF_CASE(name)                                                                  \
    static void self_case_##name();                                                      \
    static self_case_registration self_case_registration_##name(#name, self_case_##name); \
    static void self_case_##name()

run_result run_self_case(const char *name, const std::vector<std::wstring> &extra_args = {},
                         const environment_additions &environment = {});

// The arguments that run a self case of any copy of the test executable.
std::vector<std::wstring> self_case_command(const char *name, const std::vector<std::wstring> &extra_args = {});

// The arguments given to the running self case after its name.
std::vector<std::wstring> self_case_arguments();

// The process environment read and written directly through the system, independent of
// the launcher's own access functions. nullopt stands for an unset variable.
std::optional<std::wstring> system_env(const char *name);
void set_system_env(const char *name, const std::optional<std::wstring> &value);

constexpr DWORD abort_status = 3;  // the run time's abort under this platform
// The most units of a command line that reach a started program; the terminator makes
// 32767. Wine keeps the first 32766 of a longer line without a word.
constexpr std::size_t longest_command_line = 32766;
