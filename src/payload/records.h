/* One record of the attached data's stream: a name of UTF-16LE units ending in a zero
   unit (an empty name ends the stream), then an 8-byte little-endian data size, then the
   data, which unpacking reads. */
#ifndef MORVEX_RECORDS_H
#define MORVEX_RECORDS_H

#include <stdbool.h>

/* Reads the next record's name into record_name, a unit at a time, up to and including
   its zero unit. Returns whether it is non-empty: an empty name is the end record. A name
   longer than record_name holds ends the run through abnormal termination. */
bool read_record_name(void);

/* record_path = target_directory, a backslash and record_name; a path that does not fit
   ends the run through abnormal termination. */
void join_record_path(void);

/* Reads the current record's data size. */
unsigned long long read_data_size(void);

#endif
