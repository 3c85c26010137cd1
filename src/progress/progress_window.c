/* The progress window of a GUI image: its name and a bar, on the progress thread, with the
   window libraries loaded there only once the threshold has passed. */
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <commctrl.h>
#include <tlhelp32.h>

#include "format/attached_format.h"
#include "progress/progress.h"
#include "support/system_calls.h"

#define WINDOW_WIDTH 360
#define WINDOW_HEIGHT 96
#define MARGIN 14
#define LINE_HEIGHT 20
/* What the frame of a dialog takes of the width, both sides, at the usual metrics. */
#define FRAME_WIDTH 8
/* The bar follows the unpack this often: each step of it is drawn again, which under
   Wine's X11 driver costs the unpack about 1 % at four times a second and 5 % at twenty.
   Once the application has started, the bar is full and its windows are looked for at
   the faster pace, so that the progress goes as soon as the application shows one. */
#define BAR_TICK_MS 250
#define WATCH_TICK_MS 50
#define TICK_TIMER 1
/* The application and what it starts, found through the system's process list. */
#define APPLICATION_PROCESSES_MOST 64
#define PROGRAM_NAME_CAPACITY 256
/* The largest version information read; a resource that is larger gives no name. */
#define VERSION_INFORMATION_BYTES 65536

enum library { USER, GDI, COMMON_CONTROLS, VERSION, LIBRARY_COUNT };
static const wchar_t *const library_names[LIBRARY_COUNT] = {L"user32.dll", L"gdi32.dll", L"comctl32.dll",
                                                           L"version.dll"};

/* Every call the window makes, with the library it comes from; the version library's may
   be missing (the executable's name stands in), the others not. */
#define WINDOW_CALLS(X)                                                                                     \
    X(USER, RegisterClassW) X(USER, CreateWindowExW) X(USER, DestroyWindow) X(USER, ShowWindow)             \
    X(USER, GetMessageW) X(USER, DispatchMessageW) X(USER, DefWindowProcW) X(USER, PostQuitMessage)         \
    X(USER, SetTimer) X(USER, SendMessageW) X(USER, PostMessageW) X(USER, EnumWindows)                      \
    X(USER, GetWindowThreadProcessId) X(USER, IsWindowVisible) X(USER, GetCursorPos)                        \
    X(USER, MonitorFromPoint) X(USER, GetMonitorInfoW) X(USER, LoadCursorW) X(USER, UpdateWindow)           \
    X(USER, BeginPaint) X(USER, EndPaint) X(GDI, GetStockObject) X(GDI, SetDIBitsToDevice)                  \
    X(GDI, CreateSolidBrush) X(GDI, SetBkColor)                                                             \
    X(COMMON_CONTROLS, InitCommonControlsEx)
#define VERSION_CALLS(X) X(VERSION, VerQueryValueW)

static struct {
#define CALL_POINTER(library, name) __typeof__(&name) name;
    WINDOW_CALLS(CALL_POINTER)
    VERSION_CALLS(CALL_POINTER)
#undef CALL_POINTER
} call;

static HWND window;
static HWND bar;
/* One fixed face behind the picture and the name, not the system's button face: the
   packer lays a picture's transparent pixels over this same colour. */
static const COLORREF background_colour = RGB(SPLASH_BACKGROUND_RED, SPLASH_BACKGROUND_GREEN, SPLASH_BACKGROUND_BLUE);
static HBRUSH background;
static unsigned shown_steps;
/* Whether the timer runs at the pace that looks for the application's windows. */
static bool watching;
/* The splash above the bar, if the image carries one, and the window's size around it. */
static struct splash_picture splash;
static int window_width, window_height;

