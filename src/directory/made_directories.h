/* The directories above what a start writes: made when missing, and remembered, so that a
   file whose directory exists or was made costs no call to make it again. */
#ifndef MORVEX_MADE_DIRECTORIES_H
#define MORVEX_MADE_DIRECTORIES_H

#include <stdbool.h>
#include <wchar.h>

/* How many directories the created-directory list remembers, the profile folder included. */
#define CREATED_DIRECTORIES_MAX 1024

/* Makes sure every ancestor directory of path exists. True when its parent exists or
   was made, or it has no parent to make. */
bool create_parent_directories(const wchar_t *path);

/* Makes sure this one directory exists, consulting and extending the list. */
bool make_directory_cached(const wchar_t *directory);

/* Adds a directory known to exist, made by the caller, to the list without asking the
   system again. */
void remember_made_directory(const wchar_t *directory);

/* The created-directory list: entries are only added, and live until the process ends.
   "{HOME}" joins it when a creation is first refused for a reason other than that the
   directory exists. */
extern const wchar_t *created_directories[CREATED_DIRECTORIES_MAX];
extern int created_directory_count;

/* Empties the list; its heap copies stay, as every entry does. */
void forget_created_directories(void);

#endif
