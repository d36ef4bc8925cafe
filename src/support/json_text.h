#pragma once
// Light JSON text writers (no Boost): string literals and numbers exactly as JavaScript's
// JSON.stringify writes them. Hot paths (bundle text, cache keys, maps) use these directly.
//
// Strings are UTF-8 in general and WTF-8 where they carry lone UTF-16 surrogates: a surrogate
// U+D800..U+DFFF that is not part of a pair is held as its 3-byte generalised UTF-8 form
// (ED A0..BF 80..BF). A well-formed pair is always held as the 4-byte UTF-8 of its code point.
#include <cstdint>
#include <string>
#include <string_view>

namespace support::json {

// Appends `text` as a JSON string literal: `"` `\` and \b \f \n \r \t escaped with a backslash,
// other controls below U+0020 as lower-case "\u00xx", WTF-8 lone surrogates as lower-case
// "\udxxx"; every other byte (including "/", U+007F, non-ASCII, and bytes that are not UTF-8)
// copied unchanged.
void write_json_string(std::string& out, std::string_view text);
// The length of that literal, quotes included (for reserving output once).
std::size_t json_string_size(std::string_view text);
std::string to_json_string(std::string_view text);

// JavaScript's Number::toString: shortest round-trip digits, "1e-7", "0.000001", "1e+21",
// "-0" written as "0"; non-finite values as "null" (what JSON.stringify writes).
void write_number(std::string& out, double value);
void write_number(std::string& out, std::int64_t value);
void write_number(std::string& out, std::uint64_t value);

// The text of `value` by Number::toString, but NaN and infinities as "NaN", "Infinity",
// "-Infinity" (for JavaScript source text, not JSON).
std::string number_to_js_string(double value);

}  // namespace support::json
