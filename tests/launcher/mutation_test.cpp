// Mutations of a valid attached data, thousands of them with a fixed seed: every one ends
// in one of the launcher's defined outcomes, the one that a reference model of the record
// stream predicts, and writes nothing outside the target directory. The reader and the
// unpacking run inside this process; the calls that end a process are intercepted (this
// executable is linked with --wrap for exit, abort and the two output calls of the
// failure reports) and the case is left with a long jump. A smaller sample of mutated
// packed executables runs for real.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <shlobj.h>
#include <zstd.h>

#include "support/forced_workers.hpp"
#include "support/harness.hpp"
#include "support/record_model.hpp"
#include "support/system_call_seam.hpp"

extern "C" {
#include "driver/driver.h"
#include "driver/run_state.h"
#include "format/attached_format.h"
#include "payload/attached.h"
#include "payload/unpack.h"
}

// ---------------------------------------------------------------- interception

namespace {

// While set, the calls below record what the launcher does instead of doing it.
bool intercepting = false;
void *case_jump[5];
int case_status;  // the status given to exit, or abort_status
std::string case_out, case_err;

}  // namespace

extern "C" {
[[noreturn]] void __real_exit(int status);
[[noreturn]] void __real_abort(void);
int __real_puts(const char *text);

[[noreturn]] void __wrap_exit(int status)
{
    if (!intercepting)
        __real_exit(status);
    case_status = status;
    __builtin_longjmp(case_jump, 1);
}

[[noreturn]] void __wrap_abort(void)
{
    if (!intercepting)
        __real_abort();
    case_status = abort_status;
    __builtin_longjmp(case_jump, 1);
}

int __wrap_puts(const char *text)
{
    if (!intercepting)
        return __real_puts(text);
    case_out += text;
    case_out += "\n";
    return 1;
}

int __wrap_fprintf(FILE *stream, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int n;
    if (!intercepting) {
        n = std::vfprintf(stream, format, arguments);
    } else {
        char text[16384];
        n = std::vsnprintf(text, sizeof text, format, arguments);
        (stream == stderr ? case_err : case_out) += text;
    }
    va_end(arguments);
    return n;
}
}

namespace {

// ---------------------------------------------------------------- the outcomes

const std::string decode_message = "Error, couldn't decode attached data.\n";
const std::string header_message = "Error, couldn't find attached data header.\n";
const std::string open_start = "Error, failed to open '", open_end = "' for writing.\n";

// ---------------------------------------------------------------- one case in-process

// Handles that the unpacking opened and that a case left open when it was ended; the
// workers open and close them on threads of their own.
std::set<HANDLE> open_files;
std::mutex open_files_lock;

HANDLE WINAPI tracking_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD attributes, HANDLE template_file)
{
    HANDLE file = CreateFileW(name, access, share, security, disposition, attributes, template_file);
    DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
        std::lock_guard<std::mutex> guard(open_files_lock);
        open_files.insert(file);
    }
    SetLastError(error);
    return file;
}

BOOL WINAPI tracking_close_handle(HANDLE handle)
{
    {
        std::lock_guard<std::mutex> guard(open_files_lock);
        open_files.erase(handle);
    }
    return CloseHandle(handle);
}

struct actual {
    ending end = ending::unpacked;
    std::string problem;  // a departure from every defined outcome
    std::string open_path;  // as the message names it, in UTF-8
};

