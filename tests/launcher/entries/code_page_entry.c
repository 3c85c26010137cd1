/* Test entry library: reports how the narrow side of Windows and of the C run time meets
   UTF-8 text in this process. Every argument is a file name, which it creates in the
   run's directory through the narrow functions, spelt in UTF-8, and looks for under its
   wide name; it also reads MORVEX_CODE_PAGE_TEXT through the narrow functions. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <morvex/onefile.h>

#define PATH_CAPACITY 4096

static char utf8_path[PATH_CAPACITY * 4];
static wchar_t wide_path[PATH_CAPACITY];

/* The run's directory, then the name: wide as given and in UTF-8. */
static int compose_paths(const wchar_t *library_path, const wchar_t *name)
{
    const wchar_t *slash = wcsrchr(library_path, L'\\');
    size_t directory = slash == NULL ? 0 : (size_t)(slash - library_path) + 1;
    if (directory + wcslen(name) >= PATH_CAPACITY)
        return 0;
    wmemcpy(wide_path, library_path, directory);
    wcscpy(wide_path + directory, name);
    return WideCharToMultiByte(CP_UTF8, 0, wide_path, -1, utf8_path, sizeof utf8_path, NULL, NULL) != 0;
}

/* named: the narrow call made the file of the wide name; misnamed: it made another. */
static const char *outcome(int created)
{
    if (!created)
        return "failed";
    int named = GetFileAttributesW(wide_path) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(wide_path);
    return named ? "named" : "misnamed";
}

static const char *through_fopen(void)
{
    FILE *file = fopen(utf8_path, "wb");
    if (file != NULL)
        fclose(file);
    return outcome(file != NULL);
}

static const char *through_create_file_a(void)
{
    HANDLE file = CreateFileA(utf8_path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return outcome(file != INVALID_HANDLE_VALUE);
}

/* Narrow text is printed as the bytes it is, for the test to compare with UTF-8. */
int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    printf("acp=%u\n", GetACP());
    for (int i = 1; i < argc && i < __argc; i++) {
        printf("crt_argv[%d]=%s\n", i, __argv[i]);
        if (!compose_paths(library_path, argv[i])) {
            printf("path[%d]=too long\n", i);
            continue;
        }
        printf("fopen[%d]=%s\n", i, through_fopen());
        printf("create_file_a[%d]=%s\n", i, through_create_file_a());
    }
    const char *value = getenv("MORVEX_CODE_PAGE_TEXT");
    printf("getenv=%s\n", value != NULL ? value : "<unset>");
    static char narrow[32768];
    DWORD length = GetEnvironmentVariableA("MORVEX_CODE_PAGE_TEXT", narrow, sizeof narrow);
    printf("get_environment_variable_a=%s\n", length != 0 && length < sizeof narrow ? narrow : "<unset>");
    fflush(stdout);
    return 0;
}
