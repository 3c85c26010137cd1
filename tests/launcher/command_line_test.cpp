// The child's command line: quoting, the first argument, round trips through the
// system's split, the capacity, and the module file name it starts with.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "child/command_line.h"
}

namespace {

std::wstring joined(const std::vector<std::wstring> &arguments)
{
    std::vector<wchar_t *> pointers;
    for (const std::wstring &argument : arguments)
        pointers.push_back(const_cast<wchar_t *>(argument.c_str()));
    join_command_line(child_command_line, CHILD_COMMAND_LINE_CAPACITY, static_cast<int>(pointers.size()),
                      pointers.data());
    return child_command_line;
}

std::vector<std::wstring> split(const std::wstring &command_line)
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> out(argv, argv + count);
    LocalFree(argv);
    return out;
}

std::string printable(const std::vector<std::wstring> &arguments)
{
    std::string out;
    for (const std::wstring &argument : arguments)
        out += "[" + utf8(argument) + "]";
    return out;
}

const std::wstring tool = LR"(C:\Apps\My Tool\tool.exe)";

TEST(ChildCommandLine, EachArgumentIsWrittenExactlyAsTheSplitRulesNeedIt)
{
    struct row {
        std::vector<std::wstring> arguments;
        std::wstring command_line;
    } rows[] = {
        {{tool, L"a", L"b"}, LR"("C:\Apps\My Tool\tool.exe" a b)"},
        {{tool, LR"(say "hi")"}, LR"("C:\Apps\My Tool\tool.exe" "say \"hi\"")"},
        {{tool, LR"(C:\dir with space\)"}, LR"("C:\Apps\My Tool\tool.exe" "C:\dir with space\\")"},
        {{tool, LR"(a\\"b)"}, LR"("C:\Apps\My Tool\tool.exe" "a\\\\\"b")"},
        {{tool, LR"(C:\no\space\)"}, LR"("C:\Apps\My Tool\tool.exe" C:\no\space\)"},
        {{tool, L"tab\there"}, L"\"C:\\Apps\\My Tool\\tool.exe\" \"tab\there\""},
        {{tool}, LR"("C:\Apps\My Tool\tool.exe")"},
        {{LR"(C:\Apps\tool.exe)", L"a"}, LR"(C:\Apps\tool.exe a)"},
        // An empty argument stays in the child's vector as a pair of quotes.
        {{tool, L"x", L"", L"y"}, LR"("C:\Apps\My Tool\tool.exe" x "" y)"},
        {{tool, L""}, LR"("C:\Apps\My Tool\tool.exe" "")"},
        {{tool, L"line\nfeed", L"vertical\vtab"}, L"\"C:\\Apps\\My Tool\\tool.exe\" \"line\nfeed\" \"vertical\vtab\""},
        {{tool, L"carriage\rreturn"}, L"\"C:\\Apps\\My Tool\\tool.exe\" carriage\rreturn"},
        {{tool, LR"(\\" a)"}, LR"("C:\Apps\My Tool\tool.exe" "\\\\\" a")"},
        {{tool, L"\u00e9\U0001F600 x"}, L"\"C:\\Apps\\My Tool\\tool.exe\" \"\u00e9\U0001F600 x\""},
    };
    for (const row &r : rows)
        EXPECT_EQ(joined(r.arguments), r.command_line) << printable(r.arguments);
}

// Random vectors over the characters that matter to the split rules; a fixed seed makes
// every failure repeatable.
TEST(ChildCommandLine, SplittingTheJoinedLineGivesBackEveryArgument)
{
    const std::wstring alphabet[] = {L"a",  L"Z",      L" ",      L"\t",          L"\n",     L"\v", L"\r",
                                     L"\"", L"\\",     L"\\\\\\", L"\u00e9",      L"\u4e2d", L"'",  L"^",
                                     L"%",  L"\u00a0", L"\u3000", L"\U0001F600", L"=",      L"\\\""};
    const std::wstring modules[] = {tool, LR"(C:\Apps\tool.exe)", L"C:\\Zo\u00eb\\\U0001F600 dir\\t.exe"};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> letter(0, std::size(alphabet) - 1);
    std::uniform_int_distribution<int> argument_count(0, 7), argument_length(0, 9), module(0, 2);

    for (int vector = 0; vector < 3000; vector++) {
        std::vector<std::wstring> arguments = {modules[module(random)]};
        for (int n = argument_count(random); n > 0; n--) {
            std::wstring argument;
            for (int k = argument_length(random); k > 0; k--)
                argument += alphabet[letter(random)];
            arguments.push_back(argument);
        }
        std::wstring line = joined(arguments);
        ASSERT_EQ(split(line), arguments) << "vector " << vector << ": " << printable(arguments) << " as "
                                          << utf8(line);
    }
}

TEST(ChildCommandLine, FirstArgumentIsTheModuleFileNameWhateverTheReceivedOneWas)
{
    const std::wstring module = test_executable();
    // No replacement: the command line this test process was started with.
    std::vector<std::wstring> expected = split(GetCommandLineW());
    expected[0] = module;
    EXPECT_EQ(split(build_child_command_line()), expected);
    EXPECT_EQ(std::wstring(own_module_path), module);

    static std::wstring received;
    const std::wstring rows[] = {
        L"tool a b",
        LR"("C:\Other Dir\other.exe" "say \"hi\"" "")",
        LR"(..\relative\TOOL.EXE x "" "" y)",
        LR"("C:\quoted"tail "C:\dir with space\\")",
    };
    system_call_seam seam;
    system_calls.get_command_line = []() { return &received[0]; };
    for (const std::wstring &row : rows) {
        received = row;
        expected = split(row);
        expected[0] = module;
        EXPECT_EQ(split(build_child_command_line()), expected) << utf8(row);
    }
}

// Joins the module name "C:\tool.exe" and one argument of a-letters, bare or (with a
// space in front) quoted, sized so that the whole line has the given length.
SELF_CASE(join_line_of_length)
{
    std::vector<std::wstring> args = self_case_arguments();
    const bool quoted = args.at(0) == L"quoted";
    const std::size_t length = std::stoul(args.at(1));
    const std::wstring module = LR"(C:\tool.exe)";
    std::wstring argument(length - module.size() - 1 - (quoted ? 2 : 0), L'a');
    if (quoted)
        argument[0] = L' ';
    std::printf("%zu\n", joined({module, argument}).size());
}

TEST(ChildCommandLine, LineOf32767CharactersFitsAndOneCharacterMoreAborts)
{
    struct row {
        const wchar_t *form;
        std::size_t length;
        bool fits;
    } rows[] = {
        {L"bare", 32766, true},    {L"bare", 32767, true},    {L"bare", 32768, false},
        {L"bare", 32769, false},   {L"quoted", 32767, true},  {L"quoted", 32768, false},
    };
    for (const row &r : rows) {
        run_result result = run_self_case("join_line_of_length", {r.form, std::to_wstring(r.length)});
        std::string name = utf8(r.form) + " " + std::to_string(r.length);
        EXPECT_EQ(result.exit_code, r.fits ? 0u : abort_status) << name;
        EXPECT_EQ(result.out, r.fits ? std::to_string(r.length) + "\r\n" : "") << name;
    }
}

SELF_CASE(build_when_the_split_fails)
{
    system_calls.command_line_to_argv = [](LPCWSTR, int *) -> LPWSTR * { return nullptr; };
    std::printf("%s\n", utf8(build_child_command_line()).c_str());
}

TEST(ChildCommandLine, CommandLineThatCannotBeSplitAborts)
{
    run_result r = run_self_case("build_when_the_split_fails");
    EXPECT_EQ(r.exit_code, abort_status);
    EXPECT_EQ(r.out, "");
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
