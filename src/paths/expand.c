/* Path spec expansion, the target directory's full path and the shell folders. */
#include "paths/expand.h"

#include <stdint.h>
#include <stdio.h>
#include <wctype.h>
#include <shlobj.h>

#include "driver/run_state.h"
#include "format/path_template.h"
#include "paths/token.h"
#include "support/bounded.h"
#include "support/capacities.h"
#include "support/env.h"
#include "support/fail.h"
#include "support/system_calls.h"

_Static_assert(SPEC_FOLDER_PROFILE == CSIDL_PROFILE, "{HOME} is the profile folder");
_Static_assert(SPEC_FOLDER_LOCAL_APPDATA == CSIDL_LOCAL_APPDATA, "{CACHE_DIR} is local app data");

/* The output of one expansion: out holds length units and the terminator, within
   capacity. The room is capacity - length. */
struct expansion {
    wchar_t *out;
    size_t length;
    size_t capacity;
};

static wchar_t *end_of(struct expansion *e)
{
    return e->out + e->length;
}

static size_t room_of(const struct expansion *e)
{
    return e->capacity - e->length;
}

/* Bounded append: the value and its terminator fit in the room, or the run ends. */
static void append_value(struct expansion *e, const wchar_t *value)
{
    copy_bounded(end_of(e), value, room_of(e));
}

