// The refusal of what the command line says (exit status 2): an option's value, a name, a
// spec or a target that breaks its rule, settings that cannot go together, outputs that
// are inputs. Every other failure of the packer is a std::runtime_error (status 1).
#pragma once

#include <stdexcept>

namespace morvex {

// Thrown where the rule is checked, whatever layer that is, so that the command line
// reports it as a usage error in the words of the rule.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace morvex
