/* The driver: role decision and the order of every step of one start. */
#include "driver/driver.h"

#include <stdbool.h>
#include <windows.h>

#include "cache/cache.h"
#include "child/child_role.h"
#include "driver/run_state.h"
#include "launch/console.h"
#include "launch/launch.h"
#include "paths/expand.h"
#include "payload/attached.h"
#include "payload/image_payload.h"
#include "payload/records.h"
#include "payload/unpack.h"
#include "run_directory/run_directory.h"
#include "support/bounded.h"
#include "support/env.h"
#include "support/fail.h"
#include "support/system_calls.h"

/* The expansion then computes fresh values for its variables. */
static void forget_run_variables(void)
{
    unsetenv_ascii(ENV_START);
    unsetenv_ascii(ENV_TIME_US);
    unsetenv_ascii(ENV_RANDOM);
}

void publish_run_parameters(void)
{
    forget_run_variables();

    wchar_t id[PROCESS_ID_TEXT_CAPACITY];
    id[0] = L'\0';
    append_process_id(id, PROCESS_ID_TEXT_CAPACITY);
    setenv_ascii(ENV_PARENT, id);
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

void establish_run_directory(const wchar_t *spec)
{
    for (int attempt = 1; !make_run_directory(); attempt++) {
        /* Whatever stands at the name belongs to someone else. A spec with a token or a
           time names another directory when its variables are drawn again; one without
           names the same, and the run cannot have a directory of its own. */
        wchar_t refused[TARGET_DIRECTORY_CAPACITY];
        copy_bounded(refused, target_directory, TARGET_DIRECTORY_CAPACITY);
        if (attempt == RUN_DIRECTORY_ATTEMPTS)
            fail_open_for_writing(refused);
        forget_run_variables();
        compute_target_directory(spec);
        if (wcscmp(refused, target_directory) == 0)
            fail_open_for_writing(refused);
    }
}

/* The first record is the entry library. A stream that ends before any file record has
   nothing to run, and a child started for it would only start another: it is treated as
   damaged attached data. */
void read_entry_record(void)
{
    if (!read_record_name())
        fail_with_message(MSG_DECODE);
    join_record_path();
    copy_bounded(entry_library_path, record_path, ENTRY_LIBRARY_PATH_CAPACITY);
}

void unpack_records(void)
{
    unpack_records_noting(NULL);
}

void unpack_records_noting(unpacked_file_note note)
{
    read_entry_record();
    unpack_file_record(note);
    while (read_record_name()) {
        join_record_path();
        unpack_file_record(note);
    }
    /* Before anything runs: a payload whose bytes changed fails its checksum here. */
    finish_attached();
}

int run_bootstrap(int argc, wchar_t **argv)
{
    run_argc = argc;
    run_argv = argv;

    /* 1. Libraries are never loaded from the current directory. */
    SetDllDirectoryW(L"");

    /* A cached image never has a child: it runs the application itself. */
    const struct image_payload payload = find_image_payload();
    if (payload.identity != NULL)
        return run_cached(payload.identity, payload.target_spec);

    /* 2. A running parent of the same executable makes this start its child. */
    const bool child_role = verify_parent();

    /* 3. Parent: publish the run-parameters before the expansion reads them, and keep
       the image's file open to start the child through. */
    if (!child_role) {
        publish_run_parameters();
        hold_own_image();
    }

    /* 4. Both roles: the child expands the same directory from the inherited values. */
    const wchar_t *target_spec = payload.target_spec;
    compute_target_directory(target_spec);

    /* 5. Parent: from here on a console event cleans up. */
    if (!child_role && !system_calls.set_console_ctrl_handler(console_control_handler, TRUE))
        fail_with_message(MSG_REGISTER_HANDLER);

    /* 6, 7. Both roles check the header and open the reader before the first read. */
    open_attached();
    InterlockedExchange(&unpack_started, 1);

    /* 8. The child reads only the entry library's name and runs it from the directory its
       parent filled; the parent writes every file record. */
    if (child_role) {
        read_entry_record();
        return run_entry_library(argc, argv, entry_library_path);
    }
    establish_run_directory(target_spec);
    unpack_records();

    /* 9. Parent: run the application as the child, clean up, pass its status on. */
    return launch_child();
}
