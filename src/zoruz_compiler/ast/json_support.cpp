// The reading and writing machinery the generated record readers and writers share.
#include <charconv>
#include <cmath>
#include <string>

#include "support/unicode.h"
#include "zoruz_compiler/ast/json.gen.h"

namespace zoruz_compiler_ast::json::detail {
namespace {

// Copies recursively, building each child in place inside its destination. The guard is the sole
// source of failure, so `false` means the nesting limit was hit; `to` then holds a partial copy
// that the caller must not use.
bool copy_value(const boost::json::value& from, boost::json::value& to, std::uint32_t& depth, bool& too_deep) {
  // Scalars return before the guard is taken, so only arrays and objects use up depth and a scalar
  // inside the deepest permitted container still copies.
  if (!from.is_structured()) {
    to = from;
    return true;
  }
  const DepthGuard guard(depth);
  if (!guard) return too_deep = true, false;
  if (from.is_object()) {
    const auto& src = from.get_object();
    auto& dst = to.emplace_object();
    // Space for the whole object is reserved first, so the member references the recursion writes
    // through are not disturbed by the object growing.
    dst.reserve(src.size());
    for (const auto& kv : src)
      if (!copy_value(kv.value(), dst.emplace(kv.key(), nullptr).first->value(), depth, too_deep)) return false;
  } else {
    const auto& src = from.get_array();
    auto& dst = to.emplace_array();
    dst.reserve(src.size());
    for (const auto& e : src)
      if (!copy_value(e, dst.emplace_back(nullptr), depth, too_deep)) return false;
  }
  return true;
}

// NaN and the infinities are answered first because `to_chars` would spell them as words, to which
// the `.0` step below would then add its suffix.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  // Keeps a float recognizable as one: 5.0 comes out of `to_chars` as `5` and becomes `5.0`, while
  // 1e+30 already has an exponent and stays as it is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Boost.JSON can hold a non-negative integer as either int64 or uint64, so both kinds are
// accepted. A negative number or a double gives `false` and leaves `out` untouched.
bool as_unsigned(const boost::json::value& v, std::uint64_t& out) {
  if (v.is_uint64()) return out = v.get_uint64(), true;
  if (v.is_int64() && v.get_int64() >= 0) return out = static_cast<std::uint64_t>(v.get_int64()), true;
  return false;
}

// The resulting index is the position of the text in the table, so the order of the tags matters
// to callers. On a mismatch `index` keeps its old value.
bool match(std::string_view text, const TagTable& table, std::size_t& index, ReadCtx& x) {
  for (std::size_t i = 0; i < table.tags.size(); ++i)
    if (table.tags[i] == text) return index = i, true;
  // Messages are UTF-8: a text holding lone surrogates shows U+FFFD for them.
  return x.fail("unknown variant `" + support::unicode::to_utf8_lossy(text) + "`, expected " +
                expected_list(table.tags));
}

}  // namespace

std::string found_text(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case boost::json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case boost::json::kind::double_:
      return "floating point `" + float_text(v.get_double()) + "`";
    case boost::json::kind::string: {
      std::string s = "string \"";
      // Iterating as unsigned char keeps the bytes of multi-byte UTF-8 characters at 0x80 and
      // above; as signed values they would be negative and fall under the control character test
      // below.
      for (unsigned char c : support::unicode::to_utf8_lossy(v.get_string())) {
        switch (c) {
          case '"':
            s += "\\\"";
            break;
          case '\\':
            s += "\\\\";
            break;
          case '\n':
            s += "\\n";
            break;
          case '\r':
            s += "\\r";
            break;
          case '\t':
            s += "\\t";
            break;
          case '\0':
            s += "\\0";
            break;
          default:
            if (c < 0x20 || c == 0x7f) {
              char buf[16];
              std::snprintf(buf, sizeof buf, "\\u{%x}", c);
              s += buf;
            } else {
              s += static_cast<char>(c);
            }
        }
      }
      return s + "\"";
    }
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  // Every kind returns inside the switch; this line only gives the function a result on the path
  // after it.
  return "map";
}

// The wording depends on the count: one tag gives just `a`, two give `a` or `b`, three give one of
// `a`, `b`, `c`, each name in backquotes. An empty table gives an empty text.
std::string expected_list(std::span<const std::string_view> tags) {
  std::string s;
  if (tags.size() == 2) return "`" + std::string(tags[0]) + "` or `" + std::string(tags[1]) + "`";
  if (tags.size() > 2) s = "one of ";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) s += ", ";
    s += "`";
    s += tags[i];
    s += "`";
  }
  return s;
}

