// Settings of the packed executable: the subsystem, the target spec, the icon and the
// version information. What cannot work is refused with its rule before anything is
// written; what is given lands in the image exactly, and list shows it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "image/icon_resource.hpp"
#include "image/manifest_resource.hpp"
#include "image/version_resource.hpp"
#include "payload/target_directory_rules.hpp"
#include "pe/pe_format.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "sample_pack.hpp"
#include "support/byte_order.hpp"
#include "support/utf.hpp"
#include "temp_dir.hpp"
#include "test_icon.hpp"

namespace fs = std::filesystem;

namespace {

// The refusal tests compare the whole message, so this text must match the packer's character for
// character. It is shared by the library table and the command-line cases, where even an empty
// spec gets it.
const std::string anchor_rule =
    "it must begin with {TEMP}, {HOME}, {CACHE_DIR}, a drive (C:\\) or a share (\\\\server\\share), so that "
    "the run's directory has a fixed parent";
// {TIME} does not count as a partner for {PID}: "run_{PID}_{TIME}" is refused with this text,
// while "run_{PID}_{RANDOM}_{TIME}" passes. Two partners without {PID} are not enough either.
const std::string own_directory_rule =
    "its last component must hold {PID} together with {RANDOM} or {TIME_US}, so that every run gets a "
    "directory of its own (the clean-up deletes it whole)";
// Expected when a spec stops at its anchor, as "{TEMP}" and "\\server\share" do. A share needs
// both the server and the share name before anything counts as below it.
const std::string no_directory_rule =
    "it names no directory below its parent; the clean-up would delete the parent itself";

// Turns the test's UTF-8 text into the UTF-16 that the check takes. An empty result means the spec
// is accepted, which is how the passing cases below are written.
std::string spec_problem(const std::string &spec)
{
    return morvex::target_spec_problem(morvex::utf8_to_utf16(spec));
}

// Several rows break more than one rule and so pin which one is reported. "{PID}" has neither an
// anchor nor a partner for {PID}, yet the anchor is named; "{TEMP}" has no {PID}, yet the missing
// directory is named. Reordering the checks in the packer can therefore fail rows whose own rule
// is unchanged.
TEST(TargetSpecRules, EachRefusalNamesItsRule)
{
    // The length row counts only the literal text, not the variables: one backslash, 4100 letters
    // and two underscores make 4103 units. Rows for damaged braces keep a valid anchor and last
    // component, so that the brace is what gets reported.
    const struct {
        std::string spec;
        std::string problem;
    } cases[] = {
        // The launcher must expand it as written.
        {"{TEMP}\\run_{PID}_{NOPE}",
         "unknown variable {NOPE}; the variables are {TEMP}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}, {PID}, "
         "{HOME}, {CACHE_DIR}, {RANDOM}, {TIME_US}, {TIME}"},
        {"{TEMP}\\run_{PID}_{RANDOM", "a \"{\" is never closed"},
        {"{TEMP}\\run_{}_{PID}_{RANDOM}", "\"{}\" names no variable"},
        {"{TEMP}\\run_{PID{RANDOM}}", "a \"{\" inside a variable name (names cannot nest)"},
        {"{TEMP}\\run}_{PID}_{RANDOM}", "a \"}\" with no \"{\" before it"},
        {"{TEMP}\\" + std::string(4100, 'a') + "_{PID}_{RANDOM}",
         "its text alone is 4103 UTF-16 units long, more than the 4095 a target directory holds"},
        // A fixed parent.
        {"{PID}", anchor_rule},
        {"run_{PID}_{RANDOM}", anchor_rule},
        {"\\runs\\run_{PID}_{RANDOM}", anchor_rule},
        {"C:run_{PID}_{RANDOM}", anchor_rule},
        {"{TEMP}x\\run_{PID}_{RANDOM}", anchor_rule},
        {"{PROGRAM_DIR}\\run_{PID}_{RANDOM}", anchor_rule},
        {"{TEMP}", no_directory_rule},
        {"\\\\server\\share", no_directory_rule},
        {"{TEMP}\\{HOME}\\run_{PID}_{RANDOM}", "{HOME} stands for a whole path and can only begin the spec"},
        {"{TEMP}\\{PROGRAM_BASE}_{PID}_{RANDOM}",
         "{PROGRAM_BASE} stands for the program as it was started, which need not be a full path, so the run's "
         "directory would have no fixed place"},
        {"{TEMP}\\{PID}\\run_{RANDOM}",
         "{PID} outside the last component would leave a new directory behind on every run"},
        // Plain names.
        {"{TEMP}\\..\\run_{PID}_{RANDOM}", "it has a \"..\" component"},
        {"{TEMP}\\\\run_{PID}_{RANDOM}", "it has an empty component"},
        {"{TEMP}\\run_{PID}_{RANDOM}\\", "it has an empty component"},
        {"{TEMP}\\a:b\\run_{PID}_{RANDOM}", "it holds \":\", which Windows reads as an alternate data stream"},
        {"\\\\ser*ver\\share\\run_{PID}_{RANDOM}", "it holds \"*\", which Windows does not allow in file names"},
        {"{TEMP}\\a/run_{PID}_{RANDOM}", "it holds \"/\", which Windows reads as a separator"},
        {"{TEMP}\\CON\\run_{PID}_{RANDOM}", "\"CON\" is a reserved device name on Windows"},
        {"{TEMP}\\run_{PID}_{RANDOM}.", "\"run_{PID}_{RANDOM}.\" ends with a dot or a space, which Windows drops"},
        // A directory of its own for every run.
        {"{TEMP}\\run_{PID}", own_directory_rule},
        {"{TEMP}\\run_{RANDOM}_{TIME_US}", own_directory_rule},
        {"{TEMP}\\run_{PID}_{TIME}", own_directory_rule},
    };
    for (const auto &c : cases)
        EXPECT_EQ(spec_problem(c.spec), c.problem) << c.spec;
}

// These are the edges of the rules that must stay open: variable names and drive letters in either
// case, {PID} before or after its partner, no separator between variables, a leading dot in a
// directory name, and names outside ASCII.
TEST(TargetSpecRules, SpecsWithAFixedParentAndALastComponentOfTheirOwnPass)
{
    const char *const accepted[] = {
        "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}",
        "{HOME}\\.myapp\\run_{PID}_{RANDOM}",
        "{cache_dir}\\myapp\\cache\\run_{time_us}_{pid}",
        "C:\\Runs\\run_{PID}_{RANDOM}_{TIME}",
        "d:\\{PID}-{TIME_US}",
        "\\\\server\\share\\runs\\{PID}{RANDOM}",
        "{TEMP}\\\xC3\x9Cn\xC3\xAF code \xE2\x9C\x93\\run_{PID}_{RANDOM}",
    };
    for (const char *spec : accepted)
        EXPECT_EQ(spec_problem(spec), "") << spec;
    // The default is also the first accepted spec above, so this line ties the two together: a
    // changed default fails here until the list, and with it the rule check, is brought up to
    // date.
    EXPECT_EQ(morvex::default_target_spec(), u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
}

// Drives and shares are valid anchors for a target spec but not for a cache location. A cache
// outlives the run and is used again by later starts, so it has to lie in a folder of one user.
const std::string per_user_rule =
    "it is not per-user: it must begin with {CACHE_DIR}, {HOME} or {TEMP}, not with a drive (C:\\), a share "
    "(\\\\server\\share) or anything else, since other users could change what it holds";

// The counterpart of spec_problem for cache locations: same conversion, and again an empty result
// means accepted. The messages speak of a "location" or "the cache" where those for specs speak of
// a "spec" or "the run's directory".
std::string location_problem(const std::string &location)
{
    return morvex::cache_location_problem(morvex::utf8_to_utf16(location));
}

// Every start must find the same directory, of one user's own, whose name the launcher
// can make whole.
TEST(CacheLocation, SharedPlacesPerRunVariablesAndWhatCannotBeMadeAreRefused)
{
    // Each case puts the variable's name before this text. The name is reported in its upper-case
    // form even when written otherwise: "{time_us}" in the location gives "{TIME_US}" in the
    // message.
    const std::string per_run = " is new on every run, so no later start would find the cache";
    // The longest text that leaves room for "\<32 hex digits>\files\" within 4095 units.
    const std::string longest = "{TEMP}\\" + std::string(4055 - 1, 'a');
    // The empty location and the relative one both fail as not per-user, since neither begins with
    // one of the three folders. A device name is found in any case but quoted as written, so "nul"
    // stays lower-case in its message.
    const struct {
        std::string location;
        std::string problem;
    } cases[] = {
        // Not one user's own.
        {"C:\\Cache\\app", per_user_rule},
        {"\\\\server\\share\\app", per_user_rule},
        {"app\\cache", per_user_rule},
        {"", per_user_rule},
        {"{TEMP}x\\app", per_user_rule},
        {"{PROGRAM_DIR}\\cache", per_user_rule},
        {"{CACHE_DIR}", "it names no directory below {CACHE_DIR}; the cache's clean-up needs a directory of its own"},
        // Different on every start, or with how the program was started.
        {"{TEMP}\\app_{PID}", "{PID}" + per_run},
        {"{CACHE_DIR}\\{RANDOM}\\app", "{RANDOM}" + per_run},
        {"{HOME}\\app\\{time_us}", "{TIME_US}" + per_run},
        {"{TEMP}\\app {TIME}", "{TIME}" + per_run},
        {"{HOME}\\{PROGRAM_BASE}",
         "{PROGRAM_BASE} stands for the program as it was started, which need not be a full path, so the cache "
         "would have no fixed place"},
        {"{HOME}\\{CACHE_DIR}", "{CACHE_DIR} stands for a whole path and can only begin the location"},
        // Not expanded as written, or not plain names.
        {"{CACHE_DIR}\\{APP}",
         "unknown variable {APP}; the variables are {TEMP}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}, {PID}, "
         "{HOME}, {CACHE_DIR}, {RANDOM}, {TIME_US}, {TIME}"},
        {"{CACHE_DIR\\app", "a \"{\" is never closed"},
        {"{CACHE_DIR}\\app\\", "it has an empty component"},
        {"{CACHE_DIR}\\..\\app", "it has a \"..\" component"},
        {"{CACHE_DIR}\\app:x", "it holds \":\", which Windows reads as an alternate data stream"},
        {"{HOME}\\nul", "\"nul\" is a reserved device name on Windows"},
        {"{TEMP}\\app.", "\"app.\" ends with a dot or a space, which Windows drops"},
        // No room below it.
        {longest + "a",
         "its text alone is 4056 UTF-16 units long, which with the 40 of \"\\<32 hex digits>\\files\\\" below it "
         "is more than the 4095 a target directory holds"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(location_problem(c.location), c.problem) << c.location;
    // The limit is inclusive. The backslash and 4054 letters make 4055 units, and the 40 below
    // them (a backslash, 32 digits and the 7 of "\files\") reach exactly 4095. The last row above
    // adds one letter and is refused.
    EXPECT_EQ(location_problem(longest), "");
}

// Unlike a target spec, a location needs no {PID}: a fixed name is what lets a later start find
// the cache again. Spaces and dots inside a name are fine; only a dot or space at its end is
// refused.
TEST(CacheLocation, AUsersOwnFolderWithPlainNamesBelowItPassesAndSoDoesTheDefault)
{
    const char *const accepted[] = {
        "{CACHE_DIR}\\x",
        "{HOME}\\x\\y",
        "{TEMP}\\x",
        "{cache_dir}\\My Company\\App 2.0",
        "{HOME}\\.app\\\xC3\x9Cn\xC3\xAF code \xE2\x9C\x93",
    };
    for (const char *location : accepted)
        EXPECT_EQ(location_problem(location), "") << location;
    // The default puts the manifest name below a fixed parent, so two executables with the same
    // manifest name get the same default location.
    EXPECT_EQ(morvex::default_cache_location("app"), u"{CACHE_DIR}\\morvex-onefile\\app");
    // Manifest names as they are given or made from outputs; a device name (con) is the
    // one kind that fails, refused with a hint in ImageSettingsCli.
    for (const std::string &name : std::vector<std::string>{"app", "My_App-2.0", "a", std::string(512, 'n'),
                                   morvex::default_manifest_name("d\xC3\xA9j\xC3\xA0 vu.exe"),
                                   morvex::default_manifest_name("...")})
        EXPECT_EQ(morvex::cache_location_problem(morvex::default_cache_location(name)), "") << name;
}

// Folders that the user or other programs fill: the cache would lie among directories it
// never made, so each is refused, however it is spelled, and a directory below it passes.
TEST(CacheLocation, AWellKnownSharedFolderOrTheFolderAboveOneIsRefused)
{
    const std::string among = ", where the cache would lie among directories of others; give it a directory of its own "
                              "below that";
    const std::string application_data = "it is a folder in which every program keeps its data" + among;
    const std::string users_files = "it is a folder of the user's own files" + among;
    const struct {
        std::string location;
        std::string problem;
    } cases[] = {
        {"{HOME}\\AppData\\Local", "it is the user's local application data, {CACHE_DIR}" + among},
        {"{home}\\appdata\\LOCAL", "it is the user's local application data, {CACHE_DIR}" + among},
        {"{HOME}\\AppData", "it is the folder above the user's application data" + among},
        {"{HOME}\\AppData\\Roaming", application_data},
        {"{CACHE_DIR}\\Temp", "it is the user's temporary folder, {TEMP}" + among},
        {"{HOME}\\AppData\\Local\\Temp", "it is the user's temporary folder, {TEMP}" + among},
        {"{CACHE_DIR}\\morvex-onefile", "it is the folder of every default cache location" + among},
        {"{HOME}\\AppData\\Local\\Morvex-Onefile", "it is the folder of every default cache location" + among},
        {"{HOME}\\Documents", users_files},
        {"{HOME}\\saved games", users_files},
        // Below them, or elsewhere, a directory of the cache's own.
        {"{HOME}\\Documents\\app", ""},
        {"{HOME}\\AppData\\Local\\app", ""},
        {"{CACHE_DIR}\\morvex-onefile\\app", ""},
        {"{CACHE_DIR}\\Documents", ""},
        {"{TEMP}\\Temp", ""},
        // What the other rule refuses is its to tell.
        {"{CACHE_DIR}", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(morvex::shared_cache_location_problem(morvex::utf8_to_utf16(c.location)), c.problem) << c.location;
}

// Carries binary content into the string that the test directory's write takes. Building it from
// the iterator pair keeps zero bytes, which an icon's header already begins with; going through a
// C string would cut it there.
std::string write_icon_bytes(const std::vector<unsigned char> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(IconRules, DamagedIconsAreRefusedWithWhatIsWrong)
{
    using bytes = std::vector<unsigned char>;
    const bytes good = test_icon::icon_file({16, 32});
    const std::size_t second_entry = 6 + 16;
    auto changed = [&](std::function<void(bytes &)> change) {
        bytes copy = good;
        change(copy);
        return copy;
    };
    const std::uint32_t first_image = 6 + 2 * 16;
    const bytes png_header = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0,    0,   0,   48,  0,    0,    0,    48,  8, 6, 0, 0,  0,   0xA, 0xB, 0xC, 0xD};
    auto with_first_image = [&](const bytes &image) {
        return changed([&](bytes &b) {
            std::copy(image.begin(), image.end(), b.begin() + first_image);
        });
    };
    const struct {
        const char *what;
        bytes icon;
        std::string problem;
    } cases[] = {
        {"empty", {}, "it is too short for an icon directory"},
        {"a cursor", changed([](bytes &b) { b[2] = 2; }), "it is a cursor, not an icon"},
        {"a bitmap file", bytes{'B', 'M', 0, 0, 0, 0, 0, 0}, "it is not an icon (an icon file starts with the bytes 00 00 01 00)"},
        {"no image", bytes{0, 0, 1, 0, 0, 0}, "its directory lists no image"},
        {"directory cut short", changed([](bytes &b) { b[4] = 0xFF; b[5] = 0xFF; }),
         "its directory lists 65535 images, but the file ends inside it"},
        {"empty image", changed([&](bytes &b) { morvex::put_le32(b, second_entry + 8, 0); }), "image 2 is empty"},
        {"image in the directory", changed([&](bytes &b) { morvex::put_le32(b, second_entry + 12, 6); }),
         "image 2 lies outside the file"},
        {"image beyond the end", changed([](bytes &b) { b.pop_back(); }), "image 2 lies outside the file"},
        {"neither PNG nor bitmap", with_first_image({'G', 'I', 'F', '8', '9', 'a'}),
         "image 1 is neither a PNG nor a bitmap"},
        {"two planes", changed([&](bytes &b) { b[first_image + 12] = 2; }), "image 1 is a bitmap with a damaged header"},
        {"7 bits a pixel", changed([&](bytes &b) { b[first_image + 14] = 7; }),
         "image 1 is a bitmap with a damaged header"},
        {"PNG without its header chunk", with_first_image({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'D', 'A', 'T'}),
         "image 1 is a PNG without a valid header chunk"},
        {"PNG with its header chunk", with_first_image(png_header), ""},
        {"bitmaps", good, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(morvex::icon_problem(c.icon), c.problem) << c.what;
}

TEST(VersionRules, VersionsAreFourNumbersAndTextsArePrintableAndBounded)
{
    const std::string version_rule = "give four numbers a.b.c.d, each 0 to 65535";
    const struct {
        morvex::version_request request;
        std::string problem;
    } cases[] = {
        {{"1.2.3", {}, {}, {}, {}, {}}, "file version \"1.2.3\": " + version_rule},
        {{"1.2.3.4.5", {}, {}, {}, {}, {}}, "file version \"1.2.3.4.5\": " + version_rule},
        {{{}, "1.2.3.65536", {}, {}, {}, {}}, "product version \"1.2.3.65536\": " + version_rule},
        {{{}, "1..3.4", {}, {}, {}, {}}, "product version \"1..3.4\": " + version_rule},
        {{"+1.2.3.4", {}, {}, {}, {}, {}}, "file version \"+1.2.3.4\": " + version_rule},
        {{" 1.2.3.4", {}, {}, {}, {}, {}}, "file version \" 1.2.3.4\": " + version_rule},
        {{"", {}, {}, {}, {}, {}}, "file version \"\": " + version_rule},
        {{{}, {}, "", {}, {}, {}}, "product name \"\": it is empty"},
        {{{}, {}, {}, "Two\nLines", {}, {}}, "company name \"Two\\x0ALines\": it holds the control character U+000A"},
        {{{}, {}, {}, {}, "\xFF", {}}, "file description \"\xFF\": it is not valid UTF-8"},
        {{{}, {}, {}, {}, {}, std::string(1025, 'c')},
         "copyright \"" + std::string(1025, 'c') + "\": it is 1025 UTF-16 units long; at most 1024 fit"},
    };
    // The text starts empty and every row expects a message, so a request that is wrongly accepted
    // fails the comparison instead of passing unnoticed.
    for (const auto &c : cases) {
        std::string problem;
        try {
            morvex::check_version_request(c.request);
        } catch (const std::runtime_error &error) {
            problem = error.what();
        }
        EXPECT_EQ(problem, c.problem);
    }

    // Leading zeros are numbers, the bounds are inclusive, a version not given takes the
    // other's value, and the strings hold what was given.
    morvex::version_request request;
    request.product_version = "065535.0.00.7";
    request.copyright = std::string(1024, 'c');
    morvex::version_resource checked = morvex::check_version_request(request);
    EXPECT_EQ(checked.product_version, (morvex::version_number{65535, 0, 0, 7}));
    EXPECT_EQ(checked.file_version, checked.product_version);
    // The file version takes the product version's numbers, but no "FileVersion" text is made for
    // it: only the two values that were given have strings. They come ordered by key, not in the
    // order they were set.
    ASSERT_EQ(checked.strings.size(), 2u);
    EXPECT_EQ(checked.strings[0].first, "LegalCopyright");
    // The text is written again from the parsed numbers, so "065535.0.00.7" becomes "65535.0.0.7".
    EXPECT_EQ(checked.strings[1], (std::pair<std::string, std::u16string>{"ProductVersion", u"65535.0.0.7"}));
}

TEST(ImageSettingsCli, RefusalsAreOneLineNamingTheRuleAndWriteNothing)
{
    test_dir dir;
    dir.write("app.ico", write_icon_bytes(test_icon::icon_file({16})));
    dir.write("cursor.cur", write_icon_bytes({0, 0, 2, 0, 1, 0}));
    const std::vector<std::string> before = tree_of(dir.path);
    const std::string dll = MORVEX_SAMPLE_DLL;
    const std::vector<std::string> pack = {MORVEX_PACK, "-o", "app.exe", "--kit", MORVEX_KIT_DIR};
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        // A value typed that breaks its rule: a usage error, as the command line's own.
        {{"--target-spec", "{TEMP}\\run_{PID}"}, 2, "target spec \"{TEMP}\\run_{PID}\": " + own_directory_rule},
        {{"--target-spec", "{PID}"}, 2, "target spec \"{PID}\": " + anchor_rule},
        {{"--target-spec", "{TEMP}\\x_{PID}_{RANDOM"}, 2,
         "target spec \"{TEMP}\\x_{PID}_{RANDOM\": a \"{\" is never closed"},
        {{"--target-spec", ""}, 2, "target spec \"\": " + anchor_rule},
        {{"--file-version", "1.2"}, 2, "file version \"1.2\": give four numbers a.b.c.d, each 0 to 65535"},
        {{"--company-name", ""}, 2, "company name \"\": it is empty"},
        // Control characters are shown, so that each message stays one line.
        {{"--product-name", "Two\nLines"}, 2, "product name \"Two\\x0ALines\": it holds the control character U+000A"},
        {{"--target-spec", "{TEMP}\\a\nb_{PID}_{RANDOM}"}, 2,
         "target spec \"{TEMP}\\a\\x0Ab_{PID}_{RANDOM}\": it holds the control character U+000A"},
        {{"--cached", "--cache-location", "C:\\Cache"}, 2, "cache location \"C:\\Cache\": " + per_user_rule},
        {{"--cached", "--cache-location", "{TEMP}\\app_{PID}"}, 2,
         "cache location \"{TEMP}\\app_{PID}\": {PID} is new on every run, so no later start would find the cache"},
        {{"--cached", "--cache-location", "{HOME}\\\xFF"}, 2, "cache location \"{HOME}\\\xFF\": it is not valid UTF-8"},
        {{"--cached", "--manifest-name", "con"}, 2,
         "cache location \"{CACHE_DIR}\\morvex-onefile\\con\" (the default, from the manifest name): \"con\" is a "
         "reserved device name on Windows; give another manifest name or a location"},
        {{"--cached", "--cache-location", "{HOME}\\AppData\\Local"}, 2,
         "cache location \"{HOME}\\AppData\\Local\": it is the user's local application data, {CACHE_DIR}, where "
         "the cache would lie among directories of others; give it a directory of its own below that"},
        // A file that is not what it must be: a failure of the work, as an unreadable one.
        {{"--icon", "cursor.cur"}, 1, "cursor.cur: it is a cursor, not an icon"},
        {{"--icon", "missing.ico"}, 1, "missing.ico: cannot be read (No such file or directory)"},
        // Settings that cannot go together.
        {{"--cache-location", "{HOME}\\cache"}, 2, "--cache-location needs --cached: only a cached executable has a cache"},
        {{"--cached", "--target-spec", "{TEMP}\\r_{PID}_{RANDOM}"}, 2,
         "--cached replaces --target-spec: a cached executable runs from its cache location, not from a directory "
         "per run; give one or the other"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = pack;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dll);
        process_result result = run_process(args, in_directory(dir.path));
        EXPECT_EQ(result.err, "morvex-pack: " + c.message + "\n") << c.args[0];
        EXPECT_EQ(result.status, c.status) << c.args[0];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(tree_of(dir.path), before) << c.args[0];
    }
    // Without an executable there is nothing to carry them.
    for (const char *setting : {"--console", "--icon=app.ico", "--target-spec={TEMP}\\r_{PID}_{RANDOM}",
                                "--product-name=x", "--cached", "--cache-location={HOME}\\cache"}) {
        process_result result = run_process({MORVEX_PACK, "--write-attached-data", "app.att", setting, dll},
                                            in_directory(dir.path));
        std::string name = std::string(setting).substr(0, std::string(setting).find('='));
        EXPECT_EQ(result.err, "morvex-pack: " + name + " needs -o: it is a setting of the executable\n");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(tree_of(dir.path), before) << setting;
    }
}

// Used both to build the icon file and to compute the expected images, so count and order stay in
// step. The expected listing further down spells the sizes out and has to be changed by hand.
const std::vector<unsigned> icon_sizes = {16, 32, 48};

// The sample packed with every setting; the texts hold what a resource compiler's own
// quoting could get wrong.
morvex::pack_request branded_request(const test_dir &dir)
{
    // The request only holds the icon's path, so the directory must still exist when the request
    // is packed.
    dir.write("app.ico", write_icon_bytes(test_icon::icon_file(icon_sizes)));
    // No manifest name is set, so it comes from the output's name; the listing test expects the
    // assembly to be called "branded".
    morvex::pack_request request = sample_request(dir.path / "branded.exe");
    request.console = true;
    request.icon = dir.path / "app.ico";
    request.target_spec = "{CACHE_DIR}\\Br\xC3\xA4nd\\run_{PID}_{RANDOM}";
    request.version.file_version = "1.2.3.4";
    request.version.product_version = "10.0.65535.0";
    request.version.product_name = "Quote \" and back\\slash \\x00A9";
    // The last character lies outside the basic plane and takes two UTF-16 units, so this also
    // covers surrogate pairs.
    request.version.company_name = "\xC2\xA9 Morvex \xF0\x9F\x98\x80";
    request.version.file_description = "A packed sample";
    // The braces look like a variable, but version texts are not expanded and no variable check
    // applies to them.
    request.version.copyright = "Copyright 2024 {nobody}";
    return request;
}

// Returns pointers into the image's own list, in its order. The image must outlive them and its
// resources must not be changed meanwhile; passing a temporary image would leave them dangling.
std::vector<const morvex::pe_resource *> resources_of_type(const morvex::pe_image &image, std::uint32_t type)
{
    std::vector<const morvex::pe_resource *> out;
    for (const morvex::pe_resource &r : image.resources)
        if (r.type == type)
            out.push_back(&r);
    return out;
}

TEST(ImageSettings, IconAndVersionInformationAreCarriedAsGiven)
{
    test_dir dir;
    morvex::pack(branded_request(dir));
    morvex::pe_image image = morvex::parse_pe_image(morvex::read_whole_file((dir.path / "branded.exe").string()));

    // The icon: one group whose entries describe the file's images, each image its own
    // resource holding exactly the file's bytes.
    auto groups = resources_of_type(image, morvex::pe::rt_group_icon);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->id, 1u);
    std::vector<morvex::pe_icon_entry> entries = morvex::parse_icon_group(groups[0]->data);
    std::vector<std::vector<unsigned char>> images = test_icon::images_of(icon_sizes);
    ASSERT_EQ(entries.size(), icon_sizes.size());
    auto icons = resources_of_type(image, morvex::pe::rt_icon);
    ASSERT_EQ(icons.size(), icon_sizes.size());
    for (std::size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(entries[i].width, icon_sizes[i]);
        EXPECT_EQ(entries[i].height, icon_sizes[i]);
        EXPECT_EQ(entries[i].planes, 1u);
        EXPECT_EQ(entries[i].bit_count, 32u);
        EXPECT_EQ(entries[i].bytes, images[i].size());
        const morvex::pe_resource *icon = nullptr;
        for (const morvex::pe_resource *r : icons)
            if (r->id == entries[i].id)
                icon = r;
        ASSERT_NE(icon, nullptr) << "entry " << i;
        EXPECT_EQ(icon->data, images[i]) << "entry " << i;
    }

    // The version information: the numbers in the fixed part, the texts unchanged.
    auto versions = resources_of_type(image, morvex::pe::rt_version);
    ASSERT_EQ(versions.size(), 1u);
    morvex::pe_version_info info = morvex::parse_version_info(versions[0]->data);
    EXPECT_EQ(info.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.file_version, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(info.product_version, (std::array<std::uint16_t, 4>{10, 0, 65535, 0}));
    EXPECT_EQ(info.file_type, 1u) << "an application";
    EXPECT_EQ(info.file_os, 0x40004u) << "32-bit Windows NT";
    EXPECT_EQ(info.string_table, u"040904B0");
    EXPECT_EQ(info.translations, std::vector<std::uint32_t>{0x04B00409});
    const std::vector<std::pair<std::u16string, std::u16string>> strings = {
        {u"CompanyName", u"\u00A9 Morvex \U0001F600"},
        {u"FileDescription", u"A packed sample"},
        {u"FileVersion", u"1.2.3.4"},
        {u"LegalCopyright", u"Copyright 2024 {nobody}"},
        {u"ProductName", u"Quote \" and back\\slash \\x00A9"},
        {u"ProductVersion", u"10.0.65535.0"},
    };
    EXPECT_EQ(info.strings, strings);
    EXPECT_EQ(resources_of_type(image, morvex::pe::rt_manifest).size(), 1u);
    EXPECT_EQ(image.resources.size(), 3 + icon_sizes.size());
    for (std::uint32_t stamp : image.resource_timestamps)
        EXPECT_EQ(stamp, 0u);
}

// Only the link differs between the subsystems: every section is the same, and so is
// every header field but the subsystem, the entry point and the checksum over them.
TEST(ImageSettings, ConsoleVariantDiffersFromTheGuiOneOnlyInHowTheLoaderStartsIt)
{
    test_dir dir;
    morvex::pack_request gui = sample_request(dir.path / "gui.exe");
    gui.manifest_name = "app";
    morvex::pack_request console = gui;
    console.output = dir.path / "console.exe";
    console.console = true;
    morvex::pack(gui);
    morvex::pack(console);
    std::vector<unsigned char> g = morvex::read_whole_file((dir.path / "gui.exe").string());
    std::vector<unsigned char> c = morvex::read_whole_file((dir.path / "console.exe").string());
    morvex::pe_image gi = morvex::parse_pe_image(g), ci = morvex::parse_pe_image(c);
    EXPECT_EQ(gi.subsystem, morvex::pe::subsystem_gui);
    EXPECT_EQ(ci.subsystem, morvex::pe::subsystem_console);
    ASSERT_EQ(g.size(), c.size());
    std::size_t optional_header = morvex::le32_at(g, 0x3C) + 24;
    const std::size_t entry_point = optional_header + 16, checksum = optional_header + 64,
                      subsystem = optional_header + 68;
    for (std::size_t i = 0; i < g.size(); i++) {
        bool expected_to_differ = (i >= entry_point && i < entry_point + 4) || (i >= checksum && i < checksum + 4) ||
                                  (i >= subsystem && i < subsystem + 2);
        if (!expected_to_differ) {
            ASSERT_EQ(g[i], c[i]) << "byte " << i;
        }
    }
}

TEST(ImageSettings, TargetSpecTravelsAfterTheAttachedDataAndListShowsEverySetting)
{
    test_dir dir;
    morvex::pack_request request = branded_request(dir);
    morvex::pack(request);
    morvex::image_listing listing = morvex::list_image(dir.path / "branded.exe");
    ASSERT_TRUE(listing.image.has_value());
    EXPECT_EQ(listing.image->target_spec, morvex::utf8_to_utf16(*request.target_spec));

    std::string expected = morvex::format_listing(listing.contents) +
                           "subsystem: console\n"
                           "target spec: {CACHE_DIR}\\Br\xC3\xA4nd\\run_{PID}_{RANDOM}\n"
                           "progress: shown on a long first start\n"
                           "resources:\n"
                           "  icon group 1: 16x16 32-bit, 32x32 32-bit, 48x48 32-bit\n"
                           "  version information 1: file 1.2.3.4, product 10.0.65535.0\n"
                           "    CompanyName: \xC2\xA9 Morvex \xF0\x9F\x98\x80\n"
                           "    FileDescription: A packed sample\n"
                           "    FileVersion: 1.2.3.4\n"
                           "    LegalCopyright: Copyright 2024 {nobody}\n"
                           "    ProductName: Quote \" and back\\slash \\x00A9\n"
                           "    ProductVersion: 10.0.65535.0\n"
                           "  manifest 1: assembly \"branded\"\n";
    EXPECT_EQ(morvex::format_listing(listing), expected);
    process_result list = run_process({MORVEX_PACK, "list", (dir.path / "branded.exe").string()});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, expected);

    // The sample: the default spec and the GUI subsystem; the attached data as a file of
    // its own has neither.
    morvex::image_listing sample = morvex::list_image(MORVEX_SAMPLE_EXE);
    ASSERT_TRUE(sample.image.has_value());
    EXPECT_EQ(sample.image->subsystem, morvex::pe::subsystem_gui);
    EXPECT_EQ(sample.image->target_spec, morvex::default_target_spec());
    EXPECT_EQ(sample.image->resources, std::vector<std::string>{"manifest 1: assembly \"sample\""});
    request.output.clear();
    request.attached_output = dir.path / "app.att";
    request.console = false;
    request.icon.clear();
    request.target_spec.reset();
    request.version = {};
    morvex::pack(request);
    EXPECT_FALSE(morvex::list_image(dir.path / "app.att").image.has_value());
}

TEST(ImageSettings, SameSettingsGiveTheSameExecutable)
{
    // Two directories give the inputs different paths while their contents are equal. Together
    // with the different output name, this shows that neither paths nor file names reach the
    // image.
    test_dir one, two;
    morvex::pack_request first = branded_request(one), second = branded_request(two);
    second.output = one.path / "again.exe";
    // Without this the manifest would be named after "again.exe" and the two files would differ.
    second.manifest_name = "branded";
    morvex::pack(first);
    morvex::pack(second);
    EXPECT_EQ(slurp(one.path / "branded.exe"), slurp(one.path / "again.exe"));
}

}  // namespace
