/* Test entry library that needs planted_dependency.dll and returns what it answers. */
#include <morvex/onefile.h>

__declspec(dllimport) int planted_answer(void);

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    (void)argc;
    (void)argv;
    (void)library_path;
    return planted_answer();
}
