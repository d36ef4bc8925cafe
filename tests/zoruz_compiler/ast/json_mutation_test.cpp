// A seeded sweep of damaged values: every read gives a node or a message, never a crash, and
// whatever reads writes and reads back to the same node and the same JSON.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schema_samples.h"
#include "support/json.h"
#include "zoruz_compiler/ast/json.gen.h"
#include "zoruz_compiler/ast/json.h"

namespace {

namespace bj = boost::json;
namespace za = zoruz_compiler_ast;
namespace zj = zoruz_compiler_ast::json;

// A linear step on a 64-bit state that wraps on overflow, so a fixed seed gives the same draws on
// every run and a failure can be repeated.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // In a generator that wraps at a power of two the low bits repeat soonest, so the low 33 are
    // dropped and 31 remain.
    return state >> 33;
  }
  std::size_t below(std::size_t n) { return n ? next() % n : 0; }
};

// Parents come before children, so the list holds at least the root. The pointers lead into the
// tree and hold only until it is changed.
void collect(bj::value& v, std::vector<bj::value*>& out) {
  out.push_back(&v);
  if (v.is_object())
    for (auto& kv : v.get_object()) collect(kv.value(), out);
  else if (v.is_array())
    for (auto& e : v.get_array()) collect(e, out);
}

// Builds a new object instead of erasing, because Boost.JSON's erase moves the last key into the
// gap, and the order of keys decides which error a reader meets first.
bj::value without_key(const bj::object& o, std::size_t skip) {
  bj::object r;
  std::size_t i = 0;
  for (const auto& kv : o)
    if (i++ != skip) r.emplace(kv.key(), kv.value());
  return r;
}

// Changes one node picked from the whole tree. A draw that does not fit that node, such as a new
// tag for a number, leaves the value as it was.
void mutate(bj::value& root, Rng& rng) {
  std::vector<bj::value*> all;
  collect(root, all);
  bj::value& v = *all[rng.below(all.size())];
  const bj::value kinds[] = {nullptr, true, std::uint64_t{7}, std::int64_t{-1}, 2.5, "s", bj::array{}, bj::object{}};
  switch (rng.below(6)) {
    case 0:
      v = kinds[rng.below(std::size(kinds))];
      break;
    case 1:
      if (v.is_object() && !v.get_object().empty()) v = without_key(v.get_object(), rng.below(v.get_object().size()));
      break;
    case 2:
      if (v.is_object()) {
        static const char* tags[] = {"Foo", "Identifier", "BlockStatement", "ObjectProperty", "JSXText", ""};
        // Adds the key at the end when it is absent. Some readers take a number as a tag's index,
        // so 0 to 49 gives both indexes in range and ones past the end.
        v.get_object()["type"] =
            rng.below(2) ? bj::value(tags[rng.below(std::size(tags))]) : bj::value(std::uint64_t{rng.below(50)});
      }
      break;
    case 3:
      if (v.is_object()) {
        bj::array a;
        // Drops the keys and keeps the values: {"line":1,"column":0} becomes [1,0], a list form
        // that some records also read from.
        for (const auto& kv : v.get_object()) a.push_back(kv.value());
        v = std::move(a);
      } else if (v.is_array()) {
        bj::object o;
        std::size_t i = 0;
        for (const auto& e : v.get_array()) o[std::to_string(i++)] = e;
        v = std::move(o);
      }
      break;
    case 4:
      if (v.is_object() && !v.get_object().empty()) {
        // Move the first key to the end.
        bj::object o;
        auto& src = v.get_object();
        for (auto it = std::next(src.begin()); it != src.end(); ++it) o.emplace(it->key(), it->value());
        o.emplace(src.begin()->key(), src.begin()->value());
        // The entries of src live inside v, so the reordered copy must be complete before this
        // assignment destroys them.
        v = std::move(o);
      }
      break;
    default:
      if (v.is_array() && !v.get_array().empty()) v.get_array().push_back(v.get_array().front());
      break;
  }
}

// Compares the second writing with the first, not with the damaged input, since a read may drop
// foreign keys and fill in defaults. A failed assertion leaves only this function, and the
// caller's sweep goes on.
template <class Node, class Write, class Read>
void check_stable(const Node& node, Write write, Read read, const std::string& what) {
  auto w1 = write(node);
  ASSERT_TRUE(w1.has_value()) << what;
  auto r = read(*w1);
  ASSERT_TRUE(r.has_value()) << what << ": " << r.error().message << "\n" << support::json::to_compact(*w1);
  EXPECT_TRUE(*r == node) << what;
  auto w2 = write(*r);
  ASSERT_TRUE(w2.has_value()) << what;
  EXPECT_TRUE(za::json_strictly_equal(*w1, *w2)) << what;
}

