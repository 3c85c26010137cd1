/* The end of a session for a GUI-subsystem parent, which gets no console events: log-off
   and shut-down reach it as window messages, which run the same clean-up. */
#ifndef MORVEX_SESSION_H
#define MORVEX_SESSION_H

#include <windows.h>

/* The class of the hidden window that receives them; one window per parent. */
#define SESSION_WINDOW_CLASS L"MorvexOnefileSession"

/* How long after the child's start the session window is made. A session that ends
   sooner ends the run without its clean-up, which the job and the next start's sweep
   make up for. */
#define SESSION_WINDOW_DELAY_MS 250

/* Parent role, once unpacking has started: when this image is built for the GUI
   subsystem and runs on Windows (not under Wine), starts a thread that makes, after
   SESSION_WINDOW_DELAY_MS, a hidden top-level window and runs its messages.
   The window library is loaded on that thread, so the main thread pays nothing for it;
   a thread or window that cannot be had leaves the run as it was without one. */
void watch_session_end(void);

/* The window's procedure: agrees to the end of the session, and at its end (an ended
   session, wparam TRUE) runs cleanup_run before the system may end the process. */
LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

#endif
