// Starting programs from a Windows test and collecting what they write and how they end.
#pragma once

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

struct run_result {
    DWORD exit_code = 0;
    DWORD process_id = 0;  // no longer names the program: every handle to it is closed
    std::string out;       // standard output, bytes as written
    std::string err;       // standard error, bytes as written
};

constexpr DWORD abort_status = 3;  // the run time's abort under this platform

// The run ended through abnormal termination: the abort status, and nothing written on
// either stream.
testing::AssertionResult ended_abnormally(const run_result &r);

// The most units of a command line that reach a started program; the terminator makes
// 32767. Wine keeps the first 32766 of a longer line without a word.
constexpr std::size_t longest_command_line = 32766;

// Extra variables for a started program, each "NAME=value", over a copy of this process's
// environment. Through the environment block they can hold values that
// SetEnvironmentVariableW cannot set (it keeps at most 32766 units of a value).
using environment_additions = std::vector<std::wstring>;

// TEMP and TMP for a started program, so that its run's directory lands in dir.
environment_additions temp_environment(const std::wstring &dir);

struct run_options {
    DWORD timeout_ms = 60000;  // then the program is terminated and the test fails
    std::wstring argv0;        // the first argument, when it is not exe itself
    std::wstring cwd;          // the working directory, when it is not ours
    environment_additions environment;
    // The whole command line exactly as given, argv0 and the arguments unused: for lines
    // that no quoting of separate arguments produces.
    std::optional<std::wstring> command_line;
    // Standard input and standard error handed to the program as they are, in place of
    // the null device and a pipe that the runner collects; nullptr gives it none. They
    // stay the caller's, and what goes to a given error handle is not collected.
    std::optional<HANDLE> input;
    std::optional<HANDLE> error;
};

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(const std::wstring &arg);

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

// A program whose standard output is read while it runs, so that a test can act at a
// known point of it; standard error is collected. The constructor throws when the
// program cannot be started; the destructor terminates a program that still runs.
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
    // The standard output not read yet, as written, once there is some; nullopt once
    // output ends.
    std::optional<std::string> read_some();
    // Waits for the program to end (options.timeout_ms) and returns all it wrote.
    run_result finish();

    DWORD id() const { return id_; }
    HANDLE process() const { return process_; }

private:
    // Appends what the program writes next to out_all_; false once output ends.
    bool read_more();

    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    DWORD id_ = 0;
    DWORD timeout_ms_;
    std::string out_all_;
    std::size_t out_consumed_ = 0;
    std::string err_;
    std::thread err_thread_;
};
