/* The progress of an unpack: its one counter, the threshold, and the thread that shows it. */
#include "progress/progress.h"

#include "format/attached_format.h"
#include "payload/image_payload.h"
#include "support/env.h"
#include "support/system_calls.h"
#include "support/wine_host.h"

/* What the thread is doing; moved only by compare-and-swap, so that the main thread and
   the progress thread agree whether anything is shown. */
enum progress_state {
    STATE_IDLE,      /* never begun, or begun with nothing to show */
    STATE_WAITING,   /* the thread waits out the threshold */
    STATE_CANCELLED, /* the unpack ended first: nothing is ever shown */
    STATE_SHOWING    /* the window is being made or is up, or the line is on the console */
};

static struct {
    volatile LONG state;
    enum progress_kind kind;
    bool at_once; /* a splash: shown from the first moment, not after the threshold */
    bool thread_tried; /* on the unpacking thread only */
    unsigned long long total;
    volatile LONG64 done;
    ULONGLONG began_at;
    HANDLE thread;
    HANDLE unpacked; /* set once the unpack is over */
    HANDLE made;     /* set once the window is up, or cannot be had */
    HWND volatile window;
    HANDLE caller_error; /* standard error as the start got it */
    volatile LONG application;
    volatile LONG64 application_started_at;
} progress;

enum progress_kind progress_kind_for(bool show, WORD subsystem, DWORD error_type, bool error_is_console,
                                     bool windows_seen)
{
    if (!show)
        return PROGRESS_NONE;
    /* Under Wine the first window of a prefix whose desktop is not up starts the
       desktop's process with the standard error of the process that made it, and that
       process may live on for good: a caller reading the start's output through a pipe
       would wait for ever. Such a caller watches the output, not the screen. */
    if (subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI)
        return error_type == FILE_TYPE_PIPE || !windows_seen ? PROGRESS_NONE : PROGRESS_WINDOW;
    return error_is_console ? PROGRESS_LINE : PROGRESS_NONE;
}

enum progress_kind progress_kind_of_image(void)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    return progress_kind_for(find_image_payload().show_progress, own_image_headers()->OptionalHeader.Subsystem,
                             GetFileType(error), system_calls.get_console_mode(error, &mode) != FALSE,
                             windows_can_be_seen());
}

bool progress_worth_showing(unsigned long long elapsed_ms, unsigned long long done, unsigned long long total)
{
    if (done >= total)
        return false;
    if (done == 0)
        return true;
    /* The pace so far, in whole milliseconds: exact enough, and no floating point. */
    const unsigned long long left = total - done;
    return left / done * elapsed_ms + left % done * elapsed_ms / done >= PROGRESS_NEARLY_DONE_MS;
}

bool progress_look_worth_showing(const struct progress_look *last, struct progress_look now, unsigned long long began_ms,
                                 unsigned long long total)
{
    if (now.done >= total)
        return false;
    if (progress_worth_showing(now.at_ms - began_ms, now.done, total))
        return true;
    /* The pace since the last look is the same rule over what is left from it. */
    return last != NULL && now.done >= last->done &&
           progress_worth_showing(now.at_ms - last->at_ms, now.done - last->done, total - last->done);
}

#ifndef MORVEX_NO_PROGRESS_FEATURE
static void start_progress_thread(void);
#endif

void publish_unpack_progress(unsigned long long done)
{
    InterlockedExchange64(&progress.done, (LONG64)done);
#ifndef MORVEX_NO_PROGRESS_FEATURE
    if (progress.state == STATE_WAITING && !progress.thread_tried &&
        GetTickCount64() - progress.began_at >= PROGRESS_THRESHOLD_MS)
        start_progress_thread();
#endif
}

unsigned progress_steps_done(void)
{
    const unsigned long long done = (unsigned long long)InterlockedOr64(&progress.done, 0);
    if (progress.total == 0 || done >= progress.total)
        return PROGRESS_STEPS;
    return (unsigned)(done * PROGRESS_STEPS / progress.total);
}

DWORD progress_application(ULONGLONG *started_at)
{
    /* The id is published last: once it is seen, so is the tick count before it. */
    const DWORD application = (DWORD)InterlockedOr(&progress.application, 0);
    *started_at = (ULONGLONG)InterlockedOr64(&progress.application_started_at, 0);
    return application;
}