// Runs the launcher's reader and unpacking over the attached data into target, and
// classifies how it ended by status and exact output. The cases take turns at every
// count of workers, the pool starting at the first record.
actual run_in_process(const bytes &attached, const std::wstring &target)
{
    static std::size_t case_number;
    forced_workers workers(worker_counts[case_number++ % std::size(worker_counts)]);
    reset_run_state();
    wcscpy(target_directory, target.c_str());
    case_out.clear();
    case_err.clear();
    intercepting = true;
    if (__builtin_setjmp(case_jump) == 0) {
        open_attached_from(attached.data(), attached.size());
        InterlockedExchange(&unpack_started, 1);
        unpack_records();
        case_status = -1;
    }
    intercepting = false;
    for (HANDLE file : std::set<HANDLE>(open_files))
        tracking_close_handle(file);
    if (attached_reader.decoder != nullptr || attached_reader.window != nullptr)
        close_attached();

    actual a;
    const std::string err_text = case_err.empty() ? "" : " and wrote '" + case_err + "' on standard error";
    if (case_status == -1 && case_out.empty() && case_err.empty())
        a.end = ending::unpacked;
    else if (case_status == 2 && case_out == decode_message && case_err.empty())
        a.end = ending::decode;
    else if (case_status == 2 && case_out == header_message && case_err.empty())
        a.end = ending::header;
    else if (case_status == abort_status && case_out.empty() && case_err.empty())
        a.end = ending::aborted;
    else if (case_status == 2 && case_out.empty() && case_err.size() > open_start.size() + open_end.size() &&
             case_err.rfind(open_start, 0) == 0 &&
             case_err.compare(case_err.size() - open_end.size(), open_end.size(), open_end) == 0) {
        a.end = ending::open_failure;
        a.open_path = case_err.substr(open_start.size(), case_err.size() - open_start.size() - open_end.size());
    } else {
        a.problem = "status " + std::to_string(case_status) + ", output '" + case_out + "'" + err_text;
    }
    return a;
}

// ---------------------------------------------------------------- the mutations

bytes fixture(const wchar_t *name)
{
    return read_fixture(std::wstring(L"property\\") + name);
}

// The base's records, as the model reads them.
std::vector<file_write> records_of(const bytes &attached)
{
    return predict(attached, 0).writes;
}

std::set<std::u16string> names_of(const std::vector<file_write> &records)
{
    std::set<std::u16string> names;
    for (const file_write &r : records)
        names.insert(r.name);
    return names;
}

// Byte-level damage anywhere in the attached data, more often near its start, where the
// frame header and the first block header lie.
bytes mutate_bytes(const bytes &base, std::mt19937_64 &random, std::string &what)
{
    bytes out = base;
    auto position = [&](std::size_t size) {
        return random() % 4 == 0 ? static_cast<std::size_t>(random() % std::min<std::size_t>(size, 64))
                                 : static_cast<std::size_t>(random() % size);
    };
    switch (random() % 8) {
    case 0: {
        std::size_t at = position(out.size());
        out[at] ^= static_cast<unsigned char>(1u << (random() % 8));
        what = "bit flip at " + std::to_string(at);
        break;
    }
    case 1: {
        std::size_t at = position(out.size());
        out[at] = static_cast<unsigned char>(random());
        what = "byte set at " + std::to_string(at);
        break;
    }
    case 2: {
        int flips = 2 + static_cast<int>(random() % 7);
        for (int i = 0; i < flips; i++)
            out[position(out.size())] ^= static_cast<unsigned char>(1u << (random() % 8));
        what = std::to_string(flips) + " bit flips";
        break;
    }
    case 3:
        out.resize(random() % out.size());
        what = "cut to " + std::to_string(out.size());
        break;
    case 4: {
        std::size_t at = position(out.size());
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<unsigned char>(random()));
        what = "byte inserted at " + std::to_string(at);
        break;
    }
    case 5: {
        std::size_t at = position(out.size());
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
        what = "byte removed at " + std::to_string(at);
        break;
    }
    case 6: {
        std::size_t size = 1 + random() % 512, from = random() % (out.size() - size), to = position(out.size() - size);
        std::copy_n(base.begin() + static_cast<std::ptrdiff_t>(from), size, out.begin() + static_cast<std::ptrdiff_t>(to));
        what = std::to_string(size) + " bytes copied from " + std::to_string(from) + " to " + std::to_string(to);
        break;
    }
    default: {
        std::size_t size = 1 + random() % 64, at = position(out.size() - size);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
        what = std::to_string(size) + " bytes zeroed at " + std::to_string(at);
        break;
    }
    }
    return out;
}

