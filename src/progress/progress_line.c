/* The progress line of a console image: one line on the console, rewritten in place, and
   erased before the application writes anything. */
#include <wchar.h>
#include <windows.h>

#include "progress/progress.h"
#include "support/system_calls.h"

#define LINE_EVERY_MS 100
#define LINE_CAPACITY 128
#define NAME_SHOWN_MOST 60
/* What follows the name, at its widest: ": unpacking 100%". */
#define LINE_TAIL_UNITS 16

/* The columns the line may take from where the cursor stands, or 0 where standard error
   has no screen. The line ends short of the row's last column: writing that column moves
   the cursor to the next row, and a line that wraps cannot be gone back over. */
static int line_room(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!system_calls.get_console_screen_buffer_info(console, &screen))
        return 0;
    return screen.dwSize.X - screen.dwCursorPosition.X - 1;
}

/* "name: unpacking  42%", the name cut to what the room leaves it. */
static int format_line(wchar_t *line, const wchar_t *name, int name_shown)
{
    const unsigned percent = progress_steps_done() * 100 / PROGRESS_STEPS;
    return _snwprintf(line, LINE_CAPACITY - 1, L"%.*ls: unpacking %3u%%", name_shown, name, percent);
}

/* length units of text, or of one character repeated when text is NULL. */
static void write_line(HANDLE console, const wchar_t *text, wchar_t repeated, int length)
{
    wchar_t units[LINE_CAPACITY];
    DWORD written;
    if (length <= 0 || length >= LINE_CAPACITY)
        return;
    if (text == NULL)
        text = wmemset(units, repeated, (size_t)length);
    system_calls.write_console(console, text, (DWORD)length, &written, NULL);
}

/* The line goes back over itself with backspaces, never a carriage return: the cursor may
   stand in the middle of a row (a caller's text without a line end), and what stands
   before it there is not the line's to overwrite. */
void run_progress_line(HANDLE unpacked)
{
    HANDLE console = progress_caller_error();
    wchar_t image[MAX_PATH + 1];
    DWORD length = system_calls.get_module_file_name(NULL, image, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        image[0] = L'\0';
    const wchar_t *name = wcsrchr(image, L'\\') != NULL ? wcsrchr(image, L'\\') + 1 : image;
    const int room = line_room(console);
    const int name_shown = room - LINE_TAIL_UNITS < NAME_SHOWN_MOST ? room - LINE_TAIL_UNITS : NAME_SHOWN_MOST;
    if (name_shown <= 0)
        return;
    wchar_t line[LINE_CAPACITY] = {0};
    int shown = 0;
    do {
        write_line(console, NULL, L'\b', shown);
        shown = format_line(line, name, name_shown);
        write_line(console, line, 0, shown);
    } while (WaitForSingleObject(unpacked, LINE_EVERY_MS) == WAIT_TIMEOUT);
    /* Blanks over the whole line, and back to its start. */
    write_line(console, NULL, L'\b', shown);
    write_line(console, NULL, L' ', shown);
    write_line(console, NULL, L'\b', shown);
}
