// The usage rules: one list for the command line and for pack(), so that a request made in
// code is refused in the words the command line uses, with a usage error (status 2 on the
// command line), before anything is read or written. The command line's own rows are in
// packer_cli_test.cpp, image_settings_test.cpp and run_exe_test.cpp.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/pack.hpp"
#include "commands/pack_options.hpp"
#include "process.hpp"
#include "sample_pack.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

TEST(UsageRules, PackRefusesARequestThatCannotWorkInTheCommandLinesWords)
{
    test_dir dir;
    const fs::path exe = dir.path / "app.exe", att = dir.path / "app.att";
    const struct {
        const char *what;
        std::function<void(morvex::pack_request &)> change;
        std::string message;
    } cases[] = {
        {"--run with attached data", [&](auto &r) { r.run = r.entry; r.attached_data = att; },
         "--run packs inputs, which --attached-data replaces; give one or the other"},
        {"--run and nothing to pack", [&](auto &r) { r.run = r.entry; r.entry.clear(); },
         "nothing to pack: --run names a packed executable; give the PATHs that pack it"},
        {"nothing to pack", [&](auto &r) { r.entry.clear(); },
         "nothing to pack: give ENTRY.dll [PATH...] or --attached-data FILE"},
        {"attached data and inputs", [&](auto &r) { r.attached_data = att; },
         "--attached-data replaces the inputs; give one or the other"},
        {"no output", [&](auto &r) { r.output.clear(); },
         "no output: give -o APP.exe, --write-attached-data FILE or both"},
        {"attached data written out", [&](auto &r) { r.entry.clear(); r.attached_data = att; r.attached_output = att; },
         "--write-attached-data needs inputs to pack, not --attached-data"},
        {"a manifest name without -o", [&](auto &r) { r.output.clear(); r.attached_output = att; r.manifest_name = "app"; },
         "--manifest-name needs -o: only the executable has a manifest"},
        {"a setting without -o", [&](auto &r) { r.output.clear(); r.attached_output = att; r.version.copyright = "c"; },
         "--copyright needs -o: it is a setting of the executable"},
        {"a cache location without --cached", [&](auto &r) { r.cache_location = "{HOME}\\cache"; },
         "--cache-location needs --cached: only a cached executable has a cache"},
        {"a target spec with --cached", [&](auto &r) { r.cached = true; r.target_spec = "{TEMP}\\r_{PID}_{RANDOM}"; },
         "--cached replaces --target-spec: a cached executable runs from its cache location, not from a directory "
         "per run; give one or the other"},
        {"both subsystems", [&](auto &r) { r.console = true; r.gui = true; }, "--console excludes --gui"},
        {"a splash without progress", [&](auto &r) { r.splash = "splash.bmp"; r.no_progress = true; },
         "--splash shows the progress window from a start's first moment, which --no-progress turns off; give one "
         "or the other"},
        {"an entry library with --run", [&](auto &r) { r.run = r.entry; },
         "--run runs an executable instead of an entry library; give PATHs alone"},
    };
    const std::vector<std::string> before = tree_of(dir.path);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        morvex::pack_request request = sample_request(exe);
        c.change(request);
        EXPECT_EQ(morvex::pack_usage_problem(morvex::usage_of(request)), c.message);
        try {
            morvex::pack(request);
            ADD_FAILURE() << "packed";
        } catch (const morvex::usage_error &error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(tree_of(dir.path), before);
    }
}

// On the command line an option counts as given once it is there, even with an empty
// value; in a request only a value counts.
TEST(UsageRules, AnOptionGivenWithAnEmptyValueStillCountsOnTheCommandLine)
{
    test_dir dir;
    const std::string dll = MORVEX_SAMPLE_DLL;
    dir.write("data.att", "not attached data");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--icon", "", "--write-attached-data", "app.att", dll}, "--icon needs -o: it is a setting of the executable"},
        {{"--console=false", "--write-attached-data", "app.att", dll},
         "--console needs -o: it is a setting of the executable"},
        {{"--run", "", "--attached-data", "data.att", "-o", "app.exe"},
         "--run packs inputs, which --attached-data replaces; give one or the other"},
    };
    const std::vector<std::string> before = tree_of(dir.path);
    for (const auto &c : cases) {
        std::vector<std::string> args = {MORVEX_PACK};
        args.insert(args.end(), c.args.begin(), c.args.end());
        process_result result = run_process(args, in_directory(dir.path));
        EXPECT_EQ(result.err, "morvex-pack: " + c.message + "\n") << c.args[0];
        EXPECT_EQ(result.status, 2) << c.args[0];
        EXPECT_EQ(tree_of(dir.path), before) << c.args[0];
    }
    morvex::pack_request request = sample_request(dir.path / "app.exe");
    request.output.clear();
    request.attached_output = dir.path / "app.att";
    request.icon.clear();
    EXPECT_EQ(morvex::pack_usage_problem(morvex::usage_of(request)), "") << "an empty icon path is no icon";
}

}  // namespace
