/* What the launcher must know of Wine when it runs under it: that it does, and whether
   its host gives a window anywhere to appear. */
#ifndef MORVEX_WINE_HOST_H
#define MORVEX_WINE_HOST_H

#include <stdbool.h>

/* Wine's ntdll, loaded in every process, exports its version; Windows' does not. */
bool runs_under_wine(void);

/* Whether a window this process makes can be seen: always on Windows. Under Wine on a
   Unix host the display is X11 (DISPLAY) or Wayland (WAYLAND_DISPLAY), and without
   either no window can appear: making one only starts Wine's desktop process, with this
   process's standard handles, for nothing. A macOS host draws without either. */
bool windows_can_be_seen(void);

#endif
