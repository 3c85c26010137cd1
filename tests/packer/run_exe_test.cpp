// Applications packed whole with --run: what is refused, the records that make the kit's
// library start the executable, how the packed executable takes the executable's
// subsystem, icon and version information unless an option says otherwise, and what list
// shows of it.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/run_exe.hpp"
#include "commands/list.hpp"
#include "image/icon_resource.hpp"
#include "image/version_resource.hpp"
#include "pe/pe_format.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "support/byte_order.hpp"
#include "temp_dir.hpp"
#include "test_icon.hpp"
#include "tiny_pe.hpp"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

const fs::path apps = MORVEX_BIN_DIR "/apps";
// The common ending of refusals about what kind of file --run names. Refusals about whether the
// file is packed at all, or about reserved names, do not carry it.
const std::string exe_rule = "; --run needs a PE32+ x86-64 executable for the Windows GUI or console subsystem";

// Building the string from a pair of iterators keeps zero bytes, which PE images are full of; a C
// string would stop at the first.
void write_bytes(const test_dir &dir, const std::string &relative, const bytes &content)
{
    dir.write(relative, std::string(content.begin(), content.end()));
}

// dist/ as an application's folder: the GUI program (an icon and version information)
// and the console one (neither).
void lay_out_dist(const test_dir &dir)
{
    // copy_file does not create the directory it copies into, so dist/ has to exist first.
    fs::create_directories(dir.path / "dist");
    fs::copy_file(apps / "gui/gui_app.exe", dir.path / "dist/gui_app.exe");
    fs::copy_file(apps / "echo/echo_app.exe", dir.path / "dist/echo_app.exe");
}

// Puts the packer and the settings shared by these tests in front of the caller's arguments. It
// runs in the test's directory, so cases can use relative paths and expect the same relative paths
// in messages.
process_result pack_in(const test_dir &dir, std::vector<std::string> args)
{
    args.insert(args.begin(), {MORVEX_PACK, "-q", "-l", "1", "--kit", MORVEX_KIT_DIR});
    return run_process(args, in_directory(dir.path));
}

// Returns the first resource of the type in the order the parser lists them, or null if there is
// none. The pointer leads into the image's own list, so the image must outlive it.
const morvex::pe_resource *first_of(const morvex::pe_image &image, std::uint32_t type)
{
    for (const morvex::pe_resource &r : image.resources)
        if (r.type == type)
            return &r;
    return nullptr;
}

const morvex::pe_resource *icon_of(const morvex::pe_image &image, std::uint32_t id)
{
    for (const morvex::pe_resource &r : image.resources)
        if (r.type == morvex::pe::rt_icon && r.id == id)
            return &r;
    return nullptr;
}

