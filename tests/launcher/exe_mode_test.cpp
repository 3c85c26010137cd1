// Applications packed whole: an .exe with what it needs beside it, run through the kit's
// entry library. Each program is run from its own folder and packed, and what it saw,
// wrote and returned must be the same, but for the variables a packed program adds.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "support/harness.hpp"

namespace {

// The unpacked originals live in folders of their own under apps, so a relative path such as
// echo\echo_app.exe names both the folder and the program.
std::wstring app(const wchar_t *relative)
{
    return bin_dir() + L"\\apps\\" + relative;
}

// Packed programs lie directly in bin_dir(), which is why the tests expect that directory in
// MORVEX_ONEFILE_DIRECTORY.
std::wstring packed(const wchar_t *name)
{
    return bin_dir() + L"\\" + name + L".exe";
}

// A file holding content, opened as a standard input that a started program inherits.
struct input_file {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Each run needs a fresh object: an inherited handle shares its file position, so a handle
    // that one program has read to the end would give the next one nothing. The TRUE in the
    // security attributes is what lets a child inherit it.
    input_file(const std::wstring &path, const std::string &content)
    {
        write_text(path, content);
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, nullptr);
    }
    ~input_file() { CloseHandle(handle); }
};

// What a program reported, without the lines in which a packed one must differ.
std::map<std::string, std::string> seen(const run_result &r)
{
    // Erasing a key that is absent does nothing, so the same function serves direct runs, which
    // lack the two added variables. The process id goes because it differs between any two runs.
    std::map<std::string, std::string> report = report_of(r.out);
    report.erase("env[MORVEX_ONEFILE_DIRECTORY]");
    report.erase("env[MORVEX_ORIGINAL_ARGV0]");
    report.erase("pid");
    return report;
}

struct ExeMode : testing::Test {
    // Must stay the first member: temp and cwd are initialised from its path, and members are
    // initialised in order of declaration.
    scratch_directory scratch;
    const std::wstring temp = scratch.path() + L"\\temp";
    const std::wstring cwd = scratch.path() + L"\\cwd";

    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), nullptr));
    }

    run_options options() const
    {
        run_options o;
        o.environment = temp_environment(temp);
        o.environment.push_back(L"MORVEX_APP_TEST=seen \u00fc\u2713");
        o.cwd = cwd;
        return o;
    }
};

TEST_F(ExeMode, AConsoleProgramPackedWholeSeesGivesAndReturnsWhatItDoesStartedDirectly)
{
    struct row {
        const char *what;
        std::vector<std::wstring> args;
        std::string input;
    } rows[] = {
        {"no arguments", {}, ""},
        {"a status of all 32 bits", {L"0xC0DEF00D"}, ""},
        {"arguments the run time must split", {L"two words", L"quote\"inside", L"trailing\\\\", L"\u00fc\u2713 \U0001F600", L"7"},
         "standard input\r\nof two lines\x1a and after"},
        {"an empty argument", {L"", L"3"}, "x"},
    };
    std::size_t held = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Remembered so that the row counts as held further down only if none of its checks added
        // a failure.
        const int failures = failures_so_far();
        run_options o = options();
        input_file direct_input(scratch.path() + L"\\in-direct", r.input);
        o.input = direct_input.handle;
        run_result direct = run_program(app(L"echo\\echo_app.exe"), r.args, o);
        // echo_cached runs twice in a row on the same temporary directory, so its second run
        // starts with whatever the first left there.
        for (const wchar_t *name : {L"echo_packed", L"echo_cached", L"echo_cached"}) {
            SCOPED_TRACE(utf8(name));
            // Both echo_cached rounds use the same file name. This works because the earlier
            // object is destroyed at the end of its round; its handle shares the file for reading
            // only and would block the rewrite.
            input_file packed_input(scratch.path() + L"\\in-" + name, r.input);
            o.input = packed_input.handle;
            run_result p = run_program(packed(name), r.args, o);
            EXPECT_EQ(p.exit_code, direct.exit_code);
            EXPECT_EQ(seen(p), seen(direct));
            EXPECT_EQ(p.err, direct.err);
            // Parsed again from the raw output, since seen() has removed the two variables checked
            // here.
            std::map<std::string, std::string> report = report_of(p.out);
            EXPECT_EQ(report["env[MORVEX_ONEFILE_DIRECTORY]"], utf8(bin_dir()));
            EXPECT_EQ(report["env[MORVEX_ORIGINAL_ARGV0]"], utf8(packed(name)));
        }
        EXPECT_EQ(report_of(direct.out)["cwd"], utf8(cwd));
        EXPECT_EQ(report_of(direct.out)["env[MORVEX_APP_TEST]"], "seen \u00fc\u2713");
        held += failures_so_far() == failures ? 1 : 0;
    }
    report_tally("console runs packed whole that matched the direct ones", std::size(rows), held);
}

