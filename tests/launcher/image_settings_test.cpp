// Packed executables built with settings of their own: the console variant and its
// console events, target specs other than the default, and the icon and version
// information as Windows itself reads them.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packed_settings.h"
#include "support/harness.hpp"
#include "test_icon.hpp"

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

namespace {

// What the system's default handling of Ctrl+C makes a process's exit status: Windows
// ends it with STATUS_CONTROL_C_EXIT, Wine 8 with 0.
constexpr DWORD control_c_exit = 0xC000013A;

bool default_control_c_status(const std::string &status)
{
    return status == std::to_string(control_c_exit) || status == "0";
}

std::wstring packed(const wchar_t *name)
{
    return bin_dir() + L"\\" + name + L".exe";
}

// The run's directory: where the application's library was unpacked.
std::wstring run_directory(std::map<std::string, std::string> &report)
{
    std::wstring library = widen(report["library"]);
    return library.substr(0, library.rfind(L'\\'));
}

std::wstring temp_directory()
{
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    return std::wstring(path, n - 1);  // without its final backslash
}

std::wstring cache_directory()
{
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

TEST(ConsoleVariant, OutputAndStatusReachAWaitingCallerAndTheDirectoryGoes)
{
    run_result r = run_program(packed(L"report_console"), {L"stderr=to the error stream", L"7"});
    EXPECT_EQ(r.exit_code, 7u);
    EXPECT_EQ(r.err, "to the error stream\r\n");
    auto report = report_of(r.out);
    EXPECT_EQ(report["argv[1]"], "stderr=to the error stream");
    EXPECT_EQ(report["argv[0]"], utf8(packed(L"report_console")));
    ASSERT_FALSE(report["library"].empty()) << r.out;
    EXPECT_FALSE(exists(run_directory(report)));
}

// The test process keeps running through the event that it sends to its own console.
BOOL WINAPI outlive_console_events(DWORD)
{
    return TRUE;
}

DWORD child_of(DWORD parent)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

// Arguments: the packed executable, a line that it writes once it is ready for the
// event, then its own arguments. Gives this process a console of its own, runs the
// executable on it (its output relayed to ours), sends Ctrl+C to the whole console once
// the line has come, and reports how the launcher and the application ended.
SELF_CASE(interrupt_on_own_console)
{
    std::vector<std::wstring> args = self_case_arguments();
    std::string ready = utf8(args.at(1));
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        std::printf("error=no console (%lu)\n", GetLastError());
        return;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    SetConsoleCtrlHandler(outlive_console_events, TRUE);

    // No standard input; the launcher's errors go straight to ours. The test's own time
    // limit bounds this whole process.
    run_options options;
    options.input = HANDLE(nullptr);
    options.error = err;
    options.timeout_ms = INFINITE;
    std::optional<running_program> launcher;
    try {
        launcher.emplace(args.at(0), std::vector<std::wstring>(args.begin() + 2, args.end()), options);
    } catch (const std::exception &e) {
        std::printf("error=cannot start (%s)\n", e.what());
        return;
    }

    std::string seen;
    HANDLE application = nullptr;
    while (std::optional<std::string> chunk = launcher->read_some()) {
        // Relayed as written: the run time's text mode would double its line ends.
        DWORD written = 0;
        WriteFile(out, chunk->data(), static_cast<DWORD>(chunk->size()), &written, nullptr);
        bool was_ready = seen.find(ready) != std::string::npos;
        seen += *chunk;
        if (was_ready || seen.find(ready) == std::string::npos)
            continue;
        application = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                  child_of(launcher->id()));
        std::printf("\nevent_sent=%d\n", GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 1 : 0);
        std::fflush(stdout);
    }
    std::printf("\nlauncher_status=%lu\n", launcher->finish().exit_code);
    DWORD status = 0;
    if (application != nullptr && WaitForSingleObject(application, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(application, &status))
        std::printf("application_status=%lu\n", status);
}

run_result interrupt(const std::wstring &ready, const std::vector<std::wstring> &app_args)
{
    std::vector<std::wstring> args = {packed(L"report_console"), ready};
    args.insert(args.end(), app_args.begin(), app_args.end());
    run_options options;
    options.timeout_ms = 120000;
    return run_program(test_executable(), self_case_command("interrupt_on_own_console", args), options);
}

TEST(ConsoleInterrupt, WhileTheApplicationRunsEndsTheRunAndRemovesTheDirectory)
{
    // The application takes the system's default handling: Ctrl+C ends it at once,
    // long before its own end with status 7. The launcher then either passes that status
    // on or is ended the same way after its handler has cleaned up.
    run_result r = interrupt(L"random=", {L"sleep=30000", L"7"});
    auto report = report_of(r.out);
    ASSERT_EQ(report["event_sent"], "1") << r.out << r.err;
    EXPECT_TRUE(default_control_c_status(report["application_status"])) << r.out;
    EXPECT_EQ(report["launcher_status"], report["application_status"]) << r.out;
    ASSERT_FALSE(report["library"].empty()) << r.out;
    EXPECT_FALSE(exists(run_directory(report))) << r.out;
}

TEST(ConsoleInterrupt, ApplicationStillRunningAfterTheGracePeriodIsEndedWithStatus0AndTheDirectoryRemoved)
{
    // The application handles the event and would sleep on; only the launcher's handler
    // can end it, once its grace period is over.
    run_result r = interrupt(L"console_events=handled", {L"survive_console_events", L"sleep=30000", L"7"});
    auto report = report_of(r.out);
    ASSERT_EQ(report["event_sent"], "1") << r.out << r.err;
    EXPECT_EQ(report["console_event"], "0") << "the application got Ctrl+C and lived on\n" << r.out;
    EXPECT_EQ(report["application_status"], "0") << r.out;
    // The handler's own return lets the system end the launcher, unless its main thread,
    // woken by the application's end, returns the status 0 first.
    EXPECT_TRUE(default_control_c_status(report["launcher_status"])) << r.out;
    ASSERT_FALSE(report["library"].empty()) << r.out;
    EXPECT_FALSE(exists(run_directory(report))) << r.out;
}

TEST(TargetSpec, RunUnpacksIntoItsOwnDirectoryBelowTheFixedParentAndRemovesOnlyThat)
{
    const struct {
        const wchar_t *exe;
        std::wstring parent;
        std::string (*last_component)(std::map<std::string, std::string> &);
    } cases[] = {
        {L"report_in_temp", temp_directory() + L"\\morvex-spec-test",
         [](std::map<std::string, std::string> &report) { return "run_" + report["parent"] + "_" + report["random"]; }},
        {L"report_in_cache", cache_directory() + L"\\morvex-spec-test",
         [](std::map<std::string, std::string> &report) { return "run_" + report["time_us"] + "_" + report["parent"]; }},
    };
    for (const auto &c : cases) {
        RemoveDirectoryW(c.parent.c_str());
        run_result r = run_program(packed(c.exe), {L"5"});
        EXPECT_EQ(r.exit_code, 5u) << r.out << r.err;
        auto report = report_of(r.out);
        EXPECT_EQ(run_directory(report), c.parent + L"\\" + widen(c.last_component(report))) << r.out;
        EXPECT_FALSE(exists(run_directory(report)));
        EXPECT_TRUE(exists(c.parent)) << "the fixed parent stays for the next run";
        EXPECT_TRUE(RemoveDirectoryW(c.parent.c_str())) << "and holds nothing of this one";
    }
}

TEST(TargetSpec, ExpansionFailureNamesTheSpecTheImageCarries)
{
    run_result r = run_program(packed(L"report_too_long"), {});
    EXPECT_EQ(r.exit_code, abort_status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '" + utf8(PACKED_SPEC_TOO_LONG_ONCE_EXPANDED) + "'.\r\n");
    EXPECT_FALSE(exists(temp_directory() + L"\\" + std::wstring(200, L'a'))) << "nothing was unpacked";
}

std::wstring version_string(const std::vector<unsigned char> &block, const wchar_t *key)
{
    void *value = nullptr;
    UINT units = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &units) || value == nullptr)
        return L"<missing>";
    return std::wstring(static_cast<const wchar_t *>(value));
}

TEST(Resources, WindowsReadsTheVersionInformationAsGiven)
{
    std::wstring exe = packed(L"report_branded");
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
    ASSERT_NE(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                               &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const struct {
        const wchar_t *key;
        std::wstring value;
    } strings[] = {
        {L"FileVersion", PACKED_FILE_VERSION},         {L"ProductVersion", PACKED_PRODUCT_VERSION},
        {L"ProductName", PACKED_PRODUCT_NAME},         {L"CompanyName", PACKED_COMPANY_NAME},
        {L"FileDescription", PACKED_FILE_DESCRIPTION}, {L"LegalCopyright", PACKED_COPYRIGHT},
    };
    for (const auto &s : strings)
        EXPECT_EQ(version_string(block, s.key), s.value) << utf8(s.key);
}

TEST(Resources, WindowsFindsOneIconAndLoadsEachOfItsSizes)
{
    std::wstring exe = packed(L"report_branded");
    EXPECT_EQ(ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0), 1u) << "one icon group";

    HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    auto *directory = static_cast<BYTE *>(LockResource(LoadResource(image, group)));
    const std::vector<unsigned> sizes = {16, 32, 48};  // as the fixture generator made it
    std::vector<std::vector<unsigned char>> images = test_icon::images_of(sizes);
    for (std::size_t i = 0; i < sizes.size(); i++) {
        int size = static_cast<int>(sizes[i]);
        int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(id), RT_ICON);
        ASSERT_NE(found, nullptr) << size;
        auto *bits = static_cast<BYTE *>(LockResource(LoadResource(image, found)));
        DWORD bytes = SizeofResource(image, found);
        EXPECT_EQ(std::vector<unsigned char>(bits, bits + bytes), images[i]) << size;
        HICON icon = CreateIconFromResourceEx(bits, bytes, TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    FreeLibrary(image);
}

}  // namespace