TEST(RunExe, WhatTheKitsLibraryCannotStartIsRefusedNamingTheFileAndWritesNothing)
{
    test_dir dir;
    lay_out_dist(dir);
    fs::copy_file(apps / "dll/app_helper.dll", dir.path / "dist/helper.dll");
    dir.write("odd/text.exe", "not an image");
    tiny_pe_options pe32;
    pe32.magic = 0x10b;
    tiny_pe_options arm;
    arm.machine = 0xAA64;
    tiny_pe_options native;
    native.subsystem = 1;
    for (tiny_pe_options *executable : {&pe32, &arm, &native}) {
        executable->dll = false;
        executable->exports.clear();
        if (executable->subsystem == 0)
            executable->subsystem = 3;
    }
    write_bytes(dir, "odd/pe32.exe", tiny_pe(pe32));
    write_bytes(dir, "odd/arm.exe", tiny_pe(arm));
    write_bytes(dir, "odd/native.exe", tiny_pe(native));
    dir.write("top/morvex-run.dll", "a file of the user's");
    dir.write("top/MORVEX-RUN.Target", "another");
    const std::string taken_name = ": with --run that name at the top is the packer's own, for ";
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string message;  // empty: packed
    } cases[] = {
        // --run naming what no PATH packs: the command line cannot work as given.
        {"not packed", {"--run", "dist/gui_app.exe", "odd"}, 2,
         "dist/gui_app.exe: is not among the packed files; --run names an executable that a PATH packs"},
        {"missing", {"--run", "dist/none.exe", "dist"}, 2,
         "dist/none.exe: is not among the packed files; --run names an executable that a PATH packs"},
        // A packed file that is not an executable the library can start: a failure.
        {"no image", {"--run", "odd/text.exe", "odd"}, 1, "odd/text.exe: not a PE image (no MZ header)" + exe_rule},
        {"32-bit", {"--run", "odd/pe32.exe", "odd"}, 1, "odd/pe32.exe: not a PE32+ (64-bit) image" + exe_rule},
        {"another machine", {"--run", "odd/arm.exe", "odd"}, 1, "odd/arm.exe: built for ARM64, not x86-64" + exe_rule},
        {"a DLL", {"--run", "dist/helper.dll", "dist"}, 1, "dist/helper.dll: a DLL, not an executable" + exe_rule},
        {"a native program", {"--run", "odd/native.exe", "odd"}, 1,
         "odd/native.exe: its subsystem is 1 (native), not Windows GUI or console" + exe_rule},
        {"the library's name at the top", {"--run", "dist/gui_app.exe", "dist", "top/morvex-run.dll"}, 1,
         "top/morvex-run.dll: cannot be packed as \"morvex-run.dll\"" + taken_name +
             "the library that starts the executable"},
        {"the target record's name in other letter case",
         {"--run", "dist/gui_app.exe", "dist", "top/MORVEX-RUN.Target"}, 1,
         "top/MORVEX-RUN.Target: cannot be packed as \"MORVEX-RUN.Target\"" + taken_name +
             "the record that names the executable"},
        {"both names below the top", {"--run", "dist/gui_app.exe", "dist", "top"}, 0, ""},
        {"both names without --run", {MORVEX_SAMPLE_DLL, "top/morvex-run.dll", "top/MORVEX-RUN.Target"}, 0, ""},
        {"with attached data", {"--run", "dist/gui_app.exe", "--attached-data", "dist/gui_app.exe"}, 2,
         "--run packs inputs, which --attached-data replaces; give one or the other"},
        {"nothing packed", {"--run", "dist/gui_app.exe"}, 2,
         "nothing to pack: --run names a packed executable; give the PATHs that pack it"},
        {"given twice", {"--run", "dist/gui_app.exe", "--run", "dist/echo_app.exe", "dist"}, 2,
         "--run: At Most 1 required but received 2 (see --help)"},
        {"both subsystems", {"--gui", "--console", "--run", "dist/gui_app.exe", "dist"}, 2,
         "--console excludes --gui (see --help)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = tree_of(dir.path);
        std::vector<std::string> args = {"-o", "app.exe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        process_result result = pack_in(dir, args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        if (c.status != 0) {
            EXPECT_EQ(result.err, "morvex-pack: " + c.message + "\n");
            EXPECT_EQ(tree_of(dir.path), before);
        }
        fs::remove(dir.path / "app.exe");
    }
    process_result gui_alone =
        pack_in(dir, {"--write-attached-data", "app.att", "--gui", "--run", "dist/gui_app.exe", "dist"});
    EXPECT_EQ(gui_alone.status, 2);
    EXPECT_EQ(gui_alone.err, "morvex-pack: --gui needs -o: it is a setting of the executable\n");
}

