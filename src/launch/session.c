/* The session window, on a thread of its own, with the window library loaded there. */
#include "launch/session.h"

#include <stdbool.h>

#include "launch/cleanup.h"
#include "payload/image_payload.h"
#include "support/wine_host.h"

/* The few window calls, taken from the library once the thread has loaded it. */
struct window_calls {
    ATOM(WINAPI *register_class)(const WNDCLASSW *window_class);
    HWND(WINAPI *create_window)(DWORD extended_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
    BOOL(WINAPI *get_message)(LPMSG message, HWND window, UINT first, UINT last);
    LRESULT(WINAPI *dispatch_message)(const MSG *message);
    LRESULT(WINAPI *default_procedure)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

static struct window_calls window_calls;

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        /* Once this returns the system may end the process at any moment. */
        if (wparam)
            cleanup_run();
        return 0;
    default:
        return window_calls.default_procedure != NULL
                   ? window_calls.default_procedure(window, message, wparam, lparam)
                   : 0;
    }
}

static bool load_window_calls(void)
{
    HMODULE user = LoadLibraryExW(L"user32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user == NULL)
        return false;
    window_calls.register_class = (ATOM(WINAPI *)(const WNDCLASSW *))(void (*)(void))GetProcAddress(user, "RegisterClassW");
    window_calls.create_window = (HWND(WINAPI *)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                                                 HINSTANCE, LPVOID))(void (*)(void))GetProcAddress(user, "CreateWindowExW");
    window_calls.get_message = (BOOL(WINAPI *)(LPMSG, HWND, UINT, UINT))(void (*)(void))GetProcAddress(user, "GetMessageW");
    window_calls.dispatch_message = (LRESULT(WINAPI *)(const MSG *))(void (*)(void))GetProcAddress(user, "DispatchMessageW");
    window_calls.default_procedure =
        (LRESULT(WINAPI *)(HWND, UINT, WPARAM, LPARAM))(void (*)(void))GetProcAddress(user, "DefWindowProcW");
    return window_calls.register_class != NULL && window_calls.create_window != NULL &&
           window_calls.get_message != NULL && window_calls.dispatch_message != NULL &&
           window_calls.default_procedure != NULL;
}

static DWORD WINAPI session_thread(LPVOID unused)
{
    (void)unused;
    /* The window library and a window cost a process time (under Wine, where it is not
       made, some 20 ms), and a process cannot end while one of its threads loads a
       library: a run that ends within this delay never pays for it. */
    Sleep(SESSION_WINDOW_DELAY_MS);
    if (!load_window_calls())
        return 0;
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = SESSION_WINDOW_CLASS;
    /* Top-level, never shown: message-only windows get no session messages. */
    if (window_calls.register_class(&window_class) == 0 ||
        window_calls.create_window(0, SESSION_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL) == NULL)
        return 0;
    MSG message;
    while (window_calls.get_message(&message, NULL, 0, 0) > 0)
        window_calls.dispatch_message(&message);
    return 0;
}

void watch_session_end(void)
{
    /* Wine sends no session messages, and a window made while no desktop is up starts
       Wine's desktop process with this process's standard handles: several starting at
       once can leave desktops alive for good, holding the caller's pipes open. A window
       that can never be told of a session's end is not worth that. */
    if (own_image_headers()->OptionalHeader.Subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI || runs_under_wine())
        return;
    HANDLE thread = CreateThread(NULL, 0, session_thread, NULL, 0, NULL);
    if (thread != NULL)
        CloseHandle(thread);
}
