// The console on POSIX systems: argv as it is, the standard streams, and the interrupting
// signals taken by a thread of their own.
#include "host/console.hpp"

#include <cerrno>
#include <iostream>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "host/file_system.hpp"

namespace morvex {

std::vector<std::string> command_line_arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool is_terminal(console_stream stream)
{
    return isatty(stream == console_stream::output ? STDOUT_FILENO : STDERR_FILENO);
}

std::string write_text(console_stream stream, const std::string &text)
{
    std::ostream &out = stream == console_stream::output ? std::cout : std::cerr;
    errno = 0;
    out << text;
    return out.flush() ? std::string() : errno_reason(errno);
}

// Removing a tree is no work for a signal handler, so the signals are blocked in every
// thread but one that waits for them.
void end_cleanly_on_interrupts()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal_number);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal_number = 0;
        if (sigwait(&signals, &signal_number) != 0)
            return;
        end_interrupted(128 + signal_number);
    }).detach();
}

void end_process_now(int status)
{
    _exit(status);
}

}  // namespace morvex