// The kit's library first, under its own name, then the record naming the executable
// as records name it, then the packed files in their usual order; the executable is
// found by what file it is, whatever path names it.
TEST(RunExe, TheKitsLibraryAndTheExecutablesNameLeadThePackedFiles)
{
    test_dir dir;
    lay_out_dist(dir);
    dir.write("extra.txt", "beside");
    fs::create_symlink(dir.path / "dist/gui_app.exe", dir.path / "link.exe");
    const std::u16string target = u"dist\\gui_app.exe";
    const std::vector<std::u16string> names = {u"morvex-run.dll", u"morvex-run.target", u"dist\\echo_app.exe",
                                               target, u"extra.txt"};
    for (const std::string run : {"dist/gui_app.exe", "./dist/../dist/gui_app.exe", "link.exe"}) {
        SCOPED_TRACE(run);
        process_result packed =
            pack_in(dir, {"-o", "app.exe", "--write-attached-data", "app.att", "--run", run, "dist", "extra.txt"});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
        for (const char *file : {"app.exe", "app.att"}) {
            morvex::image_listing listing = morvex::list_image(dir.path / file);
            std::vector<std::u16string> listed;
            for (const morvex::stream_entry &e : listing.contents.records)
                listed.push_back(e.name);
            EXPECT_EQ(listed, names) << file;
            ASSERT_TRUE(listing.run) << file;
            EXPECT_EQ(listing.run->executable, target);
        }
        EXPECT_EQ(morvex::format_listing(morvex::list_image(dir.path / "app.att")),
                  morvex::format_listing(morvex::list_attached(dir.path / "app.att")) +
                      "runs: the executable dist\\gui_app.exe\n");

        process_result extracted = run_process({MORVEX_PACK, "extract", "-q", "app.exe", "out"}, in_directory(dir.path));
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(slurp(dir.path / "out/morvex-run.dll"), slurp(MORVEX_KIT_DIR "/morvex-run.dll"));
        std::string utf16le;
        for (char16_t unit : target)
            morvex::append_le16(utf16le, unit);
        EXPECT_EQ(slurp(dir.path / "out/morvex-run.target"), utf16le);
        EXPECT_EQ(slurp(dir.path / "out/dist/gui_app.exe"), slurp(dir.path / "dist/gui_app.exe"));
        for (const char *file : {"app.exe", "app.att", "out"})
            fs::remove_all(dir.path / file);
    }
}

// Where a resource of the packed executable is expected to come from: the executable that it runs,
// an option of the packer, or neither, in which case the resource must be absent.
enum class from { executable, option, nowhere };

