// The packer's console: its arguments, its standard output and error, and the interrupt
// that ends it cleanly. One implementation per host: console_posix.cpp and
// console_windows.cpp; console.cpp holds what an interrupt does on either.
#pragma once

#include <string>
#include <vector>

namespace morvex {

// The command line as UTF-8, the program first: argv on POSIX, the wide command line on
// Windows, where argv is in the ANSI code page and loses what it cannot hold.
std::vector<std::string> command_line_arguments(int argc, char **argv);

enum class console_stream { output, error };

// What redraws a line of a terminal: back to its start, and erasing what was left after
// the text written since.
constexpr char line_start[] = "\r";
constexpr char erase_to_end_of_line[] = "\033[K";

// Whether the stream is a terminal that takes the progress display's escapes.
bool is_terminal(console_stream stream);

// Writes UTF-8 text as it is; returns the system's reason when it cannot, else nothing.
std::string write_text(console_stream stream, const std::string &text);

// From here on, an interrupt (Ctrl+C; on POSIX also SIGTERM and SIGHUP; on Windows also
// Ctrl+Break and closing the console) ends the run through end_interrupted. Call it
// before any other thread exists.
void end_cleanly_on_interrupts();

// Discards the unpublished outputs and removes the scratch directories, says
// "morvex-pack: interrupted; nothing was written" and ends the process with this status
// at once, without running anything else of the program: the host's interrupt handler.
[[noreturn]] void end_interrupted(int status);

// Waits for the process to end when an interrupt is being handled: a failure that its
// clean-up caused (a file closed or removed under a writer) is not the run's to report.
void wait_if_interrupted();

// Ends the process with this status at once, from any thread.
[[noreturn]] void end_process_now(int status);

}  // namespace morvex
