// The random token: the base64url encoding, and tokens drawn from the system's
// cryptographic generator, never from anything a clock or a process id determines.
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "paths/token.h"
}

namespace {

const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const std::wstring last_characters = L"AEIMQUYcgkosw048";

std::wstring made_token()
{
    wchar_t token[RANDOM_TOKEN_CAPACITY + 1];
    token[RANDOM_TOKEN_CAPACITY] = L'#';
    make_random_token(token);
    EXPECT_EQ(token[RANDOM_TOKEN_CAPACITY], L'#') << "written past the 12 units";
    return token;
}

// The 64 bits a token encodes, the last character's four unused bits aside.
uint64_t bits_of(const std::wstring &token)
{
    uint64_t bits = 0;
    for (std::size_t i = 0; i + 1 < token.size(); i++)
        bits = bits << 6 | alphabet.find(token[i]);
    return bits << 4 | alphabet.find(token.back()) >> 2;
}

// Empty when the token has the token's form, else what is wrong with it.
std::string form_problem(const std::wstring &token)
{
    if (token.size() != RANDOM_TOKEN_LENGTH)
        return "length " + std::to_string(token.size());
    for (wchar_t c : token)
        if (alphabet.find(c) == std::wstring::npos)
            return "unit " + std::to_string(static_cast<unsigned>(c)) + " outside the alphabet";
    if (last_characters.find(token.back()) == std::wstring::npos)
        return "last character " + std::string(1, static_cast<char>(token.back()));
    return "";
}

TEST(RandomToken, EncodingIsBase64UrlWithoutPadding)
{
    const unsigned char zeros[RANDOM_TOKEN_BYTES] = {};
    const unsigned char ones[RANDOM_TOKEN_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // "Man" encodes as TWFu; 0xFB 0xFF gives the two characters beyond the letters and digits.
    const unsigned char text[RANDOM_TOKEN_BYTES] = {'M', 'a', 'n', 'M', 'a', 'n', 0xFB, 0xFF};
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    encode_token_bytes(zeros, token);
    EXPECT_STREQ(token, L"AAAAAAAAAAA");
    encode_token_bytes(ones, token);
    EXPECT_STREQ(token, L"__________8");
    encode_token_bytes(text, token);
    EXPECT_STREQ(token, L"TWFuTWFu-_8");
}

TEST(RandomToken, EveryByteSequenceGivesElevenAlphabetCharactersAndALastOneFromTheSixteen)
{
    std::mt19937 random(20261218);
    std::wstring seen;
    for (int i = 0; i < 20000; i++) {
        unsigned char bytes[RANDOM_TOKEN_BYTES];
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>(random());
        wchar_t token[RANDOM_TOKEN_CAPACITY];
        encode_token_bytes(bytes, token);
        ASSERT_EQ(form_problem(token), "") << "sequence " << i;
        if (seen.find(token[RANDOM_TOKEN_LENGTH - 1]) == std::wstring::npos)
            seen.push_back(token[RANDOM_TOKEN_LENGTH - 1]);
    }
    EXPECT_EQ(seen.size(), 16u);
}

// Stands in for the system's generator: counts its calls and hands out known bytes.
int generator_calls;
ULONG generator_size;

BOOLEAN WINAPI known_bytes(PVOID buffer, ULONG size)
{
    generator_calls++;
    generator_size = size;
    for (ULONG i = 0; i < size; i++)
        static_cast<unsigned char *>(buffer)[i] = static_cast<unsigned char>(0xA0 + i);
    return TRUE;
}

TEST(RandomToken, EveryByteOfATokenComesFromTheSystemsGenerator)
{
    system_call_seam seam;
    generator_calls = 0;
    system_calls.generate_random = known_bytes;
    const unsigned char expected[RANDOM_TOKEN_BYTES] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    wchar_t encoded[RANDOM_TOKEN_CAPACITY];
    encode_token_bytes(expected, encoded);
    EXPECT_EQ(made_token(), encoded);
    EXPECT_EQ(generator_calls, 1);
    EXPECT_EQ(generator_size, static_cast<ULONG>(RANDOM_TOKEN_BYTES));
}

// Under Wine the generator's bytes come from one query of ntdll's, which answers at most
// a few kilobytes; a larger request is served by advapi32's RtlGenRandom. Both draw fresh
// bytes each time.
TEST(RandomToken, SystemsGeneratorGivesFreshBytesFromEachOfItsSources)
{
    for (ULONG size : {8ul, 8192ul}) {
        std::vector<unsigned char> first(size), second(size);
        ASSERT_TRUE(system_call_defaults.generate_random(first.data(), size)) << size << " bytes";
        ASSERT_TRUE(system_call_defaults.generate_random(second.data(), size)) << size << " bytes";
        EXPECT_NE(first, second) << size << " bytes";
        EXPECT_NE(first, std::vector<unsigned char>(size)) << size << " bytes, all zero";
    }
}

SELF_CASE(token_when_the_generator_fails)
{
    system_calls.generate_random = [](PVOID, ULONG) -> BOOLEAN { return FALSE; };
    std::printf("%s\n", utf8(made_token()).c_str());
}

TEST(RandomToken, GeneratorThatFailsEndsTheRunRatherThanGiveAGuessableToken)
{
    run_result r = run_self_case("token_when_the_generator_fails");
    EXPECT_TRUE(ended_abnormally(r));
}

// Tokens drawn one after another, as runs started in a row draw them: a token that
// followed the clock would rise with the draw's place in the row, and one made from a
// 32-bit seed would leave bits stuck or repeat.
TEST(RandomToken, TokensDrawnInARowAreDistinctBalancedAndUnrelatedToTheirOrder)
{
    const int count = 1000;
    std::set<std::wstring> distinct;
    std::vector<double> values;
    int ones[64] = {};
    for (int i = 0; i < count; i++) {
        std::wstring token = made_token();
        ASSERT_EQ(form_problem(token), "");
        distinct.insert(token);
        uint64_t bits = bits_of(token);
        values.push_back(static_cast<double>(bits >> 32));
        for (int b = 0; b < 64; b++)
            ones[b] += (bits >> b) & 1;
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(count));
    // Each bit is set in half the tokens, within six standard deviations (about 16).
    for (int b = 0; b < 64; b++)
        EXPECT_TRUE(ones[b] > 400 && ones[b] < 600) << "bit " << b << " set " << ones[b] << " times";
    // The correlation of the value with the draw's place: about 0.03 by chance.
    double mean_index = (count - 1) / 2.0, mean_value = 0;
    for (double v : values)
        mean_value += v / count;
    double covariance = 0, index_square = 0, value_square = 0;
    for (int i = 0; i < count; i++) {
        covariance += (i - mean_index) * (values[i] - mean_value);
        index_square += (i - mean_index) * (i - mean_index);
        value_square += (values[i] - mean_value) * (values[i] - mean_value);
    }
    EXPECT_LT(std::fabs(covariance / std::sqrt(index_square * value_square)), 0.2);
}

TEST(RandomToken, TokensDifferBetweenProcesses)
{
    run_result first = run_self_case("print_token");
    run_result second = run_self_case("print_token");
    EXPECT_EQ(first.exit_code, 0u);
    EXPECT_EQ(first.out.size(), 13u);
    EXPECT_NE(first.out, second.out);
}

SELF_CASE(print_token)
{
    std::printf("%s\n", utf8(made_token()).c_str());
}

}  // namespace
