/* Reading a target spec or cache location: literal text and variables in braces, read the
   way the launcher expands it, for the launcher and the packer alike. Pure C11 over UTF-16
   units: no system calls and no state beyond the reader, so tests feed it directly. */
#ifndef MORVEX_PATH_TEMPLATE_H
#define MORVEX_PATH_TEMPLATE_H

#include <stdbool.h>
#include <stddef.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "format/attached_format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* VAR_TEMP, VAR_PROGRAM, ...: the variables of a spec, in the order of the shared list;
   VAR_COUNT stands for a name that is none of them. */
#define SPEC_VARIABLE_ENUMERATOR(name, kind) VAR_##name,
enum spec_variable { TARGET_SPEC_VARIABLES(SPEC_VARIABLE_ENUMERATOR) VAR_COUNT };
#undef SPEC_VARIABLE_ENUMERATOR

/* What the reader finds next in a spec. Reading follows the expansion: "{" opens a name
   (inside braces it drops the name begun so far and opens another), "}" closes an open
   one, and a "}" with no name open is text. */
enum spec_piece_kind {
    SPEC_PIECE_TEXT,     /* a run of literal units, up to the next "{" or the end */
    SPEC_PIECE_VARIABLE, /* a name between braces */
    SPEC_PIECE_END       /* nothing more; see unclosed */
};

struct spec_piece {
    enum spec_piece_kind kind;
    size_t at; /* where the piece begins in the text (its "{" for a variable) */
    /* TEXT: the run's units; VARIABLE: the name between the braces, as written. Not
       terminated: they point into the text. */
    const char16_t *units;
    size_t unit_count;
    /* VARIABLE: which one, or VAR_COUNT for a name that is none: empty, unknown, or
       longer than SPEC_NAME_MAX_UNITS (name_too_long). */
    enum spec_variable variable;
    bool name_too_long;
    /* VARIABLE and END: a "{" inside braces dropped a name begun before it. */
    bool restarted;
    /* END: a "{" was never closed; the expansion drops the name after it. */
    bool unclosed;
};

struct spec_reader {
    const char16_t *text;
    size_t length;
    size_t next;
};

/* Reads text[0..length) from its start. */
void start_spec_reader(struct spec_reader *reader, const char16_t *text, size_t length);

/* The next piece; SPEC_PIECE_END at the end, and again on every later call. */
struct spec_piece read_spec_piece(struct spec_reader *reader);

/* The variable a name stands for (ASCII letters in any case, nothing else folded), or
   VAR_COUNT. */
enum spec_variable find_spec_variable(const char16_t *name, size_t units);

/* A variable's name as the list writes it ("TEMP"), and what it stands for. */
const char *spec_variable_name(enum spec_variable variable);
enum target_spec_kind spec_variable_kind(enum spec_variable variable);

/* The one ASCII case folding: a..z to A..Z, every other unit as it is, so that no
   locale's case mapping can make a non-ASCII letter match. */
char16_t ascii_upper(char16_t unit);

/* Whether units[0..count) spell ascii (which ends at its terminator), ASCII letters
   compared without regard to case. */
bool ascii_equal_ignore_case(const char16_t *units, size_t count, const char *ascii);

#ifdef __cplusplus
}
#endif

#endif
