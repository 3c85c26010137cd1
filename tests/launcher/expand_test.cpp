// Path spec expansion as one table of cases: each row gives the spec, the
// capacity, the first argument, the run-parameters before, the shell folder and the clock
// it runs with, and the outcome, the output and the run-parameters afterwards. Rows whose
// outcome is abnormal termination run in a child process of their own.
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <shlobj.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "driver/run_state.h"
#include "paths/expand.h"
#include "support/env.h"
}

namespace {

// The first two are the return values true and false, and their rows run inside the test process.
// An aborting row never returns, so Case hands it to a child process.
enum class outcome { expands, fails, aborts };

struct setting {
    const char *name;
    // Unset and empty are different states here: pid_from_process_id_variable_empty starts with an
    // empty variable and expects it to be there, still empty, afterwards.
    std::optional<std::wstring> value;  // nullopt: unset
};

// The rows use designated initialisers, which must follow the order of these members, so a new
// member belongs where the rows can name it in order. Members with a default may be left out of a
// row; id, spec and result have none. The id becomes part of the test's name and so must be unique
// and made of letters, digits and underscores.
struct expansion_case {
    const char *id;
    std::wstring spec;
    outcome result;
    // The output for expands and fails. Placeholders: <TEMP> the temporary path without its
    // trailing backslash, <PID> this process's id, <HOME> and <CACHE> the system's profile
    // and local application data folders, <CWD> the current directory without a trailing
    // backslash, <RANDOM> and <TIME_US> the values of their run-parameters afterwards.
    std::wstring expected = L"";
    // Counted in units with the terminator included: 4 takes abc and refuses abcd. Rows with
    // normalize set don't use it, since they expand with TARGET_DIRECTORY_CAPACITY.
    std::size_t capacity = 4096;
    // With nullopt, prepare() sets run_argc to 0 and run_argv to null, the state in which the
    // three program variables must abort.
    std::optional<std::wstring> program = L"C:\\Apps\\tool.exe";  // argv[0]; nullopt: none
    std::vector<setting> before = {};  // the run-parameters not named here are unset
    // Only the variables named here are compared with the row. They matter most in aborting rows:
    // a random token has 11 units and needs 12 with its terminator, so capacity 11 aborts, yet the
    // row still expects the token to have been stored.
    std::vector<setting> after = {};   // values with the same placeholders
    // Either this or folder_fails makes expand() install fake_folder, which gives the same answer
    // whichever folder it is asked for; only folder_asked tells the two requests apart.
    std::optional<std::wstring> folder = std::nullopt;  // both shell folders; nullopt: the system's
    bool folder_fails = false;
    // 40 is CSIDL_PROFILE, for {HOME}, and 28 is CSIDL_LOCAL_APPDATA, for {CACHE_DIR}. The check
    // is made only in rows that don't abort.
    int folder_asked = 0;  // the CSIDL the fake folder must be asked for; 0: not checked
    long long clock = 0;   // a fake clock from this count, 1 s + 1 us later at every reading; 0: the system's
    // The normalization runs even after a failed expansion: the row with {NOPE} leaves the
    // directory empty, and it is the normalization of that empty path which must abort.
    bool normalize = false;  // expand into target_directory with capacity 4096, then normalize it
};

const std::wstring long_name(std::size_t length)
{
    // A run of one letter that matches no variable, so a closed name must fail at whatever length,
    // while one that is never closed, or is restarted by another open brace, does no harm.
    return std::wstring(length, L'n');
}

const long long t0 = 133500000000987654LL;  // the clock this test chose: {TIME_US} 098765

// Setting up, reading back, reporting from the child and checking all go through this list. A
// run-parameter missing from it would keep its value from one case to the next and would make the
// lookups with at() throw.
const char *const run_parameters[] = {ENV_PARENT, ENV_START, ENV_TIME_US, ENV_RANDOM};

// Built on first use and then kept, so references to its rows stay valid for the whole run, and
// running can point at one. A child process finds its row by index alone, so the order and number
// of rows must not depend on anything that differs between two processes.
const std::vector<expansion_case> &cases()
{
    // What happens without room depends on what is being added. A literal makes the expansion
    // return false and keeps what fitted: abcd in 4 units leaves abc. A variable's value aborts
    // the process: after ab in 8 units there is room for 6, so 12345 fits with its terminator and
    // 123456 does not. {TEMP} is the exception: it adds nothing, removes the backslashes before
    // it, and the expansion goes on to return true, so x\\{TEMP}y in 6 units gives xy.
    static const std::vector<expansion_case> table = {
        // Literals and capacity.
        {.id = "empty_spec", .spec = L"", .result = outcome::expands, .expected = L""},
        {.id = "empty_spec_capacity_1", .spec = L"", .result = outcome::expands, .expected = L"", .capacity = 1},
        {.id = "literals", .spec = L"abc", .result = outcome::expands, .expected = L"abc"},
        {.id = "capacity_4_takes_abc", .spec = L"abc", .result = outcome::expands, .expected = L"abc", .capacity = 4},
        {.id = "capacity_4_refuses_abcd", .spec = L"abcd", .result = outcome::fails, .expected = L"abc", .capacity = 4},
        {.id = "capacity_1_refuses_a_literal", .spec = L"a", .result = outcome::fails, .expected = L"", .capacity = 1},

        // Names in any letter case; only ASCII letters fold.
        {.id = "temp_upper", .spec = L"{TEMP}", .result = outcome::expands, .expected = L"<TEMP>"},
        {.id = "temp_lower", .spec = L"{temp}", .result = outcome::expands, .expected = L"<TEMP>"},
        {.id = "temp_mixed", .spec = L"{Temp}", .result = outcome::expands, .expected = L"<TEMP>"},
        {.id = "program_lower", .spec = L"{program}", .result = outcome::expands, .expected = L"C:\\Apps\\tool.exe"},
        {.id = "program_base_mixed", .spec = L"{Program_Base}", .result = outcome::expands, .expected = L"C:\\Apps\\tool"},
        {.id = "program_dir_lower", .spec = L"{program_dir}", .result = outcome::expands, .expected = L"C:\\Apps"},
        {.id = "pid_lower", .spec = L"{pid}", .result = outcome::expands, .expected = L"77", .before = {{ENV_PARENT, L"77"}}},
        {.id = "home_lower", .spec = L"{home}", .result = outcome::expands, .expected = L"C:\\Users\\u", .folder = L"C:\\Users\\u", .folder_asked = 40},
        {.id = "cache_dir_mixed", .spec = L"{Cache_Dir}", .result = outcome::expands, .expected = L"E:\\cache", .folder = L"E:\\cache", .folder_asked = 28},
        {.id = "random_lower", .spec = L"{random}", .result = outcome::expands, .expected = L"tok", .before = {{ENV_RANDOM, L"tok"}}},
        {.id = "time_us_lower", .spec = L"{time_us}", .result = outcome::expands, .expected = L"5", .before = {{ENV_TIME_US, L"5"}}},
        {.id = "time_mixed", .spec = L"{tImE}", .result = outcome::expands, .expected = L"9", .before = {{ENV_START, L"9"}}},
        {.id = "dotted_capital_i_is_no_letter_i", .spec = L"x{T\u0130ME}", .result = outcome::fails, .expected = L"x"},
        {.id = "dotless_small_i_is_no_letter_i", .spec = L"x{t\u0131me}", .result = outcome::fails, .expected = L"x"},
        {.id = "fullwidth_letters_do_not_fold", .spec = L"x{\uFF34EMP}", .result = outcome::fails, .expected = L"x"},

        // Unknown and empty names: false, with the literals before them.
        {.id = "unknown_name", .spec = L"ab{NOPE}cd", .result = outcome::fails, .expected = L"ab"},
        {.id = "empty_name", .spec = L"ab{}cd", .result = outcome::fails, .expected = L"ab"},
        {.id = "blank_in_name", .spec = L"ab{ TEMP}cd", .result = outcome::fails, .expected = L"ab"},
        {.id = "backslash_in_name", .spec = L"ab{TEMP\\}", .result = outcome::fails, .expected = L"ab"},
        {.id = "longer_than_a_name", .spec = L"ab{PROGRAM_BASEX}", .result = outcome::fails, .expected = L"ab"},
        {.id = "shorter_than_a_name", .spec = L"ab{TIME_U}", .result = outcome::fails, .expected = L"ab"},
        {.id = "unknown_after_a_variable", .spec = L"{PID}x{NOPE}y", .result = outcome::fails, .expected = L"12x", .before = {{ENV_PARENT, L"12"}}},
        {.id = "name_of_1023_units", .spec = L"ab{" + long_name(1023) + L"}cd", .result = outcome::fails, .expected = L"ab"},
        {.id = "name_of_1024_units", .spec = L"ab{" + long_name(1024) + L"}cd", .result = outcome::fails, .expected = L"ab"},
        {.id = "name_of_5000_units", .spec = L"ab{" + long_name(5000) + L"}cd", .result = outcome::fails, .expected = L"ab"},

        // Braces.
        {.id = "spec_ends_inside_braces", .spec = L"abc{TEMP", .result = outcome::expands, .expected = L"abc"},
        {.id = "spec_ends_with_an_open_brace", .spec = L"{PID}\\x{", .result = outcome::expands, .expected = L"5\\x", .before = {{ENV_PARENT, L"5"}}},
        {.id = "long_name_never_closed", .spec = L"ab{" + long_name(5000), .result = outcome::expands, .expected = L"ab"},
        {.id = "open_brace_restarts_the_name", .spec = L"x{y{PID}", .result = outcome::expands, .expected = L"x42", .before = {{ENV_PARENT, L"42"}}},
        {.id = "open_brace_restarts_an_unknown_name", .spec = L"x{NOPE{PID}y", .result = outcome::expands, .expected = L"x42y", .before = {{ENV_PARENT, L"42"}}},
        {.id = "open_brace_restarts_a_long_name", .spec = L"x{" + long_name(5000) + L"{PID}", .result = outcome::expands, .expected = L"x42", .before = {{ENV_PARENT, L"42"}}},
        {.id = "no_escape_for_an_open_brace", .spec = L"a{{}b", .result = outcome::fails, .expected = L"a"},
        {.id = "close_brace_outside_is_a_literal", .spec = L"a}b", .result = outcome::expands, .expected = L"a}b"},
        {.id = "second_close_brace_is_a_literal", .spec = L"{PID}}", .result = outcome::expands, .expected = L"42}", .before = {{ENV_PARENT, L"42"}}},
        {.id = "close_brace_without_room", .spec = L"ab}", .result = outcome::fails, .expected = L"ab", .capacity = 3},

        // {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}.
        {.id = "program_unresolved", .spec = L"{PROGRAM}", .result = outcome::expands, .expected = L"rel\\tool", .program = L"rel\\tool"},
        {.id = "program_without_argument", .spec = L"{PROGRAM}", .result = outcome::aborts, .program = std::nullopt},
        {.id = "program_base_without_argument", .spec = L"{PROGRAM_BASE}", .result = outcome::aborts, .program = std::nullopt},
        {.id = "program_dir_without_argument", .spec = L"{PROGRAM_DIR}", .result = outcome::aborts, .program = std::nullopt},
        {.id = "program_base_upper_exe", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"C:\\Apps\\Tool", .program = L"C:\\Apps\\Tool.EXE"},
        {.id = "program_base_mixed_exe", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"tool", .program = L"tool.eXe"},
        {.id = "program_base_no_extension", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"tool", .program = L"tool"},
        {.id = "program_base_exe_alone", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"", .program = L".exe"},
        {.id = "program_base_upper_exe_alone", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"", .program = L".EXE"},
        {.id = "program_base_shorter_than_4", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"exe", .program = L"exe"},
        {.id = "program_base_exe_not_last", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"tool.exe.bak", .program = L"tool.exe.bak"},
        {.id = "program_base_forward_slashes", .spec = L"{PROGRAM_BASE}", .result = outcome::expands, .expected = L"C:/Apps/tool", .program = L"C:/Apps/tool.exe"},
        {.id = "program_base_between_literals", .spec = L"[{PROGRAM_BASE}]", .result = outcome::expands, .expected = L"[C:\\Apps\\Tool]", .program = L"C:\\Apps\\Tool.EXE"},
        {.id = "program_dir_path", .spec = L"{PROGRAM_DIR}", .result = outcome::expands, .expected = L"C:\\Apps", .program = L"C:\\Apps\\tool.exe"},
        {.id = "program_dir_no_backslash", .spec = L"{PROGRAM_DIR}", .result = outcome::expands, .expected = L"tool.exe", .program = L"tool.exe"},
        {.id = "program_dir_drive_root", .spec = L"{PROGRAM_DIR}", .result = outcome::expands, .expected = L"C:", .program = L"C:\\tool.exe"},
        {.id = "program_dir_forward_slashes", .spec = L"{PROGRAM_DIR}", .result = outcome::expands, .expected = L"C:/Apps/tool.exe", .program = L"C:/Apps/tool.exe"},
        {.id = "program_dir_last_backslash_only", .spec = L"{PROGRAM_DIR}", .result = outcome::expands, .expected = L"C:\\A\\B", .program = L"C:\\A\\B\\"},
        {.id = "program_dir_between_literals", .spec = L"[{PROGRAM_DIR}]", .result = outcome::expands, .expected = L"[C:\\Apps]", .program = L"C:\\Apps\\tool.exe"},

        // {PID}.
        {.id = "pid_from_variable_with_leading_zeros", .spec = L"{PID}", .result = outcome::expands, .expected = L"0042", .before = {{ENV_PARENT, L"0042"}}, .after = {{ENV_PARENT, L"0042"}}},
        {.id = "pid_from_process_id_variable_unset", .spec = L"{PID}", .result = outcome::expands, .expected = L"<PID>", .after = {{ENV_PARENT, std::nullopt}}},
        {.id = "pid_from_process_id_variable_empty", .spec = L"{PID}", .result = outcome::expands, .expected = L"<PID>", .before = {{ENV_PARENT, L""}}, .after = {{ENV_PARENT, L""}}},
        {.id = "pid_with_letter", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L"12a4"}}},
        {.id = "pid_with_hex_prefix", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L"0x2A"}}},
        {.id = "pid_with_minus", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L"-42"}}},
        {.id = "pid_with_plus", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L"+42"}}},
        {.id = "pid_with_leading_blank", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L" 42"}}},
        {.id = "pid_with_trailing_blank", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L"42 "}}},
        {.id = "pid_with_inner_blank", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L"4 2"}}},
        {.id = "pid_with_tab", .spec = L"{PID}", .result = outcome::aborts, .before = {{ENV_PARENT, L"42\t"}}},

        // {TIME_US} and {TIME}.
        {.id = "time_us_computed_and_stored", .spec = L"{TIME_US}", .result = outcome::expands, .expected = L"098765", .after = {{ENV_TIME_US, L"098765"}}, .clock = t0},
        {.id = "time_us_twice_is_the_same", .spec = L"{TIME_US}_{TIME_US}", .result = outcome::expands, .expected = L"098765_098765", .after = {{ENV_TIME_US, L"098765"}}, .clock = t0},
        {.id = "time_us_keeps_leading_zeros", .spec = L"{TIME_US}", .result = outcome::expands, .expected = L"000007", .after = {{ENV_TIME_US, L"000007"}}, .clock = 133500000000000070LL},
        {.id = "time_us_zero", .spec = L"{TIME_US}", .result = outcome::expands, .expected = L"000000", .clock = 133500000000000009LL},
        {.id = "time_us_largest", .spec = L"{TIME_US}", .result = outcome::expands, .expected = L"999999", .clock = 133500000009999990LL},
        {.id = "time_us_system_clock_twice", .spec = L"{TIME_US}{TIME_US}", .result = outcome::expands, .expected = L"<TIME_US><TIME_US>"},
        {.id = "time_us_set_is_used_unchanged", .spec = L"{TIME_US}", .result = outcome::expands, .expected = L"12", .before = {{ENV_TIME_US, L"12"}}, .after = {{ENV_TIME_US, L"12"}}, .clock = t0},
        {.id = "time_us_set_is_not_checked", .spec = L"{TIME_US}", .result = outcome::expands, .expected = L"not digits", .before = {{ENV_TIME_US, L"not digits"}}},
        {.id = "time_computed_and_stored", .spec = L"{TIME}", .result = outcome::expands, .expected = L"133500000000987654", .after = {{ENV_START, L"133500000000987654"}}, .clock = t0},
        {.id = "time_set_is_used_unchanged", .spec = L"{TIME}", .result = outcome::expands, .expected = L"x", .before = {{ENV_START, L"x"}}, .after = {{ENV_START, L"x"}}, .clock = t0},
        {.id = "time_and_time_us_read_the_clock_each", .spec = L"{TIME}-{TIME_US}", .result = outcome::expands, .expected = L"133500000000987654-098766", .after = {{ENV_START, L"133500000000987654"}, {ENV_TIME_US, L"098766"}}, .clock = t0},

        // {RANDOM}.
        {.id = "random_computed_and_stored", .spec = L"{RANDOM}", .result = outcome::expands, .expected = L"<RANDOM>"},
        {.id = "random_twice_is_the_same", .spec = L"{RANDOM}/{RANDOM}", .result = outcome::expands, .expected = L"<RANDOM>/<RANDOM>"},
        {.id = "random_set_is_used_unchanged", .spec = L"{RANDOM}", .result = outcome::expands, .expected = L"given, not a token", .before = {{ENV_RANDOM, L"given, not a token"}}, .after = {{ENV_RANDOM, L"given, not a token"}}},

        // A computed value is stored before it is appended: stored even when the append aborts.
        {.id = "random_stored_before_an_append_that_aborts", .spec = L"{RANDOM}", .result = outcome::aborts, .capacity = 11, .after = {{ENV_RANDOM, L"<RANDOM>"}}},
        {.id = "time_us_stored_before_an_append_that_aborts", .spec = L"{TIME_US}", .result = outcome::aborts, .capacity = 6, .after = {{ENV_TIME_US, L"098765"}}, .clock = t0},
        {.id = "time_stored_before_an_append_that_aborts", .spec = L"{TIME}", .result = outcome::aborts, .capacity = 18, .after = {{ENV_START, L"133500000000987654"}}, .clock = t0},

        // A value of room - 1 units fits; one more ends the process.
        {.id = "program_of_room_minus_1_fits", .spec = L"ab{PROGRAM}", .result = outcome::expands, .expected = L"ab12345", .capacity = 8, .program = L"12345"},
        {.id = "program_of_room_aborts", .spec = L"ab{PROGRAM}", .result = outcome::aborts, .capacity = 8, .program = L"123456"},
        {.id = "random_set_of_room_minus_1_fits", .spec = L"{RANDOM}", .result = outcome::expands, .expected = L"abcdefghijk", .capacity = 12, .before = {{ENV_RANDOM, L"abcdefghijk"}}},
        {.id = "random_set_of_room_aborts", .spec = L"{RANDOM}", .result = outcome::aborts, .capacity = 12, .before = {{ENV_RANDOM, L"abcdefghijkl"}}},
        {.id = "pid_set_of_room_minus_1_fits", .spec = L"x{PID}", .result = outcome::expands, .expected = L"x0042", .capacity = 6, .before = {{ENV_PARENT, L"0042"}}},
        {.id = "pid_set_of_room_aborts", .spec = L"x{PID}", .result = outcome::aborts, .capacity = 5, .before = {{ENV_PARENT, L"0042"}}},
        {.id = "pid_of_process_id_without_room_aborts", .spec = L"{PID}", .result = outcome::aborts, .capacity = 1},
        {.id = "folder_of_room_minus_1_fits", .spec = L"{HOME}", .result = outcome::expands, .expected = L"C:\\Users\\u", .capacity = 11, .folder = L"C:\\Users\\u"},
        {.id = "folder_of_room_aborts", .spec = L"{HOME}", .result = outcome::aborts, .capacity = 10, .folder = L"C:\\Users\\u"},
        {.id = "program_base_of_room_aborts", .spec = L"{PROGRAM_BASE}", .result = outcome::aborts, .capacity = 8, .program = L"tool.exe"},

        // {TEMP} and the directory flag.
        {.id = "temp_then_a_literal_backslash", .spec = L"{TEMP}\\x", .result = outcome::expands, .expected = L"<TEMP>\\x"},
        {.id = "temp_then_two_literal_backslashes", .spec = L"{TEMP}\\\\x", .result = outcome::expands, .expected = L"<TEMP>\\\\x"},
        {.id = "backslashes_before_temp_stay", .spec = L"a\\\\{TEMP}", .result = outcome::expands, .expected = L"a\\\\<TEMP>"},
        {.id = "temp_without_room_adds_nothing", .spec = L"x{TEMP}y", .result = outcome::expands, .expected = L"xy", .capacity = 6},
        {.id = "temp_without_room_takes_the_backslash_before", .spec = L"x\\\\{TEMP}y", .result = outcome::expands, .expected = L"xy", .capacity = 6},

        // {HOME} and {CACHE_DIR}.
        {.id = "home_from_the_system", .spec = L"{HOME}", .result = outcome::expands, .expected = L"<HOME>"},
        {.id = "cache_dir_from_the_system", .spec = L"{CACHE_DIR}", .result = outcome::expands, .expected = L"<CACHE>"},
        {.id = "home_at_a_drive_root_gives_the_drive", .spec = L"{HOME}", .result = outcome::expands, .expected = L"D:", .folder = L"D:\\", .folder_asked = 40},
        {.id = "home_at_a_drive_root_then_a_backslash", .spec = L"{HOME}\\x", .result = outcome::expands, .expected = L"D:\\x", .folder = L"D:\\"},
        {.id = "cache_dir_at_a_drive_root_gives_the_drive", .spec = L"{CACHE_DIR}", .result = outcome::expands, .expected = L"D:", .folder = L"D:\\", .folder_asked = 28},
        {.id = "folder_trailing_backslashes_all_go", .spec = L"{HOME}", .result = outcome::expands, .expected = L"C:\\Users\\u", .folder = L"C:\\Users\\u\\\\"},
        {.id = "empty_folder_takes_the_backslash_before", .spec = L"x\\{HOME}", .result = outcome::expands, .expected = L"x", .folder = L""},
        {.id = "home_unavailable", .spec = L"ab{HOME}cd", .result = outcome::fails, .expected = L"ab", .folder_fails = true},
        {.id = "cache_dir_unavailable", .spec = L"ab{CACHE_DIR}cd", .result = outcome::fails, .expected = L"ab", .folder_fails = true},
        {.id = "home_spec_of_the_unpacking", .spec = HOME_PATH_SPEC, .result = outcome::expands, .expected = L"C:\\Users\\u", .folder = L"C:\\Users\\u\\", .folder_asked = 40},

        // The default target spec expanded with the values this test chose, and its full path.
        {.id = "worked_example", .spec = TARGET_PATH_SPEC, .result = outcome::expands, .expected = L"<TEMP>\\onefile_4242_098765_<RANDOM>", .before = {{ENV_PARENT, L"4242"}}, .after = {{ENV_PARENT, L"4242"}, {ENV_TIME_US, L"098765"}}, .clock = t0},
        {.id = "worked_example_with_the_seed_1_token", .spec = TARGET_PATH_SPEC, .result = outcome::expands, .expected = L"<TEMP>\\onefile_4242_098765_IQHFT9HQGrI", .before = {{ENV_PARENT, L"4242"}, {ENV_RANDOM, L"IQHFT9HQGrI"}}, .after = {{ENV_TIME_US, L"098765"}, {ENV_RANDOM, L"IQHFT9HQGrI"}}, .clock = t0},
        {.id = "normalize_relative", .spec = L"onefile_x", .result = outcome::expands, .expected = L"<CWD>\\onefile_x", .normalize = true},
        {.id = "normalize_dots_and_slashes", .spec = L"C:/a/./b/../c", .result = outcome::expands, .expected = L"C:\\a\\c", .normalize = true},
        {.id = "normalize_full_path_of_4095_units", .spec = L"C:\\" + std::wstring(4092, L'd'), .result = outcome::expands, .expected = L"C:\\" + std::wstring(4092, L'd'), .normalize = true},
        {.id = "normalize_empty_aborts", .spec = L"", .result = outcome::aborts, .normalize = true},
        {.id = "normalize_failed_expansion_left_empty_aborts", .spec = L"{NOPE}", .result = outcome::aborts, .normalize = true},
        {.id = "normalize_full_path_over_4095_units_aborts", .spec = std::wstring(4090, L'r'), .result = outcome::aborts, .normalize = true},
    };
    return table;
}

