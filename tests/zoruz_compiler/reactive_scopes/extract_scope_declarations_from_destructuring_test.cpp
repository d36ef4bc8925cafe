// Destructurings made pure declarations or pure reassignments, on hand-built trees: targets that
// are all declared already (scope outputs, parameters, earlier declarations, an empty pattern),
// all new, or mixed, where each earlier target goes through a fresh promoted temporary and a
// store after the destructuring.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scope_tree.h"

namespace extract_scope_declarations_from_destructuring_test_file {

namespace {

using namespace scope_tree;
namespace v = hir::values;
using hir::InstructionKind;
using T = ScopeTree;

// The instruction gets no lvalue, and the pattern starts out as Const in every row, so a Reassign
// in an expected line shows that the pass changed it.
rs::ReactiveStatement destructure(std::uint32_t id, hir::Pattern pattern, const hir::Place& value) {
  return T::instr(id, std::nullopt, v::Destructure{{std::move(pattern), InstructionKind::Const}, value, std::nullopt});
}
hir::Pattern array(std::vector<hir::ArrayElement> items) { return hir::ArrayPattern{std::move(items), std::nullopt}; }
// The outline prints the place and leaves out the key: property("x", a) shows as a, so the
// expected lines say nothing about keys.
hir::ObjectProperty property(const std::string& key, const hir::Place& place) {
  return {hir::ObjectPropertyKeyIdentifier{key}, hir::ObjectPropertyType::Property, place};
}

struct Row {
  std::string name;
  // Runs on a fresh ScopeTree for each row, so scope numbers start again and every row with a
  // scope prints it as scope @0.
  std::function<void(ScopeTree&, rs::ReactiveFunction&)> build;
  // "#T0", "#T1" stand for the promoted names of the first and second fresh temporaries.
  Outline expected;
};

TEST(ExtractScopeDeclarationsFromDestructuring, Rows) {
  const std::vector<Row> rows = {
      {"targets that are all outputs of the enclosing scope",
       [](ScopeTree& t, rs::ReactiveFunction& fn) {
         const auto p = t.named("p");
         const auto a = t.named("a");
         const auto b = t.named("b");
         // Both targets are declarations of the scope, which counts them as declared before its
         // body runs. No target is new, so the whole pattern can turn into Reassign with no
         // temporaries.
         const auto s = t.scope(1, 2, {}, {a, b});
         fn.body.push_back(T::scoped(s, {destructure(1, array({a, b}), p)}));
       },
       {"scope @0 {", "  [1] Destructure Reassign [a, b] = p", "}"}},
      {"a scope output and a new local",
       [](ScopeTree& t, rs::ReactiveFunction& fn) {
         const auto p = t.named("p");
         const auto a = t.named("a", T::array());
         const auto c = t.named("c");
         // Here a is a scope output and c is not, so neither kind fits the whole pattern. It stays
         // Const for c, #T0 takes the place of a, and a StoreLocal Reassign carrying the same id 1
         // moves #T0 into a.
         const auto s = t.scope(1, 2, {}, {a});
         fn.body.push_back(T::scoped(s, {destructure(1, array({a, c}), p)}));
       },
       {"scope @0 {", "  [1] Destructure Const [#T0, c] = p", "  [1] StoreLocal Reassign a = #T0", "}"}},
      {"a parameter's name",
       [](ScopeTree& t, rs::ReactiveFunction& fn) {
         const auto p = t.named("p");
         const auto q = t.named("q");
         // Parameters count as declared from the start of the body, also when the target sits
         // inside a spread.
         fn.params = {p};
         fn.body.push_back(destructure(1, array({hir::SpreadPlace{p}}), q));
       },
       {"[1] Destructure Reassign [...p] = q"}},
      {"an empty pattern",
       [](ScopeTree& t, rs::ReactiveFunction& fn) { fn.body.push_back(destructure(1, array({}), t.named("q"))); },
       {"[1] Destructure Reassign [] = q"}},
      {"all new targets stay, and count as declared afterwards",
       [](ScopeTree& t, rs::ReactiveFunction& fn) {
         const auto q = t.named("q");
         const auto a = t.named("a");
         fn.body.push_back(destructure(1, array({a}), q));
         // The target is t.version(a), not the place bound by the first destructuring, yet it
         // still counts as declared: instruction 1 declared a, so instruction 2 becomes Reassign.
         fn.body.push_back(destructure(2, hir::ObjectPattern{{property("x", t.version(a))}, std::nullopt}, q));
       },
       {"[1] Destructure Const [a] = q", "[2] Destructure Reassign {a} = q"}},
      {"holes are left alone; several replaced targets give their stores in pattern order",
       [](ScopeTree& t, rs::ReactiveFunction& fn) {
         const auto q = t.named("q");
         const auto a = t.named("a");
         const auto b = t.named("b");
         const auto c = t.named("c");
         // With a and b as outputs, c is the new target of the first pattern and d of the second,
         // so both patterns are mixed. The second gets temporaries of its own, #T2 and #T3, and
         // does not reuse #T0 and #T1.
         const auto s = t.scope(1, 3, {}, {a, b});
         fn.body.push_back(T::scoped(
             s, {destructure(1, array({a, hir::Hole{}, c, hir::SpreadPlace{b}}), q),
                 destructure(2,
                             hir::ObjectPattern{{property("x", a), property("y", t.named("d")), hir::SpreadPlace{b}},
                                                std::nullopt},
                             q)}));
       },
       {"scope @0 {", "  [1] Destructure Const [#T0, _, c, ...#T1] = q", "  [1] StoreLocal Reassign a = #T0",
        "  [1] StoreLocal Reassign b = #T1", "  [2] Destructure Const {#T2, d, ...#T3} = q",
        "  [2] StoreLocal Reassign a = #T2", "  [2] StoreLocal Reassign b = #T3", "}"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopeTree t;
    rs::ReactiveFunction fn;
    row.build(t, fn);
    // New identifiers are numbered from the current size of the table, so this has to be read
    // after build and before the pass. If build leaves 3 identifiers, #T0 stands for #t3 and #T1
    // for #t4.
    const auto first_fresh = static_cast<std::uint32_t>(t.env.identifiers.size());
    ASSERT_TRUE(rs::extract_scope_declarations_from_destructuring(fn, t.env).has_value());
    // A copy, because the rows are const and the placeholders are replaced in place.
    Outline expected = row.expected;
    for (auto& line : expected) {
      // Four is enough for the largest row, which goes up to #T3. From ten on, the search for #T1
      // would also match the start of #T10.
      for (std::uint32_t i = 0; i < 4; ++i) {
        const std::string placeholder = "#T" + std::to_string(i);
        // The replacement has a lowercase t, so it cannot match the placeholder again and the loop
        // ends.
        for (auto at = line.find(placeholder); at != std::string::npos; at = line.find(placeholder))
          line.replace(at, placeholder.size(), "#t" + std::to_string(first_fresh + i));
      }
    }
    EXPECT_EQ(outline(t.env, fn.body), expected);
  }
}

// The temporary is a promoted copy of its target: its type, location, effect and reactive flag;
// its declaration id is its own id.
TEST(ExtractScopeDeclarationsFromDestructuring, TheTemporaryTakesAfterItsTarget) {
  ScopeTree t;
  const auto p = t.named("p");
  auto a = t.named("a", T::array(), true);
  // Changes the local Place, so it must come before array({a, c}) copies it into the pattern.
  a.effect = hir::Effect::Store;
  a.loc = hir::SourceLocation{{3, 4, std::nullopt}, {3, 5, std::nullopt}};
  const auto c = t.named("c");
  const auto s = t.scope(1, 2, {}, {a});
  rs::ReactiveFunction fn;
  fn.body.push_back(T::scoped(s, {destructure(1, array({a, c}), p)}));
  ASSERT_TRUE(rs::extract_scope_declarations_from_destructuring(fn, t.env).has_value());
  const auto& body = std::get<rs::ReactiveScopeBlock>(fn.body[0]).instructions;
  // The destructuring and one store for a; c is new and needs none. The size check also guards the
  // indexing below.
  ASSERT_EQ(body.size(), 2u);
  const auto& value = std::get<hir::InstructionValue>(std::get<rs::ReactiveInstruction>(body[0]).value);
  const auto& temporary =
      std::get<hir::Place>(std::get<hir::ArrayPattern>(std::get<v::Destructure>(value).lvalue.pattern).items[0]);
  EXPECT_EQ(temporary.effect, hir::Effect::Store);
  EXPECT_TRUE(temporary.reactive);
  EXPECT_EQ(temporary.loc, a.loc);
  const auto& ident = **t.env.identifiers.get(temporary.identifier);
  EXPECT_EQ(ident.declaration_id.value, temporary.identifier.value);
  // The location was set on the place alone, after the identifier was made, so the temporary's
  // identifier must have taken it from the place.
  EXPECT_EQ(ident.loc, a.loc);
  ASSERT_TRUE(ident.name.has_value());
  EXPECT_EQ(ident.name->kind, hir::IdentifierName::Kind::Promoted);
  // Looks the type up and compares its value, so an equal type under another id would also pass.
  EXPECT_EQ(**t.env.types.get(ident.type), T::array());
  const auto& store = std::get<rs::ReactiveInstruction>(body[1]);
  EXPECT_EQ(store.lvalue, std::nullopt);
  EXPECT_EQ(store.effects, std::nullopt);
  const auto& stored = std::get<v::StoreLocal>(std::get<hir::InstructionValue>(store.value));
  EXPECT_EQ(stored.lvalue.place, a);
  // Ties the two instructions together: the store reads the very place that the pattern binds, so
  // the value reaches a.
  EXPECT_EQ(stored.value, temporary);
}

}  // namespace

}  // namespace extract_scope_declarations_from_destructuring_test_file
