/* What a long first start shows while it unpacks: a window for a GUI image, a line on the
   console for a console one, after a threshold that a short start never reaches. */
#ifndef MORVEX_PROGRESS_H
#define MORVEX_PROGRESS_H

#include <stdbool.h>
#include <windows.h>

/* An unpack that has run this long and is not nearly done gets its progress shown:
   about what a user notices as a pause (and below it no start pays anything). */
#define PROGRESS_THRESHOLD_MS 400
/* After the threshold, how often a start that looked nearly done is looked at again. */
#define PROGRESS_RECHECK_MS 100
/* A start whose unpack, at its pace so far, ends within this is nearly done. */
#define PROGRESS_NEARLY_DONE_MS 300
/* The window goes this long after the application has started at the latest. */
#define PROGRESS_AFTER_START_MS 5000
/* The most the start waits for a window being made, or a line being erased, before the
   application starts. */
#define PROGRESS_SETTLE_MS 5000

/* The window's class, and the variable that hands its handle (decimal) to the
   application, which may post WM_CLOSE to it to close it early. */
#define PROGRESS_WINDOW_CLASS L"MorvexOnefileProgress"
#define ENV_PROGRESS_WINDOW "MORVEX_ONEFILE_PROGRESS_WINDOW"

enum progress_kind {
    PROGRESS_NONE,
    PROGRESS_WINDOW, /* a GUI image */
    PROGRESS_LINE    /* a console image whose standard error is a console */
};

/* What this image shows: nothing when it was packed with --no-progress, else by its
   subsystem: a GUI image a window unless its standard error is a pipe or no window can
   be seen (windows_can_be_seen), a console image a line only when its standard error is
   a console. */
enum progress_kind progress_kind_of_image(void);
enum progress_kind progress_kind_for(bool show, WORD subsystem, DWORD error_type, bool error_is_console,
                                     bool windows_seen);

/* Whether an unpack that has taken elapsed_ms for done of total bytes is worth showing:
   not when it is over, nor when at its pace so far it ends within PROGRESS_NEARLY_DONE_MS. */
bool progress_worth_showing(unsigned long long elapsed_ms, unsigned long long done, unsigned long long total);

/* One look of the thread at the unpack: when, and how far it had come. */
struct progress_look {
    unsigned long long at_ms;
    unsigned long long done;
};

/* The thread's decision at a look, given the one before it (NULL at the first): worth
   showing at the pace so far, or at the pace since the last look. The bytes do not
   measure an unpack's time evenly: a stream whose large entry library comes first, and
   thousands of small files after it, has taken most of its bytes early and then crawls,
   and would look nearly done at every look by the pace so far alone. */
bool progress_look_worth_showing(const struct progress_look *last, struct progress_look now, unsigned long long began_ms,
                                 unsigned long long total);

/* Before the first record of an unpack (a per-run start, a cold or repairing cached
   one): notes the start's time. The thread that shows the progress starts only once the
   threshold has passed (publish_unpack_progress looks) or when expect_long_unpack says
   the decoding thread may stop looking; nothing else is loaded or made before. A thread
   that cannot be had leaves the start without. A progress begun already (the splash's)
   is left as it is. */
void begin_progress(void);
void begin_progress_as(enum progress_kind kind, unsigned long long total);

/* The unpack is large enough that the thread decoding it may wait on others (the worker
   pool) for longer than the threshold: the thread that shows it starts now and waits out
   the threshold itself. On the decoding thread. */
void expect_long_unpack(void);

/* A GUI image that carries a splash shows its window from the first moment of every
   start, cached ones that unpack nothing included, with no threshold: begin_splash
   starts it when the image has one and its kind is a window. begin_progress_at_once is
   the same for tests, whatever the image. */
void begin_splash(void);
void begin_progress_at_once(unsigned long long total);

/* The splash the image carries, as the packer stored it: a 32-bit top-down bitmap. */
struct splash_picture {
    const BITMAPINFO *info; /* NULL: no splash */
    const void *pixels;
    int width, height;
};
struct splash_picture image_splash(void);

/* The unpack's one hook, on the decoding thread: the attached data's bytes the decoder
   has taken so far. Past the threshold it starts the thread that shows them. */
void publish_unpack_progress(unsigned long long done);

/* The unpack is over. A progress not shown yet never is; a window being made is waited
   for (PROGRESS_SETTLE_MS) and its handle published in ENV_PROGRESS_WINDOW; a line is
   erased before this returns, so the application's output starts on a clean line. */
void progress_unpacked(void);

/* The application runs in the process of this id (and what it starts): its first
   visible top-level window, or PROGRESS_AFTER_START_MS, closes the window. */
void progress_application_started(DWORD process_id);

/* The application has ended: the window is told to close, not waited for, so that the
   run's clean-up overlaps its going (under Wine's X11 driver without a window manager,
   taking a window down waits two seconds for a notice that never comes). end_progress
   then waits for it, PROGRESS_SETTLE_MS at most, before the launcher exits. */
void close_progress(void);
void end_progress(void);

/* The progress so far in PROGRESS_STEPS, and the application's id once it started
   (else 0) with the tick count of its start: what the window's thread reads. */
#define PROGRESS_STEPS 1000
unsigned progress_steps_done(void);
DWORD progress_application(ULONGLONG *started_at);

/* The window's side (progress_window.c), on the progress thread: makes the window, tells
   progress_window_made, and runs its messages until it is gone. Returns at once when a
   window cannot be had. close_progress_window posts it WM_CLOSE from any thread once it
   has been made. */
void run_progress_window(void);
void close_progress_window(HWND shown);
void progress_window_made(HWND window);

/* Standard error as the start got it: where the line goes. */
HANDLE progress_caller_error(void);

/* The line's side (progress_line.c), on the progress thread: shows and updates the line
   until the unpack is over, then erases it. */
void run_progress_line(HANDLE unpacked);

/* Puts everything back as a start finds it, for tests that run several in one process. */
void reset_progress(void);

#endif