std::wstring strip_trailing_backslashes(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::wstring system_temp()
{
    wchar_t path[MAX_PATH + 1];
    // The count leaves out the terminator. If the call fails it is 0 and the result is an empty
    // string.
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    return strip_trailing_backslashes(std::wstring(path, n));
}

std::wstring system_folder(int csidl)
{
    wchar_t path[MAX_PATH];
    // The marker cannot be part of a real path, so a failed lookup shows up as a mismatch in the
    // row and not as an empty folder that might happen to match.
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return L"<no folder>";
    return strip_trailing_backslashes(path);
}

std::wstring current_directory()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, path);
    return strip_trailing_backslashes(std::wstring(path, n));
}

using environment_values = std::map<std::string, std::optional<std::wstring>>;

// The result has an entry for each run-parameter, nullopt for an unset one, so later lookups with
// at() find their key.
environment_values read_run_parameters()
{
    environment_values values;
    for (const char *name : run_parameters)
        values[name] = system_env(name);
    return values;
}

// Random tokens and times from the system clock cannot be foretold, so a row can only say that the
// output equals the value stored for that variable. Whether the stored value has the right form is
// left to check_run_parameters().
std::wstring fill(std::wstring text, const environment_values &after)
{
    auto value_or_marker = [](const std::optional<std::wstring> &value) {
        // A variable that should have been stored but was not turns the expected text into this
        // marker, which makes the comparison fail. An empty string could pass unnoticed.
        return value ? *value : std::wstring(L"<unset>");
    };
    const std::pair<std::wstring, std::wstring> placeholders[] = {
        {L"<TEMP>", system_temp()},
        {L"<PID>", std::to_wstring(GetCurrentProcessId())},
        {L"<HOME>", system_folder(40)},
        {L"<CACHE>", system_folder(28)},
        {L"<CWD>", current_directory()},
        {L"<RANDOM>", value_or_marker(after.at(ENV_RANDOM))},
        {L"<TIME_US>", value_or_marker(after.at(ENV_TIME_US))},
    };
    // The search starts from the beginning after each replacement, so a value must never contain
    // its own placeholder or the loop would not end. Repeated placeholders, as in
    // <RANDOM>/<RANDOM>, are all replaced.
    for (const auto &[placeholder, value] : placeholders)
        for (std::size_t at; (at = text.find(placeholder)) != std::wstring::npos;)
            text.replace(at, placeholder.size(), value);
    return text;
}

