/* A program that needs a DLL beside it, as users pack them: it reports what the DLL
   says and where the DLL was loaded from. */
#include <stdio.h>
#include <windows.h>

__declspec(dllimport) const char *app_helper_greeting(void);

int main(void)
{
    wchar_t path[32768];
    char utf8[4 * 32768];
    GetModuleFileNameW(GetModuleHandleW(L"app_helper.dll"), path, 32768);
    WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, NULL, NULL);
    printf("greeting=%s\nhelper=%s\n", app_helper_greeting(), utf8);
    return 0;
}