static bool load_calls(void)
{
    HMODULE libraries[LIBRARY_COUNT];
    for (int i = 0; i < LIBRARY_COUNT; i++)
        libraries[i] = LoadLibraryExW(library_names[i], NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    bool complete = true;
#define LOAD_CALL(library, name)                                                                       \
    call.name = libraries[library] == NULL ? NULL                                                      \
                                           : (__typeof__(&name))(void (*)(void))GetProcAddress(libraries[library], #name); \
    complete = complete && call.name != NULL;
    WINDOW_CALLS(LOAD_CALL)
#undef LOAD_CALL
#define LOAD_OPTIONAL(library, name)                                                                   \
    call.name = libraries[library] == NULL ? NULL                                                      \
                                           : (__typeof__(&name))(void (*)(void))GetProcAddress(libraries[library], #name);
    VERSION_CALLS(LOAD_OPTIONAL)
#undef LOAD_OPTIONAL
    return complete;
}

/* The product name of the version information in the image as it was loaded (not the
   file by its name, which may stand for another file by now), in its first translation. */
static bool product_name(wchar_t *name)
{
    static unsigned char information[VERSION_INFORMATION_BYTES];
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    HGLOBAL loaded = found != NULL ? LoadResource(NULL, found) : NULL;
    const DWORD size = found != NULL ? SizeofResource(NULL, found) : 0;
    if (call.VerQueryValueW == NULL || loaded == NULL || size == 0 || size > sizeof information)
        return false;
    memcpy(information, LockResource(loaded), size);
    WORD *translation;
    UINT length;
    if (!call.VerQueryValueW(information, L"\\VarFileInfo\\Translation", (void **)&translation, &length) ||
        length < 2 * sizeof(WORD))
        return false;
    wchar_t query[64] = {0};
    _snwprintf(query, sizeof query / sizeof query[0] - 1, L"\\StringFileInfo\\%04x%04x\\ProductName", translation[0],
             translation[1]);
    wchar_t *value;
    if (!call.VerQueryValueW(information, query, (void **)&value, &length) || length <= 1 || value[0] == L'\0')
        return false;
    wcsncpy(name, value, PROGRAM_NAME_CAPACITY - 1);
    name[PROGRAM_NAME_CAPACITY - 1] = L'\0';
    return true;
}

/* The program's name as a user knows it: the product name, else the executable's name
   without its extension. */
static void program_name(wchar_t *name)
{
    if (product_name(name))
        return;
    wchar_t image[MAX_PATH + 1];
    DWORD length = system_calls.get_module_file_name(NULL, image, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        image[0] = L'\0';
    const wchar_t *base = wcsrchr(image, L'\\');
    wcsncpy(name, base != NULL ? base + 1 : image, PROGRAM_NAME_CAPACITY - 1);
    name[PROGRAM_NAME_CAPACITY - 1] = L'\0';
    wchar_t *extension = wcsrchr(name, L'.');
    if (extension != NULL && _wcsicmp(extension, L".exe") == 0)
        *extension = L'\0';
}

/* The application's process and, transitively, those it started: a program packed whole
   runs one process below the launcher's child. */
static int application_processes(DWORD application, DWORD *ids)
{
    int count = 0;
    ids[count++] = application;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return count;
    for (bool grown = true; grown && count < APPLICATION_PROCESSES_MOST;) {
        grown = false;
        PROCESSENTRY32W entry = {.dwSize = sizeof entry};
        for (BOOL more = Process32FirstW(snapshot, &entry); more && count < APPLICATION_PROCESSES_MOST;
             more = Process32NextW(snapshot, &entry)) {
            bool parent_known = false, known = false;
            for (int i = 0; i < count; i++) {
                parent_known = parent_known || ids[i] == entry.th32ParentProcessID;
                known = known || ids[i] == entry.th32ProcessID;
            }
            if (parent_known && !known) {
                ids[count++] = entry.th32ProcessID;
                grown = true;
            }
        }
    }
    CloseHandle(snapshot);
    return count;
}

struct window_search {
    DWORD ids[APPLICATION_PROCESSES_MOST];
    int count;
    bool found;
};

static BOOL CALLBACK note_application_window(HWND candidate, LPARAM parameter)
{
    struct window_search *search = (struct window_search *)parameter;
    DWORD owner = 0;
    if (candidate == window || !call.IsWindowVisible(candidate))
        return TRUE;
    call.GetWindowThreadProcessId(candidate, &owner);
    for (int i = 0; i < search->count; i++)
        search->found = search->found || owner == search->ids[i];
    return !search->found;
}

/* Whether the window has done its work: the application has shown a window of its own,
   or has run long enough to show one if it ever will. */
static bool application_is_up(void)
{
    ULONGLONG started_at;
    const DWORD application = progress_application(&started_at);
    if (application == 0)
        return false;
    if (GetTickCount64() - started_at >= PROGRESS_AFTER_START_MS)
        return true;
    struct window_search search = {.found = false};
    search.count = application_processes(application, search.ids);
    call.EnumWindows(note_application_window, (LPARAM)&search);
    return search.found;
}

static LRESULT CALLBACK progress_window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_TIMER: {
        const unsigned steps = progress_steps_done();
        if (steps != shown_steps)
            call.SendMessageW(bar, PBM_SETPOS, steps, 0);
        shown_steps = steps;
        ULONGLONG started_at;
        if (!watching && progress_application(&started_at) != 0)
            watching = call.SetTimer(handle, TICK_TIMER, WATCH_TICK_MS, NULL) != 0;
        if (application_is_up())
            call.DestroyWindow(handle);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC device = call.BeginPaint(handle, &paint);
        if (device != NULL && splash.info != NULL)
            call.SetDIBitsToDevice(device, (window_width - FRAME_WIDTH - splash.width) / 2, MARGIN / 2, (DWORD)splash.width, (DWORD)splash.height, 0, 0, 0,
                                   (UINT)splash.height, splash.pixels, splash.info, DIB_RGB_COLORS);
        call.EndPaint(handle, &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        /* The name's label: the system's text colour, on the window's own face. */
        call.DefWindowProcW(handle, message, wparam, lparam);
        call.SetBkColor((HDC)wparam, background_colour);
        return (LRESULT)background;
    case WM_CLOSE:
        call.DestroyWindow(handle);
        return 0;
    case WM_DESTROY:
        call.PostQuitMessage(0);
        return 0;
    default:
        return call.DefWindowProcW(handle, message, wparam, lparam);
    }
}

/* Centred in the work area of the screen that holds the cursor. */
static POINT window_position(void)
{
    POINT cursor = {0, 0};
    call.GetCursorPos(&cursor);
    MONITORINFO screen = {.cbSize = sizeof screen};
    POINT at = {CW_USEDEFAULT, CW_USEDEFAULT};
    if (call.GetMonitorInfoW(call.MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &screen)) {
        at.x = (screen.rcWork.left + screen.rcWork.right - window_width) / 2;
        at.y = (screen.rcWork.top + screen.rcWork.bottom - window_height) / 2;
    }
    return at;
}

/* The window and its two children; NULL when any cannot be had (no display). */
static HWND make_window(void)
{
    HINSTANCE instance = GetModuleHandleW(NULL);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    call.InitCommonControlsEx(&controls);
    background = call.CreateSolidBrush(background_colour);
    if (background == NULL)
        return NULL;
    WNDCLASSW window_class = {.lpfnWndProc = progress_window_procedure, .hInstance = instance,
                              .hCursor = call.LoadCursorW(NULL, IDC_APPSTARTING),
                              .hbrBackground = background, .lpszClassName = PROGRESS_WINDOW_CLASS};
    wchar_t name[PROGRAM_NAME_CAPACITY];
    program_name(name);
    /* The picture keeps its own size: the window grows around it, the name and the bar
       below it. */
    splash = image_splash();
    const int above = splash.info != NULL ? splash.height + MARGIN / 2 : 0;
    window_width = splash.width + 2 * MARGIN + FRAME_WIDTH > WINDOW_WIDTH ? splash.width + 2 * MARGIN + FRAME_WIDTH
                                                                          : WINDOW_WIDTH;
    window_height = WINDOW_HEIGHT + above;
    const POINT at = window_position();
    if (call.RegisterClassW(&window_class) == 0)
        return NULL;
    /* A caption without a system menu: nothing to answer, nothing to close. */
    HWND made = call.CreateWindowExW(WS_EX_DLGMODALFRAME, PROGRESS_WINDOW_CLASS, name, WS_POPUP | WS_CAPTION, at.x,
                                     at.y, window_width, window_height, NULL, NULL, instance, NULL);
    if (made == NULL)
        return NULL;
    const int inner = window_width - 2 * MARGIN - FRAME_WIDTH;
    HWND label = call.CreateWindowExW(0, L"STATIC", name, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_ENDELLIPSIS, MARGIN,
                                      above + MARGIN / 2, inner, LINE_HEIGHT, made, NULL, instance, NULL);
    bar = call.CreateWindowExW(0, PROGRESS_CLASSW, NULL, WS_CHILD | WS_VISIBLE, MARGIN,
                               above + MARGIN / 2 + LINE_HEIGHT + 6, inner, LINE_HEIGHT - 4, made, NULL, instance, NULL);
    if (label == NULL || bar == NULL) {
        call.DestroyWindow(made);
        return NULL;
    }
    call.SendMessageW(label, WM_SETFONT, (WPARAM)call.GetStockObject(DEFAULT_GUI_FONT), FALSE);
    call.SendMessageW(bar, PBM_SETRANGE32, 0, PROGRESS_STEPS);
    return made;
}

void run_progress_window(void)
{
    window = load_calls() ? make_window() : NULL;
    watching = false;
    if (window != NULL && call.SetTimer(window, TICK_TIMER, BAR_TICK_MS, NULL) == 0) {
        call.DestroyWindow(window);
        window = NULL;
    }
    if (window == NULL) {
        progress_window_made(NULL);
        return;
    }
    shown_steps = progress_steps_done();
    call.SendMessageW(bar, PBM_SETPOS, shown_steps, 0);
    call.ShowWindow(window, SW_SHOWNORMAL);
    call.UpdateWindow(window);
    progress_window_made(window);
    MSG message;
    while (call.GetMessageW(&message, NULL, 0, 0) > 0)
        call.DispatchMessageW(&message);
    window = NULL;
}

void close_progress_window(HWND shown)
{
    if (call.PostMessageW != NULL)
        call.PostMessageW(shown, WM_CLOSE, 0, 0);
}
