// The file system interface on Windows: wide calls on extended-length paths, so that
// long paths, shares and names Windows would otherwise rename reach the file as written.
#include "host/file_system.hpp"

#include <cwctype>
#include <vector>

#include "host/output_file.hpp"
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

namespace {

// Where an open file or directory stands: its volume and its path on the volume, links
// resolved. Under Wine a handle follows a link whatever the flags and shows the target's
// attributes and index; only its name, the target's own, tells it. The name on the volume
// is asked, since GetFinalPathNameByHandleW fails there for a path beyond MAX_PATH.
struct place {
    DWORD volume = 0;
    std::wstring path;
    bool operator==(const place &other) const
    {
        return volume == other.volume &&
               CompareStringOrdinal(path.c_str(), -1, other.path.c_str(), -1, TRUE) == CSTR_EQUAL;
    }
};

std::optional<place> place_of(HANDLE handle)
{
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + long_path_units * sizeof(wchar_t));
    auto *name = reinterpret_cast<FILE_NAME_INFO *>(buffer.data());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(buffer.size())))
        return std::nullopt;
    place at;
    at.volume = info.dwVolumeSerialNumber;
    at.path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return at;
}

// The place that name has below the place of its directory.
place below(place at, const std::wstring &name)
{
    if (at.path.empty() || at.path.back() != L'\\')
        at.path.push_back(L'\\');
    at.path += name;
    return at;
}

// The place that path has when it stands at its own name: its parent's place and its name.
std::optional<place> place_at_name(const fs::path &path)
{
    owned_handle parent(open_for_status(directory_of(path), true));
    std::optional<place> at = parent ? place_of(parent.handle) : std::nullopt;
    if (!at)
        return std::nullopt;
    return below(*at, path.filename().native());
}

// What stands at path, opened for deletion without following (and for listing, a
// directory), when it is a plain file or (directory) a plain directory at expected.
HANDLE open_own(const fs::path &path, bool directory, const place &expected)
{
    DWORD access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | (directory ? FILE_LIST_DIRECTORY : 0);
    owned_handle file(CreateFileW(win32_path(path).c_str(), access, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory)
        return INVALID_HANDLE_VALUE;
    std::optional<place> own = place_of(file.handle);
    if (!own || !(*own == expected))
        return INVALID_HANDLE_VALUE;
    HANDLE handle = file.handle;
    file.handle = INVALID_HANDLE_VALUE;
    return handle;
}

bool remove_proven(const fs::path &path, const place &expected, bool whole_tree);

// Removes what the directory open as handle, at place, holds, listed through that handle:
// the listing is of the proven directory whatever its name leads to by now, and so is the
// place each entry is proven against.
void remove_entries(HANDLE handle, const fs::path &path, const place &at)
{
    std::vector<unsigned char> buffer(64 * 1024);
    std::vector<std::wstring> names;
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(handle, kind, buffer.data(), static_cast<DWORD>(buffer.size()));
         kind = FileIdBothDirectoryInfo) {
        for (std::size_t offset = 0;;) {
            auto *entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO *>(buffer.data() + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(name);
            if (entry->NextEntryOffset == 0)
                break;
            offset += entry->NextEntryOffset;
        }
    }
    for (const std::wstring &name : names)
        remove_proven(joined(path, fs::path(name)), below(at, name), true);
}

bool remove_proven(const fs::path &path, const place &expected, bool whole_tree)
{
    std::optional<file_status> standing = status_of(path, false);
    if (!standing)
        return true;
    bool directory = standing->type == file_type::directory;
    owned_handle own(open_own(path, directory, expected));
    if (!own)
        return false;
    if (directory && whole_tree)
        remove_entries(own.handle, path, expected);
    // A read-only file refuses deletion; its attributes change through the proven handle.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!directory)
        SetFileInformationByHandle(own.handle, FileBasicInfo, &basic, sizeof basic);
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(own.handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

bool remove_own(const fs::path &path, bool whole_tree)
{
    std::optional<place> expected = place_at_name(path);
    return expected && remove_proven(path, *expected, whole_tree);
}

}  // namespace morvex
