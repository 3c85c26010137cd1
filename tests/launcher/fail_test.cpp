// The failure forms: their texts, streams, line ends and exit statuses.
#include <string>

#include <gtest/gtest.h>

#include "support/harness.hpp"

extern "C" {
#include "driver/run_state.h"
#include "support/fail.h"
}

namespace {

// The system's text for a code as the launcher asks for it, before any trimming.
std::string raw_system_text(DWORD code)
{
    char *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, which is why the address of the pointer is passed under a cast.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             nullptr, code, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // A zero length means the lookup failed. It becomes an empty string, which the tests below
    // read as "no system text".
    std::string out = n ? std::string(text, n) : std::string();
    // The buffer belongs to the caller after the call. On failure the pointer is still null, which
    // LocalFree accepts.
    LocalFree(text);
    return out;
}

std::string trimmed(std::string text)
{
    // Only line breaks at the end go; breaks inside the text, spaces and a final period stay. The
    // empty check must come first, since back() needs a character.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

DWORD code_argument()
{
    // Base 0 takes the radix from the prefix, so a test can pass "2" or "0x80070005". A missing
    // argument makes at() throw.
    return static_cast<DWORD>(std::stoul(self_case_arguments().at(0), nullptr, 0));
}

SELF_CASE(system_error)
{
    fail_with_system_error("Error, couldn't launch child", code_argument());
}

SELF_CASE(message)
{
    fail_with_message("Error, couldn't allocate memory.");
}

SELF_CASE(open_for_writing)
{
    wcscpy(record_path, self_case_arguments().at(0).c_str());
    fail_open_for_writing(record_path);
}

SELF_CASE(expand_spec)
{
    fail_expand_spec(self_case_arguments().at(0).c_str());
}

SELF_CASE(abnormal)
{
    terminate_abnormally();
}

TEST(FailureForms, SystemErrorLineHasTheExactFormatWithTrailingLineBreaksRemoved)
{
    const DWORD file_not_found = 2;
    std::string raw = raw_system_text(file_not_found);
    ASSERT_FALSE(raw.empty());
    ASSERT_NE(raw.back(), '.') << "the system text should end in a line break for this check";

    run_result r = run_self_case("system_error", {L"2"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, couldn't launch child ([Error 2] " + trimmed(raw) + ")\r\n");
}

TEST(FailureForms, CodesAboveTheSignedRangePrintNegative)
{
    std::string text = trimmed(raw_system_text(0x80070005));
    run_result r = run_self_case("system_error", {L"0x80070005"});
    EXPECT_EQ(r.exit_code, 2u);
    // 0x80070005 is 2147942405 unsigned; read as a signed 32-bit value it is 2147942405 -
    // 4294967296 = -2147024891.
    EXPECT_EQ(r.err, "Error, couldn't launch child ([Error -2147024891] " +
                         (text.empty() ? std::string("unknown error") : text) + ")\r\n");
}

TEST(FailureForms, CodeWithoutSystemTextKeepsTheLinesForm)
{
    // The case holds only while the system has no text for this code, so that is checked first.
    // The value is below 0x80000000 and therefore prints as positive 536914893.
    ASSERT_EQ(raw_system_text(0x2000ABCD), "");
    run_result r = run_self_case("system_error", {L"0x2000ABCD"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.err, "Error, couldn't launch child ([Error 536914893] unknown error)\r\n");
}

TEST(FailureForms, PlainMessageIsOneLineOnStandardOutput)
{
    run_result r = run_self_case("message");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't allocate memory.\r\n");
    EXPECT_EQ(r.err, "");
}

// U+00E9 and U+1F600: the run time's narrow conversion would write the first as one byte
// and stop the line at the second.
const std::wstring beyond_latin1 = L"C:\\Users\\Zo\u00e9\\\U0001F600 dir\\file.txt";
// U+00E9 takes two bytes in UTF-8 and U+1F600 takes four. A hex escape runs on through every
// following hex digit, so the character after each sequence must not be one; here a backslash and
// a space end them.
const std::string beyond_latin1_utf8 = "C:\\Users\\Zo\xC3\xA9\\\xF0\x9F\x98\x80 dir\\file.txt";

TEST(FailureForms, OpenForWritingNamesTheWholePathInUtf8)
{
    run_result r = run_self_case("open_for_writing", {beyond_latin1});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, failed to open '" + beyond_latin1_utf8 + "' for writing.\r\n");
}

TEST(FailureForms, ExpandSpecNamesTheWholeSpecInUtf8ThenAborts)
{
    run_result r = run_self_case("expand_spec", {beyond_latin1});
    // Unlike the other message forms, which exit with 2, this one ends with the abort status after
    // its line is written.
    EXPECT_EQ(r.exit_code, abort_status);
    EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '" + beyond_latin1_utf8 + "'.\r\n");
}

TEST(FailureForms, AbnormalTerminationWritesNothing)
{
    EXPECT_TRUE(ended_abnormally(run_self_case("abnormal")));
}

}  // namespace
