// The packer never overwrites an input or packs its own output: an output that is an
// input, lies inside a packed directory or is the other output is refused before
// anything is written. extract, for its part, never writes where APP.exe is.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packer_hosts.hpp"
#include "temp_dir.hpp"
#include "test_icon.hpp"

namespace fs = std::filesystem;

namespace {

// Inputs of every kind, and the things an output might collide with: links to and from
// them, a hard link, a packed directory holding an old output and links out of it.
void lay_out(const test_dir &dir)
{
    fs::copy_file(MORVEX_SAMPLE_DLL, dir.path / "app.dll");
    dir.write("a.txt", "a");
    fs::create_symlink("a.txt", dir.path / "link.txt");
    fs::create_hard_link(dir.path / "a.txt", dir.path / "hard.txt");
    dir.write("far.txt", "far");
    dir.write("outside/d.txt", "d");
    dir.write("assets/b.txt", "b");
    dir.write("assets/old.exe", "an old output");
    dir.write("assets/sub/c.txt", "c");
    fs::create_symlink("../far.txt", dir.path / "assets/far.txt");
    fs::create_symlink("../outside", dir.path / "assets/ext");
    fs::create_symlink("assets", dir.path / "alias");
    fs::create_directory(dir.path / "assets-out");  // shares "assets" as a string prefix only
    dir.write("stale.exe", "an older output, not an input");
    dir.write("payload.att", "attached data, embedded unchecked");
    std::vector<unsigned char> icon = test_icon::icon_file({16});
    dir.write("app.ico", std::string(icon.begin(), icon.end()));
    fs::create_directory(dir.path / "packed");
    fs::copy_file(MORVEX_SAMPLE_EXE, dir.path / "packed/app.exe");
    fs::create_symlink("packed", dir.path / "packed-link");
}

// Every entry below the directory with what it holds: a file's size and a hash of its
// bytes (short enough to read in a failure), a link's target.
std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            out[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            out[name] = "directory";
        else {
            std::string bytes = slurp(entry.path());
            out[name] = "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                        std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return out;
}

// Under Wine the Windows packer meets the same links and hard links: the system follows
// them, and file identity is the volume and file index the system reports.
TEST_P(PackerOutputOverlap, OutputsThatAreInputsOrEachOtherAreRefusedAndOthersAccepted)
{
    const std::string same_input = "; an output never replaces an input";
    const std::string inside = "; outputs go outside the inputs";
    const std::string outputs_differ = "; the outputs must differ";
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string message;               // refused: what standard error says
        std::vector<std::string> written = {};  // accepted: the outputs, each new or replaced
        std::string windows_message = {};  // where the Windows packer joins names with "\"
    } cases[] = {
        {"the entry library", {"-o", "app.dll", "app.dll"}, 2,
         "app.dll: is the same file as the input app.dll" + same_input},
        {"a packed file", {"-o", "a.txt", "app.dll", "a.txt"}, 2,
         "a.txt: is the same file as the input a.txt" + same_input},
        {"a link to a packed file", {"-o", "link.txt", "app.dll", "a.txt"}, 2,
         "link.txt: is the same file as the input a.txt" + same_input},
        {"a file packed through a link", {"-o", "a.txt", "app.dll", "link.txt"}, 2,
         "a.txt: is the same file as the input link.txt" + same_input},
        {"a file a link in a packed directory leads to", {"-o", "far.txt", "app.dll", "assets"}, 2,
         "far.txt: is the same file as the input assets/far.txt" + same_input, {},
         "far.txt: is the same file as the input assets\\far.txt" + same_input},
        {"a hard link to a packed file", {"-o", "hard.txt", "app.dll", "a.txt"}, 2,
         "hard.txt: is the same file as the input a.txt" + same_input},
        {"a new file inside a packed directory", {"-o", "assets/new.exe", "app.dll", "assets"}, 2,
         "assets/new.exe: lies inside the input directory assets" + inside},
        {"an old output inside a packed directory", {"-o", "assets/old.exe", "app.dll", "assets/"}, 2,
         "assets/old.exe: lies inside the input directory assets/" + inside},
        {"a file deeper in a packed directory", {"--write-attached-data", "assets/sub/x.att", "app.dll", "assets"},
         2, "assets/sub/x.att: lies inside the input directory assets" + inside},
        {"a directory packed through a link", {"-o", "alias/new.exe", "app.dll", "assets"}, 2,
         "alias/new.exe: lies inside the input directory assets" + inside},
        {"a directory a link in a packed directory leads to", {"-o", "outside/new.exe", "app.dll", "assets"}, 2,
         "outside/new.exe: lies inside the input directory assets/ext" + inside, {},
         "outside/new.exe: lies inside the input directory assets\\ext" + inside},
        {"the directory being packed", {"-o", "new.exe", "app.dll", "."}, 2,
         "new.exe: lies inside the input directory ." + inside},
        {"--write-attached-data as -o", {"-o", "x.exe", "--write-attached-data", "x.exe", "app.dll"}, 2,
         "x.exe: the attached data file is the same file as the executable x.exe" + outputs_differ},
        {"--write-attached-data as -o, spelt otherwise",
         {"-o", "x.exe", "--write-attached-data", "./x.exe", "app.dll"}, 2,
         "./x.exe: the attached data file is the same file as the executable x.exe" + outputs_differ},
        {"--write-attached-data as an input", {"-o", "x.exe", "--write-attached-data", "a.txt", "app.dll", "a.txt"},
         2, "a.txt: is the same file as the input a.txt" + same_input},
        {"the --attached-data input", {"--attached-data", "payload.att", "-o", "payload.att"}, 2,
         "payload.att: is the same file as the input payload.att" + same_input},
        {"the --icon input", {"--icon", "app.ico", "-o", "app.ico", "app.dll"}, 2,
         "app.ico: is the same file as the input app.ico" + same_input},
        // extract needs no rule of its own: DIR must be new or empty, so it is never APP.exe
        // and never holds it, and APP.exe is read whole before anything is written.
        {"extract into the directory holding APP.exe", {"extract", "packed/app.exe", "packed"}, 1,
         "packed: exists and is not empty"},
        {"extract into the current directory holding APP.exe", {"extract", "packed/app.exe", "."}, 1,
         ".: exists and is not empty"},
        {"extract onto APP.exe", {"extract", "packed/app.exe", "packed/app.exe"}, 1,
         "packed/app.exe: exists and is not a directory"},
        // Wine shows a host's link to a directory as that directory, which is not empty.
        {"extract through a link to the directory holding APP.exe", {"extract", "packed/app.exe", "packed-link"}, 1,
         "packed-link: exists and is not a directory", {}, "packed-link: exists and is not empty"},

        {"an output beside its inputs", {"-o", "app.exe", "--write-attached-data", "app.att", "app.dll", "a.txt",
                                         "assets", "link.txt"},
         0, "", {"app.exe", "app.att"}},
        {"an output in a directory named like a packed one", {"-o", "assets-out/app.exe", "app.dll", "assets"}, 0,
         "", {"assets-out/app.exe"}},
        {"an older output that is not an input", {"-o", "stale.exe", "app.dll", "a.txt"}, 0, "", {"stale.exe"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_dir dir;
        lay_out(dir);
        const std::map<std::string, std::string> before = snapshot(dir.path);
        // Packing runs quietly with the build's kit; extract takes no packing options.
        std::vector<std::string> args;
        if (c.args.front() != "extract")
            args.insert(args.end(), {"-q", "--kit", MORVEX_KIT_DIR, "-l", "1"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        process_result result = run_process(pack_args(args), in_directory(dir.path));

        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err, c.message.empty() ? "" : "morvex-pack: " + on_host(c.message, c.windows_message) + "\n");
        EXPECT_EQ(result.out, "");
        std::map<std::string, std::string> after = snapshot(dir.path);
        for (const std::string &output : c.written) {
            ASSERT_TRUE(after.count(output)) << output;
            EXPECT_NE(after[output], before.count(output) ? before.at(output) : "") << output;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path / output))) << output;
            after.erase(output);
        }
        // Nothing else written, no scratch directory left, every input byte-identical.
        std::map<std::string, std::string> expected = before;
        for (const std::string &output : c.written)
            expected.erase(output);
        EXPECT_EQ(after, expected);
    }
}

}  // namespace