// Passes the context's own depth counter on, so levels already entered by the enclosing writers
// count against the copy as well.
bool WriteCtx::copy(const boost::json::value& from, boost::json::value& to) {
  bool deep = false;
  if (copy_value(from, to, depth, deep)) return true;
  return too_deep();
}

bool ReadCtx::invalid_type(const boost::json::value& v, std::string_view expected) {
  return fail("invalid type: " + found_text(v) + ", expected " + std::string(expected));
}

bool ReadCtx::missing(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }

bool ReadCtx::invalid_length(std::size_t n, std::string_view expected) {
  return fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

// Reports surplus elements, as opposed to `invalid_length`, whose caller words the expectation.
// Three elements for two fields read: invalid length 3, expected 2 elements in sequence.
bool ReadCtx::too_long(std::size_t n, std::size_t fields) {
  return fail("invalid length " + std::to_string(n) + ", expected " + std::to_string(fields) +
              (fields == 1 ? " element in sequence" : " elements in sequence"));
}

// On a mismatch the error is recorded here, so a caller only has to stop on null. The pointer
// refers into the input value and lives no longer than it.
const boost::json::object* ReadCtx::node_object(In in, std::string_view expectation) {
  if (in.v->is_object()) return &in.v->get_object();
  invalid_type(*in.v, expectation);
  return nullptr;
}

// A tag may be text or, unless `from_value` is set, a position in the table. With three tags, 2
// selects the last and 3 is an invalid value; a negative number or a double is an invalid type
// instead.
bool ReadCtx::read_tag(const boost::json::value& v, const TagTable& table, bool from_value, std::size_t& index) {
  if (v.is_string()) return match(std::string_view(v.get_string()), table, index, *this);
  std::uint64_t n = 0;
  if (!from_value && as_unsigned(v, n)) {
    if (n < table.tags.size()) return index = static_cast<std::size_t>(n), true;
    return fail("invalid value: integer `" + std::to_string(n) + "`, expected variant index 0 <= i < " +
                std::to_string(table.tags.size()));
  }
  return invalid_type(v, "variant identifier");
}

// Accepts an object with a `type` member or an array whose first element is the tag. `rest` points
// at the same whole value with nothing removed from it, and is set only once the tag has been
// read.
bool ReadCtx::union_tag(In in, const TagTable& table, bool from_value, std::size_t& index, In& rest) {
  const boost::json::value& v = *in.v;
  if (v.is_object()) {
    const auto* tag = v.get_object().if_contains("type");
    if (tag == nullptr) return missing("type");
    if (!read_tag(*tag, table, from_value, index)) return false;
    rest = In{in.v, 1};
    return true;
  }
  if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.empty()) return missing("type");
    if (!read_tag(a[0], table, from_value, index)) return false;
    rest = In{in.v, 1};
    return true;
  }
  return invalid_type(v, table.expectation);
}

bool ReadCtx::read_string(const boost::json::value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  // Copied by length rather than as a C string, so embedded NUL characters survive.
  out.assign(v.get_string().data(), v.get_string().size());
  return true;
}

