// The kit, read and checked: the stamp first, then every file it names.
#include "image/kit.hpp"

#include <sstream>
#include <stdexcept>
#include <vector>

extern "C" {
#include "format/attached_format.h"
}
#include "host/file_system.hpp"
#include "host/input_file.hpp"
#include "image/manifest_resource.hpp"
#include "support/sha256.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

const char stamp_name[] = "kit.stamp";
const char gui_image_name[] = "launcher-gui.exe";
const char console_image_name[] = "launcher-console.exe";
const char manifest_template_name[] = "app.manifest.in";
const std::string stamp_heading = "morvex-onefile kit ";

std::vector<unsigned char> read_kit_file(const fs::path &file)
{
    if (!status_of(file))
        throw path_error(file, "missing from the launcher kit (see --kit)");
    return read_whole_file(file);
}

}  // namespace

fs::path default_kit_dir()
{
    fs::path self = own_program();
    fs::path kit = fs::path(kit_parent_name) / kit_name;
    if (self.empty())
        return kit;
    return normal_as_written(self.parent_path().parent_path() / kit);
}

std::string kit_dir_beside_packer()
{
    return std::string("../") + kit_parent_name + "/" + kit_name;
}

launcher_kit load_kit(const fs::path &dir)
{
    launcher_kit kit;
    kit.dir = dir;
    const fs::path stamp_path = joined(dir, stamp_name);
    std::vector<unsigned char> stamp_bytes = read_kit_file(stamp_path);
    std::istringstream stamp(std::string(stamp_bytes.begin(), stamp_bytes.end()));
    std::string heading;
    std::getline(stamp, heading);
    if (heading.compare(0, stamp_heading.size(), stamp_heading) != 0)
        throw path_error(stamp_path, "not a launcher kit's stamp");
    std::string version = heading.substr(stamp_heading.size());
    if (version != MORVEX_VERSION)
        throw path_error(stamp_path, "the kit of morvex-pack " + version + ", not of this one (" MORVEX_VERSION ")");

    // Every file the stamp names must be there with the bytes it was stamped with.
    std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
    for (std::string line; std::getline(stamp, line);) {
        std::string::size_type space = line.find(' ');
        if (space == std::string::npos)
            throw path_error(stamp_path, "not a launcher kit's stamp");
        std::string digest = line.substr(0, space), name = line.substr(space + 1);
        const fs::path file = joined(dir, fs::u8path(name));
        std::vector<unsigned char> bytes = read_kit_file(file);
        if (sha256_hex(bytes.data(), bytes.size()) != digest)
            throw path_error(file, std::string("damaged (its bytes are not those ") + stamp_name + " names)");
        files.emplace_back(name, std::move(bytes));
    }
    auto take = [&](const char *name) {
        for (auto &[file, bytes] : files)
            if (file == name)
                return std::move(bytes);
        throw path_error(stamp_path, std::string("does not name ") + name);
    };
    auto image = [&](const char *name) {
        std::vector<unsigned char> bytes = take(name);
        try {
            return std::make_unique<launcher_template>(std::move(bytes));
        } catch (const std::runtime_error &error) {
            throw path_error(joined(dir, name),
                            std::string("not a launcher image the packer can use (") + error.what() + ")");
        }
    };
    kit.gui = image(gui_image_name);
    kit.console = image(console_image_name);
    kit.run_exe_library = take(RUN_EXE_ENTRY_NAME);
    std::vector<unsigned char> manifest = take(manifest_template_name);
    kit.manifest_template.assign(manifest.begin(), manifest.end());
    const std::pair<const char *, const char *> places[] = {{manifest_name_placeholder, "the assembly name"},
                                                            {code_page_placeholder, "the active code page"}};
    for (const auto &[placeholder, what] : places)
        if (kit.manifest_template.find(placeholder) == std::string::npos)
            throw path_error(joined(dir, manifest_template_name),
                            std::string("no ") + placeholder + " placeholder for " + what);
    return kit;
}

}  // namespace morvex
