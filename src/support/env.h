#pragma once
// Environment switches: a variable read as present or absent, or as on, off or unset. Read anew
// on every call.
#include <optional>

namespace support::env {

// True when the variable is present in the environment, whatever its value (empty included).
bool flag(const char* name);

// "1" or "true" (ASCII case ignored) is on, "0" or "false" is off; anything else, an absent
// variable or one that is not valid UTF-8 is unset. No trimming.
std::optional<bool> bool_env(const char* name);

}  // namespace support::env
