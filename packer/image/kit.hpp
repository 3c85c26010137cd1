// The launcher kit: the prebuilt launcher images the packer copies, the manifest
// template, and the stamp that ties them to this version of the packer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pe/launcher_template.hpp"

namespace morvex {

struct launcher_kit {
    std::filesystem::path dir;
    std::unique_ptr<launcher_template> gui;      // the GUI subsystem's image
    std::unique_ptr<launcher_template> console;  // the console subsystem's image
    std::string manifest_template;               // with the placeholders of manifest_resource.hpp
    std::vector<unsigned char> run_exe_library;  // the entry library that runs an executable
};

// Where the kit lies in an installed or built tree, whose bin/ holds the packer.
constexpr char kit_parent_name[] = "lib";
constexpr char kit_name[] = "morvex-onefile";

// The same as the help writes it, from the packer's directory: "../lib/morvex-onefile".
std::string kit_dir_beside_packer();

// The kit beside an installed or built packer: <dir of the packer>/../lib/morvex-onefile.
std::filesystem::path default_kit_dir();

// Reads the kit and checks it against its stamp. Throws std::runtime_error with one line
// naming the file and the reason: missing, from another version, damaged (not the bytes
// its stamp names), or not a launcher image the packer can add its sections to.
launcher_kit load_kit(const std::filesystem::path &dir);

}  // namespace morvex
