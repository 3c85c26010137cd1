/* The index of a cache directory: what its unpacking wrote, kept beside the files, so that
   a later start can tell from a listing alone whether every file is still the one it
   wrote. Written last into the scratch directory, so a directory with a valid index is a
   complete one. */
#ifndef MORVEX_CACHE_INDEX_H
#define MORVEX_CACHE_INDEX_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#include "format/attached_format.h"

/* The index file: CACHE_INDEX_MAGIC, the content identity, the file count (u32), the
   last-write time every file was given (u64, FILETIME units), then per file its size
   (u64), its index on the volume (u64), its name's length in units (u16) and the name
   (UTF-16LE, relative, as the record names it), and last an FNV-1a 64-bit sum over
   everything before it. Little-endian, unaligned. */
#define CACHE_INDEX_MAGIC "MVXINDEX"
#define CACHE_INDEX_MAGIC_BYTES 8
/* Where the head's fields lie, and where the first file's entry begins. */
#define CACHE_INDEX_COUNT_AT (CACHE_INDEX_MAGIC_BYTES + PAYLOAD_IDENTITY_BYTES)
#define CACHE_INDEX_WRITTEN_AT (CACHE_INDEX_COUNT_AT + 4)
#define CACHE_INDEX_HEAD_BYTES (CACHE_INDEX_WRITTEN_AT + 8)
/* Within a file's entry: where its fields lie, and the bytes before its name. */
#define CACHE_ENTRY_SIZE_AT 0
#define CACHE_ENTRY_FILE_INDEX_AT 8
#define CACHE_ENTRY_NAME_UNITS_AT 16
#define CACHE_ENTRY_FIXED_BYTES (CACHE_ENTRY_NAME_UNITS_AT + 2)
/* The sum after everything. */
#define CACHE_INDEX_SUM_BYTES 8
/* An index larger than this is not one the launcher wrote: a record name has at most
   1023 units and attached data of 2 GiB cannot hold many more files than this allows. */
#define CACHE_INDEX_BYTES_MOST (256u << 20)

/* Starts an empty index of the content with this identity. */
void begin_cache_index(const unsigned char *identity);

/* Unpacking's note (struct unpacked_file_note), in two halves: on the thread that wrote
   the file, gives it the index's last-write time and returns its index on the volume;
   then, in stream order, adds the record's name with the file's size and that index. */
unsigned long long stamp_cached_file(HANDLE file);
void add_cached_file(const wchar_t *name, unsigned long long size, unsigned long long file_index);

/* Writes the index to path, a file that must not exist yet. False when it cannot. */
bool write_cache_index(const wchar_t *path);

/* Whether the directory files_directory holds every file of the index at path, each a
   plain file (not a link) with its size, the last-write time it was given and the very
   file written (its index on the volume), reached through plain directories; the index must name this identity and be
   whole. Files that the index does not name are the application's own and pass. */
bool check_cache_directory(const wchar_t *index_path, const wchar_t *files_directory, const unsigned char *identity);

/* Whether the file open as index (with read access, at its start) begins as an index that
   a start of ours wrote for the directory named id: CACHE_INDEX_MAGIC, then an identity
   whose hex digits id spells. The proof that a directory of that name is ours to remove;
   it reads the head alone, whatever the rest holds. */
bool index_names_directory(HANDLE index, const wchar_t *id);

/* The first file the index names: the entry library. Valid after a check that passed or
   a write, until the next index is begun or checked. */
const wchar_t *cache_index_entry_name(void);

#endif
