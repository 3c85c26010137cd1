// What the POSIX implementations share.
#pragma once

#include <sys/types.h>

#include "host/file_system.hpp"

namespace morvex {

file_type type_of_mode(mode_t mode);

}  // namespace morvex
