// The file system interface on Windows: wide calls on extended-length paths, so that
// long paths, shares and names Windows would otherwise rename reach the file as written.
#include "host/file_system.hpp"

#include <cwctype>
#include <vector>

#include "host/windows_host.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle for looking at a file, not reading it; directories open too.
HANDLE open_for_status(const fs::path &path, bool follow_links)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

// The directory a handle stands for, links resolved, as a path without "\\?\".
fs::path final_path(HANDLE handle)
{
    std::wstring name(long_path_units, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= name.size())
        return {};
    name.resize(length);
    if (starts_with(name, L"\\\\?\\UNC\\"))
        return fs::path(L"\\\\" + name.substr(8));
    if (starts_with(name, L"\\\\?\\"))
        return fs::path(name.substr(4));
    return fs::path(name);
}

fs::path current_directory()
{
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring text(size, L'\0');
    text.resize(GetCurrentDirectoryW(size, text.data()));
    return fs::path(text);
}

}  // namespace

file_status status_of_handle(HANDLE handle, bool follow_links)
{
    file_status status;
    DWORD kind = GetFileType(handle);
    if (kind == FILE_TYPE_CHAR) {
        status.type = file_type::character_device;
        return status;
    }
    if (kind == FILE_TYPE_PIPE) {
        status.type = file_type::fifo;
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (kind != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
        return status;
    if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        status.type = file_type::symlink;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        status.type = file_type::directory;
    else
        status.type = file_type::regular;
    status.id.volume = info.dwVolumeSerialNumber;
    status.id.index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return status;
}

std::optional<file_status> status_of(const fs::path &path, bool follow_links, std::string *reason,
                                     bool *broken_link)
{
    owned_handle file(open_for_status(path, follow_links));
    if (!file) {
        DWORD error = GetLastError();
        if (broken_link != nullptr) {
            owned_handle link(follow_links ? open_for_status(path, false) : INVALID_HANDLE_VALUE);
            *broken_link = link && status_of_handle(link.handle, false).type == file_type::symlink;
        }
        if (reason != nullptr)
            *reason = windows_reason(error);
        return std::nullopt;
    }
    return status_of_handle(file.handle, follow_links);
}

bool directory_entries(const fs::path &directory, std::vector<fs::path> &entries, std::string &reason)
{
    std::wstring pattern = win32_path(directory);
    if (pattern.back() != L'\\')
        pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        reason = windows_reason(GetLastError());
        return false;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(joined(directory, fs::path(name)));
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        reason = windows_reason(error);
        return false;
    }
    return true;
}

// The library's own lexically_normal takes "\\server\share" for a root "\server" in
// this version, which turns a share into a directory of the current drive. A path written
// with "/" alone keeps it, so that messages show it as the user writes it.
fs::path normal_as_written(const fs::path &path)
{
    std::wstring text = path.native();
    if (taken_as_is(text))
        return path;
    const wchar_t separator = text.find(L'\\') == std::wstring::npos && text.find(L'/') != std::wstring::npos
                                  ? L'/'
                                  : L'\\';
    for (wchar_t &c : text)
        if (c == L'/')
            c = L'\\';
    std::wstring root;
    std::size_t at = 0;
    bool rooted = false;
    bool share = starts_with(text, L"\\\\");
    if (share) {
        std::size_t server_end = text.find(L'\\', 2);
        std::size_t share_end = server_end == std::wstring::npos ? server_end : text.find(L'\\', server_end + 1);
        at = share_end == std::wstring::npos ? text.size() : share_end;
        root = text.substr(0, at);
        rooted = true;
    } else if (text.size() >= 2 && text[1] == L':') {
        root = text.substr(0, 2);
        at = 2;
    }
    if (at < text.size() && text[at] == L'\\') {
        rooted = true;
        if (!share)
            root.push_back(L'\\');
    }
    std::vector<std::wstring> components;
    while (at < text.size()) {
        std::size_t end = text.find(L'\\', at);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring component = text.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == L".")
            continue;
        if (component == L".." && !components.empty() && components.back() != L"..")
            components.pop_back();
        else if (component != L".." || !rooted)
            components.push_back(component);
    }
    std::wstring out = root;
    for (const std::wstring &component : components) {
        if (!out.empty() && out.back() != L'\\' && (out.size() != 2 || out[1] != L':' || rooted))
            out.push_back(L'\\');
        out += component;
    }
    if (out.empty())
        out = L".";
    for (wchar_t &c : out)
        if (c == L'\\')
            c = separator;
    return fs::path(out);
}

fs::path absolute_as_written(const fs::path &path)
{
    fs::path given = normal_as_written(path);
    given.make_preferred();
    const std::wstring &text = given.native();
    if (taken_as_is(text))
        return given;
    if (starts_with(text, L"\\\\") || (given.has_root_name() && given.has_root_directory()))
        return given;
    if (given.has_root_name()) {
        // "D:data": relative to the current directory of drive D, which only the system knows.
        std::wstring drive = given.root_name().native();
        std::wstring directory(long_path_units, L'\0');
        DWORD length = GetFullPathNameW(drive.c_str(), static_cast<DWORD>(directory.size()), directory.data(),
                                        nullptr);
        directory.resize(length < directory.size() ? length : 0);
        return normal_as_written(fs::path(directory + L"\\" + text.substr(2)));
    }
    fs::path current = current_directory();
    if (given.has_root_directory())  // "\data": on the current drive
        return normal_as_written(fs::path(current.root_name().native() + text));
    return normal_as_written(fs::path(current.native() + L"\\" + text));
}

fs::path resolved(const fs::path &path)
{
    fs::path full = absolute_as_written(path);
    fs::path existing = full;
    fs::path rest;
    for (;;) {
        owned_handle file(open_for_status(existing, true));
        if (file) {
            fs::path final = final_path(file.handle);
            if (final.empty())
                return full;
            return normal_as_written(rest.empty() ? final : final / rest);
        }
        if (!existing.has_relative_path())
            return full;
        if (existing.has_filename())
            rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
}

std::string device_problem(const fs::path &given)
{
    const std::wstring &text = given.native();
    if (text.empty() || taken_as_is(text))
        return {};
    std::wstring full(long_path_units, L'\0');
    DWORD length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return {};
    full.resize(length);
    if (!starts_with(full, L"\\\\.\\"))
        return {};
    std::wstring device = full.substr(4);
    for (wchar_t &c : device)
        c = static_cast<wchar_t>(std::towupper(c));
    return "names the device " + utf8_from_wide(device) + ", not a file";
}

fs::path own_program()
{
    std::wstring path(long_path_units, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return fs::path(path);
}

bool remove_file(const fs::path &path)
{
    return DeleteFileW(win32_path(path).c_str()) != 0;
}

}  // namespace morvex
