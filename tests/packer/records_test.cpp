// Which files become records, in which order, under which names.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "payload/records.hpp"
#include "temp_dir.hpp"

namespace {

// Turns the UTF-16 record names into UTF-8 while keeping their order, so one comparison with a
// list of plain literals checks both the names and their sequence.
std::vector<std::string> names(const std::vector<morvex::record> &records)
{
    std::vector<std::string> out;
    for (const auto &r : records)
        out.push_back(morvex::utf16_to_utf8(r.name));
    return out;
}

// The files are written unsorted and the entry lies in build/, yet "app.dll" comes first and
// without its directory, while the tree's files keep "assets" as their first component.
TEST(Records, EntryFirstThenTreesNamedFromTheirParentInSortedOrder)
{
    test_dir dir;
    dir.write("build/app.dll", "x");
    dir.write("assets/z.txt", "z");
    dir.write("assets/b/deep/c.txt", "c");
    dir.write("assets/a.txt", "a");
    dir.write("readme.txt", "r");
    // The slash at the end of "assets/" must not leave the tree without a name: its records still
    // start with "assets\". A file given directly is named by its file name alone.
    auto records = morvex::collect_records(dir.path / "build/app.dll",
                                           {dir.path / "assets/", dir.path / "readme.txt"});
    EXPECT_EQ(names(records), (std::vector<std::string>{"app.dll", "assets\\a.txt",
                                                        "assets\\b\\deep\\c.txt", "assets\\z.txt",
                                                        "readme.txt"}));
    EXPECT_EQ(records[1].size, 1u);
}

TEST(Records, NamesBeyondTheBasicPlaneBecomeSurrogatePairs)
{
    // The four-byte sequence is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits (0x3D)
    // give 0xD83D and lower ten (0x200) give 0xDE00.
    EXPECT_EQ(morvex::utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}));
    EXPECT_EQ(morvex::utf16_to_utf8(std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}), "a\xC3\xA9\xF0\x9F\x98\x80");
    // A stored name has the low byte of each unit first, so 0xD83D becomes 3D D8, and it ends with
    // a zero unit, the last two bytes.
    std::vector<unsigned char> encoded = morvex::encode_record_name(std::u16string{0xD83D, 0xDE00});
    EXPECT_EQ(encoded, (std::vector<unsigned char>{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
}

TEST(Records, InvalidUtf8IsRefused)
{
    // In turn: a two-byte sequence cut short, an overlong form of "/", an encoded surrogate
    // (U+D800), a five-byte form, and a continuation byte with no lead byte.
    for (const char *bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "a\x80"})
        EXPECT_THROW(morvex::utf8_to_utf16(bad), std::runtime_error) << bad;
}

TEST(Records, NamesOverTheRecordLimitAreRefusedBeforeAnythingIsWritten)
{
    test_dir dir;
    dir.write("app.dll", "x");
    std::string fits(200, 'a');
    // 1023 units fit; 1024 do not. Four components keep each below the file system's limit.
    std::string deep = fits + "/" + fits + "/" + fits + "/" + fits + "/" + std::string(1023 - 2 - 4 * 201, 'b');
    // The tree's own name counts towards the limit: "t\" takes 2 units, the four long directories
    // with their separators 804, and the last component 217, which makes 1023.
    dir.write("t/" + deep, "x");
    EXPECT_NO_THROW(morvex::collect_records(dir.path / "app.dll", {dir.path / "t"}));
    // One more character gives 1024 units. It goes into a tree of its own so that the accepted
    // tree stays as it was.
    dir.write("u/" + deep + "c", "x");
    EXPECT_THROW(morvex::collect_records(dir.path / "app.dll", {dir.path / "u"}), std::runtime_error);
}

}  // namespace

