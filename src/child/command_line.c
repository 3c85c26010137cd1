/* Child command line: the received arguments joined again under the splitting rules. */
#include "child/command_line.h"

#include <stdbool.h>
#include <windows.h>

#include "support/bounded.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* The characters that make an argument quoted. The system's split separates arguments
   at spaces and tabs only; line feed and vertical tab are quoted too for parsers that
   split at them, while a carriage return is written bare. */
#define QUOTING_SET L" \t\n\v\""

wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];
wchar_t own_module_path[OWN_MODULE_PATH_CAPACITY];

void fill_own_module_path(void)
{
    if (own_module_path[0] != L'\0')
        return;
    if (system_calls.get_module_file_name(NULL, own_module_path, OWN_MODULE_PATH_CAPACITY) == 0)
        terminate_abnormally();
}

/* An empty argument is quoted too: written as nothing, the split would lose it and move
   every later argument one place forward. */
static bool needs_quoting(const wchar_t *argument)
{
    return argument[0] == L'\0' || wcspbrk(argument, QUOTING_SET) != NULL;
}

static void append_backslashes(wchar_t *line, size_t count, size_t capacity)
{
    for (size_t i = 0; i < count; i++)
        append_unit(line, L'\\', capacity);
}

/* Backslashes are literal unless a double quote follows them, so only a run that meets
   an embedded quote or the closing one is doubled, and each embedded quote is escaped. */
static void append_quoted(wchar_t *line, const wchar_t *argument, size_t capacity)
{
    append_unit(line, L'"', capacity);
    for (const wchar_t *at = argument;; at++) {
        size_t backslashes = 0;
        while (*at == L'\\') {
            backslashes++;
            at++;
        }
        if (*at == L'\0') {
            append_backslashes(line, 2 * backslashes, capacity);
            break;
        }
        append_backslashes(line, *at == L'"' ? 2 * backslashes + 1 : backslashes, capacity);
        append_unit(line, *at, capacity);
    }
    append_unit(line, L'"', capacity);
}

void join_command_line(wchar_t *line, size_t capacity, int count, wchar_t *const *arguments)
{
    copy_bounded(line, L"", capacity);
    for (int i = 0; i < count; i++) {
        if (i > 0)
            append_unit(line, L' ', capacity);
        if (needs_quoting(arguments[i]))
            append_quoted(line, arguments[i], capacity);
        else
            append_bounded(line, arguments[i], capacity);
    }
}

wchar_t *build_child_command_line(void)
{
    int count = 0;
    wchar_t **arguments = system_calls.command_line_to_argv(system_calls.get_command_line(), &count);
    /* Without the split there is no sound command line: starting the child without the
       user's arguments would run the application on a request nobody made. */
    if (arguments == NULL || count < 1)
        terminate_abnormally();
    fill_own_module_path();
    /* The vector is never released: it lives as long as the process. */
    arguments[0] = own_module_path;
    join_command_line(child_command_line, CHILD_COMMAND_LINE_CAPACITY, count, arguments);
    return child_command_line;
}
