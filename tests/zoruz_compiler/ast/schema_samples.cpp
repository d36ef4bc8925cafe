// Sample values of every schema type, built from the generated schema dump.
#include "schema_samples.h"

#include <gtest/gtest.h>

#include "support/json.h"
#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler_ast_test {

namespace bj = boost::json;

// Builds sample JSON values by walking the parsed schema dump. The constructor indexes records,
// unions and enums by name; after that of_type() turns a type text into a value and object() fills
// in a record, each calling the other for nested types. The maps hold pointers into schema_, so
// schema_ has to be assigned before they are filled and must stay unchanged while they are used.
Samples::Samples() {
  auto parsed = support::json::parse(zoruz_compiler_ast::schema_json());
  EXPECT_TRUE(parsed.has_value());
  schema_ = std::move(*parsed);
  for (const auto& r : schema_.at("records").as_array()) records_[std::string(r.at("name").as_string())] = &r;
  for (const auto& u : schema_.at("unions").as_array()) unions_[std::string(u.at("name").as_string())] = &u;
  for (const auto& e : schema_.at("enums").as_array()) enums_[std::string(e.at("name").as_string())] = &e;
}

// The pointer leads into schema_, so it must not outlive this object; an unknown name gives
// nullptr.
const bj::value* Samples::record(const std::string& n) const { return records_.contains(n) ? records_.at(n) : nullptr; }
const bj::value* Samples::union_(const std::string& n) const { return unions_.contains(n) ? unions_.at(n) : nullptr; }

bj::value Samples::of_type(std::string type) const {
  // Unwraps type in place: "Box<Expression>" has 15 characters, so substr(4, 10) leaves
  // "Expression". Without a match type stays as it was.
  auto strip = [&](std::string_view wrapper) {
    if (type.starts_with(wrapper) && type.ends_with(">")) {
      type = type.substr(wrapper.size(), type.size() - wrapper.size() - 1);
      return true;
    }
    return false;
  };
  if (strip("Box<")) return of_type(type);
  // An empty list is the smallest form and also ends the recursion for types that contain lists of
  // themselves.
  if (strip("Vec<")) return bj::array{};
  if (type == "str") return "s";
  if (type == "u32") return std::uint64_t{7};
  if (type == "bool") return true;
  if (type == "f64") return 1.5;
  if (type == "json") return bj::object{{"k", bj::array{1, nullptr, "x"}}};
  if (type == "Range") return bj::array{std::uint64_t{1}, std::uint64_t{2}};
  if (type == "Statement") return bj::object{{"type", "EmptyStatement"}};
  if (enums_.contains(type)) return enums_.at(type)->at("texts").as_array().back();
  // Takes the first alternative in bare form. The recursion ends only if required fields and first
  // alternatives lead to a leaf at some point.
  if (unions_.contains(type)) {
    const auto& alt = unions_.at(type)->at("alternatives").as_array()[0];
    return object(std::string(alt.at("type").as_string()), false, std::string(alt.at("tag").as_string()));
  }
  // Whatever is left must be a record name, since object() throws on an unknown one. That includes
  // "Option<...>", which callers have to unwrap first.
  return object(type, false, "");
}

bj::value Samples::object(const std::string& name, bool full, const std::string& tag) const {
  const bj::value& rec = *records_.at(name);
  bj::object o;
  // The object keeps insertion order, so the order of the assignments in this method is the key
  // order of the sample.
  if (!tag.empty()) o["type"] = tag;
  const auto& fields = rec.at("fields").as_array();
  auto own = [&](std::string_view key) {
    for (const auto& f : fields)
      if (f.at("key").as_string() == key) return true;
    return false;
  };
  if (rec.at("kind").as_string() == "node" && full) {
    o["start"] = std::uint64_t{1};
    o["end"] = std::uint64_t{9};
    o["loc"] = bj::object{{"start", bj::object{{"line", 1u}, {"column", 0u}, {"index", 1u}}},
                          {"end", bj::object{{"line", 1u}, {"column", 8u}}},
                          {"filename", "f.js"},
                          {"identifierName", "x"}};
    o["range"] = bj::array{1u, 9u};
    // A record that declares its own "extra" gets it from the field loop instead, in that field's
    // place and with that field's type.
    if (!own("extra")) o["extra"] = bj::object{{"parenthesized", true}};
    o["leadingComments"] =
        bj::array{bj::object{{"type", "CommentBlock"}, {"value", " a "}, {"start", 0u}, {"end", 7u}}};
    o["innerComments"] = bj::array{};
    o["trailingComments"] = bj::array{bj::object{{"type", "CommentLine"}, {"value", " b"}}};
    o["_nodeId"] = std::uint64_t{1};
  }
  for (const auto& f : fields) {
    const std::string key(f.at("key").as_string());
    std::string type(f.at("type").as_string());
    const std::string_view write = f.at("write").as_string();
    const bool optional = type.starts_with("Option<");
    // "Option<str>" has 11 characters, so substr(7, 3) leaves "str".
    if (optional) type = type.substr(7, type.size() - 8);
    if (full) {
      if (write == "true") {
        o[key] = true;
      } else if (type.starts_with("Vec<")) {
        std::string item = type.substr(4, type.size() - 5);
        bj::array a;
        // A list that allows holes becomes null followed by a value, so both kinds of element are
        // covered.
        if (item.starts_with("Option<")) {
          a.emplace_back(nullptr);
          item = item.substr(7, item.size() - 8);
        }
        a.push_back(of_type(item));
        o[key] = std::move(a);
      } else {
        o[key] = of_type(type);
      }
    } else if (optional) {
      // In the bare form an absent optional field is written as null only if the schema says so;
      // otherwise its key is left out. Fields written only when true are left out by the next
      // branch.
      if (write == "null") o[key] = nullptr;
    } else if (write == "true") {
    } else if (f.at("read").as_string() == "defaulted") {
      // of_type("bool") gives true, so the false of a defaulted flag has to be set here.
      o[key] = type == "bool" ? bj::value(false) : of_type(type);
    } else {
      o[key] = of_type(type);
    }
  }
  return o;
}

}  // namespace zoruz_compiler_ast_test
