// The scope table's lookups on a small module, built by hand as the bridge would build it:
//
//   import Zoruz, { useState as useS } from "zoruz";   // 0
//   let x = 1;                                          // 50
//   function f(a) {                                     // 62, body at 76
//     var x;
//     let y;
//     { let z; }                                        // 100
//   }
//   const g = function h() {};                          // 130, function at 140
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zoruz_compiler/ast/scope.h"

namespace {

using namespace zoruz_compiler_ast::scope;

// Exercises the scope table through a hand-built module. Scopes and bindings are registered first
// and yield ids; the tests then query by id and name, upwards through parents or downwards through
// descendants, or by the source offset of a node. Tests that need the whole module build a fresh
// Module, so none sees another's changes, while those about registration order or storage fill a
// small ScopeInfo or OffsetSet of their own.
struct Module {
  ScopeInfo info;
  AstScopeId program, f_scope, f_body, inner_block, h_scope, h_body, empty_block;
  BindingId zoruz, use_s, x_outer, f, a, x_inner, y, z, g, h;

  Module() {
    program = info.add_scope(std::nullopt, ScopeKind::Program, 0, 170);
    f_scope = info.add_scope(program, ScopeKind::Function, 62, 120);
    f_body = info.add_scope(f_scope, ScopeKind::Block, 76, 120);
    inner_block = info.add_scope(f_body, ScopeKind::Block, 100, 110);
    h_scope = info.add_scope(program, ScopeKind::Function, 140, 160);
    h_body = info.add_scope(h_scope, ScopeKind::Block, 155, 160);
    // Has no start offset, so it can be reached by its id but not through a node lookup.
    empty_block = info.add_scope(program, ScopeKind::Block, std::nullopt);

    // Binding offsets point at the declared name, not at the statement: "function f" starts at 62,
    // so f is at 71 and its parameter a at 73.
    zoruz = info.add_binding(program, "Zoruz", BindingKind::Module, "ImportDefaultSpecifier", 7,
                             ImportBindingData{"zoruz", std::nullopt, ImportBindingKind::Default});
    use_s = info.add_binding(program, "useS", BindingKind::Module, "ImportSpecifier", 28,
                             ImportBindingData{"zoruz", "useState", ImportBindingKind::Named});
    x_outer = info.add_binding(program, "x", BindingKind::Let, "VariableDeclarator", 54);
    f = info.add_binding(program, "f", BindingKind::Hoisted, "FunctionDeclaration", 71);
    a = info.add_binding(f_scope, "a", BindingKind::Param, "FormalParameter", 73);
    // A var belongs to the function scope even though it is written in the body block, whereas the
    // let below stays in f_body.
    x_inner = info.add_binding(f_scope, "x", BindingKind::Var, "VariableDeclarator", 84);
    y = info.add_binding(f_body, "y", BindingKind::Let, "VariableDeclarator", 93);
    z = info.add_binding(inner_block, "z", BindingKind::Let, "VariableDeclarator", 106);
    g = info.add_binding(program, "g", BindingKind::Const, "VariableDeclarator", 136);
    // The name of a function expression is bound in its own scope, so the program scope can't see
    // h.
    h = info.add_binding(h_scope, "h", BindingKind::Local, "FunctionExpression", 149);

    // The import's own name counts as a reference to it, which lets offset 7 resolve to the
    // binding.
    info.add_reference(7, zoruz);
    info.add_reference(95, x_inner);  // a use of `x` inside f
  }
};

TEST(ScopeInfo, GetBindingWalksOutwardsAndShadows) {
  Module m;
  struct Case {
    AstScopeId from;
    const char* name;
    std::optional<BindingId> expected;
  };
  // From inner_block the search for "x" passes f_body and finds x_inner in f_scope, so it never
  // gets to the program's x_outer.
  const std::vector<Case> cases = {
      {m.inner_block, "x", m.x_inner},  // the function's own `x` shadows the module's
      {m.f_body, "x", m.x_inner},
      {m.program, "x", m.x_outer},
      {m.inner_block, "z", m.z},
      {m.inner_block, "useS", m.use_s},
      {m.f_body, "z", std::nullopt},  // declared below, not above
      {m.inner_block, "nobody", std::nullopt},
      {m.program, "h", std::nullopt},
      {m.h_body, "h", m.h},
  };
  for (const Case& c : cases) EXPECT_EQ(m.info.get_binding(c.from, c.name), c.expected) << c.name;
}

TEST(ScopeInfo, NodeLookupsNeedAnIdentity) {
  Module m;
  EXPECT_EQ(m.info.resolve_scope_for_node(std::nullopt), std::nullopt);
  EXPECT_EQ(m.info.resolve_scope_for_node(76), m.f_body);
  // Offset 77 lies inside the body block, which spans 76 to 120, but no scope starts there: the
  // lookup matches exact starts, not ranges.
  EXPECT_EQ(m.info.resolve_scope_for_node(77), std::nullopt);
  EXPECT_EQ(m.info.resolve_reference_for_node(std::nullopt), nullptr);
  // One past the use at 95; a miss gives a null pointer, as does a node without an offset.
  EXPECT_EQ(m.info.resolve_reference_for_node(96), nullptr);
  const BindingData* x = m.info.resolve_reference_for_node(95);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->id, m.x_inner);
  EXPECT_EQ(x->kind, BindingKind::Var);
  const BindingData* zoruz = m.info.resolve_reference_for_node(7);
  ASSERT_NE(zoruz, nullptr);
  ASSERT_TRUE(zoruz->import);
  EXPECT_EQ(zoruz->import->source, "zoruz");
  EXPECT_EQ(zoruz->import->kind, ImportBindingKind::Default);
}