void put_u64(bytes &out, unsigned long long value)
{
    for (int i = 0; i < RECORD_SIZE_BYTES; i++)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void put_name(bytes &out, const std::u16string &name, bool terminated = true)
{
    for (char16_t unit : name) {
        out.push_back(static_cast<unsigned char>(unit));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    }
    if (terminated) {
        out.push_back(0);
        out.push_back(0);
    }
}

// A frame of raw blocks of random sizes around the stream, whole with its zero fill and
// trailer, or stopping after its last byte as a cut file would.
bytes frame_stream(const bytes &stream, std::mt19937_64 &random)
{
    bytes out;
    for (int i = 0; i < ATTACHED_HEADER_SIZE; i++)
        out.push_back(static_cast<unsigned char>(ATTACHED_HEADER[i]));
    const unsigned char header[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (20 - 10) << 3};
    out.insert(out.end(), header, header + sizeof header);
    bool whole = random() % 4 != 0;
    std::size_t at = 0;
    do {
        std::size_t size = std::min<std::size_t>(stream.size() - at, 1 + random() % 131072);
        bool last = whole && at + size == stream.size();
        std::uint32_t block = static_cast<std::uint32_t>(size) << 3 | (last ? 1 : 0);
        for (int i = 0; i < 3; i++)
            out.push_back(static_cast<unsigned char>(block >> (8 * i)));
        out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    } while (at < stream.size());
    if (whole) {
        while (out.size() % ATTACHED_TRAILER_SIZE != 0)
            out.push_back(0);
        put_u64(out, out.size());
    }
    return out;
}

// Damage to the record stream itself, framed anew: sizes, names, terminators and the
// end record, whole records moved, the stream cut or padded.
bytes mutate_records(std::vector<file_write> records, std::mt19937_64 &random, std::string &what)
{
    bool end_record = true, drop_terminator = false;
    std::size_t unterminated = 0;
    std::size_t r = random() % records.size();
    std::vector<long long> size_change(records.size(), 0);
    std::vector<unsigned long long> size_set(records.size(), ~0ull);
    const std::u16string climbs[] = {u"..\\", u"..\\..\\", u"a\\..\\..\\", u"a/../../", u"...\\"};
    const char16_t units[] = {u'\\', u'/', u'.', u':', u'*', u'?', 0, 0xD800, 0xDFFF, 0xFFFF, u' '};
    switch (random() % 12) {
    case 0:
        size_set[r] = random() % 4 == 0 ? random() : random() % 400000;
        what = "size of record " + std::to_string(r) + " set to " + std::to_string(size_set[r]);
        break;
    case 1:
        size_change[r] = random() % 2 ? 1 : -1;
        what = "size of record " + std::to_string(r) + " off by one";
        break;
    case 2: {
        std::u16string &name = records[r].name;
        name[random() % name.size()] = units[random() % (sizeof units / sizeof *units)];
        what = "a unit of name " + std::to_string(r) + " replaced";
        break;
    }
    case 3:
        records[r].name = climbs[random() % 5] + records[r].name;
        what = "name " + std::to_string(r) + " made to climb";
        break;
    case 4: {
        std::size_t length = 1020 + random() % 8;
        records[r].name = std::u16string(length - 4, u'n') + u".txt";
        what = "name " + std::to_string(r) + " of " + std::to_string(length) + " units";
        break;
    }
    case 5:
        drop_terminator = true;
        unterminated = r;
        what = "terminator of name " + std::to_string(r) + " removed";
        break;
    case 6:
        end_record = false;
        what = "end record removed";
        break;
    case 7: {
        std::size_t s = random() % records.size();
        std::swap(records[r], records[s]);
        what = "records " + std::to_string(r) + " and " + std::to_string(s) + " swapped";
        break;
    }
    case 8:
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(r), records[r]);
        what = "record " + std::to_string(r) + " doubled";
        break;
    case 9:
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(r));
        size_change.erase(size_change.begin() + static_cast<std::ptrdiff_t>(r));
        size_set.erase(size_set.begin() + static_cast<std::ptrdiff_t>(r));
        what = "record " + std::to_string(r) + " removed";
        break;
    default:
        what = "stream cut or padded";
        break;
    }
    bytes stream;
    for (std::size_t i = 0; i < records.size(); i++) {
        put_name(stream, records[i].name, !(drop_terminator && i == unterminated));
        unsigned long long size = size_set[i] != ~0ull ? size_set[i] : records[i].data.size() + static_cast<unsigned long long>(size_change[i]);
        put_u64(stream, size);
        stream.insert(stream.end(), records[i].data.begin(), records[i].data.end());
    }
    if (end_record)
        put_name(stream, u"");
    if (what == "stream cut or padded") {
        if (random() % 2) {
            stream.resize(random() % stream.size());
            what = "stream cut to " + std::to_string(stream.size());
        } else {
            for (int i = 0, n = 1 + static_cast<int>(random() % 100); i < n; i++)
                stream.push_back(static_cast<unsigned char>(random()));
            what = "bytes after the end record";
        }
    }
    if (stream.empty())
        stream.push_back(0);
    return frame_stream(stream, random);
}

