/* The table of system calls that tests may replace, filled with the system's functions. */
#include "support/system_calls.h"

#include <stdbool.h>
#include <string.h>

#include <psapi.h>
#include <shlobj.h>

#include "format/path_template.h"
#include "support/wine_host.h"

/* A function of a system library, looked up when first needed, from the system
   directory only. Each library costs a process's start its loading, and most runs need
   none of these: shell32 alone brings a dozen more libraries. A library is not kept in a
   variable, as the console handler's thread may make a call at the same time as the main
   thread: loading it again only counts a reference. */
static void (*system_function(const wchar_t *library, const char *name))(void)
{
    HMODULE module = LoadLibraryExW(library, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module == NULL ? NULL : (void (*)(void))GetProcAddress(module, name);
}

typedef HRESULT(WINAPI *folder_path_call)(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
typedef BOOL(WINAPI *profile_directory_call)(HANDLE token, LPWSTR path, LPDWORD size);
typedef BOOLEAN(WINAPI *random_call)(PVOID buffer, ULONG size);

typedef LSTATUS(WINAPI *registry_value_call)(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags, LPDWORD type,
                                               PVOID data, LPDWORD size);

/* The local application data folder as the shell's folder call finds it: the user's
   shell folder setting, its variables expanded. Read through the registry functions of
   the kernel's own library (loaded in every process), where the shell would cost a cached
   start a third of its time. False when the setting is missing or not a full path. */
static bool local_app_data_from_setting(LPWSTR path)
{
    registry_value_call read_value = (registry_value_call)system_function(L"kernel32.dll", "RegGetValueW");
    wchar_t setting[MAX_PATH];
    DWORD size = sizeof setting;
    if (read_value == NULL ||
        read_value(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                   L"Local AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, NULL, setting,
                   &size) != ERROR_SUCCESS)
        return false;
    DWORD length = ExpandEnvironmentStringsW(setting, path, MAX_PATH);
    bool full = (path[0] == L'\\' && path[1] == L'\\') ||
                (ascii_upper(path[0]) >= L'A' && ascii_upper(path[0]) <= L'Z' && path[1] == L':' && path[2] == L'\\');
    return length != 0 && length <= MAX_PATH && full;
}

/* The profile folder comes from the user environment library, which answers from the
   same profile as the shell's folder call at a fraction of its loading, and the local
   application data folder from the user's setting; the shell call stays for every other
   folder, and for these where the quicker way has no answer (the token's pseudo handle is
   not understood before Windows 8). When a library cannot be had, the call fails the way
   the shell call reports failure. */
static HRESULT WINAPI system_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    if (folder == CSIDL_PROFILE && token == NULL) {
        profile_directory_call profile = (profile_directory_call)system_function(L"userenv.dll", "GetUserProfileDirectoryW");
        DWORD size = MAX_PATH;
        if (profile != NULL && profile(GetCurrentProcessToken(), path, &size))
            return S_OK;
    }
    if (folder == CSIDL_LOCAL_APPDATA && token == NULL && flags == SHGFP_TYPE_CURRENT && local_app_data_from_setting(path))
        return S_OK;
    folder_path_call call = (folder_path_call)system_function(L"shell32.dll", "SHGetFolderPathW");
    return call == NULL ? E_FAIL : call(owner, folder, token, flags, path);
}

typedef LONG(NTAPI *query_file_call)(HANDLE file, PVOID status, PVOID information, ULONG size, ULONG kind);
#define FILE_INTERNAL_INFORMATION_CLASS 6

/* Straight from the system's own library: the documented call asks for every field of
   the file, which costs Wine about half a millisecond a file, where this costs a few
   microseconds. */
static BOOL WINAPI system_file_index(HANDLE file, PULONGLONG index)
{
    /* ntdll is in every process: no loading, which costs a call per file otherwise. */
    query_file_call query =
        (query_file_call)(void (*)(void))GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
    ULONG_PTR status_block[2];
    return query != NULL && query(file, status_block, index, sizeof *index, FILE_INTERNAL_INFORMATION_CLASS) == 0;
}

#define FILE_ATTRIBUTE_TAG_INFORMATION_CLASS 35

/* As system_file_index: the attributes alone, where the documented call's volume
   information costs Wine a round trip to its mount manager. */
static BOOL WINAPI system_file_attributes(HANDLE file, PDWORD attributes)
{
    query_file_call query =
        (query_file_call)(void (*)(void))GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
    ULONG_PTR status_block[2];
    struct {
        ULONG attributes;
        ULONG reparse_tag;
    } tagged;
    if (query == NULL || query(file, status_block, &tagged, sizeof tagged, FILE_ATTRIBUTE_TAG_INFORMATION_CLASS) != 0)
        return FALSE;
    *attributes = tagged.attributes | (tagged.reparse_tag != 0 ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    return TRUE;
}

typedef LONG(NTAPI *query_object_call)(HANDLE object, ULONG kind, PVOID information, ULONG size, PULONG returned);
#define OBJECT_NAME_INFORMATION_CLASS 1

/* The object's name names its volume too (Wine: its drive, "\??\C:\..."; Windows: its
   device, "\Device\HarddiskVolume1\..."), where the volume's serial number costs Wine
   as much again as the rest of a file's proof. */
static BOOL WINAPI system_object_name(HANDLE object, PVOID information, DWORD size)
{
    query_object_call query =
        (query_object_call)(void (*)(void))GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject");
    ULONG returned;
    return query != NULL && query(object, OBJECT_NAME_INFORMATION_CLASS, information, size, &returned) == 0;
}

typedef LONG(NTAPI *query_security_call)(HANDLE object, SECURITY_INFORMATION part, PSECURITY_DESCRIPTOR descriptor,
                                         ULONG size, PULONG needed);

/* Through the system's own library, loaded in every process, where the security
   functions' library is not. */
static BOOL WINAPI system_owner_security(HANDLE object, PSECURITY_DESCRIPTOR descriptor, DWORD size)
{
    query_security_call query = (query_security_call)system_function(L"ntdll.dll", "NtQuerySecurityObject");
    ULONG needed;
    return query != NULL && query(object, OWNER_SECURITY_INFORMATION, descriptor, size, &needed) == 0;
}

typedef LONG(NTAPI *query_system_call)(ULONG kind, PVOID information, ULONG size, PULONG returned);
#define SYSTEM_INTERRUPT_INFORMATION_CLASS 23
/* The interrupt information of 128 processors, 24 bytes each: the most that Wine's
   own generator asks for at once. */
#define INTERRUPT_INFORMATION_CAPACITY (128 * 24)

/* Wine answers the interrupt information query with bytes from the host's
   cryptographic generator (getrandom), and its RtlGenRandom is that very query; asked
   here, it costs no library, where advapi32 brings sechost and ucrtbase along. Windows
   reports real interrupt counts there, so the query counts as a generator only in a
   process whose ntdll is Wine's. False when it is not, or the query gives too little. */
static bool random_from_wine_host(PVOID buffer, ULONG size)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    query_system_call query =
        (query_system_call)(void (*)(void))GetProcAddress(ntdll, "NtQuerySystemInformation");
    if (!runs_under_wine() || query == NULL)
        return false;
    unsigned char bytes[INTERRUPT_INFORMATION_CAPACITY];
    ULONG returned = 0;
    if (query(SYSTEM_INTERRUPT_INFORMATION_CLASS, bytes, sizeof bytes, &returned) != 0 || returned < size)
        return false;
    memcpy(buffer, bytes, size);
    SecureZeroMemory(bytes, sizeof bytes);
    return true;
}

/* The system's cryptographic generator, which only a parent drawing a token needs.
   Every Windows has RtlGenRandom in advapi32, which no other call of a default start
   loads; where the process runs on Wine, the same generator is had without it. */
static BOOLEAN WINAPI system_random(PVOID buffer, ULONG size)
{
    if (random_from_wine_host(buffer, size))
        return TRUE;
    random_call call = (random_call)system_function(L"advapi32.dll", "SystemFunction036");
    return call != NULL && call(buffer, size);
}

#define SYSTEM_CALL_DEFAULT(type, name, function, failure, parameters) .name = function,
const struct system_calls system_call_defaults = {SYSTEM_CALL_LIST(SYSTEM_CALL_DEFAULT)};
struct system_calls system_calls = {SYSTEM_CALL_LIST(SYSTEM_CALL_DEFAULT)};
#undef SYSTEM_CALL_DEFAULT

#define SYSTEM_CALL_NAME(type, name, function, failure, parameters) #name,
const char *const system_call_names[SYSTEM_CALL_COUNT] = {SYSTEM_CALL_LIST(SYSTEM_CALL_NAME)};
#undef SYSTEM_CALL_NAME

void restore_system_calls(void)
{
    system_calls = system_call_defaults;
}
