// Starting a program on a console of its own, as a user's terminal shows it: what the
// console sent to its terminal, and the text on its screen once the program ended.
#pragma once

#include <string>
#include <vector>

#include "process.hpp"

// Where a standard stream of the program goes.
enum class stream_to { console, file, pipe };

struct console_options {
    short width = 80;            // the console's columns
    std::wstring written_before;  // on the console, with no line end, before the program starts
    stream_to output = stream_to::console;
    stream_to error = stream_to::console;
};

struct console_run {
    // The program's status; out and err hold what it wrote to a stream that did not go
    // to the console (the file's or the pipe's bytes).
    run_result result;
    // What the console sent to its terminal, control sequences and all, in UTF-8.
    std::string terminal;
    // The screen's rows when the program had ended, each without its trailing blanks,
    // down to the last that holds anything.
    std::vector<std::string> screen;
    std::string failure;  // what went wrong in the harness itself; empty when nothing did
};

// Starts exe with args on a pseudo console of width columns and waits for it (a minute
// at most, then it is ended and failure says so).
console_run run_on_console(const std::wstring &exe, const std::vector<std::wstring> &args,
                           const console_options &options = {});
