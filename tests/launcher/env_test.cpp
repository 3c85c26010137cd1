// Environment access by ASCII name: reads, writes, removal, the length limits
// of names and values, and the widening of narrow text into bounded buffers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/harness.hpp"

extern "C" {
#include "support/env.h"
}

namespace {

const char test_variable[] = "MORVEX_TEST_ENV_VALUE";

// The read's copy as a string, or nullopt for nothing; the copy is the caller's.
std::optional<std::wstring> read_ascii(const char *name)
{
    wchar_t *copy = getenv_ascii(name);
    if (copy == nullptr)
        return std::nullopt;
    std::wstring value(copy);
    std::free(copy);
    return value;
}

const std::string name_39(39, 'N');
const std::string name_40(40, 'N');

TEST(Environment, SetThenReadGivesExactlyTheValue)
{
    const std::wstring values[] = {
        L"x",
        L"C:\\Users\\user\\AppData\\Local\\Temp",
        L"  blanks, = signs and %PATH% stay as they are  ",
        L"Zo\u00e9 \u4e2d\u6587 \U0001F600",
    };
    for (const std::wstring &value : values) {
        setenv_ascii(test_variable, value.c_str());
        EXPECT_EQ(system_env(test_variable), value) << "set under the widened name";
        std::optional<std::wstring> got = read_ascii(test_variable);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, value);
    }
}

TEST(Environment, ReadsOfTheSameVariableAreSeparateCopies)
{
    setenv_ascii(test_variable, L"shared");
    wchar_t *first = getenv_ascii(test_variable);
    wchar_t *second = getenv_ascii(test_variable);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first, L"shared");
    EXPECT_STREQ(second, L"shared");
    std::free(first);
    std::free(second);
}

TEST(Environment, RemovedVariableReadsAsNothing)
{
    setenv_ascii(test_variable, L"present");
    ASSERT_TRUE(read_ascii(test_variable).has_value());
    unsetenv_ascii(test_variable);
    EXPECT_EQ(system_env(test_variable), std::nullopt) << "removed, not set to empty";
    EXPECT_EQ(read_ascii(test_variable), std::nullopt);
    // Removing what is not set is no error.
    unsetenv_ascii(test_variable);
    EXPECT_EQ(read_ascii(test_variable), std::nullopt);
}

TEST(Environment, EmptyValueReadsAsNothing)
{
    setenv_ascii(test_variable, L"");
    EXPECT_EQ(system_env(test_variable), std::wstring()) << "the variable exists, empty";
    EXPECT_EQ(read_ascii(test_variable), std::nullopt);
}

// A value of length units: "<", then "v", then ">".
std::wstring long_value(std::size_t length)
{
    std::wstring value(length, L'v');
    value.front() = L'<';
    value.back() = L'>';
    return value;
}

// What the launcher's read gives for the test variable: "nothing", or its length and
// whether it is exactly the value the test put there.
SELF_CASE(read_long_value)
{
    std::size_t length = std::stoul(self_case_arguments().at(0));
    wchar_t *copy = getenv_ascii(test_variable);
    if (copy == nullptr)
        std::printf("nothing\n");
    else
        std::printf("%zu units, %s\n", wcslen(copy), copy == long_value(length) ? "whole" : "different");
}

// SetEnvironmentVariableW cannot hold values this long (the system keeps at most 32766
// units of a value it sets), but a process can be started with them in its block.
run_result read_in_started_process(std::size_t length)
{
    return run_self_case("read_long_value", {std::to_wstring(length)},
                         {L"MORVEX_TEST_ENV_VALUE=" + long_value(length)});
}

TEST(Environment, ValuesUpTo32767UnitsReadWhole)
{
    for (std::size_t length : {1u, 32766u, 32767u}) {
        run_result r = read_in_started_process(length);
        EXPECT_EQ(r.exit_code, 0u) << length;
        EXPECT_EQ(r.out, std::to_string(length) + " units, whole\r\n") << length;
    }
}

TEST(Environment, LongerValuesReadAsNothing)
{
    // 48766 and 65535: the system's 16-bit length of the needed size wraps to a small number.
    for (std::size_t length : {32768u, 32769u, 40000u, 48766u, 65534u, 65535u, 65536u, 100000u}) {
        run_result r = read_in_started_process(length);
        EXPECT_EQ(r.exit_code, 0u) << length;
        EXPECT_EQ(r.out, "nothing\r\n") << length;
    }
}