/* The signed 64-bit count of 100-nanosecond intervals since 1601, high half above. */
static int64_t read_system_time(void)
{
    FILETIME now;
    system_calls.get_system_time_as_file_time(&now);
    return (int64_t)(((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

static void append_temp(struct expansion *e)
{
    /* The result is not a failure of the expansion: when the call fails or the path does
       not fit, nothing is added. The terminator is put back in case the call left
       anything in the room. */
    DWORD n = system_calls.get_temp_path((DWORD)room_of(e), end_of(e));
    if (n == 0 || n >= room_of(e))
        *end_of(e) = L'\0';
}

static const wchar_t *first_argument(void)
{
    if (run_argv == NULL || run_argc < 1 || run_argv[0] == NULL)
        terminate_abnormally();
    return run_argv[0];
}

static bool append_program_base(struct expansion *e)
{
    wchar_t *v = end_of(e);
    if (!expand_path_spec(v, L"{PROGRAM}", room_of(e)))
        return false;
    size_t length = wcslen(v);
    if (length >= 4 && ascii_equal_ignore_case(v + length - 4, 4, ".EXE"))
        v[length - 4] = L'\0';
    return true;
}

static bool append_program_dir(struct expansion *e)
{
    wchar_t *v = end_of(e);
    if (!expand_path_spec(v, L"{PROGRAM}", room_of(e)))
        return false;
    wchar_t *last_backslash = wcsrchr(v, L'\\');
    if (last_backslash != NULL)
        *last_backslash = L'\0';
    return true;
}

static void append_pid(struct expansion *e)
{
    const wchar_t *parent = getenv_ascii(ENV_PARENT);
    if (parent != NULL) {
        for (const wchar_t *unit = parent; *unit != L'\0'; unit++)
            if (!iswdigit(*unit))
                terminate_abnormally();
        append_value(e, parent);
        return;
    }
    /* Not stored: only the driver sets MORVEX_ONEFILE_PARENT. */
    append_process_id(end_of(e), room_of(e));
}

static void append_random(struct expansion *e)
{
    const wchar_t *stored = getenv_ascii(ENV_RANDOM);
    if (stored != NULL) {
        append_value(e, stored);
        return;
    }
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    make_random_token(token);
    setenv_ascii(ENV_RANDOM, token);
    append_value(e, token);
}

/* {TIME_US} and {TIME}: the stored run-parameter, else a fresh clock reading that is
   stored before it is appended. */
static void append_time(struct expansion *e, const char *variable, bool microseconds)
{
    const wchar_t *stored = getenv_ascii(variable);
    if (stored != NULL) {
        append_value(e, stored);
        return;
    }
    int64_t t = read_system_time();
    wchar_t text[TIME_TEXT_CAPACITY];
    if (microseconds)
        swprintf(text, TIME_TEXT_CAPACITY, L"%06ld", (long)((t / 10) % 1000000));
    else
        swprintf(text, TIME_TEXT_CAPACITY, L"%I64d", (long long)t);
    setenv_ascii(variable, text);
    append_value(e, text);
}

/* Appends the value of the variable called name. Returns false for a name that is not in
   the table or a value that cannot be had; sets *directory for directory variables. */
static bool append_variable(struct expansion *e, enum spec_variable variable, bool *directory)
{
    *directory = false;
    switch (variable) {
    case VAR_TEMP:
        append_temp(e);
        *directory = true;
        return true;
    case VAR_PROGRAM:
        append_value(e, first_argument());
        return true;
    case VAR_PROGRAM_BASE:
        return append_program_base(e);
    case VAR_PROGRAM_DIR:
        return append_program_dir(e);
    case VAR_PID:
        append_pid(e);
        return true;
    case VAR_HOME:
    case VAR_CACHE_DIR:
        if (!append_shell_folder(end_of(e),
                                 variable == VAR_HOME ? SPEC_FOLDER_PROFILE : SPEC_FOLDER_LOCAL_APPDATA,
                                 room_of(e)))
            return false;
        *directory = true;
        return true;
    case VAR_RANDOM:
        append_random(e);
        return true;
    case VAR_TIME_US:
        append_time(e, ENV_TIME_US, true);
        return true;
    case VAR_TIME:
        append_time(e, ENV_START, false);
        return true;
    case VAR_COUNT:
        /* Not a variable. No default: a variable of the list without a case here is a
           compiler warning, not a spec the packer accepts and the launcher refuses. */
        break;
    }
    return false;
}

/* Appends literal units one by one: the expansion holds what fitted when one does not. */
static bool append_text(struct expansion *e, const wchar_t *units, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (room_of(e) < 2)
            return false;
        e->out[e->length++] = units[i];
        e->out[e->length] = L'\0';
    }
    return true;
}

/* Appends the variable's value; a directory's trailing backslashes go, also one that
   stood before an empty value. */
static bool append_piece_variable(struct expansion *e, const struct spec_piece *piece)
{
    bool directory;
    if (piece->variable == VAR_COUNT || !append_variable(e, piece->variable, &directory))
        return false;
    e->length += wcslen(end_of(e));
    if (directory)
        while (e->length > 0 && e->out[e->length - 1] == L'\\')
            e->out[--e->length] = L'\0';
    return true;
}

bool expand_path_spec(wchar_t *out, const wchar_t *spec, size_t capacity)
{
    if (capacity == 0)
        terminate_abnormally();
    struct expansion e = {out, 0, capacity};
    out[0] = L'\0';

    struct spec_reader reader;
    start_spec_reader(&reader, spec, wcslen(spec));
    for (;;) {
        struct spec_piece piece = read_spec_piece(&reader);
        switch (piece.kind) {
        case SPEC_PIECE_TEXT:
            if (!append_text(&e, piece.units, piece.unit_count))
                return false;
            break;
        case SPEC_PIECE_VARIABLE:
            if (!append_piece_variable(&e, &piece))
                return false;
            break;
        case SPEC_PIECE_END:
            /* A name whose "}" never came is dropped. */
            return true;
        }
    }
}

bool append_shell_folder(wchar_t *out, int folder, size_t capacity)
{
    wchar_t path[MAX_PATH];
    if (system_calls.get_folder_path(NULL, folder, NULL, SHGFP_TYPE_CURRENT, path) != S_OK)
        return false;
    append_bounded(out, path, capacity);
    return true;
}

void normalize_target_directory(void)
{
    wchar_t full[TARGET_DIRECTORY_CAPACITY];
    DWORD n = system_calls.get_full_path_name(target_directory, TARGET_DIRECTORY_CAPACITY, full, NULL);
    if (n == 0 || n > TARGET_DIRECTORY_CAPACITY - 1)
        terminate_abnormally();
    copy_bounded(target_directory, full, TARGET_DIRECTORY_CAPACITY);
}

void compute_target_directory(const wchar_t *spec)
{
    bool expanded = expand_path_spec(target_directory, spec, TARGET_DIRECTORY_CAPACITY);
    /* Before the result is tested: an expansion that failed with nothing in the output
       ends here, without the expansion message. */
    normalize_target_directory();
    if (!expanded)
        fail_expand_spec(spec);
}
