#pragma once
// The check that a JSON text is already in the compact writer's form.
#include <string_view>

namespace support::json {

// Whether `text` is one JSON value exactly as the compact writer writes it: no white space,
// strings escaped minimally and valid UTF-8, integers of at most 15 digits, no key twice in an
// object (and at most 16 keys an object, 500 levels deep). Such a text reads and writes back to
// itself, so it can be copied without parsing.
bool is_canonical(std::string_view text);

}  // namespace support::json
