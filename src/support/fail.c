/* Failure reporting: fixed texts, their streams and the way each ends the process. */
#include "support/fail.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "driver/run_state.h"

void (*before_failure_report)(void);

/* English (United States): the messages are meant to be searched for and quoted. */
#define SYSTEM_TEXT_LANGUAGE 1033

static void settle_before_report(void)
{
    if (before_failure_report != NULL)
        before_failure_report();
}

void terminate_abnormally(void)
{
    settle_before_report();
    abort();
}

void fail_with_message(const char *text)
{
    settle_before_report();
    puts(text);
    exit(2);
}

void print_system_error(const char *text, unsigned long code)
{
    char *system_text = NULL;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  NULL, code, SYSTEM_TEXT_LANGUAGE, (LPSTR)&system_text, 0, NULL);
    if (length == 0 || system_text == NULL) {
        system_text = MSG_NO_SYSTEM_TEXT;
    } else {
        while (length > 0 && (system_text[length - 1] == '\r' || system_text[length - 1] == '\n'))
            system_text[--length] = '\0';
    }
    /* The code is printed as the signed 32-bit number the system stores. */
    fprintf(stderr, "%s ([Error %ld] %s)\n", text, (long)(int)code, system_text);
    /* The system's buffer is not released: the process ends right after. */
}

void fail_with_system_error(const char *text, unsigned long code)
{
    settle_before_report();
    print_system_error(text, code);
    exit(2);
}

/* Writes the format with the wide text in UTF-8. The run time's narrow conversion would
   stop the line at the first character beyond U+00FF and write U+0080..U+00FF as single
   bytes; a user with a non-Latin profile name would get neither the path nor a line end. */
static void print_wide_as_utf8(const char *format, const wchar_t *wide)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    char *utf8 = size > 0 ? malloc((size_t)size) : NULL;
    if (utf8 == NULL || WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL) == 0) {
        fprintf(stderr, format, "");
        return;
    }
    fprintf(stderr, format, utf8);
}

void fail_open_for_writing(const wchar_t *path)
{
    settle_before_report();
    print_wide_as_utf8(MSG_OPEN_FOR_WRITING, path);
    exit(2);
}

void fail_expand_spec(const wchar_t *spec)
{
    settle_before_report();
    print_wide_as_utf8(MSG_EXPAND_SPEC, spec);
    fflush(stderr);
    terminate_abnormally();
}
