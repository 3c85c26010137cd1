/* The kit's entry library for applications that are an executable: it runs the packed
   .exe that the packer named, from the unpacked tree, as if the user had started it
   directly, and returns its exit status. A cached start loads it like any entry library;
   a per-run start starts the program itself and loads it only where the record that
   names the program cannot be read, as launchers packed before did in every start. It
   knows nothing of either beyond the run-parameters it keeps from the application. */
#include <stdbool.h>
#include <windows.h>

#include <morvex/onefile.h>

#include "format/attached_format.h"
#include "launch/command_line.h"
#include "launch/packed_program.h"
#include "launch/started_process.h"
#include "support/capacities.h"
#include "support/env.h"

/* Console events reach every process of the console, the application's included, which
   handles them as it would started directly. This process waits for it to end and passes
   its status on; it is not inherited, unlike ignoring events altogether. */
static BOOL WINAPI await_application(DWORD event)
{
    (void)event;
    return TRUE;
}

/* The launcher's form for a system error, naming the executable; status 2, as the
   launcher's own failures. */
static int report_failure(const wchar_t *target, DWORD error)
{
    print_start_failure(target, error);
    return 2;
}

int run_code(int argc, wchar_t **argv, const wchar_t *library_path)
{
    (void)argc;
    (void)argv;
    static wchar_t target[LONG_PATH_CAPACITY], line[CHILD_COMMAND_LINE_CAPACITY];
    if (!read_packed_program(library_path, target))
        return report_failure(L"" RUN_EXE_TARGET_NAME, ERROR_FILE_NOT_FOUND);

    /* The application's arguments are this process's, verbatim: what follows the first
       argument of its own command line passes through untouched. */
    if (!line_for_program(line, CHILD_COMMAND_LINE_CAPACITY, target, GetCommandLineW()))
        return report_failure(target, ERROR_FILENAME_EXCED_RANGE);

    /* The application gets the environment it would get started directly, plus what
       every packed application gets. A per-run start hands this process the parent's
       run-parameters; the application inherits whatever is left here, and a start of
       its own packed executable would otherwise take the child role in this run's
       directory instead of making a run of its own. */
    forget_run_parameters();

    SetConsoleCtrlHandler(await_application, TRUE);
    /* The job the application runs in ends with this process's last handle, so a packed
       program ended by force takes the application with it, although the launcher's own
       job lets what its child starts break away. What the application starts breaks away
       from this one too, living on as it would were the application started directly. */
    HANDLE job = create_kill_on_close_job();
    PROCESS_INFORMATION started;
    bool in_job = false;
    DWORD error = start_process_in_job(CreateProcessW, target, line, 0, job, &started, &in_job);
    if (error != ERROR_SUCCESS)
        return report_failure(target, error);
    if (job != NULL && !in_job)
        AssignProcessToJobObject(job, started.hProcess);
    CloseHandle(started.hThread);
    DWORD status = 1;
    WaitForSingleObject(started.hProcess, INFINITE);
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    return (int)status;
}
