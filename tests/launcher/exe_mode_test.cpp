// Applications packed whole: an .exe with what it needs beside it, started by the launcher
// itself per run and through the kit's entry library when cached. Each program is run from its own folder and packed, and what it saw,
// wrote and returned must be the same, but for the variables a packed program adds.
#include <map>
#include <set>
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

const std::string variable_start = "env[";

// What a program reported, without its process id and its environment, which
// environment_difference compares line by line.
std::map<std::string, std::string> seen(const run_result &r)
{
    std::map<std::string, std::string> report = report_of(r.out);
    report.erase("pid");
    for (auto line = report.begin(); line != report.end();)
        line = line->first.rfind(variable_start, 0) == 0 ? report.erase(line) : std::next(line);
    return report;
}

// The variables a program reported, each "NAME=value".
std::set<std::string> environment_of(const std::string &out)
{
    std::set<std::string> variables;
    for (const auto &[key, value] : report_of(out))
        if (key.rfind(variable_start, 0) == 0 && key.back() == ']')
            variables.insert(key.substr(variable_start.size(), key.size() - variable_start.size() - 1) + "=" + value);
    return variables;
}

// The variables only one side has, one a line: "+" the packed program's, "-" the expected.
std::string environment_difference(const std::set<std::string> &packed, const std::set<std::string> &expected)
{
    std::string difference;
    for (const std::string &variable : packed)
        if (!expected.count(variable))
            difference += "+" + variable + "\n";
    for (const std::string &variable : expected)
        if (!packed.count(variable))
            difference += "-" + variable + "\n";
    return difference;
}

// The directory of a run of echo_packed, from the path its program runs from.
std::string run_directory_of(const std::string &module)
{
    const std::string packed_name = "\\echo\\echo_app.exe";
    const std::size_t at = module.size() > packed_name.size() ? module.size() - packed_name.size() : 0;
    return at > 0 && module.compare(at, packed_name.size(), packed_name) == 0 ? module.substr(0, at) : "";
}

// What a program that started its packed executable again wrote, split: its own lines
// (before and after), and those of the inner start.
struct outer_and_inner {
    std::string outer, inner;
};

outer_and_inner split_at_inner(const std::string &out)
{
    // The run time writes a line end as CRLF.
    const std::string begin = "inner:begin\r\n", end = "inner:end\r\n";
    std::size_t from = out.find(begin), to = out.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from)
        return {out, ""};
    return {out.substr(0, from) + out.substr(to + end.size()),
            out.substr(from + begin.size(), to - from - begin.size())};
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
        const int failures = failures_so_far();
        run_options o = options();
        input_file direct_input(scratch.path() + L"\\in-direct", r.input);
        o.input = direct_input.handle;
        run_result direct = run_program(app(L"echo\\echo_app.exe"), r.args, o);
        for (const wchar_t *name : {L"echo_packed", L"echo_cached", L"echo_cached"}) {
            SCOPED_TRACE(utf8(name));
            input_file packed_input(scratch.path() + L"\\in-" + name, r.input);
            o.input = packed_input.handle;
            run_result p = run_program(packed(name), r.args, o);
            EXPECT_EQ(p.exit_code, direct.exit_code);
            EXPECT_EQ(seen(p), seen(direct));
            EXPECT_EQ(p.err, direct.err);
        }
        EXPECT_EQ(report_of(direct.out)["cwd"], utf8(cwd));
        EXPECT_EQ(report_of(direct.out)["env[MORVEX_APP_TEST]"], "seen \u00fc\u2713");
        held += failures_so_far() == failures ? 1 : 0;
    }
    report_tally("console runs packed whole that matched the direct ones", std::size(rows), held);
}

// Nothing of the launcher's own protocol (the run-parameters its parent and child share)
// reaches the program: per run and cached alike, it gets what it gets started directly,
// plus the two variables every packed application gets.
TEST_F(ExeMode, APackedProgramGetsTheEnvironmentOfADirectStartPlusTheTwoVariablesOfAPackedApplication)
{
    const std::set<std::string> direct = environment_of(run_program(app(L"echo\\echo_app.exe"), {}, options()).out);
    ASSERT_TRUE(direct.count("MORVEX_APP_TEST=seen \u00fc\u2713")) << "the caller's variables reach it";
    for (const wchar_t *name : {L"echo_packed", L"echo_every_run_variable", L"echo_cached", L"echo_cached"}) {
        SCOPED_TRACE(utf8(name));
        run_result p = run_program(packed(name), {}, options());
        ASSERT_EQ(p.exit_code, 0u) << p.err;
        std::set<std::string> expected = direct;
        expected.insert("MORVEX_ONEFILE_DIRECTORY=" + utf8(bin_dir()));
        expected.insert("MORVEX_ORIGINAL_ARGV0=" + utf8(packed(name)));
        EXPECT_EQ(environment_difference(environment_of(p.out), expected), "");
    }
}

