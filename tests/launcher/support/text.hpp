// Text in UTF-8, as the programs under test write wide text, and back.
#pragma once

#include <string>

std::string utf8(const std::wstring &text);
std::wstring widen(const std::string &text);
