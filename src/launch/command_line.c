/* Child command line: this process's own line with only its first argument replaced. */
#include "launch/command_line.h"

#include <stdbool.h>
#include <windows.h>

#include "launch/started_process.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* Keeps the module path, asked of the system once and reused, and the child's line, built anew
   from a given path and this process's own line. */
wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];
wchar_t own_module_path[OWN_MODULE_PATH_CAPACITY];

void fill_own_module_path(void)
{
    /* An empty first unit means not filled yet, so forget_command_line makes the next call ask
       again. */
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
    /* With module_path C:\n.exe, the line old.exe -x "a b" becomes "C:\n.exe" -x "a b". */
    return line_for_program(child_command_line, CHILD_COMMAND_LINE_CAPACITY, module_path,
                            system_calls.get_command_line());
}
