// The child's command line: where the received first argument ends, the rest passed on
// verbatim, the capacity, and the module file name.
//
// The authority on what a line means is the run time that splits it in the child, not
// CommandLineToArgvW: the two differ on "" inside quotes and on the program name. So the
// round trip below is checked by print_arguments.exe, a program built and started as a
// packed executable is, which prints the vector its run time split.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "launch/command_line.h"
}

namespace {

// The line build_child_command_line reads as this process's own.
std::wstring received_line;

// build_child_command_line(module) for a process started with `received`; nullopt when
// it reports that the result does not fit.
std::optional<std::wstring> child_line_for(const std::wstring &received, const std::wstring &module)
{
    system_call_seam seam;
    received_line = received;
    system_calls.get_command_line = []() { return &received_line[0]; };
    if (!build_child_command_line(module.c_str()))
        return std::nullopt;
    return std::wstring(child_command_line);
}

// The argument vector the run time gives a program started with exactly this line;
// empty when the program reported nothing.
std::vector<std::string> run_time_split(const std::wstring &line)
{
    run_options options;
    options.command_line = line;
    return reported_arguments(run_program(bin_dir() + L"\\print_arguments.exe", {}, options).out);
}

std::string printable(const std::vector<std::string> &arguments)
{
    std::string out;
    for (const std::string &argument : arguments)
        out += "[" + argument + "]";
    return out;
}

const std::wstring tool = LR"(C:\Apps\My Tool\tool.exe)";

// The run time reads the program name by its own rule: quotes toggle, backslashes are
// plain, a space or tab outside quotes ends it. Whatever follows is the child's too,
// separators and all.
TEST(ChildCommandLine, ModulePathReplacesTheFirstArgumentAsTheRunTimeEndsItAndTheRestStaysVerbatim)
{
    struct row {
        std::wstring received;
        std::wstring child;
    } rows[] = {
        {LR"("C:\Other Dir\other.exe" a b)", LR"("C:\Apps\My Tool\tool.exe" a b)"},
        {LR"(..\relative\TOOL.EXE x "" "" y)", LR"("C:\Apps\My Tool\tool.exe" x "" "" y)"},
        // A quote in the middle of the name quotes the space after it.
        {LR"(C:\a"b c"\x.exe y)", LR"("C:\Apps\My Tool\tool.exe" y)"},
        {LR"("C:\quoted"tail "C:\dir with space\\")", LR"("C:\Apps\My Tool\tool.exe" "C:\dir with space\\")"},
        // No escapes in the name: the backslash leaves the quote a quote.
        {LR"("a\"b c d)", LR"("C:\Apps\My Tool\tool.exe" c d)"},
        {LR"(tool""x y)", LR"("C:\Apps\My Tool\tool.exe" y)"},
        {LR"("a"" b" c)", LR"("C:\Apps\My Tool\tool.exe" c)"},
        {LR"("unterminated a b)", LR"("C:\Apps\My Tool\tool.exe")"},
        // A leading space ends an empty name at once.
        {LR"( a b)", LR"("C:\Apps\My Tool\tool.exe" a b)"},
        {L"tool\ta\t\"b c\"", L"\"C:\\Apps\\My Tool\\tool.exe\"\ta\t\"b c\""},
        {LR"(tool   a   b   )", LR"("C:\Apps\My Tool\tool.exe"   a   b   )"},
        {LR"("" x)", LR"("C:\Apps\My Tool\tool.exe" x)"},
        {LR"(tool)", LR"("C:\Apps\My Tool\tool.exe")"},
        {LR"()", LR"("C:\Apps\My Tool\tool.exe")"},
        // What the old split and join changed arrives untouched.
        {LR"(x "a"" b" """a b""" a\\\"b C:\dir\ "C:\dir with space\\")",
         LR"("C:\Apps\My Tool\tool.exe" "a"" b" """a b""" a\\\"b C:\dir\ "C:\dir with space\\")"},
        {L"x \u00e9\U0001F600 \"\u4e2d x\"", L"\"C:\\Apps\\My Tool\\tool.exe\" \u00e9\U0001F600 \"\u4e2d x\""},
    };
    for (const row &r : rows)
        EXPECT_EQ(child_line_for(r.received, tool), r.child) << utf8(r.received);
}

// Random lines over the characters that matter to the split; a fixed seed makes every
// failure repeatable. Wine's run time reads backslash escapes in the program name as in
// any other argument, where the rule above (the system's run time's) reads none; the two
// agree on every name without an odd run of backslashes before a quote, so the received
// first argument has none: only even runs in its own parts, and no backslash at all in
// what follows when it leaves a quote open and so goes on past the separator.
TEST(ChildCommandLine, RunTimeSplitsTheChildsLineIntoTheModulePathThenExactlyTheReceivedArguments)
{
    const std::wstring name_parts[] = {L"C:\\x", L"\\\\", L"a", L" ", L"\t", L"\"", L"\"\"", L"\u00e9", L"\U0001F600"};
    const std::wstring parts[] = {L"a",  L"Z",      L" ",      L"\t",          L"\"",     L"\"\"", L"\\",
                                  L"\\\\\\", L"\\\"", L"\u00e9", L"\u4e2d", L"\U0001F600", L"'",  L"^"};
    const std::wstring separators[] = {L" ", L"\t", L"  "};
    const std::wstring modules[] = {tool, LR"(C:\Apps\tool.exe)", L"C:\\Zo\u00eb\\\U0001F600 dir\\t.exe"};
    std::mt19937 random(20240611);
    auto pick = [&](const auto &from) {
        return from[std::uniform_int_distribution<std::size_t>(0, std::size(from) - 1)(random)];
    };
    std::uniform_int_distribution<int> count(0, 6), length(0, 8);

    struct trial {
        std::wstring received, module, child;
        std::vector<std::string> received_split, child_split;
    };
    std::vector<trial> trials(soak_run() ? 2000 : 120);
    for (trial &t : trials) {
        for (int k = length(random); k > 0; k--)
            t.received += pick(name_parts);
        const bool name_goes_on = std::count(t.received.begin(), t.received.end(), L'"') % 2 == 1;
        for (int n = count(random); n > 0; n--) {
            t.received += pick(separators);
            for (int k = length(random); k > 0; k--) {
                std::wstring part = pick(parts);
                while (name_goes_on && part.find(L'\\') != std::wstring::npos)
                    part = pick(parts);
                t.received += part;
            }
        }
        t.module = pick(modules);
        t.child = child_line_for(t.received, t.module).value();
    }
    in_parallel(trials.size(), 8, [&](std::size_t i) {
        trials[i].received_split = run_time_split(trials[i].received);
        trials[i].child_split = run_time_split(trials[i].child);
    });

    std::size_t held = 0;
    for (std::size_t i = 0; i < trials.size(); i++) {
        const trial &t = trials[i];
        std::vector<std::string> expected = t.received_split;
        ASSERT_FALSE(expected.empty()) << utf8(t.received);
        expected[0] = utf8(t.module);
        EXPECT_EQ(t.child_split, expected) << "line " << i << ": " << utf8(t.received) << " became "
                                           << utf8(t.child) << ", split " << printable(t.child_split);
        held += t.child_split == expected;
    }
    report_tally("lines", trials.size(), held);
}

// Each row's received line is a first argument and a filler, sized so that the child's
// line for the module C:\tool.exe would have child_length units.
TEST(ChildCommandLine, LongestLineIsBuiltAndALongerOneIsRefusedLeavingTheBufferAsItWas)
{
    const std::wstring module = LR"(C:\tool.exe)";
    const std::wstring quoted_module = L"\"" + module + L"\"";
    const std::size_t longest = longest_command_line;
    struct row {
        std::wstring first;
        std::size_t child_length;
        bool fits;
    } rows[] = {
        {quoted_module, longest - 1, true},
        {quoted_module, longest, true},  // received as long as a line can be, child as long
        {quoted_module, longest + 1, false},
        {L"x", longest, true},
        {L"x", longest + 1, false},
        {L"x", longest + 2, false},
        {L"x", longest + quoted_module.size() - 1, false},  // received as long as a line can be
    };
    for (const row &r : rows) {
        const std::wstring earlier = child_line_for(L"x earlier", module).value();
        std::wstring rest = L"\t\"a b\"" + std::wstring(r.child_length - quoted_module.size() - 6, L'a');
        std::optional<std::wstring> child = child_line_for(r.first + rest, module);
        std::string name = utf8(r.first) + " " + std::to_string(r.child_length);
        // Compared whole but not printed: a failure would print 32 KiB of filler.
        EXPECT_EQ(child.has_value(), r.fits) << name;
        if (r.fits)
            EXPECT_TRUE(child == quoted_module + rest) << name;
        else
            EXPECT_TRUE(std::wstring(child_command_line) == earlier) << name << ": the buffer changed";
    }
}

// ---------------------------------------------------------------- own module path

TEST(OwnModulePath, IsFilledOnceWithTheModuleFileNameExactly)
{
    fill_own_module_path();
    EXPECT_EQ(std::wstring(own_module_path), test_executable());
    system_call_seam seam;
    count_every_system_call();
    fill_own_module_path();
    EXPECT_EQ(system_call_count, 0);
}

// Stands in for the module file name query: a name of the given length, written and
// reported the way the system does when it does not fit (cut, and the size returned).
std::size_t module_name_length;

DWORD WINAPI report_module_name(HMODULE, LPWSTR name, DWORD size)
{
    if (module_name_length == 0)
        return 0;
    std::size_t written = module_name_length < size ? module_name_length : size - 1;
    std::wstring text = L"C:\\" + std::wstring(written - 3, L'm');
    wcscpy(name, text.c_str());
    return static_cast<DWORD>(module_name_length < size ? module_name_length : size);
}

SELF_CASE(fill_module_name_of_length)
{
    module_name_length = std::stoul(self_case_arguments().at(0));
    system_calls.get_module_file_name = report_module_name;
    fill_own_module_path();
    std::printf("%zu\n", wcslen(own_module_path));
}

TEST(OwnModulePath, NameTheSystemCannotGiveAbortsAndOneItCutIsKeptAsStored)
{
    struct row {
        const wchar_t *length;
        DWORD exit_code;
        const char *out;
    } rows[] = {
        {L"0", abort_status, ""},
        {L"4094", 0, "4094\r\n"},
        {L"4095", 0, "4095\r\n"},
        {L"4096", 0, "4095\r\n"},
        {L"5000", 0, "4095\r\n"},
    };
    for (const row &r : rows) {
        run_result result = run_self_case("fill_module_name_of_length", {r.length});
        EXPECT_EQ(result.exit_code, r.exit_code) << utf8(r.length);
        EXPECT_EQ(result.out, r.out) << utf8(r.length);
    }
}

}  // namespace
