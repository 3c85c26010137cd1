// The head of the section the packer adds to a launcher image, before the attached data:
// the attached data's size (with the cached flag), the spec, for a cached image the
// content identity, then zero fill to the attached data (format/attached_format.h). The
// packed image's writer lays it out here and list reads it back here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/byte_source.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace morvex {

using content_identity = std::array<unsigned char, PAYLOAD_IDENTITY_BYTES>;

struct payload_head {
    std::u16string spec;  // the target spec, or for a cached image the cache location
    bool cached = false;
    bool show_progress = true;    // false: packed with --no-progress
    content_identity identity{};  // cached images only
};

// The head's bytes for attached data of attached_size bytes; its size does not depend on
// the size or the identity, so that a writer can lay the section out before it knows them.
std::vector<unsigned char> payload_head_bytes(const payload_head &head, std::uint64_t attached_size);

// The head of a section at section_at whose attached data (attached_size bytes) lies at
// attached_at, if it stands there as payload_head_bytes writes it: the size field agrees,
// the spec ends within the target directory's bound, and the attached data follows where
// the layout puts it.
std::optional<payload_head> read_payload_head(byte_source &file, std::uint64_t section_at,
                                              std::uint64_t attached_at, std::uint64_t attached_size);

}  // namespace morvex
