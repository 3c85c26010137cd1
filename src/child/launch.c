/* The child launch: same executable, same arguments and handles, exit status passed on. */
#include "child/launch.h"

#include <windows.h>

#include "child/cleanup.h"
#include "child/command_line.h"
#include "driver/run_state.h"
#include "paths/own_path.h"
#include "payload/attached.h"
#include "support/bounded.h"
#include "support/env.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* Runs the application in a second process and returns that process's exit status. The environment
   is published first, because the child gets its copy at creation and later changes would not
   reach it. During the wait the console handler shares the process handle and can end the child,
   and so the wait; the directory is cleaned up only afterwards. */
wchar_t executable_directory[EXECUTABLE_DIRECTORY_CAPACITY];

static void publish_application_environment(void)
{
    copy_bounded(executable_directory, own_executable_path(false), EXECUTABLE_DIRECTORY_CAPACITY);
    wchar_t *last_backslash = wcsrchr(executable_directory, L'\\');
    /* C:\apps\tool.exe becomes C:\apps, but C:\tool.exe becomes C: without a backslash. */
    if (last_backslash != NULL)
        *last_backslash = L'\0';
    setenv_ascii(ENV_DIRECTORY, executable_directory);
    setenv_ascii(ENV_ORIGINAL_ARGV0, run_argc > 0 ? run_argv[0] : L"");
}

/* The child gets the standard handles exactly as this process has them, missing ones
   included, so its output goes wherever the caller sent ours. */
static HANDLE start_child(void)
{
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {0};
    fill_own_module_path();
    /* TRUE lets the child inherit the standard handles; the NULL environment passes on this
       process's variables, including the ENV_PARENT marker that verify_parent reads. */
    if (!system_calls.create_process(own_module_path, build_child_command_line(), NULL, NULL, TRUE,
                        NORMAL_PRIORITY_CLASS, NULL, NULL, &startup, &info))
        fail_with_system_error(MSG_LAUNCH_CHILD, GetLastError());
    system_calls.close_handle(info.hThread);
    return info.hProcess;
}

DWORD wait_for_child(HANDLE process)
{
    DWORD status = 0;
    publish_child_process(process);
    if (process != NULL) {
        system_calls.wait_for_single_object(process, INFINITE);
        /* This takes the lock, so a console handler still using the handle finishes before it is
           closed below. */
        take_child_process();
        if (!system_calls.get_exit_code_process(process, &status))
            status = 1;
        system_calls.close_handle(process);
    }
    return status;
}

int launch_child(void)
{
    close_attached();
    publish_application_environment();
    DWORD status = wait_for_child(start_child());
    cleanup_run();
    return (int)status;
}
