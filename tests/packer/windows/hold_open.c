/* hold_open FILE RELEASE: opens FILE for writing as a program that logs to it would
   (creating it if need be, letting others read and write it but not delete or rename
   it), says "held" on standard output, and keeps it open until the file RELEASE exists. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3) {
        fputs("usage: hold_open FILE RELEASE\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_open: cannot open %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    puts("held");
    fflush(stdout);
    while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES)
        Sleep(10);
    CloseHandle(file);
    return 0;
}
