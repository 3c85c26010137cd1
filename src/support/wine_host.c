/* Wine, as the launcher meets it: told apart by its ntdll, its display by the host's. */
#include "support/wine_host.h"

#include <string.h>
#include <windows.h>

typedef void(CDECL *host_version_call)(const char **system_name, const char **release);

static FARPROC wine_export(const char *name)
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name);
}

bool runs_under_wine(void)
{
    return wine_export("wine_get_version") != NULL;
}

static bool host_is_macos(void)
{
    host_version_call host_version = (host_version_call)(void (*)(void))wine_export("wine_get_host_version");
    const char *system_name = NULL, *release = NULL;
    if (host_version != NULL)
        host_version(&system_name, &release);
    return system_name != NULL && strcmp(system_name, "Darwin") == 0;
}

static bool variable_is_set(const wchar_t *name)
{
    wchar_t value[2];
    return GetEnvironmentVariableW(name, value, 2) > 0;
}

bool windows_can_be_seen(void)
{
    if (!runs_under_wine())
        return true;
    return variable_is_set(L"DISPLAY") || variable_is_set(L"WAYLAND_DISPLAY") || host_is_macos();
}
