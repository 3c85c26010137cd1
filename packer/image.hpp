// Turns attached data into a packed executable: assemble it into the image's read-only
// data, compile the manifest resource, and link both with the prebuilt launcher kit.
#pragma once

#include <filesystem>
#include <string>

namespace morvex {

struct image_options {
    std::filesystem::path kit_dir;  // libmorvex-launcher.a, libzstd-decoder.a, app.manifest.in
    std::string manifest_name;      // the assembly identity's name
};

// The kit beside an installed or built packer: <dir of the packer>/../lib/morvex-onefile.
std::filesystem::path default_kit_dir();

// Links attached_data (a file holding attached data, embedded verbatim) into output. The
// executable appears under its name only once it is complete; on failure nothing is left.
void link_image(const std::filesystem::path &attached_data, const std::filesystem::path &output,
                const image_options &options);

// A scratch directory beside a path, removed with everything in it when it goes out of
// scope: intermediates of a large payload stay on the output's file system.
struct scratch_directory {
    explicit scratch_directory(const std::filesystem::path &beside);
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    std::filesystem::path path;
};

}  // namespace morvex
