// Record name rules: which names the launcher unpacks to exactly the file they name inside
// its directory on Windows, and which pairs of names Windows would take for one file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace morvex {

// Why a record name would lose or misplace its file once unpacked on Windows, as a phrase
// that completes "cannot be packed as NAME: ", or an empty string for a name that is safe.
// A name is relative, "\" separated, at most RECORD_NAME_MAX_UNITS UTF-16 units long,
// and each component is a plain Windows file name.
std::string record_name_problem(std::u16string_view name);

// The same for one component of a path, in the same words: a plain Windows file name.
std::string file_name_problem(std::u16string_view component);

// Letter case folded the way Windows compares file names: one UTF-16 unit at a time,
// for the Latin, Greek and Cyrillic letters that have a case.
std::u16string fold_case(std::u16string_view name);

// Record order: by components, each compared unit by unit, so that the files of one
// directory stay together and the order depends on the names alone.
bool record_name_less(std::u16string_view a, std::u16string_view b);

// A name for messages: UTF-8, with control characters shown as \xNN.
std::string printable_name(std::u16string_view name);

// The same for text that is meant to be UTF-8 already, so that a message stays one line.
std::string printable_text(const std::string &text);

// Watches the names of one record stream for two that Windows would unpack into one
// place: the same name twice, names that differ only in letter case, and a name that is
// a file and also the directory of another.
class name_registry {
  public:
    // Registers a name packed from origin (a source path or a record number). Returns
    // the reason it conflicts with an earlier name, completing "cannot be packed as
    // NAME: ", or an empty string; a conflicting name is not registered.
    std::string add(const std::u16string &name, const std::string &origin);

  private:
    struct entry {
        std::u16string name;
        std::u16string file;  // for a directory: the first file that made it one
        std::string origin;
        bool directory = false;
    };
    std::map<std::u16string, entry> folded_;
};

}  // namespace morvex
