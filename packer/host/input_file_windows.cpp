// Input files on Windows. A file is opened so that nobody may write it while it is open:
// the bytes packed are then the file as it was at one moment, where a writer working on
// it meanwhile would give a torn copy that no size check notices. So a file that another
// process has open for writing is refused, with that reason, rather than packed as read.
#include "host/input_file.hpp"

#include <stdexcept>

#include "host/windows_host.hpp"

namespace morvex {

input_file::input_file(const std::filesystem::path &path, any_type_t) : path_(path)
{
    // Directories open too, so that they are named as such; devices answer at once.
    HANDLE file = CreateFileW(win32_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        std::string reason = error == ERROR_SHARING_VIOLATION ? "another process has it open for writing"
                                                               : windows_reason(error);
        throw path_error(path, "cannot be read (" + reason + ")");
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    type_ = status_of_handle(file, true).type;
    LARGE_INTEGER size;
    if (type_ == file_type::regular && GetFileSizeEx(file, &size))
        size_ = static_cast<std::uint64_t>(size.QuadPart);
}

input_file::~input_file()
{
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t input_file::read_some_at(std::uint64_t offset, void *into, std::size_t size) const
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD want = transfer_size(size);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), into, want, &got, &at)) {
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        throw std::runtime_error("cannot be read (" + windows_reason(error) + ")");
    }
    return got;
}

}  // namespace morvex