bool ReadCtx::read_u32(const boost::json::value& v, std::uint32_t& out) {
  std::uint64_t n = 0;
  if (as_unsigned(v, n)) {
    if (n > 0xffffffffu) return fail("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    out = static_cast<std::uint32_t>(n);
    return true;
  }
  // Non-negative integers were handled above, so only negative ones get here. They count as a bad
  // value, whereas 1.0 or a string is a bad type.
  if (v.is_int64()) return fail("invalid value: integer `" + std::to_string(v.get_int64()) + "`, expected u32");
  return invalid_type(v, "u32");
}

bool ReadCtx::read_bool(const boost::json::value& v, bool& out) {
  if (!v.is_bool()) return invalid_type(v, "a boolean");
  out = v.get_bool();
  return true;
}

// Integers are accepted because JSON text such as `1` parses to an integer kind. Magnitudes above
// 2^53 may be rounded by the conversion.
bool ReadCtx::read_f64(const boost::json::value& v, double& out) {
  if (v.is_double()) return out = v.get_double(), true;
  if (v.is_uint64()) return out = static_cast<double>(v.get_uint64()), true;
  if (v.is_int64()) return out = static_cast<double>(v.get_int64()), true;
  return invalid_type(v, "f64");
}

bool ReadCtx::read_raw(const boost::json::value& v, Json& out) {
  bool deep = false;
  if (copy_value(v, out.get(), depth, deep)) return true;
  return too_deep();
}

// Checks run in element order, so the first problem met is the one reported: `["a"]` fails on the
// type of its element, `[1]` on length 1, and `[1, 2, 3]` on length 3 after both numbers were
// read. `out` may therefore be partly written on failure.
bool ReadCtx::read_range(const boost::json::value& v, Range& out) {
  if (!v.is_array()) return invalid_type(v, "a tuple of size 2");
  const auto& a = v.get_array();
  if (a.size() < 1) return invalid_length(0, "a tuple of size 2");
  if (!read_u32(a[0], out.first)) return false;
  if (a.size() < 2) return invalid_length(1, "a tuple of size 2");
  if (!read_u32(a[1], out.second)) return false;
  if (a.size() > 2) return too_long(a.size(), 2);
  return true;
}

bool ReadCtx::read_index(const boost::json::value& v, OptionalIndex& out) {
  std::uint32_t n = 0;
  if (!read_u32(v, n)) return false;
  // This one u32 value is how `OptionalIndex` marks absence, so accepting it would turn a given
  // index into a missing one.
  if (n == OptionalIndex::absent)
    return fail("invalid value: integer `" + std::to_string(n) + "`, expected u32 below it");
  out = n;
  return true;
}

// A variant without data is either its bare name or a map with that name as its single key and
// null or an empty object as payload. `{"a": null}` and `{"a": {}}` read like `"a"`, while `{"a":
// 1}` is rejected.
bool ReadCtx::read_enum(const boost::json::value& v, const TagTable& texts, std::size_t& index) {
  if (v.is_string()) return match(std::string_view(v.get_string()), texts, index, *this);
  if (!v.is_object()) return invalid_type(v, "string or map");
  const auto& o = v.get_object();
  if (o.size() != 1) return fail("invalid value: map, expected map with a single key");
  const auto& kv = *o.begin();
  if (!match(kv.key(), texts, index, *this)) return false;
  const auto& payload = kv.value();
  if (payload.is_null() || (payload.is_object() && payload.get_object().empty())) return true;
  return invalid_type(payload, "unit");
}

void write_range(const Range& r, boost::json::value& out) {
  auto& a = out.emplace_array();
  a.emplace_back(static_cast<std::uint64_t>(r.first));
  a.emplace_back(static_cast<std::uint64_t>(r.second));
}

// An unknown statement is written from its raw JSON alone; its parsed `base` is not consulted, so
// a change made only there does not reach the output.
bool write_statement_value(const Statement& s, boost::json::value& out, WriteCtx& w) {
  if (s.index() == 0) return write_KnownStatement(std::get<0>(s), out, w);
  return w.copy(std::get<1>(s).raw.get(), out);
}

// The `type` text alone decides the alternative. Once it is a known type, a failure in the rest of
// the node is an error and does not fall back to the unknown form.
bool read_statement_in(const boost::json::value& v, Statement& out, ReadCtx& x) {
  const auto* type = v.is_object() ? v.get_object().if_contains("type") : nullptr;
  if (type == nullptr || !type->is_string()) return x.fail("statement is missing a string `type` field");
  if (is_known_statement_type(std::string_view(type->get_string())))
    return read_KnownStatement(In{&v, 0}, out.emplace<0>(), x, true);
  auto& unknown = out.emplace<1>();
  if (!read_BaseNode(v.get_object(), false, {}, unknown.base, x)) {
    // A depth failure keeps its own message; other errors gain a prefix that tells where they
    // arose.
    if (x.depth_failed) return false;
    return x.fail("failed to read unknown statement base: " + x.error);
  }
  // Keeps the complete value, including the members just read into `base`, because writing relies
  // on it.
  return x.read_raw(v, unknown.raw);
}

}  // namespace zoruz_compiler_ast::json::detail
