// The packer's help text, above and below the options CLI11 lists.
#pragma once

#include <string>

namespace morvex {

// What the packer does and its four forms of command line.
extern const char pack_description[];

// The rules of packing, listing and extracting, and the exit statuses.
std::string pack_footer();

}  // namespace morvex
