// Output files on Windows: a hidden file beside the destination, marked for deletion on
// close while it is unpublished, so that the system removes it when its packer ends in any
// way, killed included; and opened without delete sharing, so that a later packer, which
// deletes the hidden files of its destination that it can delete, never takes a live
// one. It is published by a rename over the destination through its own handle.
#include "host/output_file.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "host/file_system.hpp"
#include "host/windows_host.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

HANDLE handle_of(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

bool delete_on_close(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Hidden files of this destination that nobody holds: a packer stopped between giving
// up deletion on close and its rename leaves one.
void remove_abandoned(const fs::path &destination)
{
    const std::wstring prefix = hidden_prefix(destination);
    const fs::path directory = directory_of(destination);
    std::vector<fs::path> entries;
    std::string ignored;
    if (!directory_entries(directory, entries, ignored))
        return;
    for (const fs::path &entry : entries)
        if (entry.filename().native().compare(0, prefix.size(), prefix) == 0)
            remove_own(entry);  // not a live one, which shares no deletion, nor a directory
}

std::runtime_error cannot_be_written(const fs::path &destination, DWORD error)
{
    return path_error(destination, "cannot be written (" + windows_reason(error) + ")");
}

}  // namespace

output_file::output_file(const fs::path &destination, file_kind) : destination_(destination)
{
    // Windows decides what runs by the name, not by permissions: every kind is made alike.
    remove_abandoned(destination);
    auto held = live_outputs().hold();
    live_outputs().refuse_when_closed();
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (int tries = 0; file == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS && tries < 8; tries++) {
        hidden_ = hidden_name(destination);
        file = CreateFileW(win32_path(hidden_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        error = GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error(cannot_write(destination, windows_reason(error)));
    if (!delete_on_close(file, true)) {
        error = GetLastError();
        CloseHandle(file);
        remove_own(hidden_);
        throw std::runtime_error(cannot_write(destination, windows_reason(error)));
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    live_outputs().add(this);
}

output_file::~output_file()
{
    auto held = live_outputs().hold();
    // Unpublished, the file goes with its handle.
    if (handle_ != -1)
        CloseHandle(handle_of(handle_));
    live_outputs().remove(this);
}

// Closing the handle deletes the file now, before the process reports and ends; the
// thread writing it can only fail on the closed handle after that.
void output_file::discard()
{
    if (handle_ != -1)
        CloseHandle(handle_of(handle_));
    handle_ = -1;
}

// Where a positioned read or write starts.
static OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// Writes at the given offset, all of it.
static void write_fully(HANDLE file, std::uint64_t offset, const unsigned char *p, std::size_t size,
                        const fs::path &destination)
{
    while (size > 0) {
        OVERLAPPED at = at_offset(offset);
        DWORD want = transfer_size(size);
        DWORD done = 0;
        if (!WriteFile(file, p, want, &done, &at))
            throw std::runtime_error(cannot_write(destination, windows_reason(GetLastError())));
        p += done;
        offset += done;
        size -= done;
    }
}

void output_file::flush()
{
    write_fully(handle_of(handle_), flushed_, buffer_.data(), buffer_.size(), destination_);
    flushed_ += buffer_.size();
    buffer_.clear();
}

void output_file::write_at(std::uint64_t offset, const void *data, std::size_t size)
{
    flush();
    write_fully(handle_of(handle_), offset, static_cast<const unsigned char *>(data), size, destination_);
}

void output_file::read_at(std::uint64_t offset, void *into, std::size_t size)
{
    flush();
    auto *p = static_cast<unsigned char *>(into);
    while (size > 0) {
        OVERLAPPED at = at_offset(offset);
        DWORD want = transfer_size(size);
        DWORD done = 0;
        if (!ReadFile(handle_of(handle_), p, want, &done, &at) || done == 0) {
            DWORD error = done == 0 ? ERROR_HANDLE_EOF : GetLastError();
            throw path_error(destination_, "cannot be read back (" + windows_reason(error) +
                                     ")");
        }
        p += done;
        offset += done;
        size -= done;
    }
}

void output_file::publish()
{
    flush();
    auto held = live_outputs().hold();
    live_outputs().refuse_when_closed();
    HANDLE file = handle_of(handle_);
    // From here the file would outlive its packer: the rename follows at once.
    if (!delete_on_close(file, false))
        throw cannot_be_written(destination_, GetLastError());
    FILE_BASIC_INFO basic = {};  // times of zero stay as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    const std::wstring target = win32_path(destination_);
    std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(rename.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) ||
        !SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(rename.size()))) {
        DWORD error = GetLastError();
        delete_on_close(file, true);
        throw cannot_be_written(destination_, error);
    }
    published_ = true;
}

}  // namespace morvex
