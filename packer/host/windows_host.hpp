// What the Windows implementations share: paths as the wide, extended-length names the
// system takes without renaming them, and the system's errors in the words the POSIX
// packer uses for the same causes.
#pragma once

#include <filesystem>
#include <string>

#include <windows.h>

namespace morvex {

// The most UTF-16 units a path the wide calls take can hold, its terminator included:
// what an extended-length path reaches.
constexpr std::size_t long_path_units = 32768;

// The path for a wide Windows call: absolute as written (absolute_as_written), with the
// extended-length prefix "\\?\" (or "\\?\UNC\" for a share), so that neither the 260
// character limit nor the system's renaming of trailing dots, spaces and device names
// applies. A path given with "\\?\" or "\\.\" already is taken as it is.
std::wstring win32_path(const std::filesystem::path &path);

// Why a call failed with this error: the C library's words where a POSIX system has the
// same cause ("No such file or directory", "No space left on device"), so that a refusal
// reads the same on every host, and the system's own message otherwise.
std::string windows_reason(DWORD error);

// Whether text begins with prefix, as "\\?\" paths and shares are told apart.
bool starts_with(const std::wstring &text, const wchar_t *prefix);

// Whether a path is one that Windows takes as it is, "\\?\..." or "\\.\...": nothing
// resolves, normalises or maps its components.
bool taken_as_is(const std::wstring &path);

// The most bytes one ReadFile or WriteFile call is given: their counts are 32 bits.
inline DWORD transfer_size(std::size_t size)
{
    constexpr DWORD most = DWORD{1} << 30;
    return size < most ? static_cast<DWORD>(size) : most;
}

std::wstring wide_from_utf8(const std::string &text);
std::string utf8_from_wide(const std::wstring &text);

// A handle closed when it goes out of scope.
struct owned_handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    explicit owned_handle(HANDLE h) : handle(h) {}
    ~owned_handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    owned_handle(const owned_handle &) = delete;
    owned_handle &operator=(const owned_handle &) = delete;
    explicit operator bool() const { return handle != INVALID_HANDLE_VALUE; }
};

}  // namespace morvex

namespace morvex {

struct file_status;

// What an open handle stands for (file_system.hpp); a reparse point is a link unless
// links are followed.
file_status status_of_handle(HANDLE handle, bool follow_links);

}  // namespace morvex
