// UTF-8 and UTF-16 conversion for file names: host names are UTF-8, record names UTF-16.
#pragma once

#include <string>

namespace morvex {

// Strict UTF-8 to UTF-16; throws std::runtime_error on bytes that are not UTF-8.
std::u16string utf8_to_utf16(const std::string &text);
// UTF-16 to UTF-8; an unpaired surrogate is encoded like a character of its own value.
std::string utf16_to_utf8(const std::u16string &text);

}  // namespace morvex
