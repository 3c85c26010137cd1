/* A console program as users pack them, built apart from any launcher code: it reports
   what it was given (arguments as its run time split them, its command line after the
   program's name, its current directory, a few variables, standard input) and ends with
   the status its last argument asks for, all 32 bits of it. "pid" reports its process
   id, "sleep=MS" waits first. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static const char *utf8_of(const wchar_t *text)
{
    static char utf8[4 * 32768];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    return utf8;
}

static void print_variable(const wchar_t *name)
{
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    printf("env[%s]=", utf8_of(name));
    printf("%s\n", length == 0 ? "<unset>" : utf8_of(value));
}

/* What follows the program's name, as the run time reads the name. */
static const wchar_t *after_program_name(const wchar_t *line)
{
    int quoted = 0;
    for (; *line != L'\0'; line++) {
        if (*line == L'"')
            quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t'))
            break;
    }
    return line;
}

int wmain(int argc, wchar_t **argv)
{
    for (int i = 1; i < argc; i++)
        printf("argv[%d]=%s\n", i, utf8_of(argv[i]));
    printf("argc=%d\n", argc);
    printf("rest=%s\n", utf8_of(after_program_name(GetCommandLineW())));
    static wchar_t directory[32768];
    GetCurrentDirectoryW(32768, directory);
    printf("cwd=%s\n", utf8_of(directory));
    print_variable(L"MORVEX_APP_TEST");
    print_variable(L"MORVEX_ONEFILE_DIRECTORY");
    print_variable(L"MORVEX_ORIGINAL_ARGV0");
    unsigned long long bytes = 0, hash = 0xcbf29ce484222325ull;
    unsigned char buffer[4096];
    DWORD got;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (input != NULL && ReadFile(input, buffer, sizeof buffer, &got, NULL) && got > 0) {
        for (DWORD i = 0; i < got; i++)
            hash = (hash ^ buffer[i]) * 0x100000001b3ull;
        bytes += got;
    }
    printf("stdin=%llu %016llx\n", bytes, hash);
    for (int i = 1; i < argc; i++) {
        if (wcscmp(argv[i], L"pid") == 0)
            printf("pid=%lu\n", GetCurrentProcessId());
        else if (wcsncmp(argv[i], L"sleep=", 6) == 0) {
            fflush(stdout);
            Sleep(wcstoul(argv[i] + 6, NULL, 10));
        }
    }
    fprintf(stderr, "to standard error\n");
    fflush(stdout);
    return argc > 1 ? (int)wcstoul(argv[argc - 1], NULL, 0) : 0;
}
