/* The child launch: same executable, same arguments and handles, exit status passed on. */
#include "launch/launch.h"

#include <stdlib.h>
#include <windows.h>

#include "launch/cleanup.h"
#include "launch/command_line.h"
#include "launch/packed_program.h"
#include "launch/session.h"
#include "launch/started_process.h"
#include "driver/run_state.h"
#include "paths/own_path.h"
#include "payload/attached.h"
#include "payload/image_payload.h"
#include "progress/progress.h"
#include "run_directory/run_directory.h"
#include "run_directory/sweep.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/env.h"
#include "support/fail.h"
#include "support/system_calls.h"

wchar_t executable_directory[EXECUTABLE_DIRECTORY_CAPACITY];

/* The running image's file, open from the start of the parent role. Its name may change
   while the run unpacks; the file object keeps up with a rename where the name the
   process was started by does not. */
static HANDLE own_image = INVALID_HANDLE_VALUE;

void hold_own_image(void)
{
    fill_own_module_path();
    own_image = system_calls.create_file(own_module_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         NULL, OPEN_EXISTING, 0, NULL);
}

/* The directory part of a path; a drive's root keeps its backslash, since "C:" alone
   names the current folder of drive C. */
void directory_part(wchar_t *path)
{
    wchar_t *last_backslash = wcsrchr(path, L'\\');
    if (last_backslash == NULL)
        return;
    if (last_backslash == path + 2 && path[1] == L':')
        last_backslash[1] = L'\0';
    else
        *last_backslash = L'\0';
}

/* The job the child runs in. Its only handle is this process's, not inherited, so when
   this process ends for whatever reason (a normal end, TerminateProcess, a crash) the
   system closes it and ends the child with it: an application never outlives the run
   that owns its files. Processes the application starts break away from it silently and
   live on as they would without it. */
static HANDLE child_job = NULL;

/* The program of an application packed whole, in the unpacked tree; empty for any other. */
static wchar_t packed_program[LONG_PATH_CAPACITY];

void forget_launch_state(void)
{
    if (own_image != INVALID_HANDLE_VALUE)
        system_calls.close_handle(own_image);
    own_image = INVALID_HANDLE_VALUE;
    if (child_job != NULL)
        system_calls.close_handle(child_job);
    child_job = NULL;
    executable_directory[0] = L'\0';
    packed_program[0] = L'\0';
}

void publish_application_environment(void)
{
    copy_bounded(executable_directory, own_executable_path(false), EXECUTABLE_DIRECTORY_CAPACITY);
    directory_part(executable_directory);
    setenv_ascii(ENV_DIRECTORY, executable_directory);
    setenv_ascii(ENV_ORIGINAL_ARGV0, run_argc > 0 ? run_argv[0] : L"");
}

/* Starts the child through path, with the command line built for it. The child gets the
   standard handles exactly as this process has them, missing ones included, so its
   output goes wherever the caller sent ours. It is made inside the job. A job that cannot
   be had or joined (this process may run in a job that forbids it) is a safety net lost,
   not a reason to fail: the child runs all the same. Returns the error when it does not
   start. */
static DWORD start_child_through(const wchar_t *path, PROCESS_INFORMATION *info)
{
    if (!build_child_command_line(path))
        return ERROR_FILENAME_EXCED_RANGE;
    if (child_job == NULL)
        child_job = create_kill_on_close_job();
    bool in_job = false;
    DWORD error = start_process_in_job(system_calls.create_process, path, child_command_line, NORMAL_PRIORITY_CLASS,
                                       child_job, info, &in_job);
    if (error == ERROR_SUCCESS && child_job != NULL && !in_job)
        system_calls.assign_process_to_job_object(child_job, info->hProcess);
    return error;
}

/* The image's path (current_image_path); then its short form, which
   also fits where the long one is beyond what starting a process takes or makes the
   command line too long. A child that starts through neither leaves nothing behind: the
   run's directory holds only what this run wrote. */
void current_image_path(wchar_t *path)
{
    if (own_image == INVALID_HANDLE_VALUE || !final_path_of_handle(own_image, path, OWN_PATH_CAPACITY)) {
        fill_own_module_path();
        copy_bounded(path, own_module_path, OWN_PATH_CAPACITY);
    }
}

static HANDLE start_child(void)
{
    wchar_t path[OWN_PATH_CAPACITY];
    PROCESS_INFORMATION info = {0};
    current_image_path(path);
    DWORD error = start_child_through(path, &info);
    if (error != ERROR_SUCCESS) {
        wchar_t long_form[OWN_PATH_CAPACITY];
        copy_bounded(long_form, path, OWN_PATH_CAPACITY);
        shorten_whole_path(path, OWN_PATH_CAPACITY);
        if (wcscmp(path, long_form) != 0)
            error = start_child_through(path, &info);
    }
    if (error != ERROR_SUCCESS) {
        cleanup_run();
        fail_with_system_error(MSG_LAUNCH_CHILD, error);
    }
    system_calls.close_handle(info.hThread);
    return info.hProcess;
}

/* A program packed whole starts as this process's own child, given what the kit's entry
   library would give it in a child of this process: one process less, and the same
   program. It gets the environment of a direct start, so a start of its own packed
   executable makes a run of its own; what this process does after the start reads none
   of the run-parameters. The run's marker reaches it as it reaches a child, inherited. */
static HANDLE start_packed_program(void)
{
    forget_run_parameters();
    PROCESS_INFORMATION info = {0};
    DWORD error = start_child_through(packed_program, &info);
    if (error != ERROR_SUCCESS) {
        cleanup_run();
        print_start_failure(packed_program, error);
        exit(2);
    }
    system_calls.close_handle(info.hThread);
    return info.hProcess;
}

/* Told by the payload as written: the kit's entry library first, the record naming the
   program beside it. Whatever packed that, the library would start the same program. */
static bool is_packed_program(void)
{
    return is_kit_entry_library(entry_library_path) && read_packed_program(entry_library_path, packed_program);
}

DWORD wait_for_child(HANDLE process)
{
    DWORD status = 0;
    publish_child_process(process);
    if (process != NULL) {
        /* The child is on its way: what the clean-up proves its directory by is read,
           and leftovers of earlier runs go, while it starts, which costs the
           application's start no more than a share of the machine. */
        learn_run_directory_identity();
        sweep_abandoned_runs(find_image_payload().target_spec);
        system_calls.wait_for_single_object(process, INFINITE);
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
    progress_unpacked();
    watch_session_end();
    publish_application_environment();
    HANDLE child = is_packed_program() ? start_packed_program() : start_child();
    progress_application_started(GetProcessId(child));
    DWORD status = wait_for_child(child);
    close_progress();
    cleanup_run();
    end_progress();
    return (int)status;
}

wchar_t **arguments_as_child(int *count)
{
    static wchar_t image_path[OWN_PATH_CAPACITY];
    current_image_path(image_path);
    *count = run_argc < 1 ? 1 : run_argc;
    wchar_t **arguments = malloc(((size_t)*count + 1) * sizeof *arguments);
    if (arguments == NULL)
        fail_with_message(MSG_NO_MEMORY);
    arguments[0] = image_path;
    for (int i = 1; i < *count; i++)
        arguments[i] = run_argv[i];
    arguments[*count] = NULL;
    return arguments;
}