// The case that runs, for the test doubles.
const expansion_case *running = nullptr;
// Written by fake_folder and set back to 0 by prepare(), so a row that names a folder to be asked
// for also fails if the fake was never called.
int folder_asked = 0;
long long clock_now = 0;

HRESULT WINAPI fake_folder(HWND, int folder, HANDLE, DWORD, LPWSTR path)
{
    // Recorded before the failure is decided, so a refused request is noted as well.
    folder_asked = folder;
    if (running->folder_fails)
        return E_FAIL;
    // The folder is set whenever this line is reached: expand() installs the fake only for a row
    // with a folder or with folder_fails, and the latter has returned above. A folder must stay
    // shorter than MAX_PATH, the buffer size the real call requires of its callers.
    wcscpy(path, running->folder->c_str());
    return S_OK;
}

VOID WINAPI fake_clock(LPFILETIME now)
{
    // A FILETIME holds the count in two halves of 32 bits; the cast keeps the low half, and the
    // next line shifts the high one down.
    now->dwLowDateTime = static_cast<DWORD>(clock_now);
    now->dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(clock_now) >> 32);
    // Each reading moves the clock on so that a second one shows in the result.
    // {TIME_US}_{TIME_US} must give 098765 twice because the first value was stored; reading again
    // would give 098766. {TIME}-{TIME_US} does read twice, once for each variable, and so ends in
    // 098766.
    clock_now += 10000010;  // 1 s + 1 us
}