TEST(ScopeInfo, DescendantSearchesLookDownOnly) {
  Module m;
  struct Case {
    const char* name;
    AstScopeId scope;
    std::optional<BindingId> expected;
  };
  const std::vector<Case> cases = {
      {"z", m.f_scope, m.z},               // grandchild block
      {"z", m.inner_block, m.z},           // the scope itself
      {"Zoruz", m.f_scope, std::nullopt},  // only in an ancestor
      {"x", m.f_scope, m.x_inner},
      {"x", m.program, m.x_outer},  // id order: the program scope comes first
      {"h", m.program, m.h},
      {"nobody", m.program, std::nullopt},
  };
  // Runs both searches on each case. They must agree on hit or miss, and on a hit the data
  // pointers must be equal, so both lead to the same stored binding.
  for (const Case& c : cases) {
    const BindingData* data = m.info.find_binding_in_descendants(c.name, c.scope);
    auto ref = m.info.find_binding_id_in_descendants(c.name, c.scope);
    if (!c.expected) {
      EXPECT_EQ(data, nullptr) << c.name;
      EXPECT_FALSE(ref) << c.name;
      continue;
    }
    ASSERT_NE(data, nullptr) << c.name;
    EXPECT_EQ(data->id, *c.expected) << c.name;
    ASSERT_TRUE(ref) << c.name;
    EXPECT_EQ(ref->id, *c.expected) << c.name;
    EXPECT_EQ(ref->data, data) << c.name;
  }
}

TEST(ScopeInfo, DescendantsFoundWhenAChildPrecedesItsParent) {
  ScopeInfo info;
  AstScopeId program = info.add_scope(std::nullopt, ScopeKind::Program, 0);
  // Scope 1's parent is scope 2, registered after it.
  AstScopeId child = info.add_scope(AstScopeId{2}, ScopeKind::Block, 20);
  AstScopeId parent = info.add_scope(program, ScopeKind::Function, 10);
  BindingId deep = info.add_binding(child, "deep", BindingKind::Let, "VariableDeclarator");
  auto found = info.find_binding_id_in_descendants("deep", parent);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, deep);
  EXPECT_TRUE(info.find_binding_in_descendants("deep", program));
  // The child's bindings count as the later parent's block children too.
  EXPECT_EQ(info.scope_bindings_with_children(parent).ids, (std::vector<BindingId>{deep}));
  // Only ids 0 to 2 exist here; an id out of range must give no result.
  EXPECT_FALSE(info.find_binding_in_descendants("deep", AstScopeId{7}));
}

TEST(ScopeInfo, BindingsWithChildrenTakeDirectBlocksOnly) {
  Module m;
  auto ids = [](const ScopeBindingList& list) { return list.ids; };
  // The scope's own a and x come first, then y from its direct block f_body. The z in inner_block
  // is two levels down and is left out.
  EXPECT_EQ(ids(m.info.scope_bindings_with_children(m.f_scope)), (std::vector<BindingId>{m.a, m.x_inner, m.y}));
  EXPECT_EQ(ids(m.info.scope_bindings_with_children(m.h_scope)), (std::vector<BindingId>{m.h}));
  EXPECT_TRUE(m.info.scope_bindings_with_children(m.h_body).empty());
  EXPECT_TRUE(m.info.scope_bindings_with_children(m.empty_block).empty());
  // The program's own bindings in registration order; its direct block child has none, and
  // function scopes are not blocks.
  auto program = m.info.scope_bindings_with_children(m.program);
  EXPECT_EQ(program.ids, (std::vector<BindingId>{m.zoruz, m.use_s, m.x_outer, m.f, m.g}));
  // The list also gives access to a binding's data by id; imported holds the exported name
  // useState, not the local useS.
  EXPECT_EQ(program.data(m.use_s).import->imported, "useState");
}

