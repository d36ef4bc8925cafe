#pragma once
// Shared machinery of the generated JSON writer and readers (internal to zoruz_compiler_ast).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler_ast::json::detail {

// The tags of a tagged union (or the texts of an enum) in index order, and the union's
// expectation text ("internally tagged enum Expression").
struct TagTable {
  std::span<const std::string_view> tags;
  std::string_view expectation;
};

// What a record reader is handed: a value and, for an object, whether its "type" entry was
// taken by a union (1) or, for an array, how many leading elements were (the tag).
struct In {
  const boost::json::value* v = nullptr;
  std::uint32_t skip = 0;
};

// "null", "boolean `true`", "integer `7`", "floating point `2.0`", "string \"a\"", "sequence",
// "map": how a value found in the input is named in messages.
std::string found_text(const boost::json::value& v);

// The list of an "unknown variant" message: "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_list(std::span<const std::string_view> tags);

inline bool is_one_of(std::string_view key, std::span<const std::string_view> keys) {
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

struct WriteCtx {
  std::uint32_t depth = 0;
  bool failed = false;
  bool too_deep() {
    failed = true;
    return false;
  }
  // Deep copy of a raw value (numbers keep their kind, objects their key order).
  bool copy(const boost::json::value& from, boost::json::value& to);
};

struct ReadCtx {
  std::uint32_t depth = 0;
  bool depth_failed = false;
  std::string error;

  bool fail(std::string message) {
    if (!depth_failed) error = std::move(message);
    return false;
  }
  bool too_deep() {
    depth_failed = true;
    error = "recursion limit exceeded";
    return false;
  }
  bool invalid_type(const boost::json::value& v, std::string_view expected);
  bool missing(std::string_view key);
  bool invalid_length(std::size_t n, std::string_view expected);
  bool too_long(std::size_t n, std::size_t fields);

  // The object of a node record; "invalid type: {found}, expected {expectation}" otherwise
  // (an array tail handed on by a union is a "sequence").
  const boost::json::object* node_object(In in, std::string_view expectation);
  // The tag of an internally tagged union: from an object's "type" entry or an array's first
  // element; `rest` is what the kind's reader gets. `from_value` accepts only a string tag.
  bool union_tag(In in, const TagTable& table, bool from_value, std::size_t& index, In& rest);
  bool read_tag(const boost::json::value& v, const TagTable& table, bool from_value, std::size_t& index);

  bool read_string(const boost::json::value& v, std::string& out);
  bool read_u32(const boost::json::value& v, std::uint32_t& out);
  // A u32 below the largest, which stands for "absent" in an OptionalIndex.
  bool read_index(const boost::json::value& v, OptionalIndex& out);
  bool read_bool(const boost::json::value& v, bool& out);
  bool read_f64(const boost::json::value& v, double& out);
  bool read_raw(const boost::json::value& v, Json& out);
  bool read_range(const boost::json::value& v, Range& out);
  // A text, or an object with one key whose value is null or an empty object.
  bool read_enum(const boost::json::value& v, const TagTable& texts, std::size_t& index);
};

void write_range(const Range& r, boost::json::value& out);

// For the tests: per record and union, read a value, copy the result, compare the copy and write
// it back; `index` is the union member read.
struct Codec {
  std::string_view name;
  bool is_union;
  bool (*round_trip)(const boost::json::value& in, boost::json::value& out, std::size_t& index, std::string& error);
};
std::span<const Codec> codecs();
bool write_statement_value(const Statement& s, boost::json::value& out, WriteCtx& w);
bool read_statement_in(const boost::json::value& v, Statement& out, ReadCtx& x);

}  // namespace zoruz_compiler_ast::json::detail
