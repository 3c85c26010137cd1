// The spec reader: what it makes of text, variables, stray and unclosed braces and names
// at their bound, as the launcher's expansion reads a spec.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/path_template.h"

namespace {

std::string ascii(const char16_t *units, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; i++)
        out += units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
    return out;
}

// Each piece as: 'text'@at, {NAME}@at for a variable found, {?name}@at for a name that is
// none, with ^ before a variable or end whose name was started over; the end as end@at,
// followed by " unclosed" when a "{" was never closed.
std::string pieces_of(const std::u16string &spec)
{
    spec_reader reader;
    start_spec_reader(&reader, spec.data(), spec.size());
    std::string out;
    for (;;) {
        spec_piece piece = read_spec_piece(&reader);
        std::string at = "@" + std::to_string(piece.at);
        std::string restarted = piece.restarted ? "^" : "";
        switch (piece.kind) {
        case SPEC_PIECE_TEXT:
            out += "'" + ascii(piece.units, piece.unit_count) + "'" + at + " ";
            break;
        case SPEC_PIECE_VARIABLE:
            out += restarted + (piece.variable == VAR_COUNT ? "{?" + ascii(piece.units, piece.unit_count) + "}"
                                                            : "{" + std::string(spec_variable_name(piece.variable)) + "}") +
                   at + " ";
            break;
        case SPEC_PIECE_END:
            return out + restarted + "end" + at + (piece.unclosed ? " unclosed" : "");
        }
    }
}

TEST(SpecReader, ReadsTextAndVariablesAsTheExpansionDoes)
{
    const struct {
        std::u16string spec;
        std::string pieces;
    } rows[] = {
        {u"", "end@0"},
        {u"plain", "'plain'@0 end@5"},
        {u"" DEFAULT_TARGET_PATH_SPEC,
         "{TEMP}@0 '\\onefile_'@6 {PID}@15 '_'@20 {TIME_US}@21 '_'@30 {RANDOM}@31 end@39"},
        {u"{temp}{Cache_Dir}{time}", "{TEMP}@0 {CACHE_DIR}@6 {TIME}@17 end@23"},
        // Names that are none: unknown, empty, a backslash inside, a non-ASCII letter
        // that a locale would fold (dotless i), trailing space.
        {u"{TEMPX}", "{?TEMPX}@0 end@7"},
        {u"{}", "{?}@0 end@2"},
        {u"{TE\\MP}", "{?TE\\MP}@0 end@7"},
        {u"{p\u0131d}", "{?p?d}@0 end@5"},
        {u"{PID }", "{?PID }@0 end@6"},
        // A "}" with no name open is text, before or after a variable.
        {u"a}b", "'a}b'@0 end@3"},
        {u"}{PID}}", "'}'@0 {PID}@1 '}'@6 end@7"},
        // A "{" inside braces starts the name over.
        {u"{PI{PID}", "^{PID}@3 end@8"},
        {u"x{{RANDOM}y", "'x'@0 ^{RANDOM}@2 'y'@10 end@11"},
        // A "{" never closed: the name after it is dropped.
        {u"x{PID", "'x'@0 end@5 unclosed"},
        {u"{A{B", "^end@4 unclosed"},
        {u"{PID}{", "{PID}@0 end@6 unclosed"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(pieces_of(row.spec), row.pieces) << pieces_of(row.spec);
}

TEST(SpecReader, NamesAtTheBoundAreReadWholeAndLongerOnesAreNone)
{
    const struct {
        std::size_t units;
        bool too_long;
    } rows[] = {{SPEC_NAME_MAX_UNITS - 1, false}, {SPEC_NAME_MAX_UNITS, false}, {SPEC_NAME_MAX_UNITS + 1, true}};
    for (const auto &row : rows) {
        std::u16string spec = u"{" + std::u16string(row.units, u'T') + u"}x";
        spec_reader reader;
        start_spec_reader(&reader, spec.data(), spec.size());
        spec_piece name = read_spec_piece(&reader);
        ASSERT_EQ(name.kind, SPEC_PIECE_VARIABLE) << row.units;
        EXPECT_EQ(name.unit_count, row.units);
        EXPECT_EQ(name.name_too_long, row.too_long) << row.units;
        EXPECT_EQ(name.variable, VAR_COUNT);
        spec_piece after = read_spec_piece(&reader);
        EXPECT_EQ(after.kind, SPEC_PIECE_TEXT);
        EXPECT_EQ(after.at, row.units + 2) << "the name ends at its own \"}\"";
    }
}

// The list's every name reads back as its own variable in any letter case, with its kind.
TEST(SpecReader, EveryVariableOfTheListIsFoundByItsNameWithItsKind)
{
    const struct {
        spec_variable variable;
        const char *name;
        target_spec_kind kind;
    } rows[] = {
        {VAR_TEMP, "TEMP", TARGET_SPEC_DIRECTORY},          {VAR_PROGRAM, "PROGRAM", TARGET_SPEC_PROGRAM},
        {VAR_PROGRAM_BASE, "PROGRAM_BASE", TARGET_SPEC_PROGRAM}, {VAR_PROGRAM_DIR, "PROGRAM_DIR", TARGET_SPEC_PROGRAM},
        {VAR_PID, "PID", TARGET_SPEC_PER_RUN},              {VAR_HOME, "HOME", TARGET_SPEC_DIRECTORY},
        {VAR_CACHE_DIR, "CACHE_DIR", TARGET_SPEC_DIRECTORY}, {VAR_RANDOM, "RANDOM", TARGET_SPEC_PER_RUN},
        {VAR_TIME_US, "TIME_US", TARGET_SPEC_PER_RUN},      {VAR_TIME, "TIME", TARGET_SPEC_PER_RUN},
    };
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(VAR_COUNT));
    for (const auto &row : rows) {
        std::u16string lower;
        for (const char *c = row.name; *c != '\0'; c++)
            lower += static_cast<char16_t>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
        EXPECT_EQ(find_spec_variable(lower.data(), lower.size()), row.variable) << row.name;
        EXPECT_STREQ(spec_variable_name(row.variable), row.name);
        EXPECT_EQ(spec_variable_kind(row.variable), row.kind) << row.name;
    }
}

TEST(AsciiFolding, FoldsAsciiLettersAloneAndComparesWholeWords)
{
    const struct {
        std::u16string units;
        const char *ascii;
        bool equal;
    } rows[] = {
        {u".exe", ".EXE", true}, {u".ExE", ".exe", true}, {u".ex", ".EXE", false}, {u".exes", ".EXE", false},
        {u"", "", true},         {u"\u212a", "K", false},  // the Kelvin sign folds to K in Unicode, not here
        {u"[", "{", false},      {u"@", "`", false},       // neighbours of the letters differ by the case bit
    };
    for (const auto &row : rows)
        EXPECT_EQ(ascii_equal_ignore_case(row.units.data(), row.units.size(), row.ascii), row.equal) << row.ascii;
    EXPECT_EQ(ascii_upper(u'z'), u'Z');
    EXPECT_EQ(ascii_upper(u'\u00e9'), u'\u00e9');
}

}  // namespace
