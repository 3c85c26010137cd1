/* Console control and directory clean-up. */
#include "child/cleanup.h"

#include <shellapi.h>

#include "driver/run_state.h"
#include "support/system_calls.h"

static SRWLOCK child_process_lock = SRWLOCK_INIT;

void publish_child_process(HANDLE process)
{
    AcquireSRWLockExclusive(&child_process_lock);
    child_process = process;
    ReleaseSRWLockExclusive(&child_process_lock);
}

HANDLE take_child_process(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    HANDLE process = child_process;
    child_process = NULL;
    ReleaseSRWLockExclusive(&child_process_lock);
    return process;
}

/* The main thread, whose wait on the handle this ends, closes it afterwards. */
static void stop_published_child(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != NULL && system_calls.wait_for_single_object(child_process, CHILD_GRACE_MS) != WAIT_OBJECT_0)
        system_calls.terminate_process(child_process, 0);
    ReleaseSRWLockExclusive(&child_process_lock);
}

/* One permanent deletion: no undo, so nothing goes to a recycle bin, and no dialog of
   any kind, since nobody may be there to answer it. */
static void delete_target_directory(void)
{
    /* The list of paths ends with an empty one: the path's terminator and one more. Each
       thread builds its own, since the handler and the main thread may both be here. */
    wchar_t from[TARGET_DIRECTORY_CAPACITY + 1];
    size_t length = wcslen(target_directory);
    memcpy(from, target_directory, length * sizeof(wchar_t));
    from[length] = L'\0';
    from[length + 1] = L'\0';

    SHFILEOPSTRUCTW request = {0};
    request.hwnd = NULL;
    request.wFunc = FO_DELETE;
    request.pFrom = from;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = NULL;
    request.lpszProgressTitle = L"";
    system_calls.sh_file_operation(&request);
}

void cleanup_run(void)
{
    stop_published_child();
    if (!InterlockedCompareExchange(&unpack_started, 0, 0))
        return;
    delete_target_directory();
    for (int attempt = 0; attempt < DELETE_RETRIES; attempt++) {
        DWORD attributes = system_calls.get_file_attributes(target_directory);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        system_calls.sleep(DELETE_RETRY_PAUSE_MS);
        delete_target_directory();
    }
}

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_run();
        break;
    default:
        break;
    }
    return FALSE;
}
