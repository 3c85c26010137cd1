// The attached data reader over fixture frames: exact counts, lazy decoding, failures,
// and the content identity that a cached image's data must prove.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

extern "C" {
#include "format/attached_format.h"
#include "format/sha256.h"
#include "payload/attached.h"
#include "pattern.h"
}

namespace {

const char decode_message[] = "Error, couldn't decode attached data.\r\n";

// The fixture stays alive for the reader, which reads it in place.
std::vector<unsigned char> &open_fixture(const wchar_t *name)
{
    static std::vector<unsigned char> bytes;
    bytes = read_fixture(std::wstring(L"reader\\") + name);
    open_attached_from(bytes.data(), bytes.size());
    return bytes;
}

bool matches_pattern(const std::vector<unsigned char> &got, unsigned long long from)
{
    for (std::size_t i = 0; i < got.size(); i++)
        if (got[i] != pattern_byte(from + i))
            return false;
    return true;
}

struct Reader : testing::Test {
    void TearDown() override { close_attached(); }
};

TEST_F(Reader, CountZeroReturnsWithoutTouchingDecoderOrWindow)
{
    open_fixture(L"pattern.att");
    read_attached(nullptr, 0);
    EXPECT_EQ(attached_reader.decoder_calls, 0u);
    EXPECT_EQ(attached_reader.input.pos, 0u);
    EXPECT_EQ(attached_reader.window_fill, 0u);
}

TEST_F(Reader, ReadLargerThanTheWindowArrivesWholeAndInOrder)
{
    open_fixture(L"pattern.att");
    std::vector<unsigned char> got(PATTERN_STREAM_SIZE);
    read_attached(got.data(), got.size());
    EXPECT_TRUE(matches_pattern(got, 0));
    EXPECT_GE(attached_reader.decoder_calls, 4u) << "over 3 windows need at least 4 decoder calls";
}

TEST_F(Reader, ReadEndingAtTheWindowsEndLeavesItEmptyAndTheNextReadDecodesFirst)
{
    open_fixture(L"pattern.att");
    unsigned char first;
    read_attached(&first, 1);
    std::size_t fill = attached_reader.window_fill;
    unsigned long calls = attached_reader.decoder_calls;
    ASSERT_GT(fill, 1u);

    std::vector<unsigned char> rest(fill - 1);
    read_attached(rest.data(), rest.size());
    EXPECT_EQ(attached_reader.window_position, attached_reader.window_fill);
    EXPECT_EQ(attached_reader.decoder_calls, calls);

    unsigned char next;
    read_attached(&next, 1);
    EXPECT_GT(attached_reader.decoder_calls, calls);
    EXPECT_EQ(next, pattern_byte(fill));
    EXPECT_TRUE(matches_pattern(rest, 1));
}

// Self cases: each ends the process the way the reader does on a failure.
SELF_CASE(read_window_too_large)
{
    open_fixture(L"window-too-large.att");
    unsigned char byte;
    read_attached(&byte, 1);
}

// Reads in small steps and reports on standard error how far it got intact.
SELF_CASE(read_up_to_damaged_block)
{
    open_fixture(L"damaged-block.att");
    std::vector<unsigned char> chunk(4096);
    for (unsigned long long at = 0;; at += chunk.size()) {
        read_attached(chunk.data(), chunk.size());
        std::fprintf(stderr, "%llu %d\n", at + chunk.size(), matches_pattern(chunk, at) ? 1 : 0);
        std::fflush(stderr);
    }
}

SELF_CASE(read_past_end_of_frame)
{
    open_fixture(L"pattern.att");
    std::vector<unsigned char> all(PATTERN_STREAM_SIZE);
    read_attached(all.data(), all.size());
    std::fprintf(stderr, "whole:%d\n", matches_pattern(all, 0) ? 1 : 0);
    unsigned char byte;
    read_attached(&byte, 1);
}

SELF_CASE(read_truncated_frame)
{
    open_fixture(L"truncated.att");
    std::vector<unsigned char> all(PATTERN_STREAM_SIZE);
    read_attached(all.data(), all.size());
}

// Identities a cached image could carry for the pattern's attached data, as the packer
// would compute them over other bytes: only the first is the data's own, SHA-256 over
// the tag and every byte of the data, header to trailer.
const struct identity_row {
    const char *identity;
    bool tagged;
    std::size_t from, cut; // the bytes hashed: from this offset to this many before the end
    bool flipped;          // one bit of the digest changed
    bool proven;
} identity_rows[] = {
    {"the tag and the whole data", true, 0, 0, false, true},
    {"the whole data without the tag", false, 0, 0, false, false},
    {"the tag and the data without its header", true, ATTACHED_HEADER_SIZE, 0, false, false},
    {"the tag and the data without its trailer", true, 0, ATTACHED_TRAILER_SIZE, false, false},
    {"the tag and the whole data, one bit changed", true, 0, 0, true, false},
};

// Reads the pattern's whole stream in small steps over many decoder calls, expecting the
// row's identity, then finishes: "finished" on standard error when that passes.
SELF_CASE(finish_expecting_identity)
{
    const identity_row &row = identity_rows[std::stoul(self_case_arguments().at(0))];
    const std::vector<unsigned char> &bytes = open_fixture(L"pattern.att");
    sha256_state hash;
    sha256_begin(&hash);
    if (row.tagged)
        sha256_add(&hash, CACHE_IDENTITY_TAG, sizeof CACHE_IDENTITY_TAG - 1);
    sha256_add(&hash, bytes.data() + row.from, bytes.size() - row.from - row.cut);
    static unsigned char identity[SHA256_DIGEST_BYTES];
    sha256_finish(&hash, identity);
    identity[7] ^= row.flipped ? 0x10 : 0;
    expect_attached_identity(identity);
    std::vector<unsigned char> chunk(4096);
    for (std::size_t at = 0; at < PATTERN_STREAM_SIZE; at += chunk.size())
        read_attached(chunk.data(), std::min<std::size_t>(chunk.size(), PATTERN_STREAM_SIZE - at));
    finish_attached();
    std::fprintf(stderr, "finished\n");
}

TEST(ReaderIdentity, OnlyTheTagAndEveryByteOfTheDataProveTheIdentityAtTheFinish)
{
    for (std::size_t i = 0; i < std::size(identity_rows); i++) {
        const identity_row &row = identity_rows[i];
        run_result r = run_self_case("finish_expecting_identity", {std::to_wstring(i)});
        EXPECT_EQ(r.exit_code, row.proven ? 0u : 2u) << row.identity << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, row.proven ? "" : decode_message) << row.identity;
        EXPECT_EQ(r.err, row.proven ? "finished\r\n" : "") << row.identity;
    }
}

