// What makes a packed executable besides its attached data: the kit's launcher image for
// its subsystem, its resources and where it unpacks, checked before anything is written,
// turned into the resources and the writer of one image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/kit.hpp"
#include "pe/packed_image_writer.hpp"

namespace morvex {

struct image_options {
    std::string manifest_name;  // the assembly identity's name
    bool console = false;       // the console subsystem rather than the GUI one
    bool utf8 = false;          // the UTF-8 active code page in the manifest
    bool cached = false;        // unpacks once per content identity, not on every run
    bool show_progress = true;  // a long unpack shows a window or a console line
    std::u16string spec;        // the target spec, or for a cached image the cache location
    std::vector<resource_entry> icon;  // icons and their group; empty: no icon
    std::optional<resource_entry> splash;  // the progress window's picture; none: no splash
    std::optional<std::vector<unsigned char>> version;  // a version resource; none: no version information
};

// The manifest, then the icon, the version information and the splash when they are asked for.
std::vector<resource_entry> image_resources(const image_options &options, const launcher_kit &kit);

// The writer of one packed executable; page_aligned as packed_image_writer takes it.
packed_image_writer image_writer(const image_options &options, const launcher_kit &kit, bool page_aligned);

// Wine maps a section of the image only when its place in the file is page-aligned, and
// copies it into private memory otherwise, in both processes. Page alignment costs up to
// a page of padding per section, about 27 KB: worth it once the attached data can be
// larger than that many times over, not for a small one.
constexpr std::uint64_t page_alignment_from = std::uint64_t{1} << 20;

}  // namespace morvex
