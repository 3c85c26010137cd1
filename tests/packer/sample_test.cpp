// The sample application's --raw: its packed file copied to standard output in binary
// mode arrives byte for byte, where the text mode that the standard streams start in
// would change its line ends. What the sample says otherwise is checked from inside Wine
// (tests/launcher/sample_test.cpp), where a test chooses the name it is typed by.
#include <string>

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

TEST(Sample, RawCopiesItsPackedFileToStandardOutputByteForByte)
{
    process_result raw = run_under_wine(MORVEX_SAMPLE_EXE, {"--raw"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    std::string greeting = slurp(MORVEX_SAMPLE_GREETING);
    ASSERT_NE(greeting.find('\n'), std::string::npos) << "a line end that text mode would change";
    EXPECT_EQ(raw.out, greeting);
}

}  // namespace
