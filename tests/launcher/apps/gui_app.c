/* A GUI-subsystem program with an icon and version information, as users pack them: it
   reports its arguments on standard output (where there is one) and ends with the status
   its last argument asks for. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR line, int show)
{
    (void)instance;
    (void)previous;
    (void)show;
    static char utf8[4 * 32768];
    WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
    printf("line=%s\n", utf8);
    fflush(stdout);
    const wchar_t *last = wcsrchr(line, L' ');
    return (int)wcstoul(last != NULL ? last + 1 : line, NULL, 0);
}