// What expand() brings back to the caller. An aborting row never gets this far, so its child can
// report only through the SIGABRT handler.
struct expansion_run {
    bool result = false;
    std::wstring output;
    bool wrote_past_capacity = false;
};

// This and argument_zero outlive prepare() because run_argv points into the vector and the
// vector's first element points into the string. As locals they would be gone before expand()
// runs.
std::vector<wchar_t *> argument_vector;
std::wstring argument_zero;

// Sets the run-parameters, the argument vector and the doubles up for a case.
void prepare(const expansion_case &c)
{
    // Everything is unset first, since cases in the test process share one environment and a value
    // stored by an earlier expansion would otherwise be taken as given by the next.
    for (const char *name : run_parameters)
        set_system_env(name, std::nullopt);
    for (const setting &s : c.before)
        set_system_env(s.name, s.value);

    argument_vector.clear();
    if (c.program) {
        argument_zero = *c.program;
        // The pointer is taken only after the assignment, which may move the string's storage.
        argument_vector.push_back(&argument_zero[0]);
    }
    // The vector ends with a null pointer, as an argument vector does, and the count leaves it
    // out: 1 with a program, 0 without.
    argument_vector.push_back(nullptr);
    run_argc = static_cast<int>(argument_vector.size()) - 1;
    run_argv = c.program ? argument_vector.data() : nullptr;

    // Keeps a pointer to the row itself, so the row must outlive the expansion; those in the
    // static table do.
    running = &c;
    folder_asked = 0;
    clock_now = c.clock;
}