void progress_window_made(HWND window)
{
    progress.window = window;
    SetEvent(progress.made);
}

#ifdef MORVEX_NO_PROGRESS_FEATURE
/* The launcher built without the feature, only to measure what having it costs a start:
   nothing ever begins, so nothing below shows, and neither the window's code nor the
   line's is linked into the image. */
void begin_progress(void)
{
}

void begin_progress_as(enum progress_kind kind, unsigned long long total)
{
    (void)kind;
    (void)total;
}

void begin_splash(void)
{
}

void begin_progress_at_once(unsigned long long total)
{
    (void)total;
}

void expect_long_unpack(void)
{
}
#else
static DWORD WINAPI progress_thread(LPVOID unused)
{
    (void)unused;
    if (progress.at_once) {
        run_progress_window();
        return 0;
    }
    /* Started once the threshold has passed, or before when the unpack may keep the
       decoding thread from looking: it waits out what is left of it. */
    const ULONGLONG elapsed = GetTickCount64() - progress.began_at;
    DWORD wait = elapsed >= PROGRESS_THRESHOLD_MS ? 0 : (DWORD)(PROGRESS_THRESHOLD_MS - elapsed);
    struct progress_look last = {0, 0};
    for (bool looked = false; WaitForSingleObject(progress.unpacked, wait) == WAIT_TIMEOUT; looked = true) {
        const struct progress_look now = {GetTickCount64(), (unsigned long long)InterlockedOr64(&progress.done, 0)};
        const bool worth = progress_look_worth_showing(looked ? &last : NULL, now, progress.began_at, progress.total);
        last = now;
        if (worth) {
            if (InterlockedCompareExchange(&progress.state, STATE_SHOWING, STATE_WAITING) != STATE_WAITING)
                return 0;
            if (progress.kind == PROGRESS_WINDOW)
                run_progress_window();
            else
                run_progress_line(progress.unpacked);
            return 0;
        }
        wait = PROGRESS_RECHECK_MS;
    }
    return 0;
}

struct splash_picture image_splash(void)
{
    struct splash_picture picture = {NULL, NULL, 0, 0};
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(SPLASH_RESOURCE_ID), MAKEINTRESOURCEW(SPLASH_RESOURCE_TYPE));
    HGLOBAL loaded = found != NULL ? LoadResource(NULL, found) : NULL;
    const DWORD size = found != NULL ? SizeofResource(NULL, found) : 0;
    const BITMAPINFO *info = loaded != NULL ? LockResource(loaded) : NULL;
    if (info == NULL || size < sizeof info->bmiHeader || info->bmiHeader.biSize != sizeof info->bmiHeader ||
        info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB)
        return picture;
    /* The packer's bounds: a bitmap beyond them, or whose rows the resource does not
       hold, is not one it made. */
    const LONG width = info->bmiHeader.biWidth, height = -info->bmiHeader.biHeight;
    if (width <= 0 || width > SPLASH_WIDTH_MAX || height <= 0 || height > SPLASH_HEIGHT_MAX ||
        (size - sizeof info->bmiHeader) / 4 / (DWORD)width < (DWORD)height)
        return picture;
    picture.info = info;
    picture.pixels = (const unsigned char *)info + sizeof info->bmiHeader;
    picture.width = (int)width;
    picture.height = (int)height;
    return picture;
}

void begin_splash(void)
{
    if (progress_kind_of_image() == PROGRESS_WINDOW && image_splash().info != NULL)
        begin_progress_at_once(find_image_payload().attached_data_size);
}

void begin_progress_at_once(unsigned long long total)
{
    progress.at_once = true;
    begin_progress_as(PROGRESS_WINDOW, total);
}

void begin_progress(void)
{
    if (progress.state != STATE_IDLE)
        return;
    const enum progress_kind kind = progress_kind_of_image();
    if (kind != PROGRESS_NONE)
        begin_progress_as(kind, find_image_payload().attached_data_size);
}

/* The events and the thread, on the thread that unpacks. A start that cannot have them
   goes on without. */
