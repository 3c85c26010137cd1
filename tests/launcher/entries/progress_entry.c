/* Test entry library: prints the base names of the modules its launcher has mapped, one a
   line in lower case, at once and again a second later after a line "later", for the
   check that a short start maps no window library. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <psapi.h>

#include <morvex/onefile.h>

#define MODULES_MOST 512
#define LISTED_AFTER_MS 1000

static int list_modules(void)
{
    const char *parent = getenv("MORVEX_ONEFILE_PARENT");
    HANDLE process = parent != NULL ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                                  (DWORD)strtoul(parent, NULL, 10))
                                    : NULL;
    HMODULE modules[MODULES_MOST];
    DWORD bytes = 0;
    if (process == NULL || !K32EnumProcessModules(process, modules, sizeof modules, &bytes))
        return 1;
    for (DWORD i = 0; i < bytes / sizeof modules[0]; i++) {
        char name[MAX_PATH];
        if (K32GetModuleBaseNameA(process, modules[i], name, sizeof name) == 0)
            continue;
        for (char *c = name; *c; c++)
            *c = (char)tolower((unsigned char)*c);
        printf("%s\n", name);
    }
    fflush(stdout);
    CloseHandle(process);
    return 0;
}

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    (void)argc, (void)argv, (void)library_path;
    if (list_modules() != 0)
        return 1;
    /* Past the threshold: a progress thread that wrongly went on has made its window. */
    Sleep(LISTED_AFTER_MS);
    printf("later\n");
    return list_modules();
}
