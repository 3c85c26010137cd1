/* Reading one record of the stream: its name, its path below the run's directory, the
   size of its data. */
#include "payload/records.h"

#include "directory/directory.h"
#include "driver/run_state.h"
#include "format/attached_format.h"
#include "payload/attached.h"
#include "support/fail.h"

bool read_record_name(void)
{
    size_t length = 0;
    for (;;) {
        unsigned char bytes[2];
        read_attached(bytes, sizeof bytes);
        wchar_t unit = (wchar_t)(bytes[0] | bytes[1] << 8);
        /* A name longer than the format allows ends the run like every other overrun. */
        if (length >= RECORD_NAME_CAPACITY)
            terminate_abnormally();
        record_name[length++] = unit;
        if (unit == L'\0')
            return length > 1;
    }
}

void join_record_path(void)
{
    join_path(record_path, RECORD_PATH_CAPACITY, target_directory, record_name);
}

unsigned long long read_data_size(void)
{
    unsigned char bytes[RECORD_SIZE_BYTES];
    read_attached(bytes, sizeof bytes);
    unsigned long long size = 0;
    for (int i = RECORD_SIZE_BYTES - 1; i >= 0; i--)
        size = size << 8 | bytes[i];
    return size;
}
