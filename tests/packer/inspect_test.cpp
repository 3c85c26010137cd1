// list and extract: the records of a packed executable read back exactly, attached data
// found only where it really is, and nothing written outside or on a refusal.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

#include "commands/extract.hpp"
#include "commands/list.hpp"
#include "payload/attached_writer.hpp"
#include "payload/record_names.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "sample_pack.hpp"
#include "support/byte_order.hpp"
#include "support/human_bytes.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::string error_of(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

void write_bytes(const fs::path &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(Inspect, ListShowsEachRecordOfTheSampleTheTotalsAndTheWindow)
{
    morvex::attached_contents contents = morvex::list_attached(MORVEX_SAMPLE_EXE);
    std::uint64_t dll = fs::file_size(MORVEX_SAMPLE_DLL);
    std::uint64_t greeting = fs::file_size(MORVEX_SAMPLE_GREETING);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].name, u"sample.dll");
    EXPECT_EQ(contents.records[0].size, dll);
    EXPECT_EQ(contents.records[1].name, u"data\\greeting.txt");
    EXPECT_EQ(contents.records[1].size, greeting);
    std::uint64_t stream = 2 * (11 + 18) + 2 * 8 + dll + greeting + 2;
    EXPECT_EQ(contents.stream_size, stream);
    int log = morvex::window_log_for(stream, 19);  // the sample is packed at the default level
    EXPECT_EQ(contents.window_log, log);

    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "        size  name\n"
                  "%12llu  sample.dll\n"
                  "%12llu  data\\greeting.txt\n"
                  "2 records, %llu bytes; payload %llu bytes compressed, window 2^%d (%s), with a checksum\n",
                  static_cast<unsigned long long>(dll), static_cast<unsigned long long>(greeting),
                  static_cast<unsigned long long>(dll + greeting),
                  static_cast<unsigned long long>(contents.location.size), log,
                  morvex::human_bytes(std::uint64_t{1} << log).c_str());
    EXPECT_EQ(morvex::format_listing(contents), expected);
}

// Executables packed before frames carried a checksum still list and extract; list says
// which kind an image is.
TEST(Inspect, AFrameWithoutAChecksumAsEarlierPackersWroteItListsAndSaysSo)
{
    test_dir dir;
    const std::string stream = record_stream({{u"entry.dll", "MZ"}, {u"data\\a.txt", "alpha"}});
    std::vector<unsigned char> frame(ZSTD_compressBound(stream.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 3));
    std::vector<unsigned char> attached = {'Q', 'O', 'Z'};
    attached.insert(attached.end(), frame.begin(), frame.end());
    attached.resize((attached.size() + 7) / 8 * 8, 0);
    const std::uint64_t before_trailer = attached.size();
    morvex::append_le64(attached, before_trailer);
    write_bytes(dir.path / "old.att", attached);
    morvex::attached_contents contents = morvex::list_attached(dir.path / "old.att");
    EXPECT_FALSE(contents.checksum);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_NE(morvex::format_listing(contents).find(", without a checksum\n"), std::string::npos);
    EXPECT_TRUE(morvex::list_attached(MORVEX_SAMPLE_EXE).checksum);
}

