/* Unpacking the record stream into the target directory: the entry library's record, then
   every file, each written in chunks below directories made when missing. */
#ifndef MORVEX_UNPACK_H
#define MORVEX_UNPACK_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

/* Told of each file once its data is written, before its handle is closed: the size,
   and the handle for what else the caller wants to know of the very file written. */
typedef void (*unpacked_file_note)(unsigned long long size, HANDLE file);

/* Reads the current record's size and data and writes them to record_path, replacing
   any file there, then tells note (if any). Ends the run with a message when the file
   cannot be opened or written. */
void unpack_file_record(unpacked_file_note note);

/* Both roles: reads the first record's name, which must be a file record's, and sets
   record_path and entry_library_path from it. Nothing after the name is read. */
void read_entry_record(void);

/* Parent role: reads every record after the opened reader's position and writes each
   file record under target_directory; the first one's path is entry_library_path. The
   frame is then decoded to its end and checked (finish_attached). */
void unpack_records(void);

/* The same, telling note of every file written (see unpack_file_record). */
void unpack_records_noting(unpacked_file_note note);

#endif
