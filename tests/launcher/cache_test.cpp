// Cached runs: the first start unpacks and commits, later ones check the committed
// directory and run the application in their own process; damage of every kind is found
// and repaired before the application runs, concurrent and killed starts leave one
// committed directory and nothing else, old versions go unless in use, and links are
// never used or followed.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include "support/harness.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "cache/cache.h"
#include "driver/run_state.h"
#include "format/attached_format.h"
}

namespace {

// The files the application saw, as the reporting library lists them: "name<tab>size<tab>hash".
std::vector<std::string> tree_of(const std::string &out)
{
    return sorted_lines(out, "file=");
}

std::wstring directory_of(const std::wstring &path)
{
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring name_of(const std::wstring &path)
{
    return path.substr(path.rfind(L'\\') + 1);
}

// The file's index on its volume: two paths with the same index lead to the same file.
unsigned long long file_index(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION information = {};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return static_cast<unsigned long long>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
}

FILETIME last_write(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

bool same_time(const FILETIME &a, const FILETIME &b)
{
    return CompareFileTime(&a, &b) == 0;
}

// A directory by its own name, not a link (which a listing marks as a reparse point).
bool is_plain_directory(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Moves what stands at path to elsewhere and leaves a link to it at path.
void replace_with_link(const std::wstring &path, const std::wstring &elsewhere)
{
    ASSERT_TRUE(MoveFileExW(path.c_str(), elsewhere.c_str(), 0)) << utf8(path);
    ASSERT_TRUE(host_link(elsewhere, path)) << utf8(path);
}

// A start notes when it ran from a version in the directory's last-write time; a version
// that no start has used for two days looks like this.
void make_unused_for_two_days(const std::wstring &directory)
{
    constexpr ULONGLONG two_days = 2ULL * 24 * 60 * 60 * 10000000;
    HANDLE held = CreateFileW(directory.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << utf8(directory);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER then;
    then.LowPart = now.dwLowDateTime;
    then.HighPart = now.dwHighDateTime;
    then.QuadPart -= two_days;
    const FILETIME written = {then.LowPart, then.HighPart};
    EXPECT_TRUE(SetFileTime(held, nullptr, nullptr, &written)) << utf8(directory);
    CloseHandle(held);
}

// Where a packed image's payload lies in its file (format/attached_format.h): the
// identity after the spec's terminator, then the attached data.
struct payload_place {
    std::size_t identity_at = 0, data_at = 0, data_size = 0;
};

payload_place payload_of(const std::vector<unsigned char> &image)
{
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.data());
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(image.data() + dos->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    payload_place place;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
        if (std::memcmp(section->Name, PAYLOAD_SECTION_NAME, sizeof PAYLOAD_SECTION_NAME) != 0)
            continue;
        const std::size_t start = section->PointerToRawData;
        unsigned long long size;
        std::memcpy(&size, image.data() + start, sizeof size);
        const unsigned char *spec = image.data() + start + PAYLOAD_SIZE_BYTES;
        std::size_t units = 0;
        while (spec[2 * units] != 0 || spec[2 * units + 1] != 0)
            units++;
        place.identity_at = start + PAYLOAD_SIZE_BYTES + 2 * (units + 1);
        place.data_at = start + PAYLOAD_DATA_OFFSET_AFTER(units, PAYLOAD_IDENTITY_BYTES);
        place.data_size = static_cast<std::size_t>(size & ~PAYLOAD_FLAGS);
    }
    return place;
}

// Every test caches in a temporary folder of its own: the packed location is below {TEMP}.
struct CachedRun : testing::Test {
    scratch_directory scratch;
    const std::wstring temp = scratch.path() + L"\\temp";
    const std::wstring location = temp + L"\\morvex-cache";
    const std::wstring outside = scratch.path() + L"\\outside";

    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    }

    run_options options(const std::wstring &temp_folder) const
    {
        run_options o;
        o.environment = temp_environment(temp_folder);
        return o;
    }

    run_result start(const wchar_t *packed, const std::vector<std::wstring> &args = {L"tree", L"0"}) const
    {
        return run_program(bin((std::wstring(packed) + L".exe").c_str()), args, options(temp));
    }

    // A start that must end well; returns the directory its library lay in.
    std::wstring run_well(const wchar_t *packed, run_result *result = nullptr) const
    {
        run_result r = start(packed);
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        if (result != nullptr)
            *result = r;
        return directory_of(widen(report_of(r.out)["library"]));
    }
};

TEST_F(CachedRun, FirstStartCommitsAndLaterStartsRunFromItInTheirOwnProcess)
{
    const std::wstring exe = bin(L"report_cached_v1.exe");
    run_result first = start(L"report_cached_v1", {L"pid", L"tree", L"7"});
    ASSERT_EQ(first.exit_code, 7u) << first.out << first.err;
    std::map<std::string, std::string> report = report_of(first.out);
    const std::wstring files = directory_of(widen(report["library"]));
    const std::wstring committed = directory_of(files);
    EXPECT_EQ(name_of(files), L"files");
    EXPECT_EQ(directory_of(committed), location);
    EXPECT_TRUE(is_cache_id_name(name_of(committed).c_str())) << utf8(committed);
    // Nothing but the committed directory: no scratch directory, no marker.
    EXPECT_EQ(entries_of(location), std::vector<std::wstring>{name_of(committed)});
    EXPECT_EQ(entries_of(committed), (std::vector<std::wstring>{L"files", L"index"}));

    // The application's contract, as a per-run child has it, in the launcher's process.
    EXPECT_EQ(report["pid"], std::to_string(first.process_id));
    EXPECT_EQ(report["library"], utf8(files) + "\\reporting_entry.dll");
    EXPECT_EQ(report["original_argv0"], utf8(exe));
    EXPECT_EQ(_stricmp(report["argv[0]"].c_str(), utf8(exe).c_str()), 0) << report["argv[0]"];
    EXPECT_EQ(report["directory"], utf8(bin_dir()));
    EXPECT_EQ(report["argc"], "4");
    for (const char *per_run : {"parent", "time_us", "random"})
        EXPECT_EQ(report[per_run], "<unset>") << per_run;
    const std::vector<std::string> tree = tree_of(first.out);
    ASSERT_EQ(tree.size(), 6u) << first.out;
    EXPECT_EQ(tree.back().substr(0, 12), "version.txt\t");

    // The application may add files of its own; a later start neither minds nor rewrites.
    write_text(files + L"\\settings.ini", "kept");
    const FILETIME written = last_write(files + L"\\reporting_entry.dll");
    Sleep(20);
    run_result second = start(L"report_cached_v1", {L"pid", L"tree", L"0"});
    ASSERT_EQ(second.exit_code, 0u) << second.out << second.err;
    report = report_of(second.out);
    EXPECT_EQ(report["pid"], std::to_string(second.process_id));
    EXPECT_EQ(directory_of(widen(report["library"])), files);
    EXPECT_TRUE(same_time(last_write(files + L"\\reporting_entry.dll"), written));
    EXPECT_EQ(read_text(files + L"\\settings.ini"), "kept");
    std::vector<std::string> expected = tree;
    expected.push_back("settings.ini\t4\t");
    std::vector<std::string> seen = tree_of(second.out);
    ASSERT_EQ(seen.size(), expected.size());
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(seen[i].substr(0, expected[i].size()), expected[i]);
}

TEST_F(CachedRun, EachKindOfDamageIsFoundAndRepairedBeforeTheApplicationRuns)
{
    // The index of other contents: another version's, whole and summed right.
    const std::wstring other_temp = scratch.path() + L"\\other";
    ASSERT_TRUE(CreateDirectoryW(other_temp.c_str(), nullptr));
    run_result other = run_program(bin(L"report_cached_v2.exe"), {L"0"}, options(other_temp));
    ASSERT_EQ(other.exit_code, 0u) << other.out << other.err;
    const std::wstring other_index = directory_of(directory_of(widen(report_of(other.out)["library"]))) + L"\\index";

    struct row {
        const char *damage;
        // A link at the committed name is never entered, moved or removed (under Wine
        // every way of moving or deleting one reaches what it leads to): each start then
        // runs from its own unpacking.
        bool link_stays;
        // Damages the committed directory; may leave a canary in what it links to, which
        // the application must never see.
        void (*apply)(const std::wstring &committed, const std::wstring &outside, const std::wstring &other_index);
    } rows[] = {
        {"a file deleted", false, [](const std::wstring &c, const std::wstring &, const std::wstring &) {
             ASSERT_TRUE(DeleteFileW((c + L"\\files\\plain-tree\\alpha.txt").c_str()));
         }},
        {"a file truncated", false, [](const std::wstring &c, const std::wstring &, const std::wstring &) {
             HANDLE f = CreateFileW((c + L"\\files\\plain-tree\\nested\\deeper\\beta.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
             LARGE_INTEGER half = {};
             half.QuadPart = 100;
             SetFilePointerEx(f, half, nullptr, FILE_BEGIN);
             ASSERT_TRUE(SetEndOfFile(f));
             CloseHandle(f);
         }},
        {"a file grown", false, [](const std::wstring &c, const std::wstring &, const std::wstring &) {
             write_text(c + L"\\files\\plain-tree\\empty.dat", "grown");
         }},
        {"a file replaced by another of its size", false, [](const std::wstring &c, const std::wstring &, const std::wstring &) {
             std::string text = read_text(c + L"\\files\\plain-tree\\alpha.txt");
             ASSERT_TRUE(DeleteFileW((c + L"\\files\\plain-tree\\alpha.txt").c_str()));
             std::reverse(text.begin(), text.end());
             write_text(c + L"\\files\\plain-tree\\alpha.txt", text + "");
         }},
        {"the index missing", false, [](const std::wstring &c, const std::wstring &, const std::wstring &) {
             ASSERT_TRUE(DeleteFileW((c + L"\\index").c_str()));
         }},
        {"the index of other contents", false, [](const std::wstring &c, const std::wstring &, const std::wstring &o) {
             ASSERT_TRUE(CopyFileW(o.c_str(), (c + L"\\index").c_str(), FALSE));
         }},
        {"the index damaged", false, [](const std::wstring &c, const std::wstring &, const std::wstring &) {
             std::string index = read_text(c + L"\\index");
             index[index.size() / 2] ^= 0x20;
             write_text(c + L"\\index", index);
         }},
        {"a link where a file should be", false, [](const std::wstring &c, const std::wstring &out, const std::wstring &) {
             // Same name, size and bytes: only the file itself differs.
             const std::wstring file = c + L"\\files\\plain-tree\\alpha.txt";
             ASSERT_TRUE(CopyFileW(file.c_str(), (out + L"\\alpha.txt").c_str(), TRUE));
             ASSERT_TRUE(DeleteFileW(file.c_str()));
             ASSERT_TRUE(host_link(out + L"\\alpha.txt", file));
         }},
        {"a link where a directory should be", false, [](const std::wstring &c, const std::wstring &out, const std::wstring &) {
             replace_with_link(c + L"\\files\\plain-tree\\nested", out + L"\\nested");
             write_text(out + L"\\nested\\canary.txt", "outside");
         }},
        {"a link as the files directory", false, [](const std::wstring &c, const std::wstring &out, const std::wstring &) {
             replace_with_link(c + L"\\files", out + L"\\files");
             write_text(out + L"\\files\\canary.txt", "outside");
         }},
        {"a link as the cache directory", true, [](const std::wstring &c, const std::wstring &out, const std::wstring &) {
             replace_with_link(c, out + L"\\committed");
             write_text(out + L"\\committed\\files\\canary.txt", "outside");
         }},
    };
    std::size_t held = 0;
    int index = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.damage);
        const int failures = failures_so_far();
        const std::wstring row_temp = scratch.path() + L"\\row" + std::to_wstring(index);
        const std::wstring row_outside = outside + L"\\row" + std::to_wstring(index++);
        ASSERT_TRUE(CreateDirectoryW(row_temp.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(row_outside.c_str(), nullptr));
        run_result clean = run_program(bin(L"report_cached_v1.exe"), {L"tree", L"0"}, options(row_temp));
        ASSERT_EQ(clean.exit_code, 0u) << clean.out << clean.err;
        const std::wstring files = directory_of(widen(report_of(clean.out)["library"]));
        const std::wstring committed = directory_of(files);
        r.apply(committed, row_outside, other_index);
        const std::vector<std::wstring> outside_before = list_tree(row_outside);

        run_result again = run_program(bin(L"report_cached_v1.exe"), {L"tree", L"0"}, options(row_temp));
        EXPECT_EQ(again.exit_code, 0u) << again.out << again.err;
        // The application saw every file as packed, and nothing from outside.
        EXPECT_EQ(tree_of(again.out), tree_of(clean.out));
        const std::wstring used = directory_of(widen(report_of(again.out)["library"]));
        if (r.link_stays) {
            EXPECT_TRUE(is_cache_scratch_name(name_of(directory_of(used)).c_str())) << utf8(used);
            EXPECT_FALSE(is_plain_directory(committed));
        } else {
            // Repaired in place: a plain directory again, whose files are not what the links lead to.
            EXPECT_EQ(used, files);
            EXPECT_TRUE(is_plain_directory(committed));
            EXPECT_TRUE(is_plain_directory(files));
        }
        if (exists(row_outside + L"\\alpha.txt")) {
            EXPECT_NE(file_index(files + L"\\plain-tree\\alpha.txt"), file_index(row_outside + L"\\alpha.txt"));
        }
        // Whatever a link led to is as it was.
        EXPECT_EQ(list_tree(row_outside), outside_before);
        // And the next start finds it whole.
        run_result third = run_program(bin(L"report_cached_v1.exe"), {L"tree", L"0"}, options(row_temp));
        EXPECT_EQ(tree_of(third.out), tree_of(clean.out));
        held += failures_so_far() == failures ? 1 : 0;
    }
    report_tally("kinds of damage found and repaired", std::size(rows), held);
}

// An image whose attached data does not prove the identity it carries: another image's
// data spliced in whole (its frame and checksum its own and valid, as an attacker would
// leave them), or the identity itself changed. Committed, the other data's files would lie
// under the genuine image's identity, and every later start of the genuine image would run
// them. The start fails as damaged data does, commits nothing and runs nothing; the genuine
// image then runs its own files, cold and warm, and tidies away what the failure left.
TEST_F(CachedRun, AttachedDataThatDoesNotProveTheImagesIdentityIsRefusedAndTheGenuineImageRunsItsOwn)
{
    const std::vector<unsigned char> genuine = read_file(bin(L"report_cached_v1.exe"));
    const std::vector<unsigned char> other = read_file(bin(L"report_cached_v2.exe"));
    const payload_place mine = payload_of(genuine), theirs = payload_of(other);
    ASSERT_NE(mine.data_size, 0u);
    // Splicing needs data of the same size: the two versions differ in one byte of one file.
    ASSERT_EQ(mine.data_size, theirs.data_size);
    ASSERT_EQ(mine.data_at, theirs.data_at);
    ASSERT_NE(std::memcmp(genuine.data() + mine.data_at, other.data() + theirs.data_at, mine.data_size), 0);

    struct row {
        const char *tampering;
        void (*apply)(std::vector<unsigned char> &image, const std::vector<unsigned char> &other,
                      const payload_place &place);
    } rows[] = {
        {"another image's attached data spliced in",
         [](std::vector<unsigned char> &image, const std::vector<unsigned char> &from, const payload_place &place) {
             std::copy(from.begin() + place.data_at, from.begin() + place.data_at + place.data_size,
                       image.begin() + place.data_at);
         }},
        {"the identity changed in one bit",
         [](std::vector<unsigned char> &image, const std::vector<unsigned char> &, const payload_place &place) {
             image[place.identity_at + 3] ^= 0x04;
         }},
    };
    int index = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.tampering);
        const std::wstring row_temp = scratch.path() + L"\\row" + std::to_wstring(index++);
        const std::wstring row_location = row_temp + L"\\morvex-cache";
        ASSERT_TRUE(CreateDirectoryW(row_temp.c_str(), nullptr));
        std::vector<unsigned char> tampered = genuine;
        r.apply(tampered, other, mine);
        const std::wstring tampered_exe = row_temp + L"\\tampered.exe";
        write_text(tampered_exe, std::string(tampered.begin(), tampered.end()));

        run_result refused = run_program(tampered_exe, {L"tree", L"0"}, options(row_temp));
        EXPECT_EQ(refused.exit_code, 2u);
        EXPECT_EQ(refused.out, "Error, couldn't decode attached data.\r\n");
        EXPECT_EQ(refused.err, "");
        // At most the scratch directory and its marker, never a committed directory.
        for (const std::wstring &entry : entries_of(row_location))
            EXPECT_FALSE(is_cache_id_name(entry.c_str())) << utf8(entry);

        run_result cold = run_program(bin(L"report_cached_v1.exe"), {L"tree", L"0"}, options(row_temp));
        ASSERT_EQ(cold.exit_code, 0u) << cold.out << cold.err;
        const std::wstring files = directory_of(widen(report_of(cold.out)["library"]));
        EXPECT_EQ(read_text(files + L"\\version.txt"), "version 1\n");
        EXPECT_EQ(tree_of(cold.out).size(), 6u) << cold.out;
        run_result warm = run_program(bin(L"report_cached_v1.exe"), {L"tree", L"0"}, options(row_temp));
        ASSERT_EQ(warm.exit_code, 0u) << warm.out << warm.err;
        EXPECT_EQ(directory_of(widen(report_of(warm.out)["library"])), files);
        EXPECT_EQ(tree_of(warm.out), tree_of(cold.out));
        EXPECT_EQ(entries_of(row_location), std::vector<std::wstring>{name_of(directory_of(files))});
    }
}

TEST_F(CachedRun, SixteenFirstStartsAtOnceCommitOneDirectoryAndAllRunFromIt)
{
    constexpr int starts = 16;
    std::vector<std::unique_ptr<running_program>> running;
    for (int i = 0; i < starts; i++)
        running.push_back(std::make_unique<running_program>(bin(L"report_cached_v1.exe"),
                                                            std::vector<std::wstring>{L"tree", L"0"}, options(temp)));
    std::vector<run_result> results;
    for (auto &run : running)
        results.push_back(run->finish());
    const std::string library = report_of(results.front().out)["library"];
    int well = 0;
    for (const run_result &r : results) {
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        EXPECT_EQ(report_of(r.out)["library"], library);
        EXPECT_EQ(tree_of(r.out), tree_of(results.front().out));
        well += r.exit_code == 0 && report_of(r.out)["library"] == library ? 1 : 0;
    }
    const std::wstring committed = directory_of(directory_of(widen(library)));
    EXPECT_EQ(entries_of(location), std::vector<std::wstring>{name_of(committed)});
    report_tally("first starts at once that ran from the one committed directory", starts, well);
}

TEST_F(CachedRun, StartsKilledMidWayLeaveNothingAfterTheNextButALiveScratchDirectoryStays)
{
    const std::wstring exe = bin(L"report_cached_v1.exe");
    // One finished start tells the identity; it then goes, so that the starts below unpack.
    const std::wstring committed = directory_of(run_well(L"report_cached_v1"));
    const std::wstring id = name_of(committed);
    remove_tree(location);

    // Ended at moments spread over a first start: unpacking, committing, tidying.
    for (DWORD delay : {0u, 2u, 5u, 10u, 20u, 40u, 80u, 160u}) {
        running_program run(exe, {L"tree", L"0"}, options(temp));
        Sleep(delay);
        TerminateProcess(run.process(), 9);
        run.finish();
    }
    // Scratch directories as starts leave them: one whose start ended (its marker held by
    // nobody) and one that a live start is filling (its marker held).
    CreateDirectoryW(location.c_str(), nullptr);
    const std::wstring dead = location + L"\\" + id + L".BBBBBBBBBBB", live = location + L"\\" + id + L".AAAAAAAAAAA";
    HANDLE marker = INVALID_HANDLE_VALUE;
    for (const std::wstring &scratch_dir : {dead, live}) {
        ASSERT_TRUE(CreateDirectoryW(scratch_dir.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((scratch_dir + L"\\files").c_str(), nullptr));
        write_text(scratch_dir + L"\\files\\partial.bin", "half");
        marker = CreateFileW((scratch_dir + L".lock").c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(marker, INVALID_HANDLE_VALUE);
        if (scratch_dir == dead)
            CloseHandle(marker);
    }

    run_result r;
    EXPECT_EQ(run_well(L"report_cached_v1", &r), committed + L"\\files");
    EXPECT_EQ(tree_of(r.out).size(), 6u) << r.out;
    std::vector<std::wstring> expected = {id, id + L".AAAAAAAAAAA", id + L".AAAAAAAAAAA.lock"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries_of(location), expected);
    EXPECT_EQ(read_text(live + L"\\files\\partial.bin"), "half");

    // Once its start has ended, the next start removes it.
    CloseHandle(marker);
    run_well(L"report_cached_v1");
    EXPECT_EQ(entries_of(location), std::vector<std::wstring>{id});
}

// Under Wine a link to a file looks like a plain file, and its deletion deletes what it
// leads to: a link at a scratch directory's marker name is no marker, whether or not a
// directory stands beside it, and neither it nor anything it or the directory leads to goes.
TEST_F(CachedRun, AMarkerNameThatIsALinkIsNoMarkerAndWhatItLeadsToStays)
{
    const std::wstring id = name_of(directory_of(run_well(L"report_cached_v1")));
    const std::wstring lone = location + L"\\" + id + L".EEEEEEEEEEE", beside = location + L"\\" + id + L".DDDDDDDDDDD";
    write_text(outside + L"\\user.txt", "the user's");
    write_text(outside + L"\\other.txt", "another of the user's");
    ASSERT_TRUE(host_link(outside + L"\\user.txt", lone + L".lock"));
    ASSERT_TRUE(CreateDirectoryW(beside.c_str(), nullptr));
    write_text(beside + L"\\partial.bin", "half");
    ASSERT_TRUE(host_link(outside + L"\\other.txt", beside + L".lock"));

    run_well(L"report_cached_v1");
    EXPECT_EQ(read_text(outside + L"\\user.txt"), "the user's");
    EXPECT_EQ(read_text(outside + L"\\other.txt"), "another of the user's");
    EXPECT_EQ(read_text(beside + L"\\partial.bin"), "half");
    EXPECT_TRUE(exists(lone + L".lock"));
    EXPECT_TRUE(exists(beside + L".lock"));
    host_remove(lone + L".lock");
    host_remove(beside + L".lock");
}

TEST_F(CachedRun, OldVersionsGoBeyondTheNewestFewButNeverOneInUse)
{
    // Version 1 runs until the test lets it end.
    running_program first(bin(L"report_cached_v1.exe"), {L"await=go", L"tree", L"0"}, options(temp));
    std::optional<std::string> library = first.read_until("library=");
    ASSERT_TRUE(library.has_value());
    const std::wstring v1 = directory_of(directory_of(widen(*library)));
    std::map<int, std::wstring> committed = {{1, v1}};
    for (int version : {2, 3}) {
        Sleep(20);
        committed[version] = directory_of(run_well((L"report_cached_v" + std::to_wstring(version)).c_str()));
    }
    // Versions used within a day stay whatever their number: these look older.
    for (const auto &[version, directory] : committed)
        make_unused_for_two_days(directory);
    Sleep(20);
    committed[4] = directory_of(run_well(L"report_cached_v4"));
    // Four versions, one more than are kept: the oldest is in use and stays.
    for (const auto &[version, directory] : committed)
        EXPECT_TRUE(exists(directory + L"\\index")) << version;
    write_text(v1 + L"\\files\\go", "");
    run_result r = first.finish();
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(tree_of(r.out).size(), 7u) << r.out;

    for (const auto &[version, directory] : committed)
        make_unused_for_two_days(directory);
    Sleep(20);
    committed[5] = directory_of(run_well(L"report_cached_v5"));
    std::vector<std::wstring> kept;
    for (int version : {3, 4, 5})
        kept.push_back(name_of(committed[version]));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries_of(location), kept);
}

// Folders of others in the location, however they are named, whatever they hold and
// however old they look, are never removed; versions of ours beyond the newest few are.
TEST_F(CachedRun, FoldersOfOthersWithHexNamesStayWhileOldVersionsOfOursGo)
{
    ASSERT_TRUE(CreateDirectoryW(location.c_str(), nullptr));
    struct planted {
        std::wstring name;
        const wchar_t *file;
        std::string content;
    } planted_folders[] = {
        {std::wstring(32, L'1'), L"letter.txt", "the user's own"},
        {std::wstring(32, L'2'), L"photo.jpg", "another program's"},
        {std::wstring(32, L'3'), L"index", "MVXINDEX, but not the launcher's index"},
    };
    for (const planted &p : planted_folders) {
        ASSERT_TRUE(CreateDirectoryW((location + L"\\" + p.name).c_str(), nullptr));
        write_text(location + L"\\" + p.name + L"\\" + p.file, p.content);
    }
    std::map<int, std::wstring> committed;
    for (int version : {1, 2, 3}) {
        Sleep(20);
        committed[version] = directory_of(run_well((L"report_cached_v" + std::to_wstring(version)).c_str()));
    }
    for (const planted &p : planted_folders)
        make_unused_for_two_days(location + L"\\" + p.name);
    for (const auto &[version, directory] : committed)
        make_unused_for_two_days(directory);
    Sleep(20);
    committed[4] = directory_of(run_well(L"report_cached_v4"));
    committed[5] = directory_of(run_well(L"report_cached_v5"));

    std::vector<std::wstring> expected;
    for (const planted &p : planted_folders) {
        expected.push_back(p.name);
        EXPECT_EQ(entries_of(location + L"\\" + p.name), std::vector<std::wstring>{p.file}) << utf8(p.name);
        EXPECT_EQ(read_text(location + L"\\" + p.name + L"\\" + p.file), p.content) << utf8(p.name);
    }
    for (int version : {3, 4, 5})
        expected.push_back(name_of(committed[version]));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries_of(location), expected);
}

// The day a used version is kept, told by the launcher's clock: a start run here, in this
// process, with the clock moved, tidies after the versions that packed starts committed.
ULONGLONG clock_offset;

VOID WINAPI moved_clock(LPFILETIME now)
{
    GetSystemTimeAsFileTime(now);
    ULARGE_INTEGER moved = {{now->dwLowDateTime, now->dwHighDateTime}};
    moved.QuadPart += clock_offset;
    *now = {moved.LowPart, moved.HighPart};
}

TEST_F(CachedRun, AnOldVersionGoesOnlyOnceADayHasPassedSinceAStartLastUsedIt)
{
    std::map<int, std::wstring> committed;
    for (int version : {1, 2, 3, 4}) {
        Sleep(20);
        committed[version] = directory_of(run_well((L"report_cached_v" + std::to_wstring(version)).c_str()));
    }
    // Version 1, beyond the newest three, has stayed: all were used just now.
    ASSERT_TRUE(exists(committed[1]));
    const std::vector<unsigned char> index = read_file(committed[4] + L"\\index");
    ASSERT_GE(index.size(), 8u + 32u);
    const std::vector<unsigned char> identity(index.begin() + 8, index.begin() + 8 + 32);

    constexpr LONGLONG minute = 60LL * 10000000, day = 24 * 60 * minute;
    const struct {
        const char *clock;
        LONGLONG offset;
        bool stays;
    } rows[] = {
        {"behind the last use by a year", -365 * day, true},
        {"an hour on", 60 * minute, true},
        {"a minute short of a day on", day - minute, true},
        {"a minute past a day on", day + minute, false},
    };
    system_call_seam seam;
    system_calls.get_system_time_as_file_time = moved_clock;
    for (const auto &r : rows) {
        clock_offset = static_cast<ULONGLONG>(r.offset);
        wcscpy(target_directory, location.c_str());
        use_cache_directory(identity.data());
        EXPECT_EQ(std::wstring(target_directory), committed[4] + L"\\files") << r.clock;
        forget_cache_directory();
        EXPECT_EQ(exists(committed[1]), r.stays) << r.clock;
        for (int version : {2, 3, 4})
            EXPECT_TRUE(exists(committed[version])) << r.clock << ": version " << version;
    }
}

// A program packed whole that starts a helper and ends (the reason to pack it --cached):
// the helper runs from the version's files after the program has ended, and keeps them
// while newer versions start. What inherits handles holds the version's index; what does
// not is covered by the day a used version is kept. Once the helper has ended and the
// version has lain unused, it goes.
TEST_F(CachedRun, AHelperOfAProgramKeepsItsFilesWhileThreeNewerVersionsStart)
{
    const struct row {
        const char *helper;
        const wchar_t *start;
        bool unused_for_days; // the version looks unused for days: only the held index keeps it
    } rows[] = {
        {"inheriting handles", L"helper=inherit", true},
        {"started without handles", L"helper=apart", false},
    };
    int index = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.helper);
        const std::wstring row_temp = scratch.path() + L"\\helper" + std::to_wstring(index);
        const std::wstring report = outside + L"\\helper" + std::to_wstring(index++);
        const std::wstring row_location = row_temp + L"\\morvex-cache";
        ASSERT_TRUE(CreateDirectoryW(row_temp.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(report.c_str(), nullptr));
        auto start_version = [&](int version, const std::vector<std::wstring> &args) {
            run_result started = run_program(bin((L"helper_cached_v" + std::to_wstring(version) + L".exe").c_str()),
                                              args, options(row_temp));
            EXPECT_EQ(started.exit_code, 0u) << version << started.out << started.err;
        };
        start_version(1, {r.start, report});
        const std::vector<std::wstring> first = entries_of(row_location);
        ASSERT_EQ(first.size(), 1u);
        const std::wstring v1 = row_location + L"\\" + first[0];
        if (r.unused_for_days)
            make_unused_for_two_days(v1);
        for (int version : {2, 3, 4}) {
            Sleep(20);
            start_version(version, {});
        }
        write_text(report + L"\\go", "");
        std::string seen;
        for (int waited = 0; !exists(report + L"\\seen") && waited < 30000; waited += 50)
            Sleep(50);
        ASSERT_TRUE(exists(report + L"\\seen")) << "the helper's report, 30 s after it was let go";
        seen = read_text(report + L"\\seen");
        EXPECT_EQ(seen.substr(seen.find('\n') + 1), "seen=version 1\n") << seen;

        HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(seen.substr(4)));
        if (helper != nullptr) {
            EXPECT_EQ(WaitForSingleObject(helper, 30000), WAIT_OBJECT_0) << "the helper's end, after its report";
            CloseHandle(helper);
        }
        make_unused_for_two_days(v1);
        start_version(2, {});
        EXPECT_FALSE(exists(v1)) << "version 1, unused, once its helper has ended";
    }
}

