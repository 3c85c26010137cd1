// The resource tree of a PE image: type, name and language directories down to the data
// entries, whose data is found by its address; read from an image, and written for a
// packed one. What the packer reads of an executable it is asked to run comes from a
// stranger's file, so every offset is checked before it is followed and a tree that does
// not hold together is an error, never a guess.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/pe_image.hpp"

namespace morvex {

// A resource as the packer writes it: named by ids alone.
struct resource_entry {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t language = 0;
    std::vector<unsigned char> data;
};

// A resource section placed at rva: the three-level directory (type, id, language; ids
// only, ascending, no timestamps), the data entries, then each resource's data 8-byte
// aligned. Throws std::runtime_error for two resources of the same type, id and language.
std::vector<unsigned char> resource_section_bytes(std::vector<resource_entry> resources, std::uint32_t rva);

// Fills image.resources, in directory order, and image.resource_timestamps (one per
// directory table) from the resource directory that image's headers name, if any. Every
// directory table, entry, name and data entry must lie inside the section that holds the
// tree's root, every directory and data entry be reached once (so that a tree of a few
// bytes cannot stand for billions of resources), the leaves be data entries on the third
// level and nowhere else, and each resource's data lie inside a section's bytes. Throws
// std::runtime_error "not a valid PE image (resource tree: REASON)" otherwise.
void read_pe_resources(byte_source &bytes, pe_image &image);

}  // namespace morvex