TEST_F(ExeMode, AProgramLoadsTheDllPackedBesideItAndNotOneInTheCurrentDirectory)
{
    // A decoy: if the loader took the library from the current directory, the reported helper path
    // would lie in cwd and the checks below would fail.
    ASSERT_TRUE(CopyFileW(app(L"dll\\app_helper.dll").c_str(), (cwd + L"\\app_helper.dll").c_str(), FALSE));
    run_result direct = run_program(app(L"dll\\dll_app.exe"), {}, options());
    run_result p = run_program(packed(L"dll_packed"), {}, options());
    ASSERT_EQ(p.exit_code, 0u) << p.out << p.err;
    std::map<std::string, std::string> report = report_of(p.out);
    EXPECT_EQ(report["greeting"], report_of(direct.out)["greeting"]);
    const std::string helper = report["helper"];
    const std::string beside = "\\dll\\app_helper.dll";
    // The size is compared first because the subtraction is unsigned: with a shorter path it would
    // wrap, and compare would throw for a position past the end.
    EXPECT_TRUE(helper.size() > beside.size() && helper.compare(helper.size() - beside.size(), beside.size(), beside) == 0)
        << helper;
    EXPECT_EQ(helper.find(utf8(cwd)), std::string::npos) << helper;
    EXPECT_EQ(helper.find(utf8(temp)), 0u) << helper;
}

// A resource of an image file as the system's loader reads it, or nothing.
std::string resource_of(const std::wstring &file, LPCWSTR type, LPCWSTR name)
{
    // Mapped as data only, so none of the program's code runs and its imports are not resolved.
    HMODULE image = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == nullptr)
        return "";
    std::string bytes;
    HRSRC found = FindResourceW(image, name, type);
    if (found != nullptr) {
        // The pointer leads into the mapped image, so the bytes must be copied out before
        // FreeLibrary.
        const char *data = static_cast<const char *>(LockResource(LoadResource(image, found)));
        bytes.assign(data, SizeofResource(image, found));
    }
    FreeLibrary(image);
    return bytes;
}

WORD subsystem_of(const std::wstring &file)
{
    std::vector<unsigned char> image = read_file(file);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.data());
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(image.data() + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem;
}

TEST_F(ExeMode, AGuiProgramPackedWholeTakesItsSubsystemIconAndVersionInformation)
{
    const std::wstring original = app(L"gui\\gui_app.exe"), whole = packed(L"gui_packed");
    EXPECT_EQ(subsystem_of(whole), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(subsystem_of(packed(L"echo_packed")), IMAGE_SUBSYSTEM_WINDOWS_CUI);
    const std::string version = resource_of(original, RT_VERSION, MAKEINTRESOURCEW(1));
    // resource_of gives an empty string for a missing resource, so without this check two missing
    // ones would compare as equal.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(resource_of(whole, RT_VERSION, MAKEINTRESOURCEW(1)), version);
    // The icon group names its icons by id, which the packer gives anew: the sizes and
    // the pictures themselves must be the same.
    const std::string group = resource_of(original, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    const std::string packed_group = resource_of(whole, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), 6u);
    ASSERT_EQ(packed_group.size(), group.size());
    // A little-endian 16-bit count at offset 4. The casts keep a byte of 0x80 or more from being
    // sign-extended into the other bits.
    const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    for (int i = 0; i < count; i++) {
        // The header takes 6 bytes and each entry 14, of which the last two are the icon's id:
        // entry 1 starts at 20 and has its id at 32.
        const std::size_t entry = 6 + 14 * static_cast<std::size_t>(i);
        EXPECT_EQ(packed_group.substr(entry, 12), group.substr(entry, 12)) << i;
        auto id_at = [&](const std::string &g) {
            return static_cast<WORD>(static_cast<unsigned char>(g[entry + 12]) | static_cast<unsigned char>(g[entry + 13]) << 8);
        };
        EXPECT_EQ(resource_of(whole, RT_ICON, MAKEINTRESOURCEW(id_at(packed_group))),
                  resource_of(original, RT_ICON, MAKEINTRESOURCEW(id_at(group))))
            << i;
    }
    run_result direct = run_program(original, {L"a b", L"0x80000001"}, options());
    run_result p = run_program(whole, {L"a b", L"0x80000001"}, options());
    EXPECT_EQ(p.exit_code, 0x80000001u);
    EXPECT_EQ(p.exit_code, direct.exit_code);
    EXPECT_EQ(p.out, direct.out);
}

TEST_F(ExeMode, APackedProgramEndedByForceTakesTheApplicationWithIt)
{
    for (const wchar_t *name : {L"echo_packed", L"echo_cached"}) {
        SCOPED_TRACE(utf8(name));
        running_program run(packed(name), {L"pid", L"sleep=60000", L"0"}, options());
        std::optional<std::string> pid = run.read_until("pid=");
        ASSERT_TRUE(pid.has_value());
        // Opened while the application still runs, so the wait below watches this very process and
        // not a later one that was given the same id.
        HANDLE application = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(*pid));
        ASSERT_NE(application, nullptr);
        ASSERT_TRUE(TerminateProcess(run.process(), 9));
        // Ten seconds is far less than the sixty the application was told to sleep, so its ending
        // by itself cannot pass for success.
        EXPECT_EQ(WaitForSingleObject(application, 10000), WAIT_OBJECT_0);
        CloseHandle(application);
        run.finish();
    }
}

}  // namespace
