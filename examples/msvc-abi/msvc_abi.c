/* The example's entry library, built with no C run time: it writes the arguments it was
   given to standard output and returns how many there were. The few kernel32 functions
   it calls are declared here, since there is no Windows SDK to declare them. */
#include <morvex/onefile.h>

typedef void *HANDLE;
typedef unsigned long DWORD; /* 32 bits: long is, on Windows */
typedef int BOOL;

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define CP_UTF8 65001u

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall GetConsoleMode(HANDLE console, DWORD *mode);
__declspec(dllimport) BOOL __stdcall WriteConsoleW(HANDLE console, const wchar_t *text, DWORD length,
                                                   DWORD *written, void *reserved);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void *bytes, DWORD size, DWORD *written,
                                               void *overlapped);
__declspec(dllimport) int __stdcall WideCharToMultiByte(unsigned code_page, DWORD flags, const wchar_t *text,
                                                        int length, char *out, int capacity,
                                                        const char *default_char, BOOL *used_default);

/* The loader calls this when it maps the library; with no run time, nothing needs setting
   up. */
BOOL __stdcall DllMain(HANDLE module, DWORD reason, void *reserved)
{
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

/* A console takes UTF-16 as it is. Anything else (a pipe, a file) gets UTF-8, which
   spells every character whatever code page the system uses. An argument holds at most
   32767 units, each at most three bytes in UTF-8. */
static void write_text(const wchar_t *text)
{
    static char utf8[3 * 32768];
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    int length = 0;
    while (text[length] != 0)
        length++;
    DWORD mode, written;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, (DWORD)length, &written, 0);
        return;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, (int)sizeof utf8, 0, 0);
    WriteFile(out, utf8, (DWORD)size, &written, 0);
}

static void write_count(int count)
{
    wchar_t digits[12];
    int at = 11;
    digits[at] = 0;
    do {
        digits[--at] = (wchar_t)(L'0' + count % 10);
        count /= 10;
    } while (count > 0);
    write_text(digits + at);
}

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    (void)library_path;
    write_text(L"msvc-abi: ");
    write_count(argc - 1);
    write_text(argc == 2 ? L" argument\r\n" : L" arguments\r\n");
    for (int i = 1; i < argc; i++) {
        write_text(L"  ");
        write_text(argv[i]);
        write_text(L"\r\n");
    }
    return argc - 1;
}