// By default the packed executable looks like the one it runs; each option replaces one
// thing and leaves the rest taken.
TEST(RunExe, SubsystemIconAndVersionAreTheExecutablesUnlessAnOptionGivesThem)
{
    test_dir dir;
    lay_out_dist(dir);
    const std::vector<unsigned> icon_sizes = {16, 48};
    write_bytes(dir, "app.ico", test_icon::icon_file(icon_sizes));
    const morvex::pe_image gui_app = morvex::parse_pe_image(morvex::read_whole_file(apps / "gui/gui_app.exe"));
    const std::vector<std::string> all = {"subsystem", "icon", "version information"};
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::uint16_t subsystem;
        from icon;
        from version;
        std::vector<std::string> taken;
    } cases[] = {
        {"a GUI program", {"--run", "dist/gui_app.exe"}, morvex::pe::subsystem_gui, from::executable, from::executable, all},
        {"made a console one", {"--console", "--run", "dist/gui_app.exe"}, morvex::pe::subsystem_console,
         from::executable, from::executable, {"icon", "version information"}},
        {"with an icon of its own", {"--icon", "app.ico", "--run", "dist/gui_app.exe"}, morvex::pe::subsystem_gui,
         from::option, from::executable, {"subsystem", "version information"}},
        {"with version information of its own", {"--product-name", "Mine", "--run", "dist/gui_app.exe"},
         morvex::pe::subsystem_gui, from::executable, from::option, {"subsystem", "icon"}},
        {"a console program", {"--run", "dist/echo_app.exe"}, morvex::pe::subsystem_console, from::nowhere,
         from::nowhere, {"subsystem"}},
        {"made a GUI one", {"--gui", "--run", "dist/echo_app.exe"}, morvex::pe::subsystem_gui, from::nowhere,
         from::nowhere, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-o", "app.exe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("dist");
        process_result packed = pack_in(dir, args);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
        const morvex::pe_image image = morvex::parse_pe_image(morvex::read_whole_file(dir.path / "app.exe"));
        EXPECT_EQ(image.subsystem, c.subsystem);

        // The icon: group 1, its images renumbered from 1, each the bytes of the image that
        // the executable's first group (or the icon file) lists in that place.
        const morvex::pe_resource *group = first_of(image, morvex::pe::rt_group_icon);
        if (c.icon == from::nowhere) {
            EXPECT_EQ(group, nullptr);
        } else {
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->id, 1u);
            std::vector<morvex::pe_icon_entry> entries = morvex::parse_icon_group(group->data);
            std::vector<bytes> expected_images = test_icon::images_of(icon_sizes);
            if (c.icon == from::executable) {
                const morvex::pe_resource *theirs = first_of(gui_app, morvex::pe::rt_group_icon);
                ASSERT_NE(theirs, nullptr);
                expected_images.clear();
                std::vector<morvex::pe_icon_entry> their_entries = morvex::parse_icon_group(theirs->data);
                for (morvex::pe_icon_entry &entry : their_entries) {
                    expected_images.push_back(icon_of(gui_app, entry.id)->data);
                    entry.id = static_cast<std::uint16_t>(expected_images.size());
                }
                EXPECT_EQ(group->data.size(), theirs->data.size());
                ASSERT_EQ(entries.size(), their_entries.size());
                for (std::size_t i = 0; i < entries.size(); i++)
                    EXPECT_EQ(std::tie(entries[i].width, entries[i].height, entries[i].bit_count, entries[i].bytes,
                                       entries[i].id),
                              std::tie(their_entries[i].width, their_entries[i].height, their_entries[i].bit_count,
                                       their_entries[i].bytes, their_entries[i].id));
            }
            ASSERT_EQ(entries.size(), expected_images.size());
            for (std::size_t i = 0; i < entries.size(); i++) {
                EXPECT_EQ(entries[i].id, i + 1);
                const morvex::pe_resource *icon = icon_of(image, entries[i].id);
                ASSERT_NE(icon, nullptr);
                EXPECT_EQ(icon->data, expected_images[i]) << "image " << i;
            }
        }

        // The version information: the executable's byte for byte, or the packer's own.
        const morvex::pe_resource *version = first_of(image, morvex::pe::rt_version);
        if (c.version == from::nowhere) {
            EXPECT_EQ(version, nullptr);
        } else {
            ASSERT_NE(version, nullptr);
            if (c.version == from::executable)
                EXPECT_EQ(version->data, first_of(gui_app, morvex::pe::rt_version)->data);
            else
                EXPECT_EQ(morvex::parse_version_info(version->data).strings,
                          (std::vector<std::pair<std::u16string, std::u16string>>{{u"ProductName", u"Mine"}}));
        }

        morvex::image_listing listing = morvex::list_image(dir.path / "app.exe");
        ASSERT_TRUE(listing.run);
        EXPECT_EQ(listing.run->taken, c.taken);
        fs::remove(dir.path / "app.exe");
    }
}