namespace {

// Gives the text of the refusal, or an empty string when the inputs are accepted, so a test can
// compare whole messages. An exception that is not a std::runtime_error passes through and fails
// the test.
std::string refusal(const std::filesystem::path &entry, const std::vector<std::filesystem::path> &paths)
{
    try {
        morvex::collect_records(entry, paths);
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

TEST(Records, SymbolicLinksAreFollowedAndPackedUnderTheLinksName)
{
    test_dir dir;
    dir.write("app.dll", "x");
    dir.write("real/lib/core.bin", "core");
    dir.write("tree/readme.txt", "r");
    // A relative target is resolved from the directory that holds the link, so this leads out of
    // tree/ to real/lib.
    std::filesystem::create_symlink("../real/lib", dir.path / "tree/libs");
    std::filesystem::create_symlink("readme.txt", dir.path / "tree/README.link");
    // The input itself is a link too, and its name, not "tree", begins the packed names.
    std::filesystem::create_symlink("tree", dir.path / "shortcut");
    auto records = morvex::collect_records(dir.path / "app.dll", {dir.path / "shortcut"});
    // Sorting goes by character code, not by alphabet: "R" (0x52) comes before "l" (0x6C), so
    // README.link precedes libs.
    EXPECT_EQ(names(records), (std::vector<std::string>{"app.dll", "shortcut\\README.link",
                                                        "shortcut\\libs\\core.bin",
                                                        "shortcut\\readme.txt"}));
    // The size is that of the file behind the link, one byte, not the ten characters of the link's
    // target text.
    EXPECT_EQ(records[1].size, 1u);
    EXPECT_EQ(records[2].size, 4u);
}

TEST(Records, LinksThatLeadNowhereOrInCirclesAndSpecialFilesAreRefused)
{
    test_dir dir;
    dir.write("app.dll", "x");
    dir.write("loop/a/file", "f");
    // From loop/a the target ".." is loop, which holds a and so the link again; following it would
    // never end.
    std::filesystem::create_symlink("..", dir.path / "loop/a/up");
    dir.write("broken/file", "f");
    std::filesystem::create_symlink("missing", dir.path / "broken/dangling");
    std::filesystem::create_directories(dir.path / "fifo");
    ASSERT_EQ(mkfifo((dir.path / "fifo/pipe").c_str(), 0600), 0);
    std::string root = dir.path.string();

    EXPECT_EQ(refusal(dir.path / "app.dll", {dir.path / "loop"}),
              root + "/loop/a/up: is a symbolic link into a directory that holds it (a loop)");
    EXPECT_EQ(refusal(dir.path / "app.dll", {dir.path / "broken"}),
              root + "/broken/dangling: is a broken symbolic link");
    EXPECT_EQ(refusal(dir.path / "app.dll", {dir.path / "fifo"}),
              root + "/fifo/pipe: is neither a regular file nor a directory");
    // The entry is checked as well, even with no other inputs, and has a message of its own
    // because a directory is fine as an input but not here.
    EXPECT_EQ(refusal(dir.path / "fifo", {}),
              root + "/fifo: is a directory; the entry library must be a file");
}

TEST(Records, NamesAreCheckedAcrossInputsInTheOrderTheyArePacked)
{
    test_dir dir;
    dir.write("app.dll", "x");
    dir.write("one/readme.txt", "1");
    dir.write("two/readme.txt", "2");
    dir.write("three/README.txt", "3");
    std::string root = dir.path.string();

    EXPECT_EQ(refusal(dir.path / "app.dll", {dir.path / "one/readme.txt", dir.path / "two/readme.txt"}),
              root + "/two/readme.txt: cannot be packed as \"readme.txt\": it is packed from " + root +
                  "/one/readme.txt already");
    EXPECT_EQ(refusal(dir.path / "app.dll", {dir.path / "two/readme.txt", dir.path / "three/README.txt"}),
              root + "/two/readme.txt: cannot be packed as \"readme.txt\": it differs only in letter "
                     "case from \"README.txt\" (" + root + "/three/README.txt)");
    dir.write("slash/a\\b", "s");
    EXPECT_EQ(refusal(dir.path / "app.dll", {dir.path / "slash"}),
              root + "/slash/a\\b: its name holds \"\\\", which Windows reads as a separator");
}

TEST(Records, DotAndDotDotInputsAreNamedAfterTheDirectoriesTheyStandFor)
{
    test_dir dir;
    dir.write("app.dll", "x");
    dir.write("assets/a.txt", "a");
    dir.write("assets/sub/b.txt", "b");
    const std::vector<std::string> expected = {"app.dll", "assets\\a.txt", "assets\\sub\\b.txt"};
    // The last component, "..", cannot serve as a name, so the path must be resolved to assets
    // first.
    EXPECT_EQ(names(morvex::collect_records(dir.path / "app.dll", {dir.path / "assets/sub/.."})), expected);

    // The working directory belongs to the whole process, so it is kept here and put back before
    // the results are compared and the temporary directory goes away.
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path / "assets/sub");
    // From assets/sub, ".." is assets, and the entry two levels up is app.dll at the top, so the
    // names must match those of the absolute paths above.
    std::vector<std::string> from_dotdot = names(morvex::collect_records("../../app.dll", {".."}));
    std::filesystem::current_path(dir.path / "assets");
    std::vector<std::string> from_dot = names(morvex::collect_records("../app.dll", {"."}));
    std::filesystem::current_path(before);
    EXPECT_EQ(from_dot, expected);
    EXPECT_EQ(from_dotdot, expected);
}

}  // namespace
