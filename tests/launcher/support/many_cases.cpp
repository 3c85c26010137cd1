// Soak runs, failure counts and tallies of tests that walk many cases.
#include "many_cases.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "environment.hpp"

bool soak_run()
{
    std::optional<std::wstring> value = system_env("MORVEX_SOAK");
    // No value, an empty one and "0" give the short run; "00" or "no" asks for the long one.
    return value && !value->empty() && *value != L"0";
}

int failures_so_far()
{
    // Call it while a test runs: current_test_info() is null outside one.
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

void report_tally(const std::string &part, std::size_t tried, std::size_t held)
{
    std::printf("%s: %zu tried, %zu held\n", part.c_str(), tried, held);
    // A second tally in the same test replaces these values.
    testing::Test::RecordProperty("tried", static_cast<int>(tried));
    testing::Test::RecordProperty("held", static_cast<int>(held));
}
