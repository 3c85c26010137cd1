// Imports of packed DLLs that the loader will not find are warned about at packing time,
// one line each, naming the importer and the DLL.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/dependencies.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "tiny_pe.hpp"

namespace fs = std::filesystem;

namespace {

// dependent_entry.dll imports planted_dependency.dll (and Windows' own DLLs).
const fs::path dependent = MORVEX_BIN_DIR "/dependent_entry.dll";
// Built into a folder of its own, so it lies beside dependent_entry.dll only where a test puts it
// there.
const fs::path dependency = MORVEX_BIN_DIR "/planted/planted_dependency.dll";

// The importer is named as the packer reports it: the path given on the command line for an entry
// library, the path inside the packed tree for a file found in a directory.
std::string missing_warning(const std::string &importer)
{
    return "morvex-pack: warning: " + importer +
           " imports planted_dependency.dll, which is neither packed where the loader looks nor part of "
           "Windows\n";
}

// Packs the inputs in dir: the executable is written, and the warnings are all that
// standard error says (--quiet silences the summary, not the warnings).
void expect_packed_with_warnings(const test_dir &dir, const std::vector<std::string> &inputs,
                                 const std::string &warnings)
{
    std::vector<std::string> args = {MORVEX_PACK, "-q", "-l", "1", "--kit", MORVEX_KIT_DIR, "-o", "app.exe"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    process_result result = run_process(args, in_directory(dir.path));
    EXPECT_EQ(result.status, 0);
    // The whole of standard error is compared, so an empty string demands that no warning appears,
    // and an extra or repeated line fails too.
    EXPECT_EQ(result.err, warnings);
    EXPECT_TRUE(fs::is_regular_file(dir.path / "app.exe"));
    // Removed so that the next case cannot pass the check above on an executable left by this one.
    fs::remove(dir.path / "app.exe");
}

// For the entry library the loader looks at the top of the packed tree; a DLL packed in a
// directory is satisfied by a dependency beside it. A copy in some other directory does not count,
// so "deps" still gives a warning although the file is packed.
TEST(Dependencies, ImportsNeitherPackedWhereTheLoaderLooksNorPartOfWindowsAreWarnedAbout)
{
    test_dir dir;
    fs::create_directories(dir.path / "deps");
    fs::copy_file(dependency, dir.path / "deps" / "planted_dependency.dll");
    fs::create_directories(dir.path / "upper");
    // Windows compares file names without regard to letter case, so this copy has to satisfy the
    // import just as the lower-case one does.
    fs::copy_file(dependency, dir.path / "upper" / "PLANTED_DEPENDENCY.DLL");
    fs::create_directories(dir.path / "plugins");
    fs::copy_file(dependent, dir.path / "plugins" / "dependent_entry.dll");
    fs::create_directories(dir.path / "plugins_with_deps");
    fs::copy_file(dependent, dir.path / "plugins_with_deps" / "dependent_entry.dll");
    fs::copy_file(dependency, dir.path / "plugins_with_deps" / "planted_dependency.dll");
    // Its name ends in .dll but it has no headers to read imports from; it must be packed without
    // a warning or an error.
    dir.write("text/not_an_image.dll", "plain text");
    // The entry is given by its full path, and the warning repeats that path. The sample serves as
    // entry where another DLL is under test, and adds no warnings of its own.
    const std::string entry = dependent.string(), sample = MORVEX_SAMPLE_DLL;
    const struct {
        const char *what;
        std::vector<std::string> inputs;
        std::string warnings;
    } cases[] = {
        {"the entry library alone", {entry}, missing_warning(entry)},
        {"its dependency packed at the top", {entry, dependency.string()}, ""},
        {"its dependency packed at the top in other letter case", {entry, "upper/PLANTED_DEPENDENCY.DLL"}, ""},
        {"its dependency packed only in a directory below", {entry, "deps"}, missing_warning(entry)},
        {"a packed DLL with its dependency beside it", {sample, "plugins_with_deps"}, ""},
        {"a packed DLL without its dependency", {sample, "plugins"}, missing_warning("plugins/dependent_entry.dll")},
        {"a file named .dll that is no image", {sample, "text"}, ""},
    };
    for (const auto &c : cases) {
        // Adds the case's description to a failure reported inside the helper, where the line
        // number alone would not tell the cases apart.
        SCOPED_TRACE(c.what);
        expect_packed_with_warnings(dir, c.inputs, c.warnings);
    }
}

// An executable run with --run finds its DLLs beside itself or in the system, wherever
// the top of the tree is; the kit's own library needs nothing.
TEST(Dependencies, AnExecutableRunFindsItsDllsBesideItself)
{
    // Three folders hold the same executable: "whole" with its helper beside it, "alone" and
    // "nested" without. The nested case also packs the helper as a single file, which lands at the
    // top of the tree.
    test_dir dir;
    const fs::path apps = MORVEX_BIN_DIR "/apps/dll";
    for (const char *folder : {"whole", "alone", "nested"})
        fs::create_directories(dir.path / folder);
    fs::copy_file(apps / "dll_app.exe", dir.path / "whole/dll_app.exe");
    fs::copy_file(apps / "app_helper.dll", dir.path / "whole/app_helper.dll");
    fs::copy_file(apps / "dll_app.exe", dir.path / "alone/dll_app.exe");
    fs::copy_file(apps / "dll_app.exe", dir.path / "nested/dll_app.exe");
    const std::string tail = " imports app_helper.dll, which is neither packed where the loader looks nor part of "
                             "Windows\n";
    // The last case is the reverse of the entry library's rule: there a DLL at the top is found,
    // while here it is not, because the executable runs from "nested".
    const struct {
        const char *what;
        std::vector<std::string> inputs;
        std::string warnings;
    } cases[] = {
        {"its DLL beside it", {"--run", "whole/dll_app.exe", "whole"}, ""},
        {"without its DLL", {"--run", "alone/dll_app.exe", "alone"}, "morvex-pack: warning: alone/dll_app.exe" + tail},
        {"its DLL at the top, not beside it", {"--run", "nested/dll_app.exe", "nested", "whole/app_helper.dll"},
         "morvex-pack: warning: nested/dll_app.exe" + tail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_packed_with_warnings(dir, c.inputs, c.warnings);
    }
}

// Delay-loaded DLLs fail only when first called: they are checked like the others, from
// the delay-load directory that MSVC's and LLVM's linkers write.
TEST(Dependencies, DelayLoadedImportsAreCheckedLikeTheOthers)
{
    test_dir dir;
    // Each list mixes a DLL of Windows with a missing one, and the delay list also names a packed
    // one; only the two missing names may be reported.
    tiny_pe_options options;
    options.imports = {"KERNEL32.dll", "missing_import.dll"};
    options.delay_imports = {"user32.dll", "missing_delayed.dll", "packed_delayed.dll"};
    std::vector<unsigned char> image = tiny_pe(options);
    dir.write("entry.dll", std::string(image.begin(), image.end()));
    // The import is satisfied by the packed file's name alone, so the content need not be an
    // image.
    dir.write("packed_delayed.dll", "not an image itself");
    process_result result = run_process(
        {MORVEX_PACK, "-q", "-l", "1", "--kit", MORVEX_KIT_DIR, "-o", "app.exe", "entry.dll", "packed_delayed.dll"},
        in_directory(dir.path));
    EXPECT_EQ(result.status, 0);
    const std::string tail = ", which is neither packed where the loader looks nor part of Windows\n";
    // Ordinary imports are reported before delay-loaded ones, in the same wording.
    EXPECT_EQ(result.err, "morvex-pack: warning: entry.dll imports missing_import.dll" + tail +
                              "morvex-pack: warning: entry.dll imports missing_delayed.dll" + tail);
}

// The judgement rests on the name alone, as no file is passed in. The C runtimes msvcrt.dll and
// ucrtbase.dll count as Windows, but vcruntime140.dll and msvcp140.dll, which come with the
// compiler's redistributable, do not.
TEST(Dependencies, CompilerRuntimesAreNotPartOfWindowsButApiSetsAre)
{
    for (const char *name : {"KERNEL32.dll", "msvcrt.dll", "ucrtbase.dll", "api-ms-win-crt-runtime-l1-1-0.dll",
                             "ext-ms-win-gdi-desktop-l1-1-0.dll", "WS2_32.dll"})
        EXPECT_TRUE(morvex::is_system_dll(name)) << name;
    for (const char *name : {"vcruntime140.dll", "msvcp140.dll", "libgcc_s_seh-1.dll", "libstdc++-6.dll",
                             "libwinpthread-1.dll", "planted_dependency.dll"})
        EXPECT_FALSE(morvex::is_system_dll(name)) << name;
}

}  // namespace
