// Applications whose names and numbers push unpacking to its limits: names beyond the
// basic plane and with spaces, 100 levels of directories, names of 1023 units with the
// whole path at the edge of what Wine can create, and 20,000 files. The application lists
// every file of its run's directory with size and hash, and that list must equal the one
// the fixture generator wrote; where the launcher's code runs directly, the files left in
// the target directory are compared with the reference model.
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/record_model.hpp"

extern "C" {
#include "driver/driver.h"
#include "driver/run_state.h"
#include "payload/attached.h"
#include "payload/unpack.h"
}

namespace {

std::vector<std::string> expected_files(const wchar_t *application)
{
    std::vector<unsigned char> list = read_fixture(std::wstring(L"tree\\") + application + L".tsv");
    return sorted_lines(std::string(list.begin(), list.end()), "");
}

run_result run_listing(const wchar_t *application, const std::wstring &temp = L"")
{
    run_options options;
    options.timeout_ms = 600000;
    if (!temp.empty())
        options.environment = temp_environment(temp);
    return run_program(bin_dir() + L"\\tree-" + application + L".exe", {L"tree", L"0"}, options);
}

// The listing equals the generator's list, and the run's directory is gone afterwards.
void expect_exact_unpacking(const run_result &r, const wchar_t *application)
{
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    std::vector<std::string> listed = sorted_lines(r.out, "file="), expected = expected_files(application);
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_TRUE(listed == expected) << "the files differ from the packed ones";
    std::string library = report_of(r.out)["library"];
    EXPECT_EQ(GetFileAttributesW(widen(library.substr(0, library.rfind('\\'))).c_str()), INVALID_FILE_ATTRIBUTES);
    report_tally(utf8(application) + " application, files", expected.size(), listed == expected ? listed.size() : 0);
}

TEST(Tree, NamesBeyondTheBasicPlaneWithSpacesAHundredLevelsDeepAndOf1023UnitsUnpackExactly)
{
    expect_exact_unpacking(run_listing(L"names"), L"names");
}

TEST(Tree, TwentyThousandFilesInMoreDirectoriesThanTheListHoldsUnpackExactly)
{
    expect_exact_unpacking(run_listing(L"many"), L"many");
}

// A directory path of exactly `length` units below base, in components Unix accepts.
std::wstring deep_directory(const std::wstring &base, std::size_t length)
{
    std::wstring path = base;
    CreateDirectoryW(path.c_str(), nullptr);
    while (path.size() < length) {
        std::size_t room = length - path.size() - 1;
        // Never leave a remainder too short to be a component of its own.
        std::size_t component = room > 250 ? (room - 250 < 10 ? 200 : 250) : room;
        path += L"\\" + std::wstring(component, L't');
        CreateDirectoryW(path.c_str(), nullptr);
    }
    return path;
}

// Whether Wine can create the file of that record below target.
bool creatable(const std::wstring &target, const std::u16string &record)
{
    std::wstring path = target + L"\\" + wide(record);
    for (std::size_t cut = target.size(); (cut = path.find(L'\\', cut + 1)) != std::wstring::npos;)
        CreateDirectoryW(path.substr(0, cut).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The names application unpacked by the launcher's own code into the target directory
// given, in a process of its own, which a failure may end.
SELF_CASE(unpack_names_into)
{
    static std::vector<unsigned char> attached = read_fixture(L"tree\\names.att");
    wcscpy(target_directory, self_case_arguments().at(0).c_str());
    open_attached_from(attached.data(), attached.size());
    InterlockedExchange(&unpack_started, 1);
    unpack_records();
    std::printf("unpacked\n");
}

// Wine cannot create files whose Unix path exceeds its limit, which in Windows units
// depends on the prefix's own path and on the name's UTF-8 length; and its GetTempPathW
// takes no temporary folder longer than MAX_PATH, so a packed executable never gets near
// it. The unpacking is therefore run directly: for the names application's longest record
// (1023 units, four UTF-8 bytes to every two) the test finds the deepest target directory
// in which that record can still be created. There everything unpacks exactly; eight
// units deeper the record fails with the open message, the records before it kept.
TEST(Tree, RecordPathsAtTheEdgeOfWhatWineCanCreate)
{
    scratch_directory scratch;
    prediction p = predict(read_fixture(L"tree\\names.att"), 0);
    ASSERT_EQ(p.end, ending::unpacked);
    const file_write &longest = p.writes.back();
    ASSERT_EQ(longest.name.size(), 1023u);

    // The launcher's own bound: the target, a backslash and 1023 units within 4095.
    std::size_t low = scratch.path().size() + 10, high = 4095 - 1 - 1023;
    ASSERT_TRUE(creatable(deep_directory(scratch.path() + L"\\probe", low), longest.name));
    ASSERT_FALSE(creatable(deep_directory(scratch.path() + L"\\probe", high), longest.name));
    while (high - low > 1) {
        std::size_t middle = (low + high) / 2;
        (creatable(deep_directory(scratch.path() + L"\\probe", middle), longest.name) ? low : high) = middle;
    }
    remove_tree(scratch.path() + L"\\probe");
    std::printf("deepest target directory for the 1023-unit record: %zu units (a path of %zu)\n", low,
                low + 1 + longest.name.size());

    const std::wstring at_edge = deep_directory(scratch.path() + L"\\edge", low);
    run_result fits = run_self_case("unpack_names_into", {at_edge});
    EXPECT_EQ(fits.exit_code, 0u) << fits.err;
    EXPECT_EQ(fits.out, "unpacked\r\n");
    EXPECT_EQ(compare_with_model(p, p.writes.size(), at_edge), "");

    const std::wstring beyond = deep_directory(scratch.path() + L"\\beyond", low + 8);
    run_result r = run_self_case("unpack_names_into", {beyond});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, failed to open '" + utf8(beyond + L"\\" + wide(longest.name)) + "' for writing.\r\n");
    EXPECT_EQ(compare_with_model(p, p.writes.size() - 1, beyond, true), "");
}

}  // namespace