// ---------------------------------------------------------------- the run

struct tally {
    std::size_t tried = 0, held = 0;
    std::vector<std::string> changed_content;  // the cases that unpacked whole with other contents
    std::map<std::string, std::size_t> endings;
};

std::string endings_text(const tally &t)
{
    std::string text;
    for (const auto &[name, count] : t.endings)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text;
}

struct MutationRun : testing::Test {
    system_call_seam seam;
    scratch_directory scratch;
    const bytes base = fixture(L"base.att");
    const std::vector<file_write> original = records_of(base);
    const std::set<std::u16string> original_names = names_of(original);
    tally counts;

    void SetUp() override
    {
        system_calls.create_file = tracking_create_file;
        system_calls.close_handle = tracking_close_handle;
        ASSERT_EQ(original.size(), 7u) << "the base holds seven files";
    }

    // One case: the launcher's ending against the model's, the files against the model's
    // when no name was changed, and nothing at all outside the target directory.
    void check(const bytes &attached, const std::string &what)
    {
        std::wstring root = scratch.path() + L"\\" + std::to_wstring(counts.tried);
        CreateDirectoryW(root.c_str(), nullptr);
        std::wstring target = root + L"\\target";
        prediction p = predict(attached, target.size());
        actual a = run_in_process(attached, target);

        std::string problem = a.problem;
        if (problem.empty() && a.end == ending::open_failure)
            problem = check_refusal(p, target, a.open_path);
        else if (problem.empty() && a.end != p.end)
            problem = std::string("ended with ") + name_of(a.end) + " where the model expects " + name_of(p.end);
        else if (problem.empty() && names_kept(p, p.writes.size()))
            problem = compare_with_model(p, p.writes.size(), target);
        // Names that climb lead at most two levels up: into this case's directory or into
        // the scratch directory, which holds nothing but case directories (checked at the end).
        for (const std::wstring &entry : entries_of(root))
            if (entry != L"target")
                problem += " wrote " + utf8(entry) + " outside the target directory;";

        if (a.end == ending::unpacked && problem.empty() && names_kept(p, p.writes.size())) {
            bool same = p.writes.size() == original.size();
            for (std::size_t i = 0; same && i < original.size(); i++)
                same = p.writes[i].data == original[i].data;
            if (!same)
                counts.changed_content.push_back("case " + std::to_string(counts.tried + 1) + " (" + what + ")");
        }
        counts.tried++;
        counts.endings[name_of(a.end)]++;
        if (problem.empty())
            counts.held++;
        else
            ADD_FAILURE() << "case " << counts.tried << " (" << what << "): " << problem;
        remove_tree(root);
    }

    bool names_kept(const prediction &p, std::size_t writes) const
    {
        return std::all_of(p.writes.begin(), p.writes.begin() + static_cast<std::ptrdiff_t>(writes),
                           [&](const file_write &w) { return original_names.count(w.name) != 0; });
    }

    // Names the system refuses, or that would lead outside, are not the model's business:
    // a refusal must come at a changed name that the model reached, after the files before
    // it were written as the model says.
    std::string check_refusal(const prediction &p, const std::wstring &target, const std::string &path) const
    {
        auto at = std::find_if(p.writes.begin(), p.writes.end(),
                               [&](const file_write &w) { return utf8(target + L"\\" + wide(w.name)) == path; });
        if (at == p.writes.end() || original_names.count(at->name) != 0)
            return "open failure for " + path + " where the model expects " + name_of(p.end);
        std::size_t before = static_cast<std::size_t>(at - p.writes.begin());
        return names_kept(p, before) ? compare_with_model(p, before, target, true) : "";
    }

