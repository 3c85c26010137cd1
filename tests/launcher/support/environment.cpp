// The process environment through the system's own calls.
#include "environment.hpp"

#include <cstring>
#include <stdexcept>

#include <windows.h>

// Reads, sets and deletes variables of this process through the Win32 calls. Names are widened
// character by character, which suits ASCII names, and the last error tells an unset variable from
// an empty one.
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
    // Removing a variable may fail because it was not set, so a failure throws only when there was
    // a value to set.
    if (!SetEnvironmentVariableW(wide.c_str(), value ? value->c_str() : nullptr) && value)
        throw std::runtime_error(std::string("SetEnvironmentVariableW failed for ") + name);
}
