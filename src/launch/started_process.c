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

void startup_with_standard_handles(STARTUPINFOW *startup)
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
