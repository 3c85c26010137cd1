/* Where the first argument of a command line ends, as the run time reads it. */
#include "launch/command_line.h"

#include <stdbool.h>

const wchar_t *end_of_first_argument(const wchar_t *line)
{
    /* The run time reads the program name differently from every later argument: each
       double quote turns quoting on or off, backslashes are plain characters, and a space
       or tab outside quotes ends it. */
    bool quoted = false;
    for (; *line != L'\0'; line++) {
        if (*line == L'"')
            quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t'))
            break;
    }
    return line;
}
