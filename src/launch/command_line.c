/* Child command line: this process's own line with only its first argument replaced. */
#include "launch/command_line.h"

#include <stdbool.h>
#include <windows.h>

#include "support/fail.h"
#include "support/system_calls.h"

wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];
wchar_t own_module_path[OWN_MODULE_PATH_CAPACITY];

void fill_own_module_path(void)
{
    if (own_module_path[0] != L'\0')
        return;
    if (system_calls.get_module_file_name(NULL, own_module_path, OWN_MODULE_PATH_CAPACITY) == 0)
        terminate_abnormally();
}

void forget_command_line(void)
{
    own_module_path[0] = L'\0';
    child_command_line[0] = L'\0';
}

bool build_child_command_line(const wchar_t *module_path)
{
    /* Splitting the line and joining it again cannot give every program the arguments it
       was given: quoting has more than one reading, and the run time's and the shell's
       splits differ. What follows the first argument therefore passes through untouched,
       its separator included, so the child's run time meets the very same text. */
    const wchar_t *rest = end_of_first_argument(system_calls.get_command_line());
    size_t module_length = wcslen(module_path);
    size_t rest_length = wcslen(rest);
    /* A module path never holds a double quote, which no file name may contain. */
    if (module_length + rest_length + 2 >= CHILD_COMMAND_LINE_CAPACITY)
        return false;
    wchar_t *at = child_command_line;
    *at++ = L'"';
    wmemcpy(at, module_path, module_length);
    at += module_length;
    *at++ = L'"';
    wmemcpy(at, rest, rest_length + 1);
    return true;
}