// The executable is a stranger's file: a resource tree that does not hold together
// gives nothing, and a group or version information that does not gives only itself
// up, each with a warning; a tree that loops or leads outside is never followed.
TEST(RunExe, ResourcesThatDoNotHoldTogetherAreNotTakenAndSayWhy)
{
    const bytes good = morvex::read_whole_file(apps / "gui/gui_app.exe");
    const morvex::pe_image whole = morvex::parse_pe_image(good);
    morvex::memory_bytes good_source(good);
    const morvex::pe_image headers = morvex::parse_pe_headers(good_source);
    const std::uint64_t root = morvex::pe_rva_to_offset(headers.sections, headers.resource_rva);
    const std::uint64_t first_entry = root + 16;
    auto changed = [&](std::function<void(bytes &)> change) {
        bytes copy = good;
        change(copy);
        return copy;
    };
    // Where a resource's data lies in the file.
    auto data_of = [&](std::uint32_t type) {
        const bytes &data = first_of(whole, type)->data;
        return static_cast<std::uint64_t>(std::search(good.begin(), good.end(), data.begin(), data.end()) - good.begin());
    };
    const std::string unreadable = "its resources cannot be read (not a valid PE image (resource tree: ";
    const std::string nothing = ")); the packed executable takes neither its icon nor its version information";
    const struct {
        const char *what;
        bytes image;
        std::string warning;  // empty: none
        bool icon;
        bool version;
    } cases[] = {
        {"whole", good, "", true, true},
        {"more entries than its section holds", changed([&](bytes &b) { morvex::put_le(b, root + 14, 0xFFFF, 2); }),
         unreadable + "a directory table outside its section" + nothing, false, false},
        {"a type leading back to the root", changed([&](bytes &b) { morvex::put_le(b, first_entry + 4, 0x80000000u, 4); }),
         unreadable + "a directory table reached twice" + nothing, false, false},
        {"data where the names belong", changed([&](bytes &b) { b[first_entry + 7] &= 0x7F; }),
         unreadable + "data above the language level" + nothing, false, false},
        {"a name beyond the section", changed([&](bytes &b) { morvex::put_le(b, first_entry, 0xFFFFFFF0u, 4); }),
         unreadable + "a name outside its section" + nothing, false, false},
        {"a group naming an icon it lacks",
         changed([&](bytes &b) { morvex::put_le(b, data_of(morvex::pe::rt_group_icon) + 6 + 12, 999, 2); }),
         "its first icon group names icon 999, which it does not hold; the packed executable takes no icon from it",
         false, true},
        {"version information cut short", changed([&](bytes &b) { morvex::put_le(b, data_of(morvex::pe::rt_version), 2, 2); }),
         "its version information does not hold together; the packed executable takes none from it", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        morvex::memory_bytes source(c.image);
        morvex::executable_look look = morvex::read_executable_look(source);
        EXPECT_EQ(look.subsystem, morvex::pe::subsystem_gui);
        EXPECT_EQ(look.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        EXPECT_EQ(!look.icon.empty(), c.icon);
        EXPECT_EQ(look.version.has_value(), c.version);
    }

    // Packing goes on with the warning, and the executable gets what could be taken.
    test_dir dir;
    write_bytes(dir, "dist/gui_app.exe", cases[1].image);
    process_result packed = pack_in(dir, {"-o", "app.exe", "--run", "dist/gui_app.exe", "dist"});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.err, "morvex-pack: warning: dist/gui_app.exe: " + cases[1].warning + "\n");
    morvex::image_listing listing = morvex::list_image(dir.path / "app.exe");
    ASSERT_TRUE(listing.image && listing.run);
    EXPECT_EQ(listing.image->resources, std::vector<std::string>{"manifest 1: assembly \"app\""});
    EXPECT_EQ(listing.run->taken, std::vector<std::string>{"subsystem"});
}

// A cached image runs the executable as any other: list shows where it runs from and
// what it runs.
TEST(RunExe, ListShowsTheCachedDirectoryAndTheExecutableItRuns)
{
    test_dir dir;
    lay_out_dist(dir);
    process_result packed = pack_in(dir, {"-o", "app.exe", "--cached", "--run", "dist/gui_app.exe", "dist"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    process_result listed = run_process({MORVEX_PACK, "list", "app.exe"}, in_directory(dir.path));
    ASSERT_EQ(listed.status, 0) << listed.err;
    morvex::image_listing listing = morvex::list_image(dir.path / "app.exe");
    ASSERT_TRUE(listing.image);
    const std::string identity = listing.image->content_identity;
    ASSERT_EQ(identity.size(), 64u);
    const std::string expected_middle = "subsystem: GUI\n"
                                        "runs: cached in {CACHE_DIR}\\morvex-onefile\\app\\" + identity.substr(0, 32) +
                                        "\ncontent identity: " + identity +
                                        "\nruns: the executable dist\\gui_app.exe\n"
                                        "taken from it: subsystem, icon, version information\n"
                                        "progress: shown on a long first start\n"
                                        "resources:\n";
    const std::string head = morvex::format_listing(listing.contents);
    EXPECT_EQ(listed.out.substr(0, head.size() + expected_middle.size()), head + expected_middle) << listed.out;
}

}  // namespace
