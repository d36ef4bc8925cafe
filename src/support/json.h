#pragma once
// The dynamic JSON value (Boost.JSON: objects keep insertion order), its readers and our own
// writers. Include "support/json_text.h" instead where only string/number text is needed.
//
// Readers: only space, tab, LF and CR may surround the value; anything else after it is an
// error. Strings are decoded to UTF-8, with escaped lone surrogates ("\ud800") kept as WTF-8
// (see json_text.h). Nesting deeper than `max_depth` is an error, so that every later walk over
// a parsed value has bounded depth. Erase object keys with `stable_erase` (`erase` reorders).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "support/function_ref.h"
#include "support/json_text.h"

namespace support::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;
using String = boost::json::string;

inline constexpr unsigned max_depth = 512;

struct ParseError {
  std::string message;       // e.g. "trailing characters", "EOF while parsing a value"
  std::uint32_t line = 0;    // 1-based; 0 when there is no position
  std::uint32_t column = 0;  // 1-based, counted in bytes
  // "{message} at line {line} column {column}" (the message alone without a line).
  std::string to_string() const;
};

// Node-like reading: a key given twice keeps its first position and takes the last value (as
// JSON.parse does). For package.json, tsconfig.json and other files Node-based tools read.
std::expected<Value, ParseError> parse(std::string_view text);
// The reading of a package manifest as Node reads it: a leading byte-order mark is skipped, and
// nesting past `max_depth` that JSON.parse would accept is kept out of the value (each container
// opening at that level reads as null), where `parse` refuses it.
std::expected<Value, ParseError> parse_manifest(std::string_view text);
// Which members of a top-level object are built (by their decoded key), and the text spans
// [begin, end) of the values of those that are not.
using MemberFilter = support::FunctionRef<bool(std::string_view key)>;
using MemberSkipped = support::FunctionRef<void(std::string_view key, std::size_t begin, std::size_t end)>;
// `parse_manifest` with the members `keep` refuses left out of the value, checked all the same
// (the same errors); their values' spans are into `text` as it is after the call (a byte-order
// mark removed, containers past `max_depth` made null). A key given twice is reported twice: the
// last report counts.
std::expected<Value, ParseError> parse_manifest(std::string& text, MemberFilter keep, MemberSkipped skipped);
// Strict reading for records we map exactly (cache entries, reports): a key given twice in one
// object is an error "duplicate key `{key}`".
std::expected<Value, ParseError> parse_strict(std::string_view text);
// Whether `text` is one JSON value as JSON.parse reads it: the grammar alone, with no nesting
// limit and numbers of any magnitude (1e400 reads as Infinity); nothing is built.
std::optional<ParseError> check_syntax(std::string_view text);
// Decodes the string literal whose opening quote is at `pos` into `out`, by the readers' rules;
// gives the position after its closing quote, or none when the literal is malformed.
std::optional<std::size_t> read_string_literal(std::string_view text, std::size_t pos, std::string& out);

// Compact text (no white space), object keys in insertion order, strings and numbers as
// json_text.h writes them. Integers stored as int64/uint64 are written as integers.
void write_compact(std::string& out, const Value& value);
std::string to_compact(const Value& value);

// Exactly JSON.stringify(value, null, 2): two-space indent, "key": value, empty containers as
// "[]" and "{}", no trailing line feed.
void write_pretty(std::string& out, const Value& value);
std::string to_pretty(const Value& value);

// Small typed look-ups on objects (none when absent or of another type).
const Value* find(const Object& object, std::string_view key);
const String* find_string(const Object& object, std::string_view key);
const Object* find_object(const Object& object, std::string_view key);
const Array* find_array(const Object& object, std::string_view key);

inline std::string_view view(const String& s) { return {s.data(), s.size()}; }

}  // namespace support::json