TEST_F(CachedRun, ADamagedDirectoryInUseStaysAndTheStartRunsFromItsOwnUnpacking)
{
    const std::wstring files = run_well(L"report_cached_v1");
    const std::wstring committed = directory_of(files);
    running_program holder(bin(L"report_cached_v1.exe"), {L"await=go", L"0"}, options(temp));
    ASSERT_TRUE(holder.read_until("library=").has_value());
    ASSERT_TRUE(DeleteFileW((files + L"\\plain-tree\\alpha.txt").c_str()));

    run_result r;
    const std::wstring own = run_well(L"report_cached_v1", &r);
    EXPECT_NE(own, files);
    EXPECT_TRUE(is_cache_scratch_name(name_of(directory_of(own)).c_str())) << utf8(own);
    EXPECT_EQ(tree_of(r.out).size(), 6u) << r.out;
    write_text(files + L"\\go", "");
    EXPECT_EQ(holder.finish().exit_code, 0u);

    // With nobody using it, the next start repairs it and removes what the last one used.
    EXPECT_EQ(run_well(L"report_cached_v1", &r), files);
    EXPECT_EQ(tree_of(r.out).size(), 6u) << r.out;
    EXPECT_EQ(entries_of(location), std::vector<std::wstring>{name_of(committed)});
}