TEST(ScopeInfo, SecondRegistrationKeepsPlaceAndTakesLaterBinding) {
  ScopeInfo info;
  AstScopeId program = info.add_scope(std::nullopt, ScopeKind::Program, 0);
  BindingId first = info.add_binding(program, "a", BindingKind::Var, "VariableDeclarator", 4);
  BindingId b = info.add_binding(program, "b", BindingKind::Var, "VariableDeclarator", 8);
  BindingId again = info.add_binding(program, "a", BindingKind::Hoisted, "FunctionDeclaration", 12);
  EXPECT_NE(first, again);
  EXPECT_EQ(info.get_binding(program, "a"), again);
  // The name keeps its first position but maps to the newer binding, so the list reads again, b
  // rather than b, again.
  EXPECT_EQ(info.scope_bindings_with_children(program).ids, (std::vector<BindingId>{again, b}));
  // The replaced binding keeps its entry, so two names leave three bindings and earlier ids stay
  // valid.
  EXPECT_EQ(info.bindings.size(), 3u);
}

TEST(ScopeInfo, FurtherTables) {
  Module m;
  // The block without a start offset must be absent from both tables, or their sizes would differ.
  EXPECT_EQ(m.info.scope_by_start.size(), m.info.node_to_scope.size());
  for (const auto& [start, id] : m.info.node_to_scope) EXPECT_EQ(m.info.scope_by_start.at(start), id);
  EXPECT_EQ(m.info.scope_end_by_start.at(62), 120u);
  // Function scopes whose nodes lie inside a range, in offset order.
  EXPECT_EQ(m.info.function_scopes_within(0, 170), (std::vector<AstScopeId>{m.f_scope, m.h_scope}));
  // Both bounds are inclusive: f spans exactly 62 to 120. Starting at 63 drops it, and ending at
  // 119 drops it too, because the whole node must fit.
  EXPECT_EQ(m.info.function_scopes_within(62, 120), (std::vector<AstScopeId>{m.f_scope}));
  EXPECT_TRUE(m.info.function_scopes_within(63, 170) == (std::vector<AstScopeId>{m.h_scope}));
  EXPECT_TRUE(m.info.function_scopes_within(0, 119).empty());
  EXPECT_TRUE(m.info.is_declaration_start(73));
  EXPECT_FALSE(m.info.is_declaration_start(74));
}

// The declaration offsets' set against std::set: through its growth, with offsets that share
// probe chains (multiples of the table sizes), repeats, and the offset its empty mark stands for.
TEST(ScopeInfo, OffsetSetMatchesOrderedSet) {
  // Makes 906 insertions of 903 distinct offsets; the repeats are 0, 1024 and the second
  // 0xFFFFFFFF.
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < 600; ++i) offsets.push_back(i * 1024);
  for (std::uint32_t i = 0; i < 300; ++i) offsets.push_back(i * 7 + 3);
  offsets.insert(offsets.end(), {0xFFFFFFFFu, 0xFFFFFFFEu, 0, 5, 0xFFFFFFFFu, 1024});
  OffsetSet set;
  std::set<std::uint32_t> oracle;
  for (std::uint32_t offset : offsets) {
    // insert() must report whether the offset was new, as std::set does through second. Comparing
    // sizes after each step shows the first insertion that goes wrong.
    EXPECT_EQ(set.insert(offset), oracle.insert(offset).second) << offset;
    EXPECT_EQ(set.size(), oracle.size());
  }
  // Runs past the largest multiple stored, 599 * 1024, and mostly hits absent offsets, so this
  // loop looks for false positives. The next one confirms each inserted offset.
  for (std::uint32_t probe = 0; probe < 700 * 1024; probe += 97)
    EXPECT_EQ(set.contains(probe), oracle.contains(probe)) << probe;
  for (std::uint32_t offset : offsets) EXPECT_TRUE(set.contains(offset)) << offset;
  EXPECT_FALSE(OffsetSet{}.contains(0xFFFFFFFFu));
}

// A declaration type the table does not know outlives the text it was given as.
TEST(ScopeInfo, DeclarationTypeOutlivesItsText) {
  ScopeInfo info;
  AstScopeId program = info.add_scope(std::nullopt, ScopeKind::Program, 0);
  {
    std::string type = "TSModuleDeclarationOfSomeLength";
    info.add_binding(program, "n", BindingKind::Let, type, 4);
    // Overwrites the text before the string goes out of scope, so a table that kept only a view of
    // it would show question marks below.
    type.assign(type.size(), '?');
  }
  // The temporary string is gone after this statement, so a known type must not refer to the
  // caller's text either.
  info.add_binding(program, "v", BindingKind::Var, std::string("VariableDeclarator"), 8);
  EXPECT_EQ(info.bindings[0].declaration_type, "TSModuleDeclarationOfSomeLength");
  EXPECT_EQ(info.bindings[1].declaration_type, "VariableDeclarator");
}

}  // namespace