    void TearDown() override
    {
        for (const std::wstring &entry : entries_of(scratch.path()))
            EXPECT_EQ(entry.find_first_not_of(L"0123456789"), std::wstring::npos) << utf8(entry) << " escaped";
    }

    void report(const std::string &part)
    {
        report_tally(part + " (" + endings_text(counts) + ")", counts.tried, counts.held);
        EXPECT_EQ(counts.held, counts.tried);
    }
};

std::size_t scaled(std::size_t cases)
{
    return soak_run() ? cases * 10 : cases;
}

TEST_F(MutationRun, ValidAttachedDataUnpacksExactly)
{
    check(base, "unchanged");
    report("unchanged base");
    EXPECT_EQ(counts.endings["unpacked"], 1u);
}

TEST_F(MutationRun, EveryValueOfEveryHeaderByteEndsAsTheModelSays)
{
    // The attached data header and the frame header: magic, descriptor, window.
    for (std::size_t at = 0; at < ATTACHED_HEADER_SIZE + 6; at++) {
        for (int value = 0; value < 256; value++) {
            if (value == base[at])
                continue;
            bytes changed = base;
            changed[at] = static_cast<unsigned char>(value);
            check(changed, "byte " + std::to_string(at) + " set to " + std::to_string(value));
        }
    }
    report("header bytes");
}

// The long runs are cut into shards that the test runner can run side by side.
constexpr int shards = 4;
struct MutationShard : MutationRun, testing::WithParamInterface<int> {
    std::string shard_name() const { return "shard " + std::to_string(GetParam() + 1) + "/" + std::to_string(shards); }

    // This shard's part of `cases` mutations, from a seed of its own.
    template <class Mutate>
    void run_seeded(std::uint64_t seed, std::size_t cases, Mutate mutate)
    {
        std::mt19937_64 random(seed + static_cast<std::uint64_t>(GetParam()));
        for (std::size_t i = 0; i < scaled(cases) / shards; i++) {
            std::string what;
            bytes mutated = mutate(random, what);
            check(mutated, what);
        }
    }
};

TEST_P(MutationShard, RandomDamageToTheCompressedDataEndsAsTheModelSays)
{
    run_seeded(20261217, 2400, [&](std::mt19937_64 &random, std::string &what) { return mutate_bytes(base, random, what); });
    report("compressed data mutations, " + shard_name());
    // The frame's checksum: no damaged payload unpacks to completion with changed contents.
    std::printf("  of which unpacked with changed contents: %zu\n", counts.changed_content.size());
    EXPECT_EQ(counts.changed_content, std::vector<std::string>{});
}

TEST_P(MutationShard, DamageToTheRecordStreamEndsAsTheModelSays)
{
    run_seeded(1217, 2000, [&](std::mt19937_64 &random, std::string &what) { return mutate_records(original, random, what); });
    report("record stream mutations, " + shard_name());
}

INSTANTIATE_TEST_SUITE_P(Seeded, MutationShard, testing::Range(0, shards));

// ---------------------------------------------------------------- for real