expansion_run expand(const expansion_case &c)
{
    // prepare() must have run for the same row, as the doubles read the state it sets. A row that
    // asks for no fake folder or clock leaves the system's own calls in place, so its output is
    // compared with what the system really answers.
    system_call_seam seam;
    if (c.folder || c.folder_fails)
        system_calls.get_folder_path = fake_folder;
    if (c.clock != 0)
        system_calls.get_system_time_as_file_time = fake_clock;

    expansion_run run;
    if (c.normalize) {
        // Expands straight into the launcher's own global buffer, because the normalization takes
        // no argument and works on that buffer. The result kept is that of the expansion.
        run.result = expand_path_spec(target_directory, c.spec.c_str(), TARGET_DIRECTORY_CAPACITY);
        normalize_target_directory();
        run.output = target_directory;
    } else {
        // Units beyond the stated capacity, filled with a marker. With capacity 4 the expansion
        // may write units 0 to 3, and units 4 to 11 must still hold the marker afterwards.
        const std::size_t guard = 8;
        std::vector<wchar_t> out(c.capacity + guard, L'#');
        run.result = expand_path_spec(out.data(), c.spec.c_str(), c.capacity);
        run.output = out.data();
        for (std::size_t i = c.capacity; i < out.size(); i++)
            run.wrote_past_capacity = run.wrote_past_capacity || out[i] != L'#';
    }

    return run;
}

