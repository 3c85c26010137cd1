/* Bounded copies and appends into fixed UTF-16 buffers. */
#include "support/bounded.h"

#include "support/fail.h"

/* Checks the full length before the first unit is written, so an overrun ends the process with
   destination unchanged; append_bounded reuses this check with the capacity that is left. */
void copy_bounded(wchar_t *destination, const wchar_t *source, size_t capacity)
{
    size_t length = wcslen(source);
    if (length + 1 > capacity)
        terminate_abnormally();
    for (size_t i = 0; i < length; i++)
        destination[i] = source[i];
    destination[length] = L'\0';
}

void append_bounded(wchar_t *destination, const wchar_t *source, size_t capacity)
{
    size_t length = wcslen(destination);
    /* Without this test, capacity - length could wrap round to a huge size. */
    if (length >= capacity)
        terminate_abnormally();
    copy_bounded(destination + length, source, capacity - length);
}

void append_unit(wchar_t *destination, wchar_t unit, size_t capacity)
{
    size_t length = wcslen(destination);
    if (length + 2 > capacity)
        terminate_abnormally();
    destination[length] = unit;
    destination[length + 1] = L'\0';
}
