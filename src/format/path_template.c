/* Reading a spec into text and variables, as the launcher expands it. */
#include "format/path_template.h"

#define SPEC_VARIABLE_NAME(name, kind) #name,
static const char *const variable_names[VAR_COUNT] = {TARGET_SPEC_VARIABLES(SPEC_VARIABLE_NAME)};
#undef SPEC_VARIABLE_NAME

#define SPEC_VARIABLE_KIND(name, kind) kind,
static const enum target_spec_kind variable_kinds[VAR_COUNT] = {TARGET_SPEC_VARIABLES(SPEC_VARIABLE_KIND)};
#undef SPEC_VARIABLE_KIND

char16_t ascii_upper(char16_t unit)
{
    return unit >= u'a' && unit <= u'z' ? (char16_t)(unit - u'a' + u'A') : unit;
}

bool ascii_equal_ignore_case(const char16_t *units, size_t count, const char *ascii)
{
    size_t i = 0;
    for (; i < count && ascii[i] != '\0'; i++)
        if (ascii_upper(units[i]) != ascii_upper((char16_t)(unsigned char)ascii[i]))
            return false;
    return i == count && ascii[i] == '\0';
}

enum spec_variable find_spec_variable(const char16_t *name, size_t units)
{
    enum spec_variable variable = 0;
    while (variable < VAR_COUNT && !ascii_equal_ignore_case(name, units, variable_names[variable]))
        variable++;
    return variable;
}

const char *spec_variable_name(enum spec_variable variable)
{
    return variable < VAR_COUNT ? variable_names[variable] : "";
}

enum target_spec_kind spec_variable_kind(enum spec_variable variable)
{
    return variable_kinds[variable < VAR_COUNT ? variable : 0];
}

void start_spec_reader(struct spec_reader *reader, const char16_t *text, size_t length)
{
    reader->text = text;
    reader->length = length;
    reader->next = 0;
}

/* From an opening "{" at reader->next: the name up to its "}", a later "{" starting the
   name over, or the end of the text with the name unclosed. */
static struct spec_piece read_variable(struct spec_reader *reader)
{
    struct spec_piece piece = {.kind = SPEC_PIECE_VARIABLE, .at = reader->next};
    size_t start = reader->next + 1, i = start;
    for (; i < reader->length && reader->text[i] != u'}'; i++) {
        if (reader->text[i] == u'{') {
            piece.restarted = true;
            piece.at = i;
            start = i + 1;
        }
    }
    if (i == reader->length) {
        reader->next = reader->length;
        piece.kind = SPEC_PIECE_END;
        piece.at = reader->length;
        piece.unclosed = true;
        return piece;
    }
    reader->next = i + 1;
    piece.units = reader->text + start;
    piece.unit_count = i - start;
    piece.name_too_long = piece.unit_count > SPEC_NAME_MAX_UNITS;
    piece.variable = piece.name_too_long ? VAR_COUNT : find_spec_variable(piece.units, piece.unit_count);
    return piece;
}

struct spec_piece read_spec_piece(struct spec_reader *reader)
{
    if (reader->next >= reader->length) {
        struct spec_piece end = {.kind = SPEC_PIECE_END, .at = reader->length};
        return end;
    }
    if (reader->text[reader->next] == u'{')
        return read_variable(reader);
    struct spec_piece text = {.kind = SPEC_PIECE_TEXT, .at = reader->next, .units = reader->text + reader->next};
    while (reader->next < reader->length && reader->text[reader->next] != u'{')
        reader->next++;
    text.unit_count = reader->next - text.at;
    return text;
}
