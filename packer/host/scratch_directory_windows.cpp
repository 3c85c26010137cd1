// Scratch directories on Windows: a hidden directory beside the destination, named like
// the hidden outputs, and removed through the proven removal since nothing may be
// followed out of it.
#include "host/scratch_directory.hpp"

#include <stdexcept>
#include <vector>

#include "host/file_system.hpp"
#include "host/output_file.hpp"
#include "host/windows_host.hpp"

namespace fs = std::filesystem;

namespace morvex {

fs::path make_scratch_directory(const fs::path &beside)
{
    fs::path parent = directory_of(beside);
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int tries = 0; tries < 8 && error == ERROR_ALREADY_EXISTS; tries++) {
        fs::path path = hidden_name(beside);
        std::wstring name = win32_path(path);
        if (CreateDirectoryW(name.c_str(), nullptr)) {
            SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN);
            return path;
        }
        error = GetLastError();
    }
    throw path_error(parent, "cannot create a scratch directory there (" +
                             windows_reason(error) + ")");
}

// A link stays, never followed.
void remove_tree(const fs::path &path)
{
    remove_own(path, true);
}

void create_scratch_directories(const fs::path &directory)
{
    std::optional<file_status> status = status_of(directory);
    if (status && status->type == file_type::directory)
        return;
    if (directory.has_relative_path() && directory.parent_path() != directory)
        create_scratch_directories(directory.parent_path());
    if (!CreateDirectoryW(win32_path(directory).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw std::runtime_error(windows_reason(GetLastError()));
}

std::intptr_t create_scratch_file(const fs::path &file)
{
    // CREATE_NEW fails on any name that stands there, a link included.
    HANDLE handle = CreateFileW(win32_path(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error(windows_reason(GetLastError()));
    return reinterpret_cast<std::intptr_t>(handle);
}

void write_scratch_file(std::intptr_t file, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        DWORD want = transfer_size(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file), data, want, &written, nullptr))
            throw std::runtime_error(windows_reason(GetLastError()));
        data += written;
        size -= written;
    }
}

void finish_scratch_file(std::intptr_t file)
{
    if (!CloseHandle(reinterpret_cast<HANDLE>(file)))
        throw std::runtime_error(windows_reason(GetLastError()));
}

void close_scratch_file(std::intptr_t file)
{
    if (file != -1)
        CloseHandle(reinterpret_cast<HANDLE>(file));
}

void publish(const fs::path &finished, const fs::path &destination)
{
    // A directory cannot be renamed over another, not even an empty one: an empty one
    // that stands there goes first.
    std::wstring target = win32_path(destination);
    std::optional<file_status> standing = status_of(destination, false);
    if (standing && standing->type == file_type::directory)
        remove_own(destination);
    if (!MoveFileExW(win32_path(finished).c_str(), target.c_str(), 0))
        throw path_error(destination, "cannot be written (" +
                                 windows_reason(GetLastError()) + ")");
}

}  // namespace morvex
