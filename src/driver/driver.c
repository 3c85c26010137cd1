/* The driver: role decision and the order of every step of one start. */
#include "driver/driver.h"

#include <stdbool.h>
#include <stdio.h>
#include <windows.h>

#include "driver/run_state.h"
#include "paths/expand.h"
#include "payload/attached.h"
#include "support/bounded.h"
#include "support/env.h"
#include "support/fail.h"

/* The decimal process id: 128 bytes narrow, 128 units widened. */
#define PROCESS_ID_TEXT_CAPACITY 128

/* Reads one record name, a UTF-16LE unit at a time, up to and including its zero unit.
   Returns whether the name is non-empty (an empty name is the end record). */
static int read_record_name(void)
{
    size_t length = 0;
    for (;;) {
        unsigned char bytes[2];
        read_attached(bytes, sizeof bytes);
        wchar_t unit = (wchar_t)(bytes[0] | bytes[1] << 8);
        /* The format allows at most RECORD_NAME_CAPACITY - 1 units before the zero. */
        if (length >= RECORD_NAME_CAPACITY)
            terminate_abnormally();
        record_name[length++] = unit;
        if (unit == L'\0')
            return length > 1;
    }
}

void publish_run_parameters(void)
{
    /* The expansion then computes fresh values for its variables. */
    unsetenv_ascii(ENV_START);
    unsetenv_ascii(ENV_TIME_US);
    unsetenv_ascii(ENV_RANDOM);

    char narrow[PROCESS_ID_TEXT_CAPACITY];
    snprintf(narrow, sizeof narrow, "%ld", (long)GetCurrentProcessId());
    wchar_t wide[PROCESS_ID_TEXT_CAPACITY];
    wide[0] = L'\0';
    append_narrow(wide, narrow, PROCESS_ID_TEXT_CAPACITY);
    setenv_ascii(ENV_PARENT, wide);
}

void compute_target_directory(const wchar_t *spec)
{
    bool expanded = expand_path_spec(target_directory, spec, TARGET_DIRECTORY_CAPACITY);
    /* Before the result is tested: an expansion that failed with nothing in the output
       ends here, without the expansion message. */
    normalize_target_directory();
    if (!expanded)
        fail_expand_spec(spec);
}

int run_bootstrap(int argc, wchar_t **argv)
{
    run_argc = argc;
    run_argv = argv;

    /* 1. Libraries are never loaded from the current directory. */
    SetDllDirectoryW(L"");

    /* 2. Role decision. verify_parent (Part 1.2) does not exist yet: every start takes
       the parent role until it lands here. */
    const bool child_role = false;

    /* 3. Parent: publish the run-parameters before the expansion reads them. */
    if (!child_role)
        publish_run_parameters();

    /* 4. Both roles: the child expands the same directory from the inherited values. */
    compute_target_directory(TARGET_PATH_SPEC);

    /* 6, 7. Both roles check the header and open the reader before the first read. */
    open_attached();
    InterlockedExchange(&unpack_started, 1);

    /* 8. Record loop. Until unpacking exists the launcher stops at the first name. */
    if (!read_record_name())
        return 0;
    return 0;
}
