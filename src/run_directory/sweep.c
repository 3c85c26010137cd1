/* The sweep: markers beside the run's directory, matched against the spec's last component. */
#include "run_directory/sweep.h"

#include <string.h>
#include <windows.h>

#include "directory/marker.h"
#include "driver/run_state.h"
#include "format/path_template.h"
#include "paths/token.h"
#include "support/capacities.h"
#include "support/system_calls.h"

/* Finds directories left by ended runs through the marker files next to target_directory and hands
   each candidate to remove_abandoned_run, which decides whether it may go. The spec's last
   component is first compiled into an array of units, one for each text character or per-run
   variable; matches then walks that array and a name together, recursing over the rest.
   sweep_abandoned_runs lists the markers, cuts their suffix and tests what remains, while
   fits_spec_last_component offers the same test for a single name. target_directory must already
   be set, since its parent folder is the one searched. */
enum pattern_kind { PATTERN_TEXT, PATTERN_DIGITS, PATTERN_SIX_DIGITS, PATTERN_TOKEN };

struct pattern_unit {
    enum pattern_kind kind;
    wchar_t text;
};

/* A last component has at most a file name's length of text. */
#define PATTERN_CAPACITY 256
#define DIGITS_MOST 20

/* What a per-run variable's value looks like, as the expansion writes it; false for
   any other variable. */
static bool per_run_kind(enum spec_variable variable, enum pattern_kind *kind)
{
    switch (variable) {
    case VAR_PID:
    case VAR_TIME:
        *kind = PATTERN_DIGITS;
        return true;
    case VAR_TIME_US:
        *kind = PATTERN_SIX_DIGITS;
        return true;
    case VAR_RANDOM:
        *kind = PATTERN_TOKEN;
        return true;
    case VAR_TEMP:
    case VAR_PROGRAM:
    case VAR_PROGRAM_BASE:
    case VAR_PROGRAM_DIR:
    case VAR_HOME:
    case VAR_CACHE_DIR:
    case VAR_COUNT:
        break;
    }
    return false;
}

/* Adds one piece of the last component to the pattern: its text unit by unit, or its
   per-run variable. False when the pattern is full or the piece is another variable. */
static bool add_piece(const struct spec_piece *piece, struct pattern_unit *pattern, size_t *units)
{
    if (piece->kind == SPEC_PIECE_VARIABLE)
        return *units < PATTERN_CAPACITY && per_run_kind(piece->variable, &pattern[(*units)++].kind);
    for (size_t i = 0; i < piece->unit_count; i++) {
        if (*units == PATTERN_CAPACITY)
            return false;
        pattern[*units].kind = PATTERN_TEXT;
        pattern[(*units)++].text = piece->units[i];
    }
    return true;
}

/* The spec's last component as a pattern, braces read as the expansion reads them.
   False when it holds another variable, an unclosed brace or no per-run variable. */
static bool compile_last_component(const wchar_t *spec, struct pattern_unit *pattern, size_t *count)
{
    const wchar_t *last = wcsrchr(spec, L'\\');
    const wchar_t *component = last != NULL ? last + 1 : spec;
    struct spec_reader reader;
    start_spec_reader(&reader, component, wcslen(component));
    size_t units = 0;
    bool per_run = false;
    struct spec_piece piece;
    while ((piece = read_spec_piece(&reader)).kind != SPEC_PIECE_END) {
        if (!add_piece(&piece, pattern, &units))
            return false;
        per_run = per_run || piece.kind == SPEC_PIECE_VARIABLE;
    }
    *count = units;
    return per_run && !piece.unclosed;
}

static bool is_token_unit(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' ||
           c == L'_';
}

static bool matches(const struct pattern_unit *pattern, size_t count, const wchar_t *name)
{
    if (count == 0)
        return *name == L'\0';
    switch (pattern->kind) {
    case PATTERN_TEXT:
        return *name != L'\0' && ascii_upper(*name) == ascii_upper(pattern->text) &&
               matches(pattern + 1, count - 1, name + 1);
    case PATTERN_SIX_DIGITS:
        for (int i = 0; i < 6; i++)
            if (!iswdigit(name[i]))
                return false;
        return matches(pattern + 1, count - 1, name + 6);
    case PATTERN_TOKEN:
        for (int i = 0; i < RANDOM_TOKEN_LENGTH; i++)
            if (!is_token_unit(name[i]))
                return false;
        return matches(pattern + 1, count - 1, name + RANDOM_TOKEN_LENGTH);
    case PATTERN_DIGITS:
        for (int i = 1; i <= DIGITS_MOST && iswdigit(name[i - 1]); i++)
            if (matches(pattern + 1, count - 1, name + i))
                return true;
        return false;
    }
    return false;
}

bool fits_spec_last_component(const wchar_t *spec, const wchar_t *name)
{
    struct pattern_unit pattern[PATTERN_CAPACITY];
    size_t count;
    return compile_last_component(spec, pattern, &count) && matches(pattern, count, name);
}

void sweep_abandoned_runs(const wchar_t *spec)
{
    static struct pattern_unit pattern[PATTERN_CAPACITY];
    static wchar_t path[TARGET_DIRECTORY_CAPACITY];
    size_t count;
    const wchar_t *last = wcsrchr(target_directory, L'\\');
    if (last == NULL || !compile_last_component(spec, pattern, &count))
        return;
    const size_t parent = (size_t)(last - target_directory) + 1;
    if (parent + 1 + MARKER_SUFFIX_LENGTH >= TARGET_DIRECTORY_CAPACITY)
        return;
    memcpy(path, target_directory, parent * sizeof *path);
    wcscpy(path + parent, L"*" MARKER_SUFFIX);

    WIN32_FIND_DATAW found;
    HANDLE search = system_calls.find_first_file(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    int looked = 0, removed = 0;
    do {
        /* The directory the marker stands beside, if its name is one of this spec's. */
        if (!marked_directory_name(&found, path + parent, TARGET_DIRECTORY_CAPACITY - parent))
            continue;
        if (!matches(pattern, count, path + parent) || _wcsicmp(path, target_directory) == 0)
            continue;
        if (remove_abandoned_directory(path))
            removed++;
    } while (++looked < SWEEP_MARKERS_MOST && removed < SWEEP_REMOVALS_MOST &&
             system_calls.find_next_file(search, &found));
    system_calls.find_close(search);
}