TEST_F(CachedRun, ALocationThatIsALinkIsRefusedAndNothingIsWrittenThrough)
{
    const std::wstring target = outside + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(host_link(target, location));
    run_result r = start(L"report_cached_v1");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, failed to open '" + utf8(location) + "' for writing.\r\n");
    EXPECT_EQ(entries_of(target), std::vector<std::wstring>{});
    host_remove(location);
}

TEST_F(CachedRun, ARepackWithOtherContentsGetsANewDirectoryAndAnIdenticalOneReusesIt)
{
    const std::wstring v1 = run_well(L"report_cached_v1");
    const FILETIME written = last_write(v1 + L"\\reporting_entry.dll");
    Sleep(20);
    EXPECT_EQ(run_well(L"report_cached_again"), v1);
    EXPECT_TRUE(same_time(last_write(v1 + L"\\reporting_entry.dll"), written));
    const std::wstring v2 = run_well(L"report_cached_v2");
    EXPECT_NE(v2, v1);
    EXPECT_EQ(directory_of(directory_of(v2)), location);
    EXPECT_EQ(read_text(v2 + L"\\version.txt"), "version 2\n");
}

TEST(CachedRunPerRun, AnImagePackedWithoutCachingStillUnpacksIntoAFreshDirectoryEachRun)
{
    scratch_directory scratch;
    run_options options;
    options.environment = temp_environment(scratch.path());
    run_result r = run_program(bin(L"report.exe"), {L"pid", L"0"}, options);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_NE(report_of(r.out)["pid"], std::to_string(r.process_id));
    EXPECT_EQ(entries_of(scratch.path()), std::vector<std::wstring>{});
}

