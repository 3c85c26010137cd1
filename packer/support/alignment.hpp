// Rounding up to a multiple, as every format the packer writes places its parts.
#pragma once

#include <cstdint>

namespace morvex {

// The least multiple of alignment (not 0) that is value or above it.
constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace morvex
