/* The progress line of a console image: one line on the console, rewritten in place, and
   erased before the application writes anything. */
#include <wchar.h>
#include <windows.h>

#include "progress/progress.h"
#include "support/system_calls.h"

#define LINE_EVERY_MS 100
#define LINE_CAPACITY 128
#define NAME_SHOWN_MOST 60

/* "name: unpacking  42%" after a carriage return, so that each one covers the last. */
static int format_line(wchar_t *line, const wchar_t *name)
{
    const unsigned percent = progress_steps_done() * 100 / PROGRESS_STEPS;
    return _snwprintf(line, LINE_CAPACITY - 1, L"\r%.*ls: unpacking %3u%%", NAME_SHOWN_MOST, name, percent);
}

static void write_line(HANDLE console, const wchar_t *text, int length)
{
    DWORD written;
    if (length > 0)
        system_calls.write_console(console, text, (DWORD)length, &written, NULL);
}

void run_progress_line(HANDLE unpacked)
{
    HANDLE console = progress_caller_error();
    wchar_t image[MAX_PATH + 1];
    DWORD length = system_calls.get_module_file_name(NULL, image, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        image[0] = L'\0';
    const wchar_t *name = wcsrchr(image, L'\\') != NULL ? wcsrchr(image, L'\\') + 1 : image;
    wchar_t line[LINE_CAPACITY] = {0};
    int shown = 0;
    do {
        shown = format_line(line, name);
        write_line(console, line, shown);
    } while (WaitForSingleObject(unpacked, LINE_EVERY_MS) == WAIT_TIMEOUT);
    if (shown <= 0)
        return;
    /* Blanks over the whole line, and back to its start. */
    wmemset(line + 1, L' ', (size_t)(shown - 1));
    line[shown] = L'\r';
    write_line(console, line, shown + 1);
}
