/* The sample application: says what it was given and reads a packed file. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <morvex/onefile.h>

static void print_utf8(const char *label, const wchar_t *text)
{
    char buffer[8192];
    if (text == NULL || WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL) == 0)
        buffer[0] = '\0';
    printf("%s%s\n", label, buffer);
}

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    printf("sample: run_code called with %d argument%s\n", argc, argc == 1 ? "" : "s");
    for (int i = 0; i < argc; i++) {
        char label[32];
        snprintf(label, sizeof label, "  argv[%d] = ", i);
        print_utf8(label, argv[i]);
    }
    print_utf8("sample: loaded from ", library_path);

    wchar_t greeting[MAX_PATH * 4];
    wcsncpy(greeting, library_path, MAX_PATH * 2);
    greeting[MAX_PATH * 2] = L'\0';
    wchar_t *slash = wcsrchr(greeting, L'\\');
    if (slash != NULL) {
        wcscpy(slash + 1, L"data\\greeting.txt");
        FILE *file = _wfopen(greeting, L"rb");
        if (file != NULL) {
            char line[256];
            if (fgets(line, sizeof line, file) != NULL)
                printf("sample: packed file says: %s", line);
            fclose(file);
        }
    }
    fflush(stdout);
    return 0;
}
