// Packed executables run as a user would run them: what they print and how they end,
// and, for the damaged ones, that they write nothing outside their run's directory.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/record_model.hpp"

namespace {

struct case_row {
    const wchar_t *exe;
    const char *out;
    DWORD exit_code;
};

const char header_message[] = "Error, couldn't find attached data header.\r\n";
const char decode_message[] = "Error, couldn't decode attached data.\r\n";

TEST(PackedExecutable, DamagedAttachedDataEndsWithItsMessageAndStatus2)
{
    const case_row rows[] = {
        {L"header-byte-0.exe", header_message, 2},
        {L"header-byte-1.exe", header_message, 2},
        {L"header-byte-2.exe", header_message, 2},
        {L"frame-magic.exe", decode_message, 2},
        {L"truncated-frame.exe", decode_message, 2},
    };
    for (const case_row &row : rows) {
        run_result r = run_program(bin_dir() + L"\\" + row.exe, {});
        std::string name(row.exe, row.exe + wcslen(row.exe));
        EXPECT_EQ(r.out, row.out) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.exit_code, row.exit_code) << name;
    }
}

// One damaged variant of the application in fixtures\\damaged and how it must end:
// decode, abort, runs, or open:<the record name refused>.
struct damaged_variant {
    std::string name, outcome;
};

std::vector<damaged_variant> damaged_table()
{
    std::vector<damaged_variant> table;
    std::vector<unsigned char> tsv = read_fixture(L"damaged\\table.tsv");
    std::istringstream lines(std::string(tsv.begin(), tsv.end()));
    for (std::string line; std::getline(lines, line);)
        table.push_back({line.substr(0, line.find('\t')), line.substr(line.find('\t') + 1)});
    return table;
}

// The departures of one run from its variant's row, empty when it held. The files that
// stay are those the reference model writes before the damage, byte for byte.
std::string check_damaged_run(const damaged_variant &v, const run_result &r, const std::wstring &temp)
{
    std::ostringstream problems;
    std::vector<std::wstring> entries = list_tree(temp);
    const std::string run_prefix = run_directory_prefix(r.process_id);
    // A run that failed keeps its directory and the marker beside it, for the next
    // start's sweep.
    std::wstring run_name;
    for (const std::wstring &entry : entries)
        if (run_name.empty() && entry.find(L'\\') != std::wstring::npos)
            run_name = entry.substr(0, entry.find(L'\\'));
    entries.erase(std::remove(entries.begin(), entries.end(), run_name + L".lock"), entries.end());
    for (const std::wstring &entry : entries)
        if (entry.rfind(run_name + L"\\", 0) != 0 || utf8(run_name).rfind(run_prefix, 0) != 0)
            problems << "wrote " << utf8(entry) << " outside the run's directory; ";
    const std::wstring run_dir = temp + L"\\" + run_name;

    if (v.outcome == "runs") {
        if (r.exit_code != 0 || report_of(r.out)["argc"] != "1" || !entries.empty())
            problems << "expected a whole run and no directory left; ";
        return problems.str();
    }
    std::string out, err;
    DWORD status = 2;
    if (v.outcome == "decode")
        out = "Error, couldn't decode attached data.\r\n";
    else if (v.outcome == "abort")
        status = abort_status;
    else if (v.outcome.rfind("open:", 0) == 0)
        err = "Error, failed to open '" + utf8(run_dir) + "\\" + v.outcome.substr(5) + "' for writing.\r\n";
    if (r.exit_code != status || r.out != out || r.err != err)
        problems << "ended with status " << r.exit_code << ", out '" << r.out << "', err '" << r.err << "'; ";

    prediction p = predict(read_fixture(L"damaged\\" + widen(v.name) + L".att"), run_dir.size());
    std::size_t writes = p.writes.size();
    if (v.outcome.rfind("open:", 0) == 0) {
        // The refused record's file is never made, nor anything after it.
        auto refused = std::find_if(p.writes.begin(), p.writes.end(),
                                    [&](const file_write &w) { return utf8(wide(w.name)) == v.outcome.substr(5); });
        writes = static_cast<std::size_t>(refused - p.writes.begin());
    } else if (name_of(p.end) != v.outcome) {
        problems << "the model expects " << name_of(p.end) << "; ";
    }
    if (!entries.empty() || writes > 0)
        problems << compare_with_model(p, writes, run_dir, v.outcome.rfind("open:", 0) == 0);
    return problems.str();
}

TEST(PackedExecutable, EveryDamagedVariantEndsAsItsRowSaysAndWritesOnlyInItsOwnDirectory)
{
    scratch_directory scratch;
    const std::vector<damaged_variant> table = damaged_table();
    std::vector<run_result> results(table.size());
    in_parallel(table.size(), 8, [&](std::size_t i) {
        std::wstring temp = scratch.path() + L"\\" + widen(table[i].name);
        CreateDirectoryW(temp.c_str(), nullptr);
        run_options options;
        options.environment = temp_environment(temp);
        results[i] = run_program(bin_dir() + L"\\damaged-" + widen(table[i].name) + L".exe", {}, options);
    });
    std::size_t held = 0;
    for (std::size_t i = 0; i < table.size(); i++) {
        std::string problems = check_damaged_run(table[i], results[i], scratch.path() + L"\\" + widen(table[i].name));
        EXPECT_EQ(problems, "") << table[i].name;
        held += problems.empty() ? 1 : 0;
    }
    report_tally("damaged executables", table.size(), held);
    EXPECT_GE(table.size(), 30u);
}

}  // namespace
