// Icons: an icon file checked and taken apart into the resources a packed executable
// carries (an icon per image and the group that lists them), and a group read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_format.hpp"
#include "pe/resource_tree.hpp"

namespace morvex {

// Why the bytes of a file are not an icon that can be taken apart into images, or an
// empty string: an icon directory (reserved 0, type 1, at least one image) whose every
// image lies inside the file and is a PNG or a device-independent bitmap.
std::string icon_problem(const std::vector<unsigned char> &bytes);

// One image of an icon: the fields of its directory entry that an icon file and an icon
// group share (size, colours, planes, bits, bytes), and the image itself.
struct icon_image {
    std::array<unsigned char, pe::icon_entry_shared_size> entry{};
    std::vector<unsigned char> data;
};

// The resources of an icon: an icon resource per image (ids from 1, in this order) and the
// icon group 1 that lists them.
std::vector<resource_entry> icon_group_resources(const std::vector<icon_image> &images, std::uint32_t language);

// An icon file that passed icon_problem taken apart: an icon resource per image (ids from
// 1, in the file's order) and the icon group 1 that lists them.
std::vector<resource_entry> icon_resources(const std::vector<unsigned char> &icon, std::uint32_t language);

// One image of an icon group resource; the image itself is the icon resource of that id.
struct pe_icon_entry {
    unsigned width = 0;  // 256 where the entry says 0
    unsigned height = 0;
    std::uint8_t color_count = 0;
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t bytes = 0;
    std::uint16_t id = 0;
};

// The data of an icon group resource read back; throws std::runtime_error on data that
// does not hold together.
std::vector<pe_icon_entry> parse_icon_group(const std::vector<unsigned char> &data);

}  // namespace morvex
