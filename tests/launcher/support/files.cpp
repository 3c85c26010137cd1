// Reading, listing and removing files and trees for the Windows tests.
#include "files.hpp"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>
#include <windows.h>

#include "process.hpp"
#include "text.hpp"

namespace {

// The long-path form, so that trees deeper than MAX_PATH are reached too.
std::wstring long_form(const std::wstring &path)
{
    // The prefix turns off path normalisation, so the path has to be absolute and written with
    // backslashes. One that already has the prefix is passed through, since a second prefix would
    // make it invalid.
    return path.rfind(L"\\\\?\\", 0) == 0 ? path : L"\\\\?\\" + path;
}

// A link inside is removed itself, never followed.
void remove_below(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            // The order of these tests matters: a link to a directory carries the directory
            // attribute too, so it must be caught before the recursion, which would otherwise
            // empty the link's target.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(child.c_str());
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                RemoveDirectoryW(child.c_str());
            else
                remove_below(child);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Only an empty directory can be removed, so this comes after the loop and after the search
    // handle is closed. Failures are not reported: whatever could not be deleted stays behind,
    // along with its parents.
    RemoveDirectoryW(path.c_str());
}

// Both root and a non-empty relative end in a backslash, so names are joined by plain appending.
// With relative "a\" and a subdirectory "b", the entry pushed is "a\b\", and the same string is
// the relative of the next level.
void list_below(const std::wstring &root, const std::wstring &relative, std::vector<std::wstring> &into)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        into.push_back(relative + name + (directory ? L"\\" : L""));
        if (directory && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            list_below(root, relative + name + L"\\", into);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

std::wstring test_executable()
{
    // Room for the longest path Windows can express; the call returns the length without the
    // terminator, and the string is cut to that.
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

std::wstring bin_dir()
{
    std::wstring path = test_executable();
    return path.substr(0, path.rfind(L'\\'));
}

std::vector<unsigned char> read_file(const std::wstring &path)
{
    std::vector<unsigned char> content;
    // Sharing for writing lets a file be read while another process still has it open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot read " << utf8(path);
        return content;
    }
    unsigned char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.insert(content.end(), buffer, buffer + got);
    CloseHandle(file);
    return content;
}

std::vector<unsigned char> read_fixture(const std::wstring &relative)
{
    return read_file(bin_dir() + L"\\fixtures\\" + relative);
}

std::vector<std::wstring> list_tree(const std::wstring &path)
{
    std::vector<std::wstring> entries;
    list_below(long_form(path) + L"\\", L"", entries);
    // The order in which a search returns names depends on the file system, so sorting is what
    // makes two listings comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::wstring> entries_of(const std::wstring &directory)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::wstring &path)
{
    remove_below(long_form(path));
}

scratch_directory::scratch_directory()
{
    static unsigned serial = 0;
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, n);
    for (;;) {
        // The process id keeps test processes running at once apart, and the serial keeps
        // directories within one process apart. A name left over from an earlier process with the
        // same id only moves the loop on to the next serial; any other error would repeat, so it
        // throws.
        path_ = base + L"morvex-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
        if (CreateDirectoryW(path_.c_str(), nullptr))
            return;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a scratch directory");
    }
}

scratch_directory::~scratch_directory()
{
    remove_tree(path_);
}

std::wstring bin(const wchar_t *name)
{
    return bin_dir() + L"\\" + name;
}

void write_text(const std::wstring &path, const std::string &content)
{
    // Binary mode keeps "\n" from being written as "\r\n", so the file holds exactly the bytes of
    // content.
    FILE *f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr) << utf8(path);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

std::string read_text(const std::wstring &path)
{
    std::vector<unsigned char> content = read_file(path);
    return std::string(content.begin(), content.end());
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string unix_path(const std::wstring &path)
{
    using unix_name_fn = char *(CDECL *)(LPCWSTR);
    // Wine's kernel32 exports this function and Windows' own does not, so a null result means
    // there is no Unix name to give. The step through a plain function pointer type avoids a
    // compiler warning about casting between unlike function types.
    auto unix_name = reinterpret_cast<unix_name_fn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr)
        return "";
    char *name = unix_name(path.c_str());
    std::string out = name == nullptr ? "" : name;
    // Wine allocates the name on the process heap and leaves it to the caller to free, hence the
    // copy into out first.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool start_host_command(const std::vector<std::string> &argv)
{
    std::wstring line;
    for (const std::string &arg : argv)
        line += (line.empty() ? L"" : L" ") + quote_argument(widen(arg));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    return CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
}

bool await_existence(const std::wstring &path, bool existing)
{
    // 6000 looks with 10 ms between them make up the minute.
    for (int i = 0; i < 6000; i++) {
        if (exists(path) == existing)
            return true;
        Sleep(10);
    }
    return false;
}

bool host_link(const std::wstring &target, const std::wstring &link)
{
    std::string t = unix_path(target), l = unix_path(link);
    // The order of the conditions matters: outside Wine both names are empty, so no command is
    // started and the result is false at once.
    return !t.empty() && !l.empty() && start_host_command({"/bin/ln", "-s", t, l}) && await_existence(link, true);
}

void host_remove(const std::wstring &link)
{
    // The outcome of the wait is dropped: a link that is still there after it is not reported to
    // the caller.
    if (start_host_command({"/bin/rm", "-f", unix_path(link)}))
        await_existence(link, false);
}

