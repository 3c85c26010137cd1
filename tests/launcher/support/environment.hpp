// The process environment read and written directly through the system, independent of
// the launcher's own access functions. nullopt stands for an unset variable.
#pragma once

#include <optional>
#include <string>

std::optional<std::wstring> system_env(const char *name);
void set_system_env(const char *name, const std::optional<std::wstring> &value);
