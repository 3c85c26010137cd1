/* A plain program that prints the argument vector its run time split from its command
   line, in the lines the reporting entry library writes ("argc=N", "argv[i]=TEXT" in
   UTF-8). It starts exactly as a packed executable does (wide entry, GUI subsystem, same
   run time), so its split is the one the packed application's child receives. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    static char utf8[4 * 32768];
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; i++) {
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, NULL, NULL);
        printf("argv[%d]=%s\n", i, utf8);
    }
    return 0;
}
