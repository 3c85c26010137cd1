// Sizes for people: "1.5 MiB" and the like; exact counts go beside them where they matter.
#pragma once

#include <cstdint>
#include <string>

namespace morvex {

std::string human_bytes(std::uint64_t bytes);

}  // namespace morvex