TEST(ReaderFailure, FrameWindowAboveTheLimitFailsOnTheFirstRead)
{
    run_result r = run_self_case("read_window_too_large");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, decode_message);
    EXPECT_EQ(r.err, "");
}

// zstd reports no output from a call that fails, so what the decoder produced in the call
// that meets the damage (at most one window) is not handed out; everything handed out
// before is intact, and no read gets past the damaged block.
TEST(ReaderFailure, DamagedBlockFailsAfterDeliveringOnlyIntactBytesUpToOneWindowShort)
{
    run_result r = run_self_case("read_up_to_damaged_block");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, decode_message);
    unsigned long long delivered = 0;
    int intact = 1;
    for (std::size_t at = 0; at < r.err.size();) {
        std::size_t end = r.err.find('\n', at);
        unsigned long long count = 0;
        int ok = 0;
        ASSERT_EQ(std::sscanf(r.err.c_str() + at, "%llu %d", &count, &ok), 2);
        delivered = count;
        intact &= ok;
        at = end == std::string::npos ? r.err.size() : end + 1;
    }
    EXPECT_EQ(intact, 1);
    EXPECT_LE(delivered, DAMAGED_INTACT_SIZE);
    EXPECT_GE(delivered + ATTACHED_WINDOW_SIZE, DAMAGED_INTACT_SIZE);
}

TEST(ReaderFailure, StreamPromisingMoreThanItsFrameFailsOnTheReadPastTheEnd)
{
    run_result r = run_self_case("read_past_end_of_frame");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.err, "whole:1\r\n");
    EXPECT_EQ(r.out, decode_message);
}

TEST(ReaderFailure, TruncatedFrameFailsWhenTheInputRunsOut)
{
    run_result r = run_self_case("read_truncated_frame");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, decode_message);
}

}  // namespace
