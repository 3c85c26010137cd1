// Record names: each way a name could lose or misplace its file on Windows is refused
// with its own reason, and the names Windows takes for one file are caught as pairs.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payload/record_names.hpp"
#include "support/utf.hpp"

namespace {

std::u16string u16(const std::string &utf8)
{
    return morvex::utf8_to_utf16(utf8);
}

TEST(RecordNames, EachUnsafeNameIsRefusedWithItsOwnReasonAndSafeOnesPass)
{
    const std::string fits = std::string(1023 - 4, 'n') + "\\abc";
    const struct {
        std::u16string name;
        const char *reason;  // "" for a safe name
    } cases[] = {
        {u"app.dll", ""},
        {u"assets\\icons\\a.png", ""},
        {u16("donn\xC3\xA9\x65s\\\xF0\x9F\x98\x80.txt"), ""},
        {u".hidden", ""},
        {u"a..b", ""},
        {u"CONSOLE.txt", ""},
        {u"COM0", ""},
        {u"LPT10", ""},
        {u"xCON", ""},
        {u16(fits), ""},
        {u16(fits + "d"), "the name is 1024 UTF-16 units long; at most 1023 fit"},
        {u"", "the name is empty"},
        {u"\\windows\\evil.dll", "it is an absolute path"},
        {u"/etc/passwd", "it is an absolute path"},
        {u"C:\\evil.dll", "it starts with a drive letter"},
        {u"c:evil.dll", "it starts with a drive letter"},
        {u"a\\.\\b", "it has a \".\" component"},
        {u".", "it has a \".\" component"},
        {u"..\\evil.dll", "it has a \"..\" component"},
        {u"a\\..\\..\\evil.dll", "it has a \"..\" component"},
        {u"a\\\\b", "it has an empty component"},
        {u"a\\", "it has an empty component"},
        {u"file.txt:stream", "it holds \":\", which Windows reads as an alternate data stream"},
        {u"a/../b", "it holds \"/\", which Windows reads as a separator"},
        {u"what?.txt", "it holds \"?\", which Windows does not allow in file names"},
        {u"a*b", "it holds \"*\", which Windows does not allow in file names"},
        {u"a<b", "it holds \"<\", which Windows does not allow in file names"},
        {u"a>b", "it holds \">\", which Windows does not allow in file names"},
        {u"a|b", "it holds \"|\", which Windows does not allow in file names"},
        {u"a\"b", "it holds \"\"\", which Windows does not allow in file names"},
        {u"bell\a.txt", "it holds the control character U+0007"},
        {u"line\nbreak", "it holds the control character U+000A"},
        {u"x\x1F", "it holds the control character U+001F"},
        {u"name.", "\"name.\" ends with a dot or a space, which Windows drops"},
        {u"dir \\file", "\"dir \" ends with a dot or a space, which Windows drops"},
        {u"...", "\"...\" ends with a dot or a space, which Windows drops"},
        {u"CON", "\"CON\" is a reserved device name on Windows"},
        {u"data\\con.txt", "\"con.txt\" is a reserved device name on Windows"},
        {u"Prn.tar.gz", "\"Prn.tar.gz\" is a reserved device name on Windows"},
        {u"AUX .log", "\"AUX .log\" is a reserved device name on Windows"},
        {u"nul", "\"nul\" is a reserved device name on Windows"},
        {u"COM1", "\"COM1\" is a reserved device name on Windows"},
        {u"com9.dll", "\"com9.dll\" is a reserved device name on Windows"},
        {u"LPT5.txt", "\"LPT5.txt\" is a reserved device name on Windows"},
        {u16("COM\xC2\xB9"), "\"COM\xC2\xB9\" is a reserved device name on Windows"},
        {u"CONOUT$", "\"CONOUT$\" is a reserved device name on Windows"},
        {std::u16string{u'a', 0xD800, u'b'}, "it holds an unpaired UTF-16 surrogate"},
        {std::u16string{0xDC00}, "it holds an unpaired UTF-16 surrogate"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(morvex::record_name_problem(c.name), c.reason)
            << "name \"" << morvex::printable_name(c.name) << "\"";
}

TEST(RecordNames, NamesWindowsTakesForOneFileConflictWithTheFirst)
{
    const struct {
        std::vector<std::u16string> names;
        const char *conflict;  // what the last name meets; "" when all can be unpacked
    } cases[] = {
        {{u"app.dll", u"data\\a.txt", u"data\\b.txt"}, ""},
        {{u"data\\a", u"DATA\\b"}, ""},  // one directory, spelled twice: nothing is lost
        {{u"a.txt", u"a.txt"}, "it is packed from origin 1 already"},
        {{u"Readme.txt", u"README.TXT"}, "it differs only in letter case from \"Readme.txt\" (origin 1)"},
        {{u16("\xC3\x84rger"), u16("\xC3\xA4rger")},
         "it differs only in letter case from \"\xC3\x84rger\" (origin 1)"},
        {{u16("\xD0\x9F\xD1\x80\xD0\xB8"), u16("\xD0\xBF\xD0\xA0\xD0\x98")},
         "it differs only in letter case from \"\xD0\x9F\xD1\x80\xD0\xB8\" (origin 1)"},
        {{u"data", u"data\\a.txt"}, "\"data\" is a file already (origin 1)"},
        {{u"sub\\Data", u"sub\\data\\a.txt"}, "\"sub\\Data\" is a file already (origin 1)"},
        {{u"data\\a.txt", u"Data"}, "it is a directory already (of \"data\\a.txt\" from origin 1)"},
    };
    for (const auto &c : cases) {
        morvex::name_registry registry;
        std::string last;
        for (std::size_t i = 0; i < c.names.size(); i++) {
            last = registry.add(c.names[i], "origin " + std::to_string(i + 1));
            if (i + 1 < c.names.size()) {
                ASSERT_EQ(last, "") << morvex::printable_name(c.names[i]);
            }
        }
        EXPECT_EQ(last, c.conflict) << morvex::printable_name(c.names.back());
    }
}

TEST(RecordNames, CaseFoldingCoversTheCasedScriptsAndLeavesTheRestAlone)
{
    EXPECT_EQ(morvex::fold_case(u"abcXYZ09_.\\"), u"ABCXYZ09_.\\");
    EXPECT_EQ(morvex::fold_case(u16("\xC3\xA9\xC3\xBF\xC4\x81\xC5\x82\xCE\xB1\xCF\x82\xD1\x91")),
              u16("\xC3\x89\xC5\xB8\xC4\x80\xC5\x81\xCE\x91\xCE\xA3\xD0\x81"));
    EXPECT_EQ(morvex::fold_case(u16("\xC3\x9F\xE4\xB8\xAD\xC3\xB7")), u16("\xC3\x9F\xE4\xB8\xAD\xC3\xB7"));
}

TEST(RecordNames, OrderGoesByComponentsSoThatADirectoryStaysTogether)
{
    // By whole strings "a b" (0x20) would come between "a\\x" and "a\\y"; by
    // components every name below "a" comes first.
    std::vector<std::u16string> names = {u"b", u"a b", u"a\\y", u"A", u"a\\x\\z", u"a"};
    std::sort(names.begin(), names.end(), morvex::record_name_less);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"a", u"a\\x\\z", u"a\\y", u"a b", u"b"}));
}

}  // namespace
