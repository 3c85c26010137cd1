/* Environment access by ASCII name. */
#include "support/env.h"

#include <stdlib.h>
#include <windows.h>

#include "support/bounded.h"
#include "support/fail.h"

void append_narrow(wchar_t *buffer, const char *text, size_t capacity)
{
    for (const char *byte = text; *byte != '\0'; byte++) {
        char narrow[2] = {*byte, '\0'};
        wchar_t wide[2];
        if (mbstowcs(wide, narrow, 2) != 1)
            terminate_abnormally();
        append_unit(buffer, wide[0], capacity);
    }
}

static void widen_name(wchar_t name[ENV_NAME_CAPACITY], const char *ascii)
{
    name[0] = L'\0';
    append_narrow(name, ascii, ENV_NAME_CAPACITY);
}

wchar_t *getenv_wide(const wchar_t *name)
{
    /* 64 KiB on the stack: the largest value the system can hold, read in one call. */
    wchar_t value[ENV_VALUE_CAPACITY];
    value[0] = L'\0';
    DWORD n = GetEnvironmentVariableW(name, value, ENV_VALUE_CAPACITY);
    if (n == 0 || n >= ENV_VALUE_CAPACITY)
        return NULL;
    return _wcsdup(value);
}

wchar_t *getenv_ascii(const char *name)
{
    wchar_t wide[ENV_NAME_CAPACITY];
    widen_name(wide, name);
    return getenv_wide(wide);
}

void setenv_ascii(const char *name, const wchar_t *value)
{
    wchar_t wide[ENV_NAME_CAPACITY];
    widen_name(wide, name);
    SetEnvironmentVariableW(wide, value);
}

void unsetenv_ascii(const char *name)
{
    wchar_t wide[ENV_NAME_CAPACITY];
    widen_name(wide, name);
    SetEnvironmentVariableW(wide, NULL);
}
