// The sample application as docs/entry-library.md describes it: what
// an entry library is given (argv[0], the name as typed, the executable's directory, its
// own path in the run's directory), its arguments written out in UTF-8, and the text mode
// that the standard streams start in beside the binary mode of --raw.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace {

std::wstring sample_exe()
{
    return bin_dir() + L"\\sample.exe";
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (std::string::size_type at = 0; at < text.size();) {
        std::string::size_type end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

TEST(Sample, SaysWhatAnEntryLibraryIsGivenInUtf8WithTheTextModesLineEnds)
{
    // Typed by its bare name in its own directory, as at a prompt.
    run_options options;
    options.argv0 = L"sample";
    options.cwd = bin_dir();
    const std::wstring unicode = L"gr\u00fc\u00df \u2713 \U0001F600";
    run_result r = run_program(sample_exe(), {L"two words", unicode}, options);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0], "sample: run_code called with 3 arguments\r\n");
    EXPECT_EQ(lines[1], "  argv[0] = " + utf8(sample_exe()) + "\r\n");
    EXPECT_EQ(lines[2], "  argv[1] = two words\r\n");
    EXPECT_EQ(lines[3], "  argv[2] = " + utf8(unicode) + "\r\n");
    EXPECT_EQ(lines[4], "sample: typed as sample\r\n");
    EXPECT_EQ(lines[5], "sample: started from " + utf8(bin_dir()) + "\r\n");
    const std::string loaded = "sample: loaded from ", library = "\\sample.dll\r\n";
    EXPECT_EQ(lines[6].substr(0, loaded.size()), loaded);
    EXPECT_NE(lines[6].find("\\" + run_directory_name_start), std::string::npos) << lines[6];
    ASSERT_GT(lines[6].size(), library.size());
    EXPECT_EQ(lines[6].substr(lines[6].size() - library.size()), library);

    // The packed file's first line, as --raw gives it byte for byte, in text mode.
    run_result raw = run_program(sample_exe(), {L"--raw"});
    EXPECT_EQ(raw.exit_code, 0u) << raw.err;
    std::string::size_type line_end = raw.out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << raw.out;
    ASSERT_GT(line_end, 0u);
    ASSERT_NE(raw.out[line_end - 1], '\r') << "a line end that text mode would change";
    EXPECT_EQ(lines[7], "sample: packed file says: " + raw.out.substr(0, line_end) + "\r\n");
}

}  // namespace