TEST(Environment, TheLengthLimitAppliesToTheVariableTheSystemFinds)
{
    // The name matches without regard to case, as the system matches it.
    run_result r = run_self_case("read_long_value", {L"40000"},
                                {L"morvex_test_env_value=" + long_value(40000)});
    EXPECT_EQ(r.out, "nothing\r\n");
    // A long neighbour whose name starts with the same letters changes nothing.
    r = run_self_case("read_long_value", {L"5"},
                      {L"MORVEX_TEST_ENV_VALUE_LONG=" + long_value(40000),
                       L"MORVEX_TEST_ENV_VALUE=" + long_value(5), L"MORVEX_TEST_ENV_VALU=" + long_value(40000)});
    EXPECT_EQ(r.out, "5 units, whole\r\n");
}

TEST(Environment, WideReadTakesTheNameAsGiven)
{
    setenv_ascii(test_variable, L"wide");
    wchar_t *copy = getenv_wide(L"MORVEX_TEST_ENV_VALUE");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, L"wide");
    std::free(copy);
    EXPECT_EQ(getenv_wide(L"MORVEX_TEST_ENV_NEVER_SET"), nullptr);
}

TEST(Environment, NameOf39CharactersWorks)
{
    setenv_ascii(name_39.c_str(), L"thirty-nine");
    EXPECT_EQ(system_env(name_39.c_str()), std::wstring(L"thirty-nine"));
    EXPECT_EQ(read_ascii(name_39.c_str()), std::wstring(L"thirty-nine"));
    unsetenv_ascii(name_39.c_str());
    EXPECT_EQ(system_env(name_39.c_str()), std::nullopt);
}

SELF_CASE(read_name_40)
{
    std::printf("returned %p\n", static_cast<void *>(getenv_ascii(name_40.c_str())));
}

SELF_CASE(set_name_40)
{
    setenv_ascii(name_40.c_str(), L"forty");
    std::printf("returned\n");
}

SELF_CASE(unset_name_40)
{
    unsetenv_ascii(name_40.c_str());
    std::printf("returned\n");
}

TEST(Environment, NameOf40CharactersEndsTheProcessAbnormally)
{
    for (const char *name : {"read_name_40", "set_name_40", "unset_name_40"})
        EXPECT_TRUE(ended_abnormally(run_self_case(name))) << name;
    EXPECT_EQ(system_env(name_40.c_str()), std::nullopt);
}

TEST(AppendNarrow, ProcessIdDigitsIntoAnEmpty128UnitBuffer)
{
    char digits[128];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(GetCurrentProcessId()));
    wchar_t buffer[128];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    buffer[0] = L'\0';
    append_narrow(buffer, digits, 128);
    std::wstring expected(digits, digits + std::strlen(digits));
    EXPECT_EQ(std::wstring(buffer), expected);
    EXPECT_EQ(buffer[expected.size()], L'\0');
    EXPECT_EQ(buffer[expected.size() + 1], L'#') << "nothing written past the terminator";

    // The widest 32-bit decimal text as well.
    buffer[0] = L'\0';
    append_narrow(buffer, "-2147483648", 128);
    EXPECT_STREQ(buffer, L"-2147483648");
}

TEST(AppendNarrow, AppendsAfterTheStringAndWidensLatin1BytesToTheSameValue)
{
    wchar_t buffer[16] = L"ab";
    append_narrow(buffer, "c\xE9\xFF\x80", 16);
    EXPECT_STREQ(buffer, L"abc\u00e9\u00ff\u0080");
    append_narrow(buffer, "", 16);
    EXPECT_STREQ(buffer, L"abc\u00e9\u00ff\u0080");
}

TEST(AppendNarrow, TextThatExactlyFillsTheCapacityFits)
{
    wchar_t buffer[8] = L"ab";
    append_narrow(buffer, "cdefg", 8);  // 7 units and the terminator
    EXPECT_STREQ(buffer, L"abcdefg");
}

SELF_CASE(append_one_over)
{
    wchar_t buffer[8] = L"ab";
    append_narrow(buffer, "cdefgh", 8);
    std::printf("returned\n");
}

TEST(AppendNarrow, TextOneUnitOverTheCapacityEndsTheProcessAbnormally)
{
    EXPECT_TRUE(ended_abnormally(run_self_case("append_one_over")));
}

}  // namespace
