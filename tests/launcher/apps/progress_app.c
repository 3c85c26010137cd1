/* An application as the progress tests start it: shows a window, ends, or closes the
   progress window it was handed, as its first argument says, saying on standard output
   when it has. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define WINDOW_AFTER_MS 300
#define STAYS_MS 8000
#define ENDS_AFTER_MS 1500

static void say(const char *line)
{
    printf("%s\n", line);
    fflush(stdout);
}

static void show_window(void)
{
    Sleep(WINDOW_AFTER_MS);
    HWND window = CreateWindowExW(0, L"STATIC", L"the application", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300,
                                  200, NULL, NULL, GetModuleHandleW(NULL), NULL);
    say(window != NULL ? "shown" : "no window");
    for (DWORD until = GetTickCount() + STAYS_MS; GetTickCount() < until;) {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(20);
    }
}

static void close_progress(void)
{
    const char *value = getenv("MORVEX_ONEFILE_PROGRESS_WINDOW");
    HWND window = value != NULL ? (HWND)(UINT_PTR)strtoull(value, NULL, 10) : NULL;
    say(window != NULL && PostMessageW(window, WM_CLOSE, 0, 0) ? "posted" : "nothing to close");
    Sleep(STAYS_MS);
}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    say("started");
    if (strcmp(mode, "window") == 0)
        show_window();
    else if (strcmp(mode, "close") == 0)
        close_progress();
    else
        Sleep(ENDS_AFTER_MS);
    return 7;
}
