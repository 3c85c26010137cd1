// The driver's steps 3 and 4: publishing the run-parameters in the parent role
// and computing the target directory, alone and inside run_bootstrap.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/harness.hpp"

extern "C" {
#include "driver/driver.h"
#include "driver/run_state.h"
#include "paths/expand.h"
#include "support/env.h"
}

namespace {

// The order here is the order in which report_run_state prints the parameters; ENV_PARENT is the
// one that stays set after publishing, now with this process's id.
const char *const run_parameters[] = {ENV_PARENT, ENV_START, ENV_TIME_US, ENV_RANDOM};

// GetTempPathW ends its result with a backslash. It is cut off here because the directory pattern
// captures the folder without the separator before onefile_.
std::wstring system_temp()
{
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    std::wstring temp(path, n);
    while (!temp.empty() && temp.back() == L'\\')
        temp.pop_back();
    return temp;
}

// Values that make the expansion of the target directory's spec end the process if the
// parent kept them: a {PID} that is no number, values longer than the directory can hold.
const environment_additions stale_run_parameters = {
    L"MORVEX_ONEFILE_PARENT=not a process id",
    L"MORVEX_ONEFILE_START=stale start",
    L"MORVEX_ONEFILE_TIME_US=" + std::wstring(5000, L'9'),
    L"MORVEX_ONEFILE_RANDOM=" + std::wstring(5000, L'R'),
};

// Plants the stale values in this process's own environment; the bootstrap test hands the same
// list to a child instead.
void set_stale_run_parameters()
{
    for (const std::wstring &entry : stale_run_parameters) {
        // Splits at the first equals sign: for "MORVEX_ONEFILE_START=stale start" that is index
        // 20, so the name is the first 20 characters and the value starts at 21. The names are
        // ASCII, so narrowing them character by character loses nothing.
        std::size_t equals = entry.find(L'=');
        std::string name(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(equals));
        set_system_env(name.c_str(), entry.substr(equals + 1));
    }
}

// Checks a finished target directory of this spec against the run-parameters it was made
// with: <temp>\onefile_<pid>_<six digits>_<token>, a full path.
void expect_target_directory(const std::string &directory, const std::string &pid, const std::string &time_us,
                             const std::string &random)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_match(directory, m, std::regex(R"(([A-Za-z]:\\.*)\\)" + run_directory_name_pattern())))
        << directory;
    EXPECT_EQ(m[1].str(), utf8(system_temp()));
    EXPECT_EQ(m[2].str(), pid);
    EXPECT_EQ(m[3].str(), time_us);
    EXPECT_EQ(m[4].str(), random);
    std::wstring wide(directory.begin(), directory.end());
    wchar_t full[4096];
    ASSERT_NE(GetFullPathNameW(wide.c_str(), 4096, full, nullptr), 0u);
    EXPECT_EQ(utf8(full), directory) << "already a full path";
}

TEST(Driver, ParentRemovesTheThreeRunParametersAndSetsItsOwnProcessId)
{
    // Planted first, so that the unset results below show a removal and not variables that were
    // never there.
    set_stale_run_parameters();
    publish_run_parameters();
    EXPECT_EQ(system_env(ENV_START), std::nullopt);
    EXPECT_EQ(system_env(ENV_TIME_US), std::nullopt);
    EXPECT_EQ(system_env(ENV_RANDOM), std::nullopt);
    EXPECT_EQ(system_env(ENV_PARENT), std::to_wstring(GetCurrentProcessId()));
}

TEST(Driver, TargetDirectoryIsAFullPathNamedAfterTheRun)
{
    set_stale_run_parameters();
    publish_run_parameters();
    compute_target_directory(TARGET_PATH_SPEC);
    // The expansion writes the time and the token it used back to the environment, so the name can
    // be checked against them although both differ from run to run.
    std::optional<std::wstring> time_us = system_env(ENV_TIME_US), random = system_env(ENV_RANDOM);
    ASSERT_TRUE(time_us && random) << "the expansion stored what it computed";
    EXPECT_EQ(system_env(ENV_START), std::nullopt) << "the target path spec has no {TIME}";
    expect_target_directory(utf8(target_directory), std::to_string(GetCurrentProcessId()), utf8(*time_us),
                            utf8(*random));
}

