/* Bounded copies and appends into fixed UTF-16 buffers: what does not fit ends the run. */
#ifndef MORVEX_BOUNDED_H
#define MORVEX_BOUNDED_H

#include <stddef.h>
#include <wchar.h>

/* Capacities count UTF-16 units and include the terminator. Each operation checks that
   the new units and the terminator fit; if they do not, the process ends through
   abnormal termination. Nothing is ever truncated. */

/* Copies source, from its first unit, over destination. Source may start later in the
   same buffer: the copy runs from the front. */
void copy_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);

/* Appends source after the string already in destination. */
void append_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);

/* Appends one code unit after the string already in destination. */
void append_unit(wchar_t *destination, wchar_t unit, size_t capacity);

#endif
