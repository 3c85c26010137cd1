// Runs a program the way a user would and captures what it says: for tests of the
// command line, the installed packer and the tools around it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

struct process_result {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct process_options {
    std::filesystem::path directory;  // empty: the test's own
    bool unprivileged = false;        // run as nobody when the test runs as root
    std::vector<std::string> environment;  // NAME=VALUE added to the test's own
};

inline process_options in_directory(const std::filesystem::path &directory)
{
    process_options options;
    options.directory = directory;
    return options;
}

// User and group "nobody" on Debian.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

inline std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// In a forked child: becomes the program, or exits with 127 when it cannot be started.
[[noreturn]] inline void exec_or_exit(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// A program started but not yet waited for.
struct running_process {
    pid_t pid = -1;
    std::string out_name, err_name;
};

inline running_process start_process(const std::vector<std::string> &args, const process_options &options = {})
{
    running_process running;
    char out_name[] = "/tmp/morvex-out-XXXXXX";
    char err_name[] = "/tmp/morvex-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    running.out_name = out_name;
    running.err_name = err_name;
    running.pid = fork();
    if (running.pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(126);
        if (options.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0))
            _exit(126);
        for (const std::string &variable : options.environment)
            putenv(const_cast<char *>(variable.c_str()));
        exec_or_exit(args);
    }
    close(out_fd);
    close(err_fd);
    return running;
}

inline process_result finish_process(const running_process &running)
{
    process_result result;
    int status = 0;
    if (running.pid > 0 && waitpid(running.pid, &status, 0) == running.pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = slurp(running.out_name);
    result.err = slurp(running.err_name);
    unlink(running.out_name.c_str());
    unlink(running.err_name.c_str());
    return result;
}

inline process_result run_process(const std::vector<std::string> &args, const process_options &options = {})
{
    return finish_process(start_process(args, options));
}

// The entries of a directory, recursively, as sorted relative paths: to show that a
// refused command left everything as it was.
inline std::vector<std::string> tree_of(const std::filesystem::path &root)
{
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a Windows program under the build's private Wine prefix, as a user would start it.
inline process_result run_under_wine(const std::filesystem::path &exe, const std::vector<std::string> &args = {})
{
    std::vector<std::string> command = {MORVEX_WINE_RUN, exe.string()};
    command.insert(command.end(), args.begin(), args.end());
    return run_process(command);
}

// Every regular file below root by its relative path, with its content.
inline std::map<std::string, std::string> files_below(const std::filesystem::path &root)
{
    std::map<std::string, std::string> out;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out[std::filesystem::relative(entry.path(), root).string()] = slurp(entry.path());
    return out;
}
