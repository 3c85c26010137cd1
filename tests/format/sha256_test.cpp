// SHA-256 as the packer computes content identities and the launcher checks them: the
// digests FIPS 180-4's examples give, messages whose padding ends a block or spills into
// another, and a message added in pieces of every awkward size, each through the portable
// path and through the processor's SHA extensions; and the choice between the two.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/sha256.h"

namespace {

std::string hex_of(const unsigned char *bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The digest of message added in pieces of the sizes given, over and over, as hex digits.
std::string digest_in_pieces(const std::string &message, const std::vector<std::size_t> &pieces)
{
    sha256_state hash;
    sha256_begin(&hash);
    for (std::size_t at = 0, i = 0; at < message.size(); i++) {
        std::size_t size = std::min(pieces[i % pieces.size()], message.size() - at);
        sha256_add(&hash, message.data() + at, size);
        at += size;
    }
    unsigned char digest[SHA256_DIGEST_BYTES];
    sha256_finish(&hash, digest);
    return hex_of(digest, sizeof digest);
}

std::string digest_of(const std::string &message)
{
    return digest_in_pieces(message, {message.size() + 1});
}

// Each test runs once per path, forced for the test and the first choice made again after
// it. The fast path's rows are skipped only on a processor without the SHA extensions.
class Sha256 : public testing::TestWithParam<sha256_path> {
protected:
    void SetUp() override
    {
        if (!sha256_force_path(GetParam()))
            GTEST_SKIP() << "this processor has no SHA extensions";
    }
    void TearDown() override
    {
        if (!sha256_force_path(SHA256_PATH_SHA_EXTENSIONS))
            sha256_force_path(SHA256_PATH_PORTABLE);
    }
};

INSTANTIATE_TEST_SUITE_P(Paths, Sha256, testing::Values(SHA256_PATH_PORTABLE, SHA256_PATH_SHA_EXTENSIONS),
                         [](const testing::TestParamInfo<sha256_path> &info) {
                             return info.param == SHA256_PATH_PORTABLE ? "Portable" : "ShaExtensions";
                         });

TEST_P(Sha256, GivesTheDigestsOfTheStandardsExamplesAndOfEveryPaddingCase)
{
    const struct {
        const char *message;
        std::string bytes;
        const char *digest;
    } rows[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // The end bit and the length fit the last block at 55 bytes, not at 56; a block
        // just full at 64 takes a whole block of padding; and the same one block on.
        {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(digest_of(row.bytes), row.digest) << row.message;
}

// A block completed from what was pending, blocks hashed where they lie and a rest kept
// back, in every mixture: the digest is that of the whole message.
TEST_P(Sha256, AMessageAddedInPiecesHasTheDigestOfTheWhole)
{
    std::string message;
    for (int i = 0; i < 5000; i++)
        message += static_cast<char>(i * 131 % 251);
    const std::string whole = digest_of(message);
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {63}, {64}, {65}, {0, 7}, {3, 64, 61}, {127, 1, 200}, {4096},
    };
    for (const auto &pieces : splits)
        EXPECT_EQ(digest_in_pieces(message, pieces), whole) << "first piece " << pieces.front();
}

// The fast path is taken exactly where the processor has it: the kernel's own reading of
// CPUID, which names the SHA extensions sha_ni, against the module's.
TEST(Sha256Choice, FindsTheShaExtensionsWhereTheKernelSeesThem)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty())
        GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
    std::istringstream words(line);
    bool sha = false, ssse3 = false, sse4_1 = false;
    for (std::string flag; words >> flag;) {
        sha = sha || flag == "sha_ni";
        ssse3 = ssse3 || flag == "ssse3";
        sse4_1 = sse4_1 || flag == "sse4_1";
    }
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(sha256_has_sha_extensions(), sha && ssse3 && sse4_1) << line;
#else
    EXPECT_FALSE(sha256_has_sha_extensions());
#endif
}

}  // namespace
