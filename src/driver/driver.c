/* The driver: role decision and the order of every step of one start. */
#include "driver/driver.h"

#include <stdbool.h>
#include <windows.h>

#include "cache/cache.h"
#include "child/child_role.h"
#include "directory/directory.h"
#include "driver/run_state.h"
#include "launch/console.h"
#include "launch/launch.h"
#include "paths/expand.h"
#include "payload/attached.h"
#include "payload/image_payload.h"
#include "payload/unpack.h"
#include "progress/progress.h"
#include "run_directory/run_directory.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/env.h"
#include "support/fail.h"
#include "support/system_calls.h"
#include "workers/worker_claim.h"

void publish_run_parameters(void)
{
    /* Every one goes; the expansion then draws fresh values for those its spec uses. */
    forget_run_parameters();

    wchar_t id[PROCESS_ID_TEXT_CAPACITY];
    id[0] = L'\0';
    append_process_id(id, PROCESS_ID_TEXT_CAPACITY);
    setenv_ascii(ENV_PARENT, id);
}

void establish_run_directory(const wchar_t *spec)
{
    for (int attempt = 1; !make_run_directory(); attempt++) {
        /* Whatever stands at the name belongs to someone else. A spec with a token or a
           time names another directory when its variables are drawn again; one without
           names the same, and the run cannot have a directory of its own. */
        wchar_t refused[TARGET_DIRECTORY_CAPACITY];
        copy_bounded(refused, target_directory, TARGET_DIRECTORY_CAPACITY);
        if (attempt == NEW_NAME_ATTEMPTS)
            fail_open_for_writing(refused);
        publish_run_parameters();
        compute_target_directory(spec);
        if (wcscmp(refused, target_directory) == 0)
            fail_open_for_writing(refused);
    }
}

/* A cached start: one process, which runs the application itself from the cache's
   directory once that has passed its check, as the child of a per-run start would. */
static int run_cached(const struct image_payload *payload)
{
    /* No child follows: the run-parameters of an outer run mean nothing here. */
    forget_run_parameters();
    begin_splash();
    compute_target_directory(payload->target_spec);
    use_cache_directory(payload->identity);
    progress_unpacked();
    progress_application_started(GetCurrentProcessId());
    hold_own_image();
    publish_application_environment();
    int count;
    wchar_t **arguments = arguments_as_child(&count);
    return run_entry_library(count, arguments, entry_library_path);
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
        return run_cached(&payload);

    /* 2. A running parent of the same executable makes this start its child. */
    const bool child_role = verify_parent();

    /* 3. Parent: publish the run-parameters before the expansion reads them, and keep
       the image's file open to start the child through. */
    if (!child_role) {
        begin_splash();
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
    if (!child_role)
        begin_progress();

    /* 8. The child reads only the entry library's name and runs it from the directory its
       parent filled; the parent writes every file record. */
    if (child_role) {
        read_entry_record();
        return run_entry_library(argc, argv, entry_library_path);
    }
    establish_run_directory(target_spec);
    /* The unpacking's pool is the one a console event's clean-up would start. */
    claim_workers();
    unpack_records();
    release_workers();

    /* 9. Parent: run the application as the child, clean up, pass its status on. */
    return launch_child();
}
