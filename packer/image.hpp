// Turns attached data into a packed executable: link the prebuilt launcher kit with the
// manifest resource and room for the payload, then write the payload into that room.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "resources.hpp"

namespace morvex {

// Everything an image is linked with besides its attached data, each part checked.
struct image_options {
    std::filesystem::path output;   // the executable as the user named it, for messages
    std::filesystem::path kit_dir;  // libmorvex-launcher.a, libzstd-decoder.a, app.manifest.in
    std::string manifest_name;      // the assembly identity's name
    bool console = false;           // the console subsystem rather than the GUI one
    std::u16string target_spec;     // where each run unpacks
    std::vector<unsigned char> icon;          // an icon file's bytes; empty: no icon
    std::optional<version_resource> version;  // none: no version information
};

// The kit beside an installed or built packer: <dir of the packer>/../lib/morvex-onefile.
std::filesystem::path default_kit_dir();

// Throws std::runtime_error naming the first file the kit lacks.
void check_kit(const std::filesystem::path &kit_dir);

// The assembly name of a manifest: letters, digits, ".", "-" and "_", neither starting
// nor ending with a dot. Returns why a name is not one, or an empty string.
std::string manifest_name_problem(const std::string &name);

// The output's base name with every character a manifest name cannot hold made "_".
std::string default_manifest_name(const std::filesystem::path &output);

// Where the attached data starts in the payload's section, after its size and a target
// spec of spec_units UTF-16 units and its terminator.
std::uint64_t payload_data_offset(std::size_t spec_units);

// Links the kit with room reserved for up to attached_room bytes of attached data and
// with the target spec, inside work_dir, which also holds the intermediates; returns the
// linked image for finish_image. The image's only resources are the manifest and what
// the options add. The link depends on the room, not on the attached data, so it can run
// while the attached data is being compressed.
std::filesystem::path link_launcher(std::uint64_t attached_room, const std::filesystem::path &work_dir,
                                    const image_options &options);

// Writes the executable from a linked image and attached_data (a file holding attached
// data, embedded verbatim) inside work_dir; returns its path, or an empty path, having
// written nothing, when the image has less room than the attached data needs.
std::filesystem::path finish_image(const std::filesystem::path &linked, const std::filesystem::path &attached_data,
                                   const std::filesystem::path &work_dir, const image_options &options);

// link_launcher with room for exactly attached_data, then finish_image.
std::filesystem::path link_image(const std::filesystem::path &attached_data,
                                 const std::filesystem::path &work_dir, const image_options &options);

// Moves a finished file from its scratch directory to its final name in one rename, so
// that the name shows either the old file or the whole new one.
void publish(const std::filesystem::path &finished, const std::filesystem::path &destination);

// A scratch directory beside a path, removed with everything in it when it goes out of
// scope: intermediates of a large payload stay on the output's file system, and the
// finished file is published with a rename that cannot cross file systems.
struct scratch_directory {
    explicit scratch_directory(const std::filesystem::path &beside);
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    std::filesystem::path path;
};

// Removes every scratch directory still alive, from any thread: for a process about to
// end on a signal, so that an interrupted run leaves nothing behind either.
void remove_live_scratch_directories();

// Creates (or empties) a file in a scratch directory for writing, executable (0777 less
// the umask, as a linker makes it) or not (0666 less the umask). Throws when it cannot,
// naming output, the file the user asked for, or once remove_live_scratch_directories()
// has begun.
enum class file_kind { data, executable };
std::FILE *create_scratch_file(const std::filesystem::path &path, const std::filesystem::path &output,
                               file_kind kind = file_kind::data);

// Why a write failed, for every output: the file the user asked for, which the scratch
// file being written was to become, and the system's reason for errno `error`, such as
// "out/app.exe: cannot write: No space left on device".
std::string cannot_write(const std::filesystem::path &output, int error);

}  // namespace morvex
