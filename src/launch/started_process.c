/* The started process's command line, standard handles and job. */
#include "launch/started_process.h"

#include <string.h>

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

bool line_for_program(wchar_t *line, size_t capacity, const wchar_t *program, const wchar_t *own_line)
{
    /* Splitting the line and joining it again cannot give every program the arguments it
       was given: quoting has more than one reading, and the run time's and the shell's
       splits differ. What follows the first argument therefore passes through untouched,
       its separator included, so the started program's run time meets the very same text. */
    const wchar_t *rest = end_of_first_argument(own_line);
    size_t program_length = wcslen(program);
    size_t rest_length = wcslen(rest);
    /* A path never holds a double quote, which no file name may contain. */
    if (program_length + rest_length + 2 >= capacity)
        return false;
    wchar_t *at = line;
    *at++ = L'"';
    wmemcpy(at, program, program_length);
    at += program_length;
    *at++ = L'"';
    wmemcpy(at, rest, rest_length + 1);
    return true;
}

/* This process's standard handles, handed on exactly as they are, missing ones included. */
static void startup_with_standard_handles(STARTUPINFOW *startup)
{
    memset(startup, 0, sizeof *startup);
    startup->cb = sizeof *startup;
    startup->dwFlags = STARTF_USESTDHANDLES;
    startup->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

HANDLE create_kill_on_close_job(void)
{
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (job == NULL)
        return NULL;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return NULL;
    }
    return job;
}

/* Zeroes the stack that the next call will use. Wine's process creation asks for the
   long form of the image's path into a buffer of MAX_PATH units on its stack and, when
   that form is longer (a short-form path into a deep folder), goes on with the buffer
   as it found it: whatever earlier calls left there becomes the image's name, and the
   start fails or not by chance. Found zeroed, it keeps the path it was given. Costs a
   few microseconds; Windows never reads the buffer. */
#define STACK_SCRUB_BYTES 65536

__attribute__((noinline)) static void scrub_stack(void)
{
    volatile unsigned char below[STACK_SCRUB_BYTES];
    for (size_t i = 0; i < sizeof below; i++)
        below[i] = 0;
}

DWORD start_process_in_job(create_process_function create, const wchar_t *program, wchar_t *line, DWORD flags,
                           HANDLE job, PROCESS_INFORMATION *info, bool *in_job)
{
    /* Joining after the start leaves a moment in which the process runs outside the job:
       a parent ended then would leave it running, holding whatever it inherited; started
       suspended instead, it would stay suspended for ever. Made inside the job, it has
       no such moment. */
    STARTUPINFOEXW startup;
    startup_with_standard_handles(&startup.StartupInfo);
    *in_job = false;
    union {
        unsigned char bytes[128];
        ULONGLONG align;
    } list;
    SIZE_T list_size = sizeof list.bytes;
    if (job != NULL &&
        InitializeProcThreadAttributeList((LPPROC_THREAD_ATTRIBUTE_LIST)list.bytes, 1, 0, &list_size)) {
        startup.lpAttributeList = (LPPROC_THREAD_ATTRIBUTE_LIST)list.bytes;
        if (UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job,
                                      NULL, NULL)) {
            startup.StartupInfo.cb = sizeof startup;
            scrub_stack();
            *in_job = create(program, line, NULL, NULL, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT, NULL, NULL,
                             &startup.StartupInfo, info);
            startup.StartupInfo.cb = sizeof startup.StartupInfo;
        }
        DeleteProcThreadAttributeList(startup.lpAttributeList);
        if (*in_job)
            return ERROR_SUCCESS;
    }
    /* A system without job lists, or a job this process may not put a process into (it
       may itself run in one that forbids it): the start goes on as it would without. */
    scrub_stack();
    if (!create(program, line, NULL, NULL, TRUE, flags, NULL, NULL, &startup.StartupInfo, info))
        return GetLastError();
    return ERROR_SUCCESS;
}
