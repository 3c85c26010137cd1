// The random token: seed folding, the xorshift generator, the base64url
// encoding and the tokens that the launcher makes from its own counter, id and stack.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/harness.hpp"

extern "C" {
#include "paths/token.h"
}

namespace {

const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const std::wstring last_characters = L"AEIMQUYcgkosw048";

std::wstring token_for(uint32_t seed)
{
    wchar_t token[RANDOM_TOKEN_CAPACITY + 1];
    token[RANDOM_TOKEN_CAPACITY] = L'#';
    token_from_seed(seed, token);
    EXPECT_EQ(token[RANDOM_TOKEN_CAPACITY], L'#') << "written past the 12 units";
    return token;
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

TEST(RandomToken, CheckValues)
{
    EXPECT_EQ(token_for(1), L"IQHFT9HQGrI");
    EXPECT_EQ(token_for(0x12345678), L"paPEmIhNHSk");
    EXPECT_EQ(token_for(0xFFFFFFFF), L"H_9D2pHssPs");
    EXPECT_EQ(token_for(0x1F), L"3ly-5RacwDM");
}

TEST(RandomToken, GeneratorBytesOfSeed1MatchTheWorkedExample)
{
    unsigned char bytes[RANDOM_TOKEN_BYTES];
    generate_token_bytes(1, bytes);
    const unsigned char expected[RANDOM_TOKEN_BYTES] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
    for (int i = 0; i < RANDOM_TOKEN_BYTES; i++)
        EXPECT_EQ(bytes[i], expected[i]) << "step " << i + 1;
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

TEST(RandomToken, FoldingExampleGivesSeed0x1F)
{
    EXPECT_EQ(fold_token_seed(0x0000000100000002ull, 4, 0x0000000800000010ull), 0x1Fu);
}

TEST(RandomToken, InputsFoldingToZeroGiveTheSeed1Token)
{
    const struct {
        uint64_t counter;
        uint32_t process_id;
        uint64_t address;
    } zero_folds[] = {
        {0, 0, 0},
        {0x0000000500000005ull, 0, 0},
        {0x0000000100000000ull, 0x10, 0x0000000000000011ull},
        // 0x12345678 ^ 0x9ABCDEF0 ^ 0x11111111 ^ 0x99999969 ^ 0xF0 = 0
        {0x123456789ABCDEF0ull, 0x11111111, 0x000000F099999969ull},
    };
    for (const auto &in : zero_folds) {
        uint32_t seed = fold_token_seed(in.counter, in.process_id, in.address);
        EXPECT_EQ(seed, 1u);
        wchar_t token[RANDOM_TOKEN_CAPACITY];
        token_from_seed(seed, token);
        EXPECT_STREQ(token, L"IQHFT9HQGrI");
    }
    // The generator itself never runs from a zero state.
    EXPECT_EQ(token_for(0), L"IQHFT9HQGrI");
}

TEST(RandomToken, SeedsOfInputsDifferingOnlyInTheProcessIdDifferByTheirExclusiveOr)
{
    const uint64_t counter = 0x0123456789ABCDEFull, address = 0x000000C0FFEE1230ull;
    const uint32_t ids[] = {4, 1234, 0x7FFFFFFF, 0xFFFFFFFC};
    for (uint32_t a : ids)
        for (uint32_t b : ids)
            EXPECT_EQ(fold_token_seed(counter, a, address) ^ fold_token_seed(counter, b, address), a ^ b);
}

TEST(RandomToken, EveryTokenHasElevenAlphabetCharactersAndALastOneFromTheSixteen)
{
    // Seeds spread over the whole range, the edges included.
    for (uint64_t seed = 0; seed <= 0xFFFFFFFFull; seed += 0x10001ull) {
        std::string problem = form_problem(token_for(static_cast<uint32_t>(seed)));
        ASSERT_EQ(problem, "") << "seed " << seed;
    }
    ASSERT_EQ(form_problem(token_for(0xFFFFFFFF)), "");
    // Every one of the sixteen last characters occurs, and only those.
    std::wstring seen;
    for (uint32_t seed = 1; seed < 4096; seed++) {
        wchar_t last = token_for(seed).back();
        if (seen.find(last) == std::wstring::npos)
            seen.push_back(last);
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST(RandomToken, MadeTokensHaveTheFormAndDifferBetweenProcesses)
{
    wchar_t token[RANDOM_TOKEN_CAPACITY + 1];
    token[RANDOM_TOKEN_CAPACITY] = L'#';
    make_random_token(token);
    EXPECT_EQ(token[RANDOM_TOKEN_CAPACITY], L'#');
    EXPECT_EQ(form_problem(token), "");

    // Two processes: different ids and, with layout randomisation, stacks.
    run_result first = run_self_case("print_token");
    run_result second = run_self_case("print_token");
    EXPECT_EQ(first.exit_code, 0u);
    EXPECT_EQ(first.out.size(), 13u);
    EXPECT_NE(first.out, second.out);
}

SELF_CASE(print_token)
{
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    make_random_token(token);
    std::printf("%s\n", utf8(token).c_str());
}

}  // namespace