// The program's packed executable, started by the program, is a start like any other: a
// parent with a directory of its own, which it removes, while the outer run goes on.
TEST_F(ExeMode, AProgramThatStartsItsOwnPackedExecutableGetsARunOfItsOwn)
{
    const std::wstring again = L"again=" + packed(L"echo_packed");
    run_result p = run_program(packed(L"echo_packed"), {L"module", again, L"0"}, options());
    ASSERT_EQ(p.exit_code, 0u) << p.out << p.err;
    const outer_and_inner out = split_at_inner(p.out);
    std::map<std::string, std::string> outer = report_of(out.outer), inner = report_of(out.inner);
    EXPECT_EQ(outer["inner"], "ended with 0");
    const std::string outer_run = run_directory_of(outer["module"]), inner_run = run_directory_of(inner["module"]);
    ASSERT_NE(outer_run, "") << outer["module"];
    ASSERT_NE(inner_run, "") << p.out;
    EXPECT_NE(inner_run, outer_run) << "the inner start ran from the outer run's directory";
    EXPECT_EQ(inner_run.rfind(utf8(temp) + "\\", 0), 0u) << inner_run;
    EXPECT_EQ(outer["own_file_after_inner"], "there") << "the inner start touched the outer run";
    EXPECT_EQ(environment_difference(environment_of(out.inner), environment_of(out.outer)), "");
    EXPECT_FALSE(exists(widen(inner_run)));
    EXPECT_FALSE(exists(widen(outer_run)));
    EXPECT_EQ(entries_of(temp), std::vector<std::wstring>{}) << "both runs leave nothing, their markers included";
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

// Nothing stands between the packed executable and the program: per run the launcher
// starts it, cached the kit's library does in the launcher's own process. An image
// whose tree was packed as a plain entry library's tells by its payload alone.
TEST_F(ExeMode, APackedProgramIsStartedByThePackedExecutableItself)
{
    for (const wchar_t *name : {L"echo_packed", L"echo_cached", L"echo_through_kit_library"}) {
        SCOPED_TRACE(utf8(name));
        running_program run(packed(name), {L"parent", L"0"}, options());
        std::optional<std::string> parent = run.read_until("parent=");
        ASSERT_TRUE(parent.has_value()) << "the program reported who started it";
        EXPECT_EQ(*parent, std::to_string(run.id()));
        EXPECT_EQ(run.finish().exit_code, 0u);
    }
}

// The tree that --run lays out, packed again as a plain entry library's, runs as the
// program started directly.
TEST_F(ExeMode, AnImageOfTheKitLibraryAndTheRecordNamingTheProgramRunsItAsDirectly)
{
    const std::vector<std::wstring> args = {L"two words", L"quote\"inside", L"0xC0DEF00D"};
    run_options o = options();
    input_file direct_input(scratch.path() + L"\\in-direct", "standard input");
    o.input = direct_input.handle;
    run_result direct = run_program(app(L"echo\\echo_app.exe"), args, o);
    input_file packed_input(scratch.path() + L"\\in-packed", "standard input");
    o.input = packed_input.handle;
    run_result p = run_program(packed(L"echo_through_kit_library"), args, o);
    EXPECT_EQ(p.exit_code, direct.exit_code);
    EXPECT_EQ(seen(p), seen(direct));
    EXPECT_EQ(p.err, direct.err);
}

// Without the record the image tells nothing, and the kit's library runs as the entry
// library it is; a record naming a program that is not there fails its start. Either
// reports in the launcher's form, with status 2, and leaves nothing behind.
TEST_F(ExeMode, AProgramThatCannotBeStartedIsReportedAndItsRunLeavesNothing)
{
    struct row {
        const wchar_t *image;
        std::string reported;
    } rows[] = {
        {L"echo_kit_library_alone", "Error, couldn't start 'morvex-run.target' ([Error 2] "},
        {L"echo_program_absent", "\\echo\\absent.exe' ([Error 2] "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(utf8(r.image));
        run_result p = run_program(packed(r.image), {L"0"}, options());
        EXPECT_EQ(p.exit_code, 2u);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err.rfind("Error, couldn't start '", 0), 0u) << p.err;
        EXPECT_NE(p.err.find(r.reported), std::string::npos) << p.err;
        EXPECT_EQ(entries_of(temp), std::vector<std::wstring>{}) << "the run leaves nothing, its marker included";
    }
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
