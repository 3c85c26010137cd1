/* Test entry library: writes what run_code received and returns its last argument as the status. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <morvex/onefile.h>

static void print_utf8(const char *label, const wchar_t *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *bytes = size > 0 ? malloc((size_t)size) : NULL;
    if (bytes == NULL || WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL) == 0) {
        printf("%s(not convertible)\n", label);
    } else {
        printf("%s%s\n", label, bytes);
    }
    free(bytes);
}

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; i++) {
        char label[32];
        snprintf(label, sizeof label, "argv[%d]=", i);
        print_utf8(label, argv[i]);
    }
    print_utf8("library=", library_path);
    fflush(stdout);
    return argc > 0 ? (int)wcstol(argv[argc - 1], NULL, 10) : 0;
}