static void start_progress_thread(void)
{
    progress.thread_tried = true;
    progress.unpacked = CreateEventW(NULL, TRUE, FALSE, NULL);
    progress.made = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (progress.unpacked != NULL && progress.made != NULL)
        progress.thread = CreateThread(NULL, 0, progress_thread, NULL, 0, NULL);
    if (progress.thread == NULL)
        InterlockedExchange(&progress.state, STATE_IDLE);
}

void begin_progress_as(enum progress_kind kind, unsigned long long total)
{
    if (kind == PROGRESS_NONE)
        return;
    progress.kind = kind;
    progress.total = total;
    progress.began_at = GetTickCount64();
    progress.caller_error = GetStdHandle(STD_ERROR_HANDLE);
    /* A splash is shown however soon the unpack ends: nothing may cancel it. Otherwise
       the thread waits until the threshold has passed: most starts unpack within it, and
       a thread and its events cost a start some of the little it takes. */
    progress.state = progress.at_once ? STATE_SHOWING : STATE_WAITING;
    if (progress.at_once)
        start_progress_thread();
}

void expect_long_unpack(void)
{
    if (progress.state == STATE_WAITING && !progress.thread_tried)
        start_progress_thread();
}
#endif

/* Decimal, as an application reads it back with one call (wcstoull or the like). */
static void publish_window_handle(HWND window)
{
    wchar_t text[24];
    wchar_t *at = text + sizeof text / sizeof text[0] - 1;
    unsigned long long value = (unsigned long long)(ULONG_PTR)window;
    *at = L'\0';
    do
        *--at = (wchar_t)(L'0' + value % 10);
    while ((value /= 10) != 0);
    setenv_ascii(ENV_PROGRESS_WINDOW, at);
}

void progress_unpacked(void)
{
    /* An outer run's window is not this run's to close. */
    unsetenv_ascii(ENV_PROGRESS_WINDOW);
    if (progress.state == STATE_IDLE)
        return;
    /* A start that unpacks nothing (a warm cached one) shows its bar full. */
    InterlockedExchange64(&progress.done, (LONG64)progress.total);
    if (progress.unpacked != NULL)
        SetEvent(progress.unpacked);
    if (InterlockedCompareExchange(&progress.state, STATE_CANCELLED, STATE_WAITING) == STATE_WAITING)
        return;
    if (progress.kind == PROGRESS_LINE) {
        WaitForSingleObject(progress.thread, PROGRESS_SETTLE_MS);
        return;
    }
    if (WaitForSingleObject(progress.made, PROGRESS_SETTLE_MS) == WAIT_OBJECT_0 && progress.window != NULL)
        publish_window_handle(progress.window);
}

HANDLE progress_caller_error(void)
{
    return progress.caller_error;
}

void progress_application_started(DWORD process_id)
{
    InterlockedExchange64(&progress.application_started_at, (LONG64)GetTickCount64());
    InterlockedExchange(&progress.application, (LONG)process_id);
}

#ifndef MORVEX_NO_PROGRESS_FEATURE
static bool window_is_shown(void)
{
    return progress.state == STATE_SHOWING && progress.kind == PROGRESS_WINDOW;
}
#endif

void close_progress(void)
{
#ifndef MORVEX_NO_PROGRESS_FEATURE
    /* Taken once: a handle posted to again, once its window is gone, could name another. */
    HWND window = window_is_shown() ? InterlockedExchangePointer((PVOID volatile *)&progress.window, NULL) : NULL;
    if (window != NULL)
        close_progress_window(window);
#endif
}

void end_progress(void)
{
#ifndef MORVEX_NO_PROGRESS_FEATURE
    close_progress();
    if (window_is_shown())
        WaitForSingleObject(progress.thread, PROGRESS_SETTLE_MS);
#endif
}

void reset_progress(void)
{
    if (progress.thread != NULL)
        CloseHandle(progress.thread);
    if (progress.unpacked != NULL)
        CloseHandle(progress.unpacked);
    if (progress.made != NULL)
        CloseHandle(progress.made);
    progress.state = STATE_IDLE;
    progress.kind = PROGRESS_NONE;
    progress.at_once = false;
    progress.thread_tried = false;
    progress.total = 0;
    progress.done = 0;
    progress.thread = progress.unpacked = progress.made = NULL;
    progress.window = NULL;
    progress.application = 0;
    progress.application_started_at = 0;
}
