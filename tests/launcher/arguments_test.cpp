// The packed application receives exactly the arguments that a program started directly
// with the same command line receives: the line is compared as typed, never re-quoted,
// against print_arguments.exe, which prints what its run time split.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace {

std::wstring report_exe()
{
    return bin_dir() + L"\\report.exe";
}

std::wstring print_arguments_exe()
{
    return bin_dir() + L"\\print_arguments.exe";
}

run_result run_line(const std::wstring &exe, const std::wstring &line, const environment_additions &environment = {})
{
    run_options options;
    options.command_line = line;
    options.environment = environment;
    return run_program(exe, {}, options);
}

// The arguments after the first.
std::vector<std::string> after_the_first(std::vector<std::string> arguments)
{
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

// A line of exactly `length` units: the first argument, then arguments whose quoting a
// split and join would change, filled up with a-letters, then a status for the entry.
std::wstring line_of_length(const std::wstring &first, std::size_t length, const std::wstring &status)
{
    std::wstring line = first + LR"( "a"" b" """c d""" e\\\"f "g\\" )";
    std::wstring tail = L" " + status;
    return line + std::wstring(length - line.size() - tail.size(), L'a') + tail;
}

TEST(Arguments, PackedApplicationGetsWhatAProgramStartedDirectlyGets)
{
    // Most lines start with the packed executable's path as a shell quotes it.
    const std::wstring path = L"\"" + report_exe() + L"\"";
    const std::wstring lines[] = {
        path + LR"( "a"" b")",
        path + LR"( """a b""")",
        path + LR"( a\\\"b)",
        path + LR"( "x" "" y)",
        path + LR"( C:\dir\ "C:\dir with space\\" trailing\\\\)",
        path + LR"( "unterminated\ tail)",
        path + L" tab\there \t\"in\tquotes\"\t\t",
        path + L" \u00e9\u4e2d \"\U0001F600 \U0001F600\" Zo\u00eb",
        path + LR"(   spaced   out   )",
        path + LR"( a"b"c d""e f"""g)",
        path + LR"( \"\" \\\\"\\" "")",
        path,
        // Typed names that are not the path: the child gets the path all the same.
        LR"(report "a"" b" c)",
        LR"(C:\a"b c"\report.exe """a b""" x)",
        L"\treport\t\"a b\"",
    };
    std::vector<run_result> direct(std::size(lines)), packed(std::size(lines));
    in_parallel(std::size(lines), 4, [&](std::size_t i) {
        direct[i] = run_line(print_arguments_exe(), lines[i]);
        packed[i] = run_line(report_exe(), lines[i]);
    });
    for (std::size_t i = 0; i < std::size(lines); i++) {
        const std::string line = utf8(lines[i]);
        std::vector<std::string> expected = reported_arguments(direct[i].out);
        ASSERT_FALSE(expected.empty()) << line;
        EXPECT_EQ(packed[i].exit_code, 0u) << line << "\n" << packed[i].err;
        std::vector<std::string> got = reported_arguments(packed[i].out);
        ASSERT_FALSE(got.empty()) << line << "\n" << packed[i].err;
        EXPECT_EQ(got[0], utf8(report_exe())) << line;
        EXPECT_EQ(after_the_first(got), after_the_first(expected)) << line;
    }
}

// The longest line a program receives, and one unit more, which the system cuts before
// any program sees it: whatever arrives, the packed application gets it all, its status
// read from the last argument that arrived.
TEST(Arguments, LongestLineReachesThePackedApplicationWhole)
{
    for (std::size_t length : {longest_command_line, longest_command_line + 1}) {
        const std::wstring line = line_of_length(L"\"" + report_exe() + L"\"", length, L"17");
        run_result direct = run_line(print_arguments_exe(), line);
        run_result packed = run_line(report_exe(), line);
        std::vector<std::string> expected = reported_arguments(direct.out);
        ASSERT_EQ(expected.size(), 7u) << length;
        if (length == longest_command_line) {
            EXPECT_EQ(expected.back(), "17") << "the longest line arrives whole";
        }
        EXPECT_EQ(packed.exit_code, std::stoul(expected.back())) << length << "\n" << packed.err;
        std::vector<std::string> got = reported_arguments(packed.out);
        ASSERT_FALSE(got.empty()) << length;
        EXPECT_EQ(got[0], utf8(report_exe())) << length;
        EXPECT_TRUE(after_the_first(got) == after_the_first(expected)) << length << ": the arguments differ";
    }
}

// A copy of the packed executable under a long directory name, whose short form is
// shorter, started with a one-unit first argument: the child's line is too long with the
// copy's path, and, per row, just fits with the short form or is one unit too long even
// so. The run's directory goes either way.
TEST(Arguments, LineTooLongWithTheImagesPathGoesThroughTheShortFormOrEndsWithTheLaunchError)
{
    scratch_directory scratch, temp;
    const std::wstring directory = scratch.path() + L"\\a directory with a long name";
    const std::wstring copy = directory + L"\\report.exe";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(report_exe().c_str(), copy.c_str(), TRUE));
    std::wstring short_form(4096, L'\0');
    short_form.resize(GetShortPathNameW(copy.c_str(), &short_form[0], 4096));
    ASSERT_FALSE(short_form.empty());
    ASSERT_LT(short_form.size(), copy.size()) << utf8(short_form);

    for (std::size_t child_length : {longest_command_line, longest_command_line + 1}) {
        const bool fits = child_length <= longest_command_line;
        // The child's line is the short form in quotes and all of the line after the "x".
        const std::wstring line = line_of_length(L"x", child_length - (short_form.size() + 2) + 1, L"5");
        run_result direct = run_line(print_arguments_exe(), line);
        std::vector<std::string> expected = reported_arguments(direct.out);
        ASSERT_EQ(expected.size(), 7u) << child_length;
        ASSERT_EQ(expected.back(), "5") << "the line arrives whole";

        run_result packed = run_line(copy, line, temp_environment(temp.path()));
        if (fits) {
            EXPECT_EQ(packed.exit_code, 5u) << packed.err;
            std::vector<std::string> got = reported_arguments(packed.out);
            ASSERT_FALSE(got.empty()) << packed.err;
            EXPECT_EQ(got[0], utf8(short_form));
            EXPECT_TRUE(after_the_first(got) == after_the_first(expected)) << "the arguments differ";
        } else {
            EXPECT_EQ(packed.exit_code, 2u) << child_length;
            EXPECT_EQ(packed.out, "") << child_length;
            EXPECT_TRUE(std::regex_match(
                packed.err, std::regex(system_error_line("Error, couldn't launch child", "206"))))
                << packed.err;
        }
        EXPECT_EQ(list_tree(temp.path()), std::vector<std::wstring>{}) << child_length;
    }
}

}  // namespace
