/* Every fixed buffer of the launcher and what sizes it: capacities count UTF-16 units and
   include the terminator (a buffer of 4096 units holds at most 4095 characters), sizes
   in bytes say so. Each is derived from the attached data's format or from the system's
   own limits, so that a limit changes in one place. */
#ifndef MORVEX_CAPACITIES_H
#define MORVEX_CAPACITIES_H

#include "format/attached_format.h"

/* ------------------------------------------------------------- the system's limits */

/* The most units a string the system passes around holds: its length is a 16-bit count
   of bytes. A path in long-path form, an environment value and a command line are all
   bounded by it. */
#define SYSTEM_STRING_MAX_UNITS 32767

/* A path in long-path form (\\?\C:\..., \\?\UNC\...): whatever the system can name. */
#define LONG_PATH_CAPACITY (SYSTEM_STRING_MAX_UNITS + 1)

/* A new process's command line: the system keeps it with its terminator under the
   16-bit count, so it holds at most 32766 characters. A longer one is refused, or
   (under Wine) cut without a word, which changes the last argument. */
#define CHILD_COMMAND_LINE_CAPACITY SYSTEM_STRING_MAX_UNITS

/* An environment variable's value: at most 32767 characters; a longer one reads as unset. */
#define ENV_VALUE_CAPACITY (SYSTEM_STRING_MAX_UNITS + 1)

/* ------------------------------------------------------ the run's directory and below */

/* The run's directory and its terminator: the bound the packer checks specs against. */
#define TARGET_DIRECTORY_CAPACITY (TARGET_DIRECTORY_MAX_UNITS + 1)

/* A record's name and its terminator. */
#define RECORD_NAME_CAPACITY (RECORD_NAME_MAX_UNITS + 1)

/* A record's path: the run's directory, a backslash and the record's name, within the
   same bound as the directory itself. The entry library's path is one of them, and so is
   every directory that unpacking creates above a record. */
#define RECORD_PATH_CAPACITY TARGET_DIRECTORY_CAPACITY
#define ENTRY_LIBRARY_PATH_CAPACITY RECORD_PATH_CAPACITY
#define DIRECTORY_PATH_CAPACITY RECORD_PATH_CAPACITY

/* A cache location and every path a cached start builds in it (the committed directory,
   a scratch one, the index), as the target directory is bounded. */
#define CACHE_PATH_CAPACITY TARGET_DIRECTORY_CAPACITY

/* A marker's path: its directory's with MARKER_SUFFIX (directory/marker.h). */
#define MARKER_SUFFIX_LENGTH 5
#define MARKER_PATH_CAPACITY (TARGET_DIRECTORY_CAPACITY + MARKER_SUFFIX_LENGTH)

/* ------------------------------------------------------------- the own executable */

/* The module file name exactly as the system reports it into the buffer. */
#define OWN_MODULE_PATH_CAPACITY 4096

/* The own path as loaded or in canonical form, a parent's image name and the
   executable's directory: 4096 characters and the terminator. */
#define OWN_PATH_CAPACITY (OWN_MODULE_PATH_CAPACITY + 1)
#define EXECUTABLE_DIRECTORY_CAPACITY OWN_PATH_CAPACITY
/* As large as the own path: any executable whose canonical form this process can compute
   for itself can be recognised as its parent, however deep it lies. */
#define PARENT_PATH_CAPACITY OWN_PATH_CAPACITY

/* --------------------------------------------------------------------- small texts */

/* An environment variable's ASCII name: at most 39 characters. */
#define ENV_NAME_CAPACITY 40

/* The decimal text of a process id (bytes or units). */
#define PROCESS_ID_TEXT_CAPACITY 128

/* A formatted time of {TIME} or {TIME_US}. */
#define TIME_TEXT_CAPACITY 1024

/* ------------------------------------------------------------------- byte buffers */

/* The reader's output window: decoded bytes handed out before the decoder runs again. */
#define ATTACHED_WINDOW_SIZE 131072

/* File data passes from the reader to the file in writes of at most this many bytes. */
#define UNPACK_CHUNK_SIZE 32768

/* One call's worth of a directory listing, for the cache check. */
#define LISTING_BUFFER_BYTES 65536

/* The owner part of a directory's security descriptor, and a token's user or owner. */
#define OWNER_SECURITY_BYTES 1024
#define TOKEN_SID_BYTES 256

#endif