TEST(Inspect, PackThenExtractRecreatesARandomTreeByteForByte)
{
    test_dir dir;
    std::mt19937 random(20240611);
    const std::string alphabet[] = {"a", "B", "z", "0", "_", "-", " ", ".", "\xC3\xA9", "\xE4\xB8\xAD",
                                    "\xF0\x9F\x98\x80"};
    auto name = [&] {
        std::string out = alphabet[random() % 5];
        for (unsigned n = random() % 12; n > 0; n--)
            out += alphabet[random() % 11];
        return out + "x";  // never a trailing dot or space
    };
    fs::path tree = dir.path / "in" / "app";
    for (int i = 0; i < 40; i++) {
        std::string relative = name() + std::to_string(i);
        for (unsigned depth = random() % 3; depth > 0; depth--)
            relative = name() + "/" + relative;
        std::string content(random() % 3000, '\0');
        for (char &c : content)
            c = static_cast<char>(random() % 7);
        dir.write("in/app/" + relative, content);
    }
    std::string noise(300000, '\0');  // beyond one decoder window, stored rather than compressed
    for (char &c : noise)
        c = static_cast<char>(random());
    dir.write("in/app/noise.bin", noise);
    dir.write("in/app/empty", "");

    morvex::pack(sample_request(dir.path / "app.exe", {tree}));
    morvex::attached_contents contents = morvex::list_attached(dir.path / "app.exe");
    morvex::extract_summary summary = morvex::extract_attached(dir.path / "app.exe", dir.path / "out");

    std::map<std::string, std::string> expected;
    for (const auto &[relative, content] : files_below(tree))
        expected["app/" + relative] = content;
    expected["sample.dll"] = slurp(MORVEX_SAMPLE_DLL);
    EXPECT_EQ(files_below(dir.path / "out"), expected);
    EXPECT_EQ(summary.records, expected.size());
    ASSERT_EQ(contents.records.size(), expected.size());
    EXPECT_EQ(contents.records.front().name, u"sample.dll");
    for (std::size_t i = 2; i < contents.records.size(); i++)
        EXPECT_TRUE(morvex::record_name_less(contents.records[i - 1].name, contents.records[i].name));
}

TEST(Inspect, AttachedDataIsFoundOnlyWhereHeaderFrameAndTrailerAgree)
{
    test_dir dir;
    std::vector<unsigned char> sample = morvex::read_whole_file(MORVEX_SAMPLE_EXE);
    morvex::attached_location where = morvex::locate_attached(sample);
    std::uint64_t trailer = where.offset + where.size - 8;
    EXPECT_EQ(std::string(sample.begin() + where.offset, sample.begin() + where.offset + 3), "QOZ");

    auto changed = [&](std::uint64_t at, unsigned char value) {
        std::vector<unsigned char> copy = sample;
        copy[at] = value;
        return copy;
    };
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
        const char *reason;
    } cases[] = {
        {"trailer.exe", changed(trailer, static_cast<unsigned char>(sample[trailer] ^ 1)),
         "holds no attached data (not a packed executable)"},
        {"header.exe", changed(where.offset, 'X'), "holds no attached data (not a packed executable)"},
        {"magic.exe", changed(where.offset + 3, 0), "holds no attached data (not a packed executable)"},
        {"plain.txt", {'h', 'i'}, "neither a packed executable nor attached data"},
        {"empty", {}, "neither a packed executable nor attached data"},
        {"stub.exe", {'M', 'Z'}, "not a valid PE image (truncated)"},
    };
    for (const auto &c : cases) {
        write_bytes(dir.path / c.name, c.bytes);
        EXPECT_EQ(error_of([&] { morvex::list_attached(dir.path / c.name); }),
                  (dir.path / c.name).string() + ": " + c.reason);
    }
    for (const char *other : {MORVEX_SAMPLE_DLL, MORVEX_BIN_DIR "/truncated-frame.exe",
                              MORVEX_BIN_DIR "/frame-magic.exe", MORVEX_BIN_DIR "/header-byte-2.exe"})
        EXPECT_EQ(error_of([&] { morvex::list_attached(other); }),
                  std::string(other) + ": holds no attached data (not a packed executable)");
    EXPECT_EQ(morvex::list_attached(MORVEX_BIN_DIR "/valid.exe").records.size(), 2u);
}

TEST(Inspect, AttachedDataWrittenAsAFileListsLikeTheExecutable)
{
    test_dir dir;
    morvex::pack_request request = sample_request(dir.path / "app.exe", {MORVEX_SAMPLE_GREETING});
    request.attached_output = dir.path / "app.att";
    morvex::pack(request);
    std::vector<unsigned char> image = morvex::read_whole_file((dir.path / "app.exe").string());
    std::vector<unsigned char> attached = morvex::read_whole_file((dir.path / "app.att").string());
    morvex::attached_location where = morvex::locate_attached(image);
    EXPECT_EQ(std::vector<unsigned char>(image.begin() + where.offset, image.begin() + where.offset + where.size),
              attached);
    EXPECT_EQ(morvex::format_listing(morvex::list_attached(dir.path / "app.att")),
              morvex::format_listing(morvex::list_attached(dir.path / "app.exe")));
}

