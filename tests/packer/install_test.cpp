// The installed packer: one prefix holds it, the kit, the header and the CMake package;
// it packs, lists and extracts from any directory without starting any other program,
// and a user's project packs through morvex_add_onefile(), settings of the executable
// included.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "pe/pe_format.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "sample_pack.hpp"
#include "temp_dir.hpp"
#include "test_icon.hpp"

namespace fs = std::filesystem;

namespace {

// Installs this build into dir/prefix and returns the prefix.
fs::path install_into(const test_dir &dir)
{
    fs::path prefix = dir.path / "prefix";
    process_result installed =
        run_process({MORVEX_CMAKE, "--install", MORVEX_BUILD_DIR, "--prefix", prefix.string()});
    EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    return prefix;
}

TEST(Install, OnePrefixHoldsAllThatPackingNeedsAndThePackerPacksFromAnyDirectory)
{
    test_dir dir;
    fs::path prefix = install_into(dir);
    for (const char *file : {"bin/morvex-pack", "lib/morvex-onefile/kit.stamp",
                             "lib/morvex-onefile/launcher-gui.exe", "lib/morvex-onefile/launcher-console.exe",
                             "lib/morvex-onefile/morvex-run.dll", "lib/morvex-onefile/app.manifest.in",
                             "include/morvex/onefile.h", "lib/cmake/MorvexOnefile/MorvexOnefileConfig.cmake",
                             "lib/cmake/MorvexOnefile/MorvexOnefileConfigVersion.cmake",
                             "lib/cmake/MorvexOnefile/MorvexOnefile.cmake",
                             "lib/cmake/MorvexOnefile/mingw-w64-x86_64.cmake"})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;

    // Of shared libraries, the packer needs the C library and zstd alone.
    process_result libraries = run_process({"ldd", (prefix / "bin/morvex-pack").string()});
    ASSERT_EQ(libraries.status, 0) << libraries.err;
    std::istringstream lines(libraries.out);
    for (std::string line; std::getline(lines, line);) {
        bool system = line.find("linux-vdso") != std::string::npos || line.find("libc.so.") != std::string::npos ||
                      line.find("ld-linux") != std::string::npos || line.find("libzstd.so.1") != std::string::npos;
        EXPECT_TRUE(system) << line;
    }

    // Started through a PATH that holds the packer and nothing else (no compiler,
    // assembler, linker or resource compiler), from an unrelated directory, with no
    // --kit, under strace, which records every program started.
    fs::create_directories(dir.path / "elsewhere");
    process_options options = in_directory(dir.path / "elsewhere");
    options.environment = {"PATH=" + (prefix / "bin").string()};
    const fs::path icon = dir.path / "app.ico";
    {
        std::vector<unsigned char> bytes = test_icon::icon_file({16, 32});
        dir.write("app.ico", std::string(bytes.begin(), bytes.end()));
    }
    const std::string trace = (dir.path / "trace").string();
    auto traced = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve,execveat,fork,vfork",
                                   "-o", trace});
        process_result result = run_process(args, options);
        std::string calls = slurp(trace);
        std::size_t execs = 0;
        for (std::size_t at = 0; (at = calls.find("execve", at)) != std::string::npos; at++)
            execs++;
        EXPECT_EQ(execs, 1u) << "the packer started a program:\n" << calls;
        EXPECT_EQ(calls.find("fork"), std::string::npos) << calls;
        return result;
    };
    process_result packed = traced({(prefix / "bin/morvex-pack").string(), "-q", "-l", "3", "-o", "app.exe",
                                    "--icon", icon.string(), "--file-version", "1.2.3.4", "--product-name",
                                    "Branded", MORVEX_SAMPLE_DLL, MORVEX_SAMPLE_GREETING});
    ASSERT_EQ(packed.status, 0) << packed.err;
    process_result listed = traced({(prefix / "bin/morvex-pack").string(), "list", "app.exe"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("icon group 1: 16x16 32-bit, 32x32 32-bit"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("ProductName: Branded"), std::string::npos) << listed.out;
    process_result extracted = traced({(prefix / "bin/morvex-pack").string(), "extract", "-q", "app.exe", "out"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(slurp(dir.path / "elsewhere/out/greeting.txt"), slurp(MORVEX_SAMPLE_GREETING));
    process_result ran = run_under_wine(dir.path / "elsewhere/app.exe");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("sample: run_code called with 1 argument"), std::string::npos) << ran.out;

    // The same bytes as the build's own packer and kit make.
    morvex::pack_request request = sample_request(dir.path / "app.exe", {MORVEX_SAMPLE_GREETING});
    request.icon = icon;
    request.version.file_version = "1.2.3.4";
    request.version.product_name = "Branded";
    morvex::pack(request);
    EXPECT_EQ(slurp(dir.path / "elsewhere/app.exe"), slurp(dir.path / "app.exe"));
}

TEST(Install, AUsersCrossBuiltProjectPacksThroughTheCMakeFunctionAndRepacksOnChange)
{
    test_dir dir;
    fs::path prefix = install_into(dir);
    fs::copy(MORVEX_EXAMPLES_DIR "/hello", dir.path / "hello", fs::copy_options::recursive);
    // The same library packed a second time, cached in a location of its own; and a
    // console program packed whole, made a GUI one.
    std::ofstream(dir.path / "hello/CMakeLists.txt", std::ios::app)
        << "morvex_add_onefile(hello_cached ENTRY hello_app FILES data CONSOLE QUIET\n"
           "  CACHED CACHE_LOCATION \"{HOME}\\\\hello-cache\")\n"
           "morvex_add_onefile(echo_whole RUN " MORVEX_BIN_DIR "/apps/echo/echo_app.exe\n"
           "  FILES " MORVEX_BIN_DIR "/apps/echo GUI QUIET)\n";
    fs::path package = prefix / "lib/cmake/MorvexOnefile";
    process_result configured = run_process(
        {MORVEX_CMAKE, "-S", (dir.path / "hello").string(), "-B", (dir.path / "build").string(), "-G", "Ninja",
         "-DCMAKE_TOOLCHAIN_FILE=" + (package / "mingw-w64-x86_64.cmake").string(),
         "-DMorvexOnefile_DIR=" + package.string()});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    process_result built = run_process({MORVEX_CMAKE, "--build", (dir.path / "build").string()});
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    fs::path exe = dir.path / "build/hello.exe";
    morvex::image_listing listing = morvex::list_image(exe);
    ASSERT_TRUE(listing.image.has_value());
    EXPECT_EQ(listing.image->subsystem, morvex::pe::subsystem_console);
    EXPECT_EQ(listing.image->target_spec, u"{CACHE_DIR}\\hello\\run_{PID}_{RANDOM}");
    EXPECT_EQ(listing.image->resources,
              (std::vector<std::string>{"version information 1: file 1.0.0.0, product 1.0.0.0",
                                        "  FileDescription: Greets and prints its data file",
                                        "  FileVersion: 1.0.0.0", "  ProductName: Hello",
                                        "manifest 1: assembly \"hello\""}));
    morvex::attached_contents contents = listing.contents;
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].name, u"hello.dll");
    EXPECT_EQ(contents.records[1].name, u"data\\message.txt");
    EXPECT_EQ(contents.records[1].size, fs::file_size(dir.path / "hello/data/message.txt"));
    morvex::image_listing cached = morvex::list_image(dir.path / "build/hello_cached.exe");
    ASSERT_TRUE(cached.image.has_value());
    EXPECT_EQ(cached.image->cache_location, u"{HOME}\\hello-cache");
    EXPECT_FALSE(cached.image->target_spec.has_value());
    EXPECT_EQ(cached.contents.records.size(), 2u);
    morvex::image_listing whole = morvex::list_image(dir.path / "build/echo_whole.exe");
    ASSERT_TRUE(whole.image && whole.run);
    EXPECT_EQ(whole.run->executable, u"echo\\echo_app.exe");
    EXPECT_EQ(whole.image->subsystem, morvex::pe::subsystem_gui);
    EXPECT_EQ(whole.run->taken, std::vector<std::string>{}) << "GUI given for a console program";
    process_result ran = run_under_wine(exe, {"one", "two"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "hello: 3 arguments\r\nThis file travelled inside hello.exe.\r\n");

    dir.write("hello/data/message.txt", "changed\n");
    process_result rebuilt = run_process({MORVEX_CMAKE, "--build", (dir.path / "build").string()});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    EXPECT_NE(rebuilt.out.find("Packing hello.exe"), std::string::npos) << rebuilt.out;
    EXPECT_EQ(morvex::list_attached(exe).records[1].size, 8u);
    EXPECT_EQ(run_under_wine(exe).out, "hello: 1 argument\r\nchanged\r\n");
}

// The release archives: each unpacks into one directory holding its host's packer, the
// kit, the header and the CMake package, and packs from where it was unpacked: the same
// executable from both hosts' packers, which runs.
TEST(Release, EachHostsArchiveUnpacksAnywhereAndPacksTheSameExecutable)
{
    test_dir dir;
    const fs::path releases = dir.path / "release-build";
    // The release script reads an installed build: a copy of this build's install rules
    // is enough, and keeps the build's own release directory out of the test.
    process_result made = run_process({MORVEX_CMAKE, "-DBUILD_DIR=" MORVEX_BUILD_DIR, "-DVERSION=" MORVEX_VERSION,
                                       "-DOUT_DIR=" + releases.string(), "-P",
                                       MORVEX_EXAMPLES_DIR "/../cmake/make-release.cmake"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string name = "morvex-onefile-" MORVEX_VERSION;
    const struct {
        std::string root, archive, packer;
    } hosts[] = {{name + "-linux-x86_64", name + "-linux-x86_64.tar.gz", "bin/morvex-pack"},
                 {name + "-windows-x86_64", name + "-windows-x86_64.zip", "bin/morvex-pack.exe"}};
    std::vector<std::string> packed;
    for (const auto &host : hosts) {
        SCOPED_TRACE(host.archive);
        fs::path unpacked = dir.path / host.archive;
        fs::create_directories(unpacked);
        process_options options = in_directory(unpacked);
        process_result extracted = run_process({MORVEX_CMAKE, "-E", "tar", "xf", (releases / host.archive).string()}, options);
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        const std::string &root = host.root;
        std::vector<std::string> files = tree_of(unpacked / root);
        const std::vector<std::string> expected = {
            "bin", host.packer, "include", "include/morvex", "include/morvex/onefile.h", "lib", "lib/cmake",
            "lib/cmake/MorvexOnefile", "lib/cmake/MorvexOnefile/MorvexOnefile.cmake",
            "lib/cmake/MorvexOnefile/MorvexOnefileConfig.cmake", "lib/cmake/MorvexOnefile/MorvexOnefileConfigVersion.cmake",
            "lib/cmake/MorvexOnefile/mingw-w64-x86_64.cmake", "lib/morvex-onefile", "lib/morvex-onefile/app.manifest.in",
            "lib/morvex-onefile/kit.stamp", "lib/morvex-onefile/launcher-console.exe", "lib/morvex-onefile/launcher-gui.exe",
            "lib/morvex-onefile/morvex-run.dll"};
        std::vector<std::string> sorted_expected = expected;
        std::sort(sorted_expected.begin(), sorted_expected.end());
        EXPECT_EQ(files, sorted_expected);
        fs::copy_file(MORVEX_SAMPLE_DLL, unpacked / "sample.dll");
        std::vector<std::string> pack = {(unpacked / root / host.packer).string(), "-q", "-l", "3", "-o", "app.exe", "sample.dll"};
        if (host.packer.size() > 4 && host.packer.substr(host.packer.size() - 4) == ".exe")
            pack.insert(pack.begin(), MORVEX_WINE_RUN);
        process_result result = run_process(pack, options);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        packed.push_back(slurp(unpacked / "app.exe"));
    }
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_TRUE(packed[0] == packed[1]) << "the two hosts' packers wrote different executables";
    process_result ran = run_under_wine(dir.path / hosts[0].archive / "app.exe");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("sample: run_code called with 1 argument"), std::string::npos) << ran.out;
}

}  // namespace
