// The check that the first file packed can be what the launcher loads and calls.
#pragma once

#include <filesystem>

namespace morvex {

// The entry library must be a PE32+ DLL for x86-64 that exports run_code by name (the
// launcher looks it up with GetProcAddress). Throws std::runtime_error naming the file
// and what is wrong with it.
void check_entry_library(const std::filesystem::path &path);

}  // namespace morvex
