/* Unpacking the record stream into the target directory: the entry library's record, then
   every file, each written in chunks below directories made when missing. */
#ifndef MORVEX_UNPACK_H
#define MORVEX_UNPACK_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

/* What a caller learns of each file written. file_written runs on the thread that wrote
   the file, before its handle is closed, and returns what the caller keeps of the very
   file (its id); file_closed runs on the unpacking thread once the file is closed, for
   the files in stream order, with the record's name (relative), size and that id. */
struct unpacked_file_note {
    unsigned long long (*file_written)(HANDLE file);
    void (*file_closed)(const wchar_t *name, unsigned long long size, unsigned long long id);
};

/* Past this many files, or this many bytes of them, a start writes its files through
   the worker pool while it decodes: a small application pays nothing for threads. */
#define UNPACK_PARALLEL_FROM_FILES 24
#define UNPACK_PARALLEL_FROM_BYTES (4u << 20)

/* Settings that only tests and the bench change (the launcher takes no options: its
   command line is the application's). The workers' count: 0 for the launcher's own
   choice, UNPACK_NO_WORKERS for every file on the unpacking thread. And the files
   written before the pool starts. */
#define UNPACK_NO_WORKERS (-1)
extern int unpack_worker_count;
extern unsigned unpack_parallel_from_files;

/* Both roles: reads the first record's name, which must be a file record's, and sets
   record_path and entry_library_path from it. Nothing after the name is read. */
void read_entry_record(void);

/* Parent role: reads every record after the opened reader's position and writes each
   file record under target_directory; the first one's path is entry_library_path. The
   frame is then decoded to its end and checked (finish_attached). Every file is complete
   and closed on return. A failure is reported for the first failing record in stream
   order, as if the files were written one after the other, and no file is written
   after it is reported. Files are opened in stream order, so a file that cannot be
   opened leaves no later one; a write that fails (a full disk) may find later records'
   files begun or written already by the workers. */
void unpack_records(void);

/* The same, telling note of every file written. */
void unpack_records_noting(const struct unpacked_file_note *note);

#endif