TEST(Inspect, RecordStreamsThatCannotUnpackSafelyAreRefusedAndNothingIsExtracted)
{
    const std::u16string too_long(1024, u'n');
    const struct {
        std::string stream;
        int window_log;
        std::string reason;
    } cases[] = {
        {record_stream({{u"app.dll", "MZ"}, {u"..\\evil.txt", "x"}}), 0,
         "record 2 (\"..\\evil.txt\"): it has a \"..\" component"},
        {record_stream({{u"C:\\evil.txt", "x"}}), 0, "record 1 (\"C:\\evil.txt\"): it starts with a drive letter"},
        {record_stream({{u"\\evil.txt", "x"}}), 0, "record 1 (\"\\evil.txt\"): it is an absolute path"},
        {record_stream({{u"a/../../evil", "x"}}), 0,
         "record 1 (\"a/../../evil\"): it holds \"/\", which Windows reads as a separator"},
        {record_stream({{u"app.dll", "MZ"}, {u"a.txt", "1"}, {u"A.TXT", "2"}}), 0,
         "record 3 (\"A.TXT\"): it differs only in letter case from \"a.txt\" (record 2)"},
        {record_stream({{u"app.dll", "MZ"}, {u"data", "1"}, {u"data\\a", "2"}}), 0,
         "record 3 (\"data\\a\"): \"data\" is a file already (record 2)"},
        {record_stream({{too_long, ""}}), 0, "record 1: its name is longer than 1023 UTF-16 units"},
        {record_stream({}), 0, "the record stream holds no file record"},
        {record_stream({{u"app.dll", "MZ"}}, false), 0, "the record stream has no end record"},
        {record_stream({{u"app.dll", "MZ"}}).substr(0, 20), 0,
         "the record stream ends inside record 1 (\"app.dll\")"},
        {record_stream({{u"app.dll", "MZ"}}) + "x", 0, "the record stream goes on after its end record"},
        {record_stream({{u"app.dll", "MZ"}}), 28,
         "the attached data's frame needs a window of 268435456 bytes, more than the 2^27 the "
         "launcher decodes"},
    };
    test_dir dir;
    fs::path image = dir.path / "bad.att";
    for (const auto &c : cases) {
        write_bytes(image, attached_of(c.stream, c.window_log));
        EXPECT_EQ(error_of([&] { morvex::extract_attached(image, dir.path / "out"); }),
                  image.string() + ": " + c.reason);
        EXPECT_EQ(tree_of(dir.path), std::vector<std::string>{"bad.att"}) << c.reason;
    }
}

TEST(Inspect, ExtractTakesOnlyANewOrEmptyDirectoryAndLeavesOthersAlone)
{
    test_dir dir;
    dir.write("full/keep.txt", "mine");
    dir.write("file", "mine");
    fs::create_directory(dir.path / "empty");
    EXPECT_EQ(error_of([&] { morvex::extract_attached(MORVEX_SAMPLE_EXE, dir.path / "full"); }),
              (dir.path / "full").string() + ": exists and is not empty");
    EXPECT_EQ(error_of([&] { morvex::extract_attached(MORVEX_SAMPLE_EXE, dir.path / "file"); }),
              (dir.path / "file").string() + ": exists and is not a directory");
    EXPECT_EQ(tree_of(dir.path), (std::vector<std::string>{"empty", "file", "full", "full/keep.txt"}));

    morvex::extract_attached(MORVEX_SAMPLE_EXE, dir.path / "empty/");
    EXPECT_EQ(tree_of(dir.path / "empty"),
              (std::vector<std::string>{"data", "data/greeting.txt", "sample.dll"}));
    EXPECT_EQ(slurp(dir.path / "empty/data/greeting.txt"), slurp(MORVEX_SAMPLE_GREETING));
}

}  // namespace
