/* Environment access by ASCII name. */
#include "support/env.h"

#include <stdbool.h>
#include <stdio.h>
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

void append_process_id(wchar_t *buffer, size_t capacity)
{
    char text[PROCESS_ID_TEXT_CAPACITY];
    snprintf(text, sizeof text, "%ld", (long)GetCurrentProcessId());
    append_narrow(buffer, text, capacity);
}

static void widen_name(wchar_t name[ENV_NAME_CAPACITY], const char *ascii)
{
    name[0] = L'\0';
    append_narrow(name, ascii, ENV_NAME_CAPACITY);
}

/* Whether the first variable called name in the process's environment block has a value
   that the read buffer cannot hold. The system's lookup cannot always say so itself: some
   implementations (Wine 8) keep the length of a found value in 16 bits and report a value
   of 32768 or more units as a successful read of its first (length mod 32768) units. */
static bool value_too_long_to_read(const wchar_t *name)
{
    wchar_t *block = GetEnvironmentStringsW();
    if (block == NULL)
        return false;
    size_t name_length = wcslen(name);
    bool too_long = false;
    for (const wchar_t *entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        /* The name as the system compares it: ordinal, without regard to case. */
        if (wcslen(entry) > name_length && entry[name_length] == L'=' &&
            CompareStringOrdinal(entry, (int)name_length, name, (int)name_length, TRUE) == CSTR_EQUAL) {
            too_long = wcslen(entry + name_length + 1) >= ENV_VALUE_CAPACITY;
            break;
        }
    }
    FreeEnvironmentStringsW(block);
    return too_long;
}

wchar_t *getenv_wide(const wchar_t *name)
{
    /* 64 KiB on the stack: the largest value the system can hold, read in one call. */
    wchar_t value[ENV_VALUE_CAPACITY];
    value[0] = L'\0';
    DWORD n = GetEnvironmentVariableW(name, value, ENV_VALUE_CAPACITY);
    if (n == 0 || n >= ENV_VALUE_CAPACITY)
        return NULL;
    /* A value of more than 32767 units reads as nothing, also where the lookup above
       handed out a cut-off part of it. */
    if (value_too_long_to_read(name))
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

/* The one list of them. */
static const char *const run_parameters[] = {ENV_PARENT, ENV_START, ENV_TIME_US, ENV_RANDOM};

void forget_run_parameters(void)
{
    for (size_t i = 0; i < sizeof run_parameters / sizeof *run_parameters; i++)
        unsetenv_ascii(run_parameters[i]);
}