// The run-parameters afterwards against the row, and what holds for every row: the
// expansion never writes MORVEX_ONEFILE_PARENT, and a value it computed has its form.
void check_run_parameters(const expansion_case &c, const environment_values &after)
{
    // A setting without a value expects the variable to be unset afterwards, which
    // pid_from_process_id_variable_unset uses to show that a process id is not stored.
    for (const setting &s : c.after) {
        std::optional<std::wstring> expected;
        if (s.value)
            expected = fill(*s.value, after);
        EXPECT_EQ(after.at(s.name), expected) << s.name;
    }
    // Rebuilds what prepare() put into the environment, in the same order: everything unset, then
    // the row's values on top.
    environment_values before;
    for (const char *name : run_parameters)
        before[name] = std::nullopt;
    for (const setting &s : c.before)
        before[s.name] = s.value;
    EXPECT_EQ(after.at(ENV_PARENT), before.at(ENV_PARENT)) << "MORVEX_ONEFILE_PARENT is never written";

    const std::optional<std::wstring> &random = after.at(ENV_RANDOM);
    // Only a value the expansion computed has to have this form. One that was set beforehand is
    // used as it is, and a row may give it any text.
    if (!before.at(ENV_RANDOM) && random) {
        // 64 characters, all of them allowed in a file name, which the token becomes part of.
        const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        EXPECT_EQ(random->size(), 11u);
        EXPECT_EQ(random->find_first_not_of(alphabet), std::wstring::npos) << utf8(*random);
    }
    const std::optional<std::wstring> &time_us = after.at(ENV_TIME_US);
    if (!before.at(ENV_TIME_US) && time_us) {
        // Always six digits, padded with zeros on the left: 7 microseconds is 000007.
        EXPECT_EQ(time_us->size(), 6u);
        EXPECT_EQ(time_us->find_first_not_of(L"0123456789"), std::wstring::npos) << utf8(*time_us);
    }
}

