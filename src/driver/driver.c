/* The driver: role decision and the order of every step of one start. */
#include "driver/driver.h"

#include <windows.h>

#include "driver/run_state.h"
#include "payload/attached.h"
#include "payload/unpack.h"
#include "support/bounded.h"
#include "support/fail.h"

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

/* The first record is the entry library. A stream that ends before any file record has
   nothing to run, and a child started for it would only start another: it is treated as
   damaged attached data. */
static void read_entry_record(void)
{
    if (!read_record_name())
        fail_with_message(MSG_DECODE);
    join_record_path();
    copy_bounded(entry_library_path, record_path, ENTRY_LIBRARY_PATH_CAPACITY);
}

void unpack_records(void)
{
    read_entry_record();
    unpack_file_record();
    while (read_record_name()) {
        join_record_path();
        unpack_file_record();
    }
}

int run_bootstrap(int argc, wchar_t **argv)
{
    run_argc = argc;
    run_argv = argv;

    /* 1. Libraries are never loaded from the current directory. */
    SetDllDirectoryW(L"");

    /* 6, 7. Both roles check the header and open the reader before the first read. */
    open_attached();
    InterlockedExchange(&unpack_started, 1);

    /* 8. Every file record becomes a file under the target directory. */
    unpack_records();
    return 0;
}
