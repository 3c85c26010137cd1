/* What one system call adds to a process's start: built once per call (CALL_NONE, CALL_RAND_S,
   CALL_WINE_INTERRUPT_RANDOM, ...), each build importing only the library its call needs, so
   that a run maps just what that call brings in. Exit status 0 when the call gave its
   result, 1 when it failed, 3 when its library or function is missing. Built with
   COMPARE_PROFILE instead, it prints the profile folder as each way gives it and exits 0
   only when all of them agree. */
#define _CRT_RAND_S
#include <stdlib.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>
#include <userenv.h>

#define RANDOM_BYTES 16
#define FOLDER_CAPACITY MAX_PATH

/* Missing from mingw-w64's headers; advapi32 exports it under this name. */
BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

/* Every build uses some of the helpers below and none uses all. */
#define SOME_BUILDS __attribute__((unused))

typedef BOOL(WINAPI *process_prng_call)(PBYTE buffer, SIZE_T length);
typedef LONG(NTAPI *query_system_call)(ULONG kind, PVOID information, ULONG size, PULONG returned);
/* Wine answers this query with bytes of the host's generator (the launcher's token source
   there); 24 bytes of interrupt information per processor, for up to 128. */
#define SYSTEM_INTERRUPT_INFORMATION_CLASS 23
#define INTERRUPT_INFORMATION_CAPACITY (128 * 24)
typedef HRESULT(WINAPI *folder_path_call)(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

/* Libraries outside msvcrt and kernel32 are found in the system directory only, as the
   launcher looks up its shell calls. */
SOME_BUILDS static FARPROC system_function(const wchar_t *library, const char *name)
{
    HMODULE module = LoadLibraryExW(library, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module == NULL ? NULL : GetProcAddress(module, name);
}

SOME_BUILDS static int profile_from_shell(wchar_t *folder)
{
    folder_path_call call = (folder_path_call)(void (*)(void))system_function(L"shell32.dll", "SHGetFolderPathW");
    if (call == NULL)
        return 3;
    return call(NULL, CSIDL_PROFILE, NULL, SHGFP_TYPE_CURRENT, folder) == S_OK ? 0 : 1;
}

SOME_BUILDS static int profile_from_userenv(wchar_t *folder)
{
    DWORD size = FOLDER_CAPACITY;
    return GetUserProfileDirectoryW(GetCurrentProcessToken(), folder, &size) ? 0 : 1;
}

/* The variable the system sets from the same profile entry when the session starts; a
   parent process can change it, which the two calls above do not follow. */
SOME_BUILDS static int profile_from_environment(wchar_t *folder)
{
    DWORD length = GetEnvironmentVariableW(L"USERPROFILE", folder, FOLDER_CAPACITY);
    return length > 0 && length < FOLDER_CAPACITY ? 0 : 1;
}

#ifdef COMPARE_PROFILE

int wmain(void)
{
    static const struct {
        const char *name;
        int (*get)(wchar_t *folder);
    } ways[] = {
        {"SHGetFolderPathW(CSIDL_PROFILE)", profile_from_shell},
        {"GetUserProfileDirectoryW", profile_from_userenv},
        {"USERPROFILE", profile_from_environment},
    };
    wchar_t first[FOLDER_CAPACITY] = L"";
    int all_equal = 1;
    for (size_t i = 0; i < sizeof ways / sizeof ways[0]; i++) {
        wchar_t folder[FOLDER_CAPACITY] = L"";
        int status = ways[i].get(folder);
        printf("%s status %d: %ls\n", ways[i].name, status, folder);
        if (i == 0)
            wcscpy(first, folder);
        all_equal = all_equal && status == 0 && wcscmp(first, folder) == 0;
    }
    printf("%s\n", all_equal ? "equal" : "different");
    return all_equal ? 0 : 1;
}

#else

static int make_call(void)
{
    unsigned char bytes[RANDOM_BYTES];
    wchar_t folder[FOLDER_CAPACITY];
    (void)bytes;
    (void)folder;
#if defined(CALL_NONE)
    return 0;
#elif defined(CALL_RAND_S)
    unsigned int value;
    return rand_s(&value) == 0 ? 0 : 1;
#elif defined(CALL_RTL_GEN_RANDOM)
    return SystemFunction036(bytes, sizeof bytes) ? 0 : 1;
#elif defined(CALL_BCRYPT_GEN_RANDOM)
    return BCryptGenRandom(NULL, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 0 : 1;
#elif defined(CALL_PROCESS_PRNG)
    process_prng_call call = (process_prng_call)(void (*)(void))system_function(L"bcryptprimitives.dll", "ProcessPrng");
    if (call == NULL)
        return 3;
    return call(bytes, sizeof bytes) ? 0 : 1;
#elif defined(CALL_WINE_INTERRUPT_RANDOM)
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    query_system_call query = (query_system_call)(void (*)(void))GetProcAddress(ntdll, "NtQuerySystemInformation");
    if (query == NULL || GetProcAddress(ntdll, "wine_get_version") == NULL)
        return 3;
    unsigned char information[INTERRUPT_INFORMATION_CAPACITY];
    ULONG returned = 0;
    return query(SYSTEM_INTERRUPT_INFORMATION_CLASS, information, sizeof information, &returned) == 0 &&
                   returned >= RANDOM_BYTES
               ? 0
               : 1;
#elif defined(CALL_SHELL_PROFILE)
    return profile_from_shell(folder);
#elif defined(CALL_USERENV_PROFILE)
    return profile_from_userenv(folder);
#elif defined(CALL_ENVIRONMENT_PROFILE)
    return profile_from_environment(folder);
#else
#error "define one CALL_ name"
#endif
}

int wmain(void)
{
    return make_call();
}

#endif
