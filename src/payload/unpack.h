/* Unpacking file records into the target directory, creating missing directories once. */
#ifndef MORVEX_UNPACK_H
#define MORVEX_UNPACK_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

/* File data passes from the reader to the file in writes of at most this many bytes. */
#define UNPACK_CHUNK_SIZE 32768
/* How many directories the created-directory list remembers, "{HOME}" included. */
#define CREATED_DIRECTORIES_MAX 1024
#define DIRECTORY_PATH_CAPACITY 4096

/* Told of each file once its data is written, before its handle is closed: the size,
   and the handle for what else the caller wants to know of the very file written. */
typedef void (*unpacked_file_note)(unsigned long long size, HANDLE file);

/* Reads the current record's size and data and writes them to record_path, replacing
   any file there, then tells note (if any). Ends the run with a message when the file
   cannot be opened or written. */
void unpack_file_record(unpacked_file_note note);

/* Makes sure every ancestor directory of path exists. True when its parent exists or
   was made, or it has no parent to make. */
bool create_parent_directories(const wchar_t *path);

/* Makes sure this one directory exists, consulting and extending the list. */
bool make_directory_cached(const wchar_t *directory);

/* Adds a directory known to exist, made by the caller, to the list without asking the
   system again. */
void remember_made_directory(const wchar_t *directory);

/* The created-directory list: entries are only added, and live until the process ends. */
extern const wchar_t *created_directories[CREATED_DIRECTORIES_MAX];
extern int created_directory_count;

/* Empties the list; its heap copies stay, as every entry does. */
void forget_created_directories(void);

#endif
