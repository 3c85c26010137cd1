/* The example's entry library: greets, then prints the data file packed beside it. */
#include <stdio.h>
#include <wchar.h>

#include <morvex/onefile.h>

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    (void)argv;
    printf("hello: %d argument%s\n", argc, argc == 1 ? "" : "s");

    /* The other packed files lie beside the library, under their packed names. */
    wchar_t message[4096];
    const wchar_t *slash = wcsrchr(library_path, L'\\');
    size_t directory = slash == NULL ? 0 : (size_t)(slash - library_path) + 1;
    if (directory + sizeof L"data\\message.txt" / sizeof(wchar_t) > sizeof message / sizeof message[0])
        return 1;
    wmemcpy(message, library_path, directory);
    wcscpy(message + directory, L"data\\message.txt");

    FILE *file = _wfopen(message, L"rb");
    if (file == NULL)
        return 1;
    char line[256];
    while (fgets(line, sizeof line, file) != NULL)
        fputs(line, stdout);
    fclose(file);
    fflush(stdout);
    return 0;
}