// Does not publish first: that would remove the inherited time and token, and the directory would
// get a new name.
SELF_CASE(print_target_directory)
{
    compute_target_directory(TARGET_PATH_SPEC);
    std::printf("%s\n", utf8(target_directory).c_str());
}

TEST(Driver, AChildThatInheritsTheRunParametersComputesTheSameDirectory)
{
    // The child must start after the directory is computed, since only then does the environment
    // it inherits hold the time and the token.
    publish_run_parameters();
    compute_target_directory(TARGET_PATH_SPEC);
    run_result child = run_self_case("print_target_directory");
    EXPECT_EQ(child.exit_code, 0u);
    EXPECT_EQ(child.out, utf8(target_directory) + "\r\n");
}

// The line printed at the end appears only if the expansion returns, so empty output shows that it
// did not.
SELF_CASE(expand_failing_spec)
{
    compute_target_directory(self_case_arguments().at(0).c_str());
    std::printf("returned\n");
}

TEST(Driver, ExpansionFailureNamesTheSpecNotThePartialResultAndAborts)
{
    // The unknown name follows two that do expand, so a message built from the partial result
    // would contain the temporary folder, which the last check rules out.
    const std::wstring spec = L"{TEMP}\\partial_{PID}_{NOPE}_{RANDOM}";
    run_result r = run_self_case("expand_failing_spec", {spec});
    EXPECT_EQ(r.exit_code, abort_status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '" + utf8(spec) + "'.\r\n");
    EXPECT_EQ(r.err.find(utf8(system_temp())), std::string::npos);
}

TEST(Driver, ExpansionFailureThatLeftNothingEndsInTheNormalizationWithoutAMessage)
{
    EXPECT_TRUE(ended_abnormally(run_self_case("expand_failing_spec", {L"{NOPE}\\x"})));
}

// run_bootstrap in a test image: it has no attached data, so after steps 3 and 4 the
// header test of step 6 ends the process with status 2, whose normal exit runs this.
void report_run_state()
{
    std::printf("pid=%lu\n", GetCurrentProcessId());
    for (const char *name : run_parameters) {
        std::optional<std::wstring> value = system_env(name);
        // A variable that is not set prints " unset", which keeps it apart from one set to an
        // empty value.
        std::printf("%s%s%s\n", name, value ? "=" : " unset", value ? utf8(*value).c_str() : "");
    }
    std::printf("target_directory=%s\n", utf8(target_directory).c_str());
}

SELF_CASE(bootstrap)
{
    static wchar_t program[] = L"C:\\Apps\\tool.exe";
    static wchar_t *argv[] = {program, nullptr};
    // Registered before the call because run_bootstrap ends the process and nothing after it would
    // run.
    std::atexit(report_run_state);
    run_bootstrap(1, argv);
    std::printf("returned\n");
}

// Returns what follows the prefix on its line. In "\npid=42\r\n" the prefix "pid=" is found at 0,
// the value starts at 0 + 1 + 4 = 5 and ends at 7, giving "42". A missing line yields a marker
// text that fails the caller's comparison.
std::string line_value(const std::string &out, const std::string &prefix)
{
    std::size_t at = out.find("\n" + prefix);
    if (at == std::string::npos)
        return "<missing " + prefix + ">";
    at += 1 + prefix.size();
    return out.substr(at, out.find("\r\n", at) - at);
}

TEST(Driver, BootstrapPublishesFreshRunParametersBeforeItExpandsTheTargetDirectory)
{
    run_result r = run_self_case("bootstrap", {}, stale_run_parameters);
    EXPECT_EQ(r.exit_code, 2u) << "the start reached the header test";
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind("Error, couldn't find attached data header.\r\n", 0), 0u) << r.out;

    // line_value looks for a newline before the prefix, so one is added for the first line to be
    // found as well.
    std::string out = "\n" + r.out;
    std::string pid = line_value(out, "pid=");
    EXPECT_EQ(line_value(out, "MORVEX_ONEFILE_PARENT="), pid);
    EXPECT_NE(out.find("\nMORVEX_ONEFILE_START unset\r\n"), std::string::npos) << r.out;
    std::string time_us = line_value(out, "MORVEX_ONEFILE_TIME_US=");
    std::string random = line_value(out, "MORVEX_ONEFILE_RANDOM=");
    expect_target_directory(line_value(out, "target_directory="), pid, time_us, random);
}

}  // namespace
