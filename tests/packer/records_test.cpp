// Which files become records, in which order, under which names.
#include <gtest/gtest.h>

#include "records.hpp"
#include "temp_dir.hpp"

namespace {

std::vector<std::string> names(const std::vector<morvex::record> &records)
{
    std::vector<std::string> out;
    for (const auto &r : records)
        out.push_back(morvex::utf16_to_utf8(r.name));
    return out;
}

TEST(Records, EntryFirstThenTreesNamedFromTheirParentInSortedOrder)
{
    test_dir dir;
    dir.write("build/app.dll", "x");
    dir.write("assets/z.txt", "z");
    dir.write("assets/b/deep/c.txt", "c");
    dir.write("assets/a.txt", "a");
    dir.write("readme.txt", "r");
    auto records = morvex::collect_records(dir.path / "build/app.dll",
                                           {dir.path / "assets/", dir.path / "readme.txt"});
    EXPECT_EQ(names(records), (std::vector<std::string>{"app.dll", "assets\\a.txt",
                                                        "assets\\b\\deep\\c.txt", "assets\\z.txt",
                                                        "readme.txt"}));
    EXPECT_EQ(records[1].size, 1u);
}

TEST(Records, NamesBeyondTheBasicPlaneBecomeSurrogatePairs)
{
    EXPECT_EQ(morvex::utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}));
    EXPECT_EQ(morvex::utf16_to_utf8(std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}), "a\xC3\xA9\xF0\x9F\x98\x80");
    std::vector<unsigned char> encoded = morvex::encode_record_name(std::u16string{0xD83D, 0xDE00});
    EXPECT_EQ(encoded, (std::vector<unsigned char>{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
}

TEST(Records, InvalidUtf8IsRefused)
{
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
    dir.write("t/" + deep, "x");
    EXPECT_NO_THROW(morvex::collect_records(dir.path / "app.dll", {dir.path / "t"}));
    dir.write("u/" + deep + "c", "x");
    EXPECT_THROW(morvex::collect_records(dir.path / "app.dll", {dir.path / "u"}), std::runtime_error);
}

}  // namespace
