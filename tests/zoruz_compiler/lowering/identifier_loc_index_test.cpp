// The location index in two parts, on modules the bridge converts: when the typed walk's part
// (with the closing tags) holds every reference inside a body, the lowering leaves the JSON-only
// scan out, so that part must then answer for each reference as the whole index does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecma/parse/parse.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"

namespace identifier_loc_index_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace index = zoruz_compiler_lowering::identifier_loc_index;

struct Case {
  const char* source;
  // Per top-level function declaration, in order: whether the walk's part knows every reference
  // inside its body.
  std::vector<bool> all_known;
};

TEST(IdentifierLocIndex, WalkedPartAnswersForEveryReferenceItKnows) {
  const std::vector<Case> cases = {
      // Closing tags are references the JSON-only scan finds; the walk keeps them apart.
      {"import { View, Text } from 'zoruz-native';\n"
       "function A({ title }) { return <View><Text>{title}</Text></View>; }\n"
       "function B() { return <View.Inner></View.Inner>; }",
       {true, true}},
      // A type annotation naming a binding is a reference only the JSON form shows.
      {"import { Item } from './types';\n"
       "function C(props) { const x: Item = props.x; return <div>{x.a}</div>; }\n"
       "function D(props: Item) { return <div>{props.a}</div>; }",
       {false, true}},
      {"class K {}\nfunction E() { const k: K = new K(); return k; }", {false}},
      // Names that are no references (attributes, labels, members, types of no binding) need no scan.
      {"function F(o) { l: for (;;) { break l; } const t: Unbound = o.p; return <a b={t} />; }", {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string source = c.source;
    ecma::ParseOptions options;
    options.syntax = ecma::Syntax::Tsx;
    options.goal = ecma::Goal::Module;
    ecma::Comments comments;
    auto parsed = ecma::parse_program(source, options, &comments);
    ASSERT_TRUE(parsed.has_value());
    const auto* module = parsed->program.get<ecma::Module>();
    ASSERT_NE(module, nullptr);
    const auto converted = zoruz_compiler_bridge::convert_ast::convert_module(*module, source, comments, false);
    const auto scopes = zoruz_compiler_bridge::convert_scope::build_scope_info(*module);

    std::vector<bool> all_known;
    for (const auto& statement : converted.file.program.body) {
      const auto* known = std::get_if<ast::KnownStatement>(&statement);
      const auto* fn = known ? ast::node_if<ast::FunctionDeclaration>(known) : nullptr;
      if (fn == nullptr) continue;
      const index::IdentifierLocIndex full = index::build_identifier_loc_index(fn, scopes);
      auto walked = index::walk_identifier_locs(fn, scopes);
      walked.index.merge(walked.closing_tags);
      const auto body = index::json_scan_range(fn);
      ASSERT_TRUE(body.has_value());
      std::size_t inside = 0;
      for (const auto& [key, entry] : walked.index)
        inside += body->first <= key && key <= body->second && scopes.reference_to_binding.contains(key);
      const auto references = scopes.references_within(body->first, body->second);
      ASSERT_TRUE(references.has_value());
      all_known.push_back(*references == inside);
      if (!all_known.back()) continue;
      for (const auto& [key, binding] : scopes.reference_to_binding) {
        SCOPED_TRACE(key);
        const auto in_full = full.find(key);
        const auto in_walked = walked.index.find(key);
        ASSERT_EQ(in_full == full.end(), in_walked == walked.index.end());
        if (in_full != full.end()) {
          EXPECT_EQ(in_full->second, in_walked->second);
        }
      }
    }
    EXPECT_EQ(all_known, c.all_known);
  }
}

// The index's own table against a map, through growth and keys that share probe slots: adding
// keeps the first entry, assigning replaces it in place, iteration follows first insertion, and a
// merge adds only the keys the index lacks.
TEST(IdentifierLocIndex, TableAgreesWithAMap) {
  auto entry = [](std::uint32_t tag) {
    index::IdentifierLocEntry e;
    e.start = tag;
    return e;
  };
  index::IdentifierLocIndex table;
  std::map<std::uint32_t, std::uint32_t> expected;
  std::vector<std::uint32_t> order;
  std::uint32_t state = 12345;
  for (std::uint32_t step = 0; step < 3000; ++step) {
    state = state * 1664525u + 1013904223u;
    // Dense small keys, and keys 2^16 apart (whose slots coincide in every table up to 2^16).
    const std::uint32_t key = (state >> 8) % 3 == 0 ? ((state >> 12) % 64) << 16 : (state >> 12) % 700;
    const bool assign = (state >> 4) % 4 == 0;
    const bool fresh = !expected.contains(key);
    if (fresh) order.push_back(key);
    if (assign) {
      table.insert_or_assign(key, entry(step));
      expected[key] = step;
    } else {
      EXPECT_EQ(table.emplace(key, entry(step)), fresh);
      expected.try_emplace(key, step);
    }
  }
  index::IdentifierLocIndex other;
  for (std::uint32_t key : {5u, 700u, 701u, 3u << 16}) other.emplace(key, entry(100000 + key));
  for (std::uint32_t key : {5u, 700u, 701u, 3u << 16}) {
    if (expected.try_emplace(key, 100000 + key).second) order.push_back(key);
  }
  table.merge(other);
  ASSERT_EQ(table.size(), expected.size());
  std::vector<std::uint32_t> keys;
  for (const auto& [key, e] : table) {
    keys.push_back(key);
    EXPECT_EQ(e.start, expected.at(key)) << key;
  }
  EXPECT_EQ(keys, order);
  for (std::uint32_t key = 0; key < 800; ++key) EXPECT_EQ(table.contains(key), expected.contains(key)) << key;
  // A key that shares the colliding keys' slots but was never added.
  EXPECT_EQ(table.find(70u << 16), table.end());
}

TEST(IdentifierLocIndex, ReferenceCountsGoStaleWithLaterReferences) {
  const std::string source = "function f(a) { return a + a; }";
  ecma::ParseOptions options;
  options.syntax = ecma::Syntax::Tsx;
  options.goal = ecma::Goal::Module;
  auto parsed = ecma::parse_program(source, options, nullptr);
  ASSERT_TRUE(parsed.has_value());
  auto scopes = zoruz_compiler_bridge::convert_scope::build_scope_info(*parsed->program.get<ecma::Module>());
  const auto all = scopes.references_within(0, static_cast<std::uint32_t>(source.size()) + 1);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, scopes.reference_to_binding.size());
  // Positions are offsets plus one: `a + a` reads `a` at 24 and 28, its parameter is at 12.
  EXPECT_EQ(scopes.references_within(20, 30), std::optional<std::size_t>(2));
  scopes.add_reference(1000, scopes.reference_to_binding.begin()->second);
  EXPECT_FALSE(scopes.references_within(0, 2000).has_value());
}

}  // namespace

}  // namespace identifier_loc_index_test_file