// Mutated copies of the packed base run as a user would run them, each with a temporary
// folder of its own: the same ending as the model's, the run's directory kept with the
// files written so far after a failure and gone after a run.
TEST(MutatedExecutable, SampleRunsEndAsTheModelSays)
{
    scratch_directory scratch;
    const bytes base = fixture(L"base.att");
    const bytes exe = read_file(bin_dir() + L"\\property-base.exe");
    auto found = std::search(exe.begin(), exe.end(), base.begin(), base.end());
    ASSERT_NE(found, exe.end()) << "the attached data lies in the image as it is";
    const std::size_t offset = static_cast<std::size_t>(found - exe.begin());
    const std::set<std::u16string> original_names = names_of(records_of(base));

    struct sample {
        std::wstring exe, temp;
        std::string what;
        prediction p;
        run_result r;
    };
    std::mt19937_64 random(4242);
    std::vector<sample> samples(scaled(48));
    for (std::size_t i = 0; i < samples.size(); i++) {
        sample &s = samples[i];
        // In-place damage only: the image's size constant stays true.
        bytes mutated = base;
        std::size_t at = random() % 3 == 0 ? random() % 64 : random() % base.size();
        mutated[at] ^= static_cast<unsigned char>(1u + random() % 255);
        s.what = "byte " + std::to_string(at) + " changed";
        s.temp = scratch.path() + L"\\" + std::to_wstring(i);
        CreateDirectoryW(s.temp.c_str(), nullptr);
        s.exe = scratch.path() + L"\\mutated-" + std::to_wstring(i) + L".exe";
        bytes image = exe;
        std::copy(mutated.begin(), mutated.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        FILE *f = _wfopen(s.exe.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fwrite(image.data(), 1, image.size(), f);
        fclose(f);
        s.p = predict(mutated, 0);
    }
    in_parallel(samples.size(), 8, [&](std::size_t i) {
        run_options options;
        options.environment = temp_environment(samples[i].temp);
        samples[i].r = run_program(samples[i].exe, {}, options);
    });

    const std::regex load_failure(system_error_line("Error, load DLL.", "[0-9]+"));
    std::size_t held = 0;
    std::map<std::string, std::size_t> endings;
    for (const sample &s : samples) {
        const run_result &r = s.r;
        std::string problem;
        // Whatever happened, at most the run's own directory is there.
        std::vector<std::wstring> temp = entries_of(s.temp);
        const std::string run_prefix = run_directory_prefix(r.process_id);
        for (const std::wstring &entry : temp)
            if (utf8(entry).rfind(run_prefix, 0) != 0)
                problem += " left " + utf8(entry) + " outside the run's directory;";
        const std::wstring run_dir = temp.empty() ? L"" : s.temp + L"\\" + temp.front();
        // The message names the run's directory even when a refused first record left it
        // unmade.
        const std::string refused_start = "Error, failed to open '" + utf8(s.temp) + "\\" + run_prefix,
                          refused_end = "' for writing.\r\n";
        std::string e = name_of(s.p.end);
        if (r.exit_code == 2 && r.out.empty() && r.err.rfind(refused_start, 0) == 0 &&
            r.err.size() > refused_start.size() + refused_end.size() &&
            r.err.compare(r.err.size() - refused_end.size(), refused_end.size(), refused_end) == 0) {
            // A name the system refuses: it must be a changed one.
            e = "open";
            std::string path = r.err.substr(refused_start.size(), r.err.size() - refused_start.size() - refused_end.size());
            std::string name = path.substr(path.find('\\') + 1);
            bool changed = std::any_of(s.p.writes.begin(), s.p.writes.end(), [&](const file_write &w) {
                return original_names.count(w.name) == 0 && utf8(wide(w.name)) == name;
            });
            if (!changed)
                problem += " refused an unchanged name;";
        } else if (s.p.end == ending::unpacked) {
            // The whole stream unpacked: the child meets an entry library that is none,
            // and the run's directory is deleted after it.
            e = "ran";
            if (r.exit_code != 2 || !r.out.empty() || !std::regex_match(r.err, load_failure) || !temp.empty())
                problem += " expected the child's load failure and no directory left;";
        } else {
            std::string out = s.p.end == ending::header ? "Error, couldn't find attached data header.\r\n"
                              : s.p.end == ending::decode ? "Error, couldn't decode attached data.\r\n"
                                                          : "";
            DWORD status = s.p.end == ending::aborted ? abort_status : 2;
            if (r.exit_code != status || r.out != out || !r.err.empty())
                problem += std::string(" expected the ") + name_of(s.p.end) + " ending;";
            else if (!temp.empty() && std::all_of(s.p.writes.begin(), s.p.writes.end(), [&](const file_write &w) {
                         return original_names.count(w.name) != 0;
                     }))
                problem += compare_with_model(s.p, s.p.writes.size(), run_dir);
        }
        endings[e]++;
        if (problem.empty())
            held++;
        else
            ADD_FAILURE() << s.what << ":" << problem << " (status " << r.exit_code << ", out '" << r.out
                          << "', err '" << r.err << "')";
    }
    std::string text;
    for (const auto &[name, count] : endings)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    report_tally("mutated executables (" + text + ")", samples.size(), held);
    EXPECT_EQ(held, samples.size());
}

}  // namespace