// Abnormal termination: the run time's abort raises SIGABRT before it ends the process,
// so a handler of the test can still say what the run-parameters were.
void report_run_parameters(int)
{
    // Prints NAME=value for a variable that is set and NAME unset for one that is not.
    // parse_reported() tells them apart by the equals sign, and Case looks for each name to see
    // that this handler ran.
    for (const char *name : run_parameters) {
        std::optional<std::wstring> value = system_env(name);
        std::printf("%s%s%s\n", name, value ? "=" : " unset", value ? utf8(*value).c_str() : "");
    }
    // Flushed here because abort need not write out the stream's buffer when it ends the process,
    // and the report would be lost.
    std::fflush(stdout);
}

SELF_CASE(expansion_case)
{
    const expansion_case &c = cases().at(std::stoul(self_case_arguments().at(0)));
    prepare(c);
    // Installed after prepare(), so the handler can report only the state of this row, and before
    // the call that is expected to abort.
    std::signal(SIGABRT, report_run_parameters);
    expansion_run run = expand(c);
    // Reached only if the expansion did not abort. The parent takes the word returned in the
    // output as a failure.
    std::printf("returned %d: %s\n", run.result, utf8(run.output).c_str());
}

environment_values parse_reported(const std::string &out)
{
    environment_values values;
    for (const char *name : run_parameters) {
        // The equals sign belongs to the search text, so the line of an unset variable is not
        // found and gives nullopt, while NAME= with nothing after it gives an empty value.
        std::string set_prefix = std::string(name) + "=";
        std::size_t at = out.find(set_prefix);
        if (at == std::string::npos) {
            values[name] = std::nullopt;
            continue;
        }
        // The child's standard output is in text mode, so each line ends in a carriage return and
        // a line feed. Cutting at exactly that pair keeps trailing blanks and tabs, which some of
        // the process id rows depend on.
        std::size_t end = out.find("\r\n", at);
        std::string value = out.substr(at + set_prefix.size(), end - at - set_prefix.size());
        // Widens byte by byte, which is right for ASCII text only. The values in the aborting
        // rows, given or computed, are all ASCII.
        values[name] = std::wstring(value.begin(), value.end());
    }
    return values;
}