TEST(JsonMutation, DamagedValuesReadOrFailWithAMessage) {
  const zoruz_compiler_ast_test::Samples samples;
  std::vector<bj::value> seeds;
  for (const auto& u : {"KnownStatement", "Expression", "PatternLike"}) {
    for (const auto& alt : samples.union_(u)->at("alternatives").as_array()) {
      seeds.push_back(
          samples.object(std::string(alt.at("type").as_string()), true, std::string(alt.at("tag").as_string())));
      seeds.push_back(
          samples.object(std::string(alt.at("type").as_string()), false, std::string(alt.at("tag").as_string())));
    }
  }
  // One generator runs through all rounds, so adding or reordering seeds changes every later
  // mutation.
  Rng rng{20261216};
  std::size_t read = 0, refused = 0;
  for (int round = 0; round < 12; ++round) {
    for (const bj::value& seed : seeds) {
      bj::value v = seed;
      for (std::size_t n = 1 + rng.below(3); n > 0; --n) mutate(v, rng);
      const std::string what = support::json::to_compact(v);
      // Each value goes to all three readers whatever union its seed came from, so one value can
      // add to both counts.
      if (auto s = zj::read_statement(v)) {
        ++read;
        check_stable(
            *s, [](const za::Statement& x) { return zj::write_statement(x); },
            [](const bj::value& x) { return zj::read_statement(x); }, what);
      } else {
        ++refused;
        EXPECT_FALSE(s.error().message.empty()) << what;
      }
      if (auto e = zj::read_expression(v)) {
        ++read;
        check_stable(
            *e, [](const za::Expression& x) { return zj::write_expression(x); },
            [](const bj::value& x) { return zj::read_expression(x); }, what);
      } else {
        ++refused;
        EXPECT_FALSE(e.error().message.empty()) << what;
      }
      if (auto p = zj::read_pattern_like(v)) {
        ++read;
        check_stable(
            *p, [](const za::PatternLike& x) { return zj::write_pattern_like(x); },
            [](const bj::value& x) { return zj::read_pattern_like(x); }, what);
      } else {
        ++refused;
      }
      (void)zj::read_expression_from_value(v);
      (void)zj::read_known_statement_from_value(v);
    }
  }
  // Without these floors the sweep could pass while exercising only one of the two outcomes.
  EXPECT_GT(read, 500u);
  EXPECT_GT(refused, 500u);
}

// Every record reader on the damaged samples of every type: a node or a message; a node written
// back reads again to the same JSON.
TEST(JsonMutation, EveryRecordReaderHoldsUp) {
  const zoruz_compiler_ast_test::Samples samples;
  Rng rng{7};
  for (const auto& codec : zj::detail::codecs()) {
    const std::string name(codec.name);
    bj::value seed;
    if (codec.is_union) {
      // A union is seeded from its first alternative only.
      const auto& alt = samples.union_(name)->at("alternatives").as_array()[0];
      seed = samples.object(std::string(alt.at("type").as_string()), true, std::string(alt.at("tag").as_string()));
    } else {
      seed = samples.object(name, true, "");
    }
    for (int i = 0; i < 40; ++i) {
      bj::value v = seed;
      mutate(v, rng);
      bj::value out, again;
      std::size_t index = 0;
      std::string error;
      if (!codec.round_trip(v, out, index, error)) {
        EXPECT_FALSE(error.empty()) << name;
        continue;
      }
      // What was written must read again without fail. The first output is the reference, because
      // the damaged value itself may hold keys that are not written back.
      ASSERT_TRUE(codec.round_trip(out, again, index, error)) << name << ": " << error << "\n"
                                                              << support::json::to_compact(out);
      EXPECT_TRUE(za::json_strictly_equal(out, again)) << name;
    }
  }
}

// Nesting past the limit inside otherwise sound values.
TEST(JsonMutation, NestingPastTheLimit) {
  bj::value deep = bj::array{};
  // Each pass moves the whole nest into a new array, so no level is copied. The result is
  // max_nesting_depth + 3 arrays deep.
  for (std::uint32_t i = 0; i < za::max_nesting_depth + 2; ++i) {
    bj::value next = bj::array{};
    next.get_array().push_back(std::move(deep));
    deep = std::move(next);
  }
  bj::value stmt = bj::object{{"type", "TSTypeAliasDeclaration"}, {"id", bj::object{{"name", "T"}}}};
  stmt.get_object()["typeAnnotation"] = std::move(deep);
  auto r = zj::read_statement(stmt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // The deep value is handed over here rather than left to its destructor, which would recurse
  // through each nested level.
  za::dispose_json(std::move(stmt));
}

}  // namespace