// Wine keeps every file its user's whatever owner is set, so the refusal of a stranger's
// directory is shown through the owner query: a descriptor as the system gives one.
std::vector<unsigned char> owner_descriptor;

BOOL WINAPI owner_as_set(HANDLE, PSECURITY_DESCRIPTOR descriptor, DWORD size)
{
    if (owner_descriptor.empty() || owner_descriptor.size() > size)
        return FALSE;
    memcpy(descriptor, owner_descriptor.data(), owner_descriptor.size());
    return TRUE;
}

void set_owner(PSID owner)
{
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&absolute, owner, FALSE);
    DWORD size = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &size);
    owner_descriptor.assign(size, 0);
    ASSERT_TRUE(MakeSelfRelativeSD(&absolute, owner_descriptor.data(), &size));
}

TEST(CacheOwner, ADirectoryIsAnothersOnlyWhenItsOwnerIsKnownAndNeitherThisUserNorItsDefaultOwner)
{
    system_call_seam seam;
    system_calls.get_owner_security = owner_as_set;
    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    union {
        TOKEN_USER user;
        TOKEN_OWNER owner;
        unsigned char bytes[256];
    } user, default_owner;
    DWORD size;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, &user, sizeof user, &size));
    ASSERT_TRUE(GetTokenInformation(token, TokenOwner, &default_owner, sizeof default_owner, &size));
    CloseHandle(token);
    PSID users = nullptr, system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-545", &users));
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
    struct row {
        const char *owner;
        PSID sid;
        bool another;
    } rows[] = {
        {"this user", user.user.User.Sid, false},
        {"the token's default owner", default_owner.owner.Owner, false},
        {"the users' group", users, true},
        {"the system", system, true},
        {"none in the descriptor", nullptr, false},
    };
    for (const row &r : rows) {
        set_owner(r.sid);
        EXPECT_EQ(owned_by_another(GetCurrentProcess()), r.another) << r.owner;
    }
    owner_descriptor.clear();
    EXPECT_FALSE(owned_by_another(GetCurrentProcess())) << "an owner that cannot be asked";
    LocalFree(users);
    LocalFree(system);
}

}  // namespace
