// An application that is an executable (--run): which packed file it is, whether the kit's
// entry library can start it, and what the packed executable takes from it to look like
// it: its subsystem, its icon and its version information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/byte_source.hpp"
#include "payload/records.hpp"
#include "pe/pe_image.hpp"
#include "pe/resource_tree.hpp"

namespace morvex {

struct executable_look {
    std::uint16_t subsystem = 0;  // pe::subsystem_gui or pe::subsystem_console
    // Its first icon group (the one the shell shows) and the icons it names, as the packed
    // image carries them: icons renumbered from 1, then group 1. Empty: none.
    std::vector<resource_entry> icon;
    std::optional<std::vector<unsigned char>> version;  // its first version information, as it is
    std::vector<std::string> warnings;  // what it holds but cannot give, and why
};

// Reads an executable for the kit's entry library to start. Throws std::runtime_error with
// the reason alone when it cannot be one: not a PE32+ x86-64 image, a DLL, or a subsystem
// other than Windows GUI or console. Resources that do not hold together are no refusal:
// the look takes nothing from them and the warnings say why.
executable_look read_executable_look(byte_source &bytes);

struct run_target {
    std::size_t record = 0;  // in the packed records
    executable_look look;
};

// The packed file that is file (the same file, links followed, whatever the spelling),
// checked by read_executable_look. Throws usage_error naming file when no packed file is
// it (what --run names must be packed), else std::runtime_error naming file and the
// reason.
run_target find_run_target(const std::filesystem::path &file, const std::vector<record> &packed);

// How many records run_exe_records puts before the packed files.
constexpr std::size_t run_exe_leading_records = 2;

// The records of an application that runs packed[target]: the kit's library under
// RUN_EXE_ENTRY_NAME, the record RUN_EXE_TARGET_NAME that names the executable, then the
// packed files. Throws std::runtime_error naming the file when a packed file at the top
// of the tree takes either name, in any letter case.
std::vector<record> run_exe_records(std::vector<unsigned char> library, std::vector<record> packed,
                                    std::size_t target);

// The packed name of the executable that the target record's data names.
std::u16string run_target_name(const std::vector<unsigned char> &data);

// What an image took from the executable it runs, as list names it: "subsystem", "icon",
// "version information", each where the image's own equals what the look offers.
std::vector<std::string> taken_from(const executable_look &look, const pe_image &image);

}  // namespace morvex
