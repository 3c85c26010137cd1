// An entry library built by another compiler than the launcher kit's: examples/msvc-abi,
// clang for the MSVC target with no C run time, configured, built and packed through the
// installed CMake package as a user's project is, then run under Wine.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "pe/pe_format.hpp"
#include "pe/pe_image.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Wine reads the arguments of a Unix command line in the locale's character set.
const std::string utf8_locale = "LC_ALL=C.UTF-8";

TEST(MsvcAbiExample, ClangBuiltMsvcTargetLibraryPacksThroughTheCMakeFunctionAndGetsItsArgumentsAndStatusAcross)
{
    test_dir dir;
    fs::path prefix = dir.path / "prefix";
    process_result installed =
        run_process({MORVEX_CMAKE, "--install", MORVEX_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    fs::path source = dir.path / "msvc-abi", build = dir.path / "build";
    fs::copy(MORVEX_EXAMPLES_DIR "/msvc-abi", source, fs::copy_options::recursive);
    process_result configured = run_process(
        {MORVEX_CMAKE, "-S", source.string(), "-B", build.string(), "-G", "Ninja",
         "-DCMAKE_TOOLCHAIN_FILE=" + (source / "clang-msvc.cmake").string(),
         "-DMorvexOnefile_DIR=" + (prefix / "lib/cmake/MorvexOnefile").string()});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    process_result built = run_process({MORVEX_CMAKE, "--build", build.string()});
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    // CMake took the compiler for one that follows MSVC's ABI.
    bool msvc_abi = false;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(build / "CMakeFiles"))
        if (entry.path().filename() == "CMakeCCompiler.cmake")
            msvc_abi = slurp(entry.path()).find("set(CMAKE_C_SIMULATE_ID \"MSVC\")") != std::string::npos;
    EXPECT_TRUE(msvc_abi);
    // No run time of any compiler: kernel32 is all it imports.
    morvex::file_bytes library(build / "msvc_abi.dll");
    EXPECT_EQ(morvex::pe_imported_dlls(library), std::vector<std::string>{"kernel32.dll"});
    EXPECT_EQ(morvex::parse_pe_image(library).exports, std::vector<std::string>{"run_code"});

    fs::path exe = build / "msvc-abi.exe";
    morvex::image_listing listing = morvex::list_image(exe);
    ASSERT_TRUE(listing.image.has_value());
    EXPECT_EQ(listing.image->subsystem, morvex::pe::subsystem_console);
    ASSERT_EQ(listing.contents.records.size(), 1u);
    EXPECT_EQ(listing.contents.records[0].name, u"msvc_abi.dll");

    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{}, 0, "msvc-abi: 0 arguments\r\n"},
        {{"one"}, 1, "msvc-abi: 1 argument\r\n  one\r\n"},
        {{"two words", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80", ""}, 3,
         "msvc-abi: 3 arguments\r\n  two words\r\n  gr\xC3\xBC\xC3\x9F \xE2\x9C\x93 \xF0\x9F\x98\x80\r\n  \r\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> command = {MORVEX_WINE_RUN, exe.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        process_options options;
        options.environment = {utf8_locale};
        process_result ran = run_process(command, options);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, "");
    }
}

}  // namespace
