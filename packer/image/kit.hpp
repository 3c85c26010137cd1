// The launcher kit: the prebuilt launcher images the packer copies, the manifest
// template, and the stamp that ties them to this version of the packer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pe/packed_image_writer.hpp"

namespace morvex {

struct launcher_kit {
    std::filesystem::path dir;
    std::unique_ptr<launcher_template> gui;      // the GUI subsystem's image
    std::unique_ptr<launcher_template> console;  // the console subsystem's image
    std::string manifest_template;               // with the placeholders of resources.hpp
    std::vector<unsigned char> run_exe_library;  // the entry library that runs an executable
};

// The kit beside an installed or built packer: <dir of the packer>/../lib/morvex-onefile.
std::filesystem::path default_kit_dir();

// Reads the kit and checks it against its stamp. Throws std::runtime_error with one line
// naming the file and the reason: missing, from another version, damaged (not the bytes
// its stamp names), or not a launcher image the packer can add its sections to.
launcher_kit load_kit(const std::filesystem::path &dir);

}  // namespace morvex
