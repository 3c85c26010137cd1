// Windows-side test harness: process runner, fixtures and self cases.
#include "harness.hpp"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <shellapi.h>

namespace {

std::map<std::string, self_case_fn> &self_cases()
{
    static std::map<std::string, self_case_fn> cases;
    return cases;
}

void drain(HANDLE pipe, std::string &into)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

std::wstring module_path()
{
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

}  // namespace

std::wstring quote_argument(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; i++) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            backslashes++;
            i++;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(arg[i]);
    }
    return out + L"\"";
}

// This process's environment block with the additions, a variable of the same name
// (compared without regard to case, as the system does) replaced.
std::wstring environment_block(const environment_additions &additions)
{
    auto name_of = [](const std::wstring &entry) {
        std::wstring name = entry.substr(0, entry.find(L'=', 1));
        for (wchar_t &c : name)
            c = static_cast<wchar_t>(towupper(c));
        return name;
    };
    std::vector<std::wstring> entries;
    wchar_t *strings = GetEnvironmentStringsW();
    for (const wchar_t *entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const std::wstring &addition : additions)
            replaced = replaced || name_of(addition) == name_of(entry);
        if (!replaced)
            entries.push_back(entry);
    }
    FreeEnvironmentStringsW(strings);
    entries.insert(entries.end(), additions.begin(), additions.end());
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

run_result run_program(const std::wstring &exe, const std::vector<std::wstring> &args, DWORD timeout_ms,
                       const environment_additions &environment)
{
    std::wstring block = environment.empty() ? std::wstring() : environment_block(environment);
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0) ||
        !CreatePipe(&err_read, &err_write, &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr);

    std::wstring command_line = quote_argument(exe);
    for (const std::wstring &arg : args)
        command_line += L" " + quote_argument(arg);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info = {};
    BOOL started = CreateProcessW(exe.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : &block[0],
                                  nullptr, &startup, &info);
    DWORD start_error = GetLastError();
    CloseHandle(out_write);
    CloseHandle(err_write);
    CloseHandle(null_in);

    run_result result;
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        throw std::runtime_error("CreateProcessW failed with " + std::to_string(start_error));
    }
    std::thread err_thread(drain, err_read, std::ref(result.err));
    drain(out_read, result.out);
    err_thread.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    if (WaitForSingleObject(info.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, 1);
        ADD_FAILURE() << "program still running after " << timeout_ms << " ms; terminated";
    }
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return result;
}

std::wstring bin_dir()
{
    std::wstring path = module_path();
    return path.substr(0, path.rfind(L'\\'));
}

std::vector<unsigned char> read_fixture(const std::wstring &relative)
{
    std::wstring path = bin_dir() + L"\\fixtures\\" + relative;
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr)
        throw std::runtime_error("missing fixture");
    std::vector<unsigned char> content;
    unsigned char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
        content.insert(content.end(), buffer, buffer + n);
    fclose(file);
    return content;
}

std::optional<std::wstring> system_env(const char *name)
{
    std::wstring wide(name, name + std::strlen(name));
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::wstring>(L"");
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wide.c_str(), &value[0], n);
    value.resize(n);
    return value;
}

void set_system_env(const char *name, const std::optional<std::wstring> &value)
{
    std::wstring wide(name, name + std::strlen(name));
    if (!SetEnvironmentVariableW(wide.c_str(), value ? value->c_str() : nullptr) && value)
        throw std::runtime_error(std::string("SetEnvironmentVariableW failed for ") + name);
}

std::string utf8(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], size, nullptr,
                        nullptr);
    return out;
}

self_case_registration::self_case_registration(const char *name, self_case_fn fn)
{
    self_cases()[name] = fn;
}

run_result run_self_case(const char *name, const std::vector<std::wstring> &extra_args,
                         const environment_additions &environment)
{
    std::wstring wide_name(name, name + std::strlen(name));
    std::vector<std::wstring> args = {L"--self-case", wide_name};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return run_program(module_path(), args, 60000, environment);
}

std::vector<std::wstring> self_case_arguments()
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    for (int i = 3; i < count; i++)
        out.push_back(argv[i]);
    return out;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--self-case") == 0) {
        auto it = self_cases().find(argv[2]);
        if (it == self_cases().end()) {
            std::fprintf(stderr, "no self case named %s\n", argv[2]);
            return 99;
        }
        it->second();
        std::fflush(stdout);
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