// The parameter is an index and not the row itself, so that it can be passed to a child process as
// an argument.
struct Expansion : testing::TestWithParam<std::size_t> {};

TEST_P(Expansion, Case)
{
    const expansion_case &c = cases().at(GetParam());
    if (c.result == outcome::aborts) {
        // An abort would end the whole test program, so the row runs in a child that looks it up
        // by the same index. The status, the silence on standard error and the missing word
        // returned together show that the process ended inside the call.
        run_result r = run_self_case("expansion_case", {std::to_wstring(GetParam())});
        EXPECT_EQ(r.exit_code, abort_status) << r.out;
        EXPECT_EQ(r.err, "") << "abnormal termination writes nothing";
        EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
        for (const char *name : run_parameters)
            EXPECT_NE(r.out.find(name), std::string::npos) << "the abort handler reported " << r.out;
        check_run_parameters(c, parse_reported(r.out));
        return;
    }

    prepare(c);
    expansion_run run = expand(c);
    // Read after the expansion and before the output is compared, because fill() needs the values
    // the expansion stored.
    environment_values after = read_run_parameters();
    EXPECT_EQ(run.result, c.result == outcome::expands);
    EXPECT_EQ(run.output, fill(c.expected, after));
    EXPECT_FALSE(run.wrote_past_capacity);
    // 0 means that the row doesn't say which folder must be asked for.
    if (c.folder_asked != 0) {
        EXPECT_EQ(folder_asked, c.folder_asked);
    }
    check_run_parameters(c, after);
}

// Taken from the table's size, so a new row is run without being registered anywhere else.
std::vector<std::size_t> case_indices()
{
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < cases().size(); i++)
        indices.push_back(i);
    return indices;
}

INSTANTIATE_TEST_SUITE_P(Table, Expansion, testing::ValuesIn(case_indices()),
                         [](const testing::TestParamInfo<std::size_t> &info) {
                             // Names each test after its row, so a failure can be traced to the
                             // table without counting. GoogleTest refuses duplicate names and
                             // those with other characters than letters, digits and underscores.
                             return std::string(cases().at(info.param).id);
                         });

TEST(Expansion, TemporaryFolderTheSystemCannotGiveAddsNothing)
{
    system_call_seam seam;
    fail_system_call(SYSTEM_CALL_get_temp_path, ERROR_ENVVAR_NOT_FOUND);
    wchar_t out[64];
    // The expansion still returns true: a, then nothing for {TEMP}, then the literal \x. The
    // backslash comes after the variable and therefore stays, unlike those before it in
    // temp_without_room_takes_the_backslash_before.
    ASSERT_TRUE(expand_path_spec(out, L"a{TEMP}\\x", 64));
    EXPECT_STREQ(out, L"a\\x");
}

TEST(ExpansionTable, IdsAreUnique)
{
    std::map<std::string, int> seen;
    // The increment gives the count before it: 0 for the first row with an id, 1 for a second one,
    // which fails and prints the id.
    for (const expansion_case &c : cases())
        EXPECT_EQ(seen[c.id]++, 0) << c.id;
}

// The profile folder comes from the user environment library and the others from the
// shell; either way the folder is exactly the one the shell's own call gives.
TEST(ShellFolder, AppendsTheSystemsFolderAfterTheStringAndLeavesItAloneOnFailure)
{
    for (int folder : {SPEC_FOLDER_PROFILE, SPEC_FOLDER_LOCAL_APPDATA}) {
        // Set up anew in every round, with text in front that shows the folder is appended and
        // does not replace what the buffer holds.
        wchar_t out[4096] = L"pre:";
        ASSERT_TRUE(append_shell_folder(out, folder, 4096)) << folder;
        wchar_t path[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        // Compared without strip_trailing_backslashes(): this function gives the folder as it is,
        // and removing backslashes is left to the expansion that calls for it.
        EXPECT_EQ(std::wstring(out), L"pre:" + std::wstring(path)) << folder << ": no backslash added or removed";
    }
    wchar_t out[4096];

    // The text must come back unchanged, since an expansion that fails at {HOME} has to keep the
    // literals before it, as home_unavailable expects with ab.
    wcscpy(out, L"kept");
    EXPECT_FALSE(append_shell_folder(out, 0x7FFF, 4096)) << "no such folder";
    EXPECT_STREQ(out, L"kept");
}

}  // namespace
