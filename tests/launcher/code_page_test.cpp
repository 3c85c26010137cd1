// The UTF-8 active code page that --utf8 puts into the manifest, as an entry library
// meets it under Wine: the code page itself, the C run time's narrow arguments, file
// names given to fopen and CreateFileA, and the environment read through narrow calls.
// The same library packed without it shows that the manifest makes the difference.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace {

constexpr unsigned utf8_code_page = 65001;

// Names that the system's usual code pages spell differently, or cannot spell: Latin-1
// letters, Cyrillic, a symbol outside every single-byte page, and one beyond UTF-16's
// first plane.
const std::vector<std::wstring> names = {L"f\u00fc\u00df.txt", L"\u0436\u0443\u043a.txt", L"\u2713 check.txt",
                                         L"\U0001F600 face.txt"};
const std::wstring environment_text = L"Gr\u00fc\u00dfe \u2713 \U0001F600";

std::map<std::string, std::string> run_report(const wchar_t *packed_name)
{
    run_options options;
    options.environment = {L"MORVEX_CODE_PAGE_TEXT=" + environment_text};
    run_result r = run_program(bin_dir() + L"\\" + packed_name + L".exe", names, options);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    return report_of(r.out);
}

std::string key(const char *what, std::size_t i)
{
    return std::string(what) + "[" + std::to_string(i + 1) + "]";
}

TEST(Utf8CodePage, PackedWithItNarrowArgumentsFileNamesAndTheEnvironmentAreUtf8)
{
    std::map<std::string, std::string> report = run_report(L"code_page_utf8");
    EXPECT_EQ(report["acp"], std::to_string(utf8_code_page));
    for (std::size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(utf8(names[i]));
        EXPECT_EQ(report[key("crt_argv", i)], utf8(names[i]));
        EXPECT_EQ(report[key("fopen", i)], "named");
        EXPECT_EQ(report[key("create_file_a", i)], "named");
    }
    EXPECT_EQ(report["getenv"], utf8(environment_text));
}

TEST(Utf8CodePage, PackedWithoutItTheSystemsCodePageStaysAndUtf8NamesComeOutMisnamed)
{
    std::map<std::string, std::string> report = run_report(L"code_page");
    ASSERT_NE(report["acp"], std::to_string(utf8_code_page)) << "this prefix's own code page is UTF-8 already";
    EXPECT_EQ(report["acp"], std::to_string(GetACP())) << "the system's, as this test process has it";
    for (std::size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(utf8(names[i]));
        EXPECT_NE(report[key("crt_argv", i)], utf8(names[i]));
        EXPECT_EQ(report[key("fopen", i)], "misnamed");
        EXPECT_EQ(report[key("create_file_a", i)], "misnamed");
    }
    EXPECT_NE(report["getenv"], utf8(environment_text));
}

// Wine 8 counts what GetEnvironmentVariableA returns in UTF-16 units rather than bytes
// and ends the text there, so a value beyond ASCII comes back cut short; Windows returns
// it whole. The C run time's getenv has it whole under Wine too.
TEST(Utf8CodePage, UnderWineGetEnvironmentVariableACutsAValueToAsManyBytesAsItHasUtf16Units)
{
    std::map<std::string, std::string> report = run_report(L"code_page_utf8");
    std::string whole = utf8(environment_text);
    ASSERT_GT(whole.size(), environment_text.size());
    EXPECT_EQ(report["get_environment_variable_a"], whole.substr(0, environment_text.size()));
    EXPECT_EQ(report["getenv"], whole);
}

}  // namespace
