/* The sweep: markers beside the run's directory, matched against the spec's last component. */
#include "run_directory/sweep.h"

#include <string.h>
#include <windows.h>

#include "driver/run_state.h"
#include "format/attached_format.h"
#include "paths/expand.h"
#include "paths/token.h"
#include "run_directory/run_directory.h"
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
static bool per_run_kind(const wchar_t *name, enum pattern_kind *kind)
{
    /* No default here: a compiler that checks enum switches can report a variable added later, and
       until it gets a case its specs are not swept. */
    switch (find_spec_variable(name)) {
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

/* The spec's last component as a pattern, braces read as the expansion reads them.
   False when it holds another variable, an unclosed brace or no per-run variable. */
static bool compile_last_component(const wchar_t *spec, struct pattern_unit *pattern, size_t *count)
{
    const wchar_t *last = wcsrchr(spec, L'\\');
    const wchar_t *c = last != NULL ? last + 1 : spec;
    wchar_t name[SPEC_NAME_CAPACITY];
    size_t name_length = 0, units = 0;
    bool inside_braces = false, per_run = false;
    for (; *c != L'\0'; c++) {
        if (units == PATTERN_CAPACITY)
            return false;
        if (*c == L'{') {
            inside_braces = true;
            name_length = 0;
        } else if (inside_braces && *c == L'}') {
            inside_braces = false;
            /* An overlong name is counted on but no longer stored, so its length alone rejects it;
               the terminator then goes to index 0 to stay inside the buffer. */
            name[name_length < sizeof name / sizeof *name ? name_length : 0] = L'\0';
            if (name_length >= sizeof name / sizeof *name || !per_run_kind(name, &pattern[units].kind))
                return false;
            units++;
            per_run = true;
        } else if (inside_braces) {
            if (name_length + 1 < sizeof name / sizeof *name)
                name[name_length] = *c;
            name_length++;
        } else {
            pattern[units].kind = PATTERN_TEXT;
            pattern[units++].text = *c;
        }
    }
    *count = units;
    return per_run && !inside_braces;
}

/* Folds ASCII letters only: "Run" fits "RUN", while an accented letter must match exactly, so a
   directory that differs in its case is left alone. */
static wchar_t folded(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? (wchar_t)(c - L'a' + L'A') : c;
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
        return *name != L'\0' && folded(*name) == folded(pattern->text) && matches(pattern + 1, count - 1, name + 1);
    case PATTERN_SIX_DIGITS:
        /* The terminator is no digit, so a name that ends early fails here before anything past
           its end is read. */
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
        /* Digit runs have no fixed width, so each length is tried, shortest first, until the rest
           fits. With {PID}{TIME_US} and 42123456, taking 4 leaves seven digits, one too many;
           taking 42 leaves 123456, which matches. */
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
    const size_t suffix = MARKER_SUFFIX_LENGTH;
    if (last == NULL || !compile_last_component(spec, pattern, &count))
        return;
    const size_t parent = (size_t)(last - target_directory) + 1;
    /* Room for the parent with its backslash, the asterisk, the suffix and the terminator. */
    if (parent + 1 + suffix >= TARGET_DIRECTORY_CAPACITY)
        return;
    memcpy(path, target_directory, parent * sizeof *path);
    wcscpy(path + parent, L"*" MARKER_SUFFIX);

    WIN32_FIND_DATAW found;
    HANDLE search = system_calls.find_first_file(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    int looked = 0, removed = 0;
    do {
        size_t length = wcslen(found.cFileName);
        /* A continue in a do-while goes to the loop's condition, so a skipped entry still counts
           toward SWEEP_MARKERS_MOST and the search still advances. */
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) || length <= suffix ||
            _wcsicmp(found.cFileName + length - suffix, MARKER_SUFFIX) != 0 ||
            parent + length - suffix >= TARGET_DIRECTORY_CAPACITY)
            continue;
        /* The directory the marker stands beside, if its name is one of this spec's. */
        memcpy(path + parent, found.cFileName, (length - suffix) * sizeof *path);
        path[parent + length - suffix] = L'\0';
        /* This run's own directory fits the pattern too and must be left out. */
        if (!matches(pattern, count, path + parent) || _wcsicmp(path, target_directory) == 0)
            continue;
        if (remove_abandoned_run(path))
            removed++;
    } while (++looked < SWEEP_MARKERS_MOST && removed < SWEEP_REMOVALS_MOST &&
             system_calls.find_next_file(search, &found));
    system_calls.find_close(search);
}
