/* The contract between a packed executable and the application's entry library.
 *
 * The entry library is the first file packed. It is a 64-bit Windows DLL that exports
 * run_code; the launcher calls it in a child process once every file of the application
 * has been unpacked (in an executable packed for cached runs, in the launcher's own
 * process, from the cache directory that passed its check):
 *
 *   argc, argv    the arguments the user gave, as the C run time split them, in UTF-16;
 *                 argv[0] is the full path of the packed executable (the launcher's own
 *                 module name), not what the user typed.
 *   library_path  the full path of this library inside the run's directory; the other
 *                 packed files lie beside it under their packed names.
 *
 * What run_code returns becomes the exit status of the packed executable. The run's
 * directory is private to this run and is deleted when it ends, so write nothing there
 * that must outlive it; a cached run's directory stays and is shared by every start of
 * the same contents, so write nothing there at all. The environment also carries:
 *
 *   MORVEX_ONEFILE_DIRECTORY  the directory that holds the packed executable
 *   MORVEX_ORIGINAL_ARGV0     the first argument exactly as the user gave it
 *
 * Only integers and UTF-16 text cross this boundary, never an object of a C run time, so
 * a library built by any compiler for the Microsoft x64 calling convention fits (MSVC,
 * clang, mingw-w64). This header needs nothing but <stddef.h>.
 */
#ifndef MORVEX_ONEFILE_H
#define MORVEX_ONEFILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *library_path);

#ifdef __cplusplus
}
#endif

#endif
