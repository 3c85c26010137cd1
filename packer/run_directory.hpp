// Target path specs: which ones the packer fixes into an image, so that every run
// unpacks into a directory of its own below a parent that does not move.
#pragma once

#include <string>
#include <string_view>

namespace morvex {

// The spec an image carries when the packer is given none.
std::u16string default_target_spec();

// Why a spec cannot be fixed into an image, as a phrase that completes
// "target spec SPEC: ", or an empty string. A spec that passes expands the way the
// launcher reads it: no unknown variable, every brace closed, and a directory of its
// own for each run below a fixed parent, since the clean-up deletes that directory whole.
std::string target_spec_problem(std::u16string_view spec);

}  // namespace morvex
