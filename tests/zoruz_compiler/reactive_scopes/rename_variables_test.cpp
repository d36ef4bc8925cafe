// RenameVariables over hand-built trees: final names per block, renamed shadowing and globals,
// one name per declaration, the returned names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tree_fixture.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace rename_variables_test_file {

namespace {

using namespace tree_fixture;
namespace k = rs::terminals;
namespace v = hir::values;

// Gives a temporary a promoted name made of the prefix and its declaration id, so id 5 with "#t"
// becomes "#t5". The case of the prefix decides whether the final name is of the t0 or the T0
// kind.
hir::Place promoted(Tree& tree, const char* prefix) {
  auto place = tree.temp();
  auto& identifier = **tree.env->identifiers.get(place.identifier);
  identifier.name = hir::IdentifierName{hir::IdentifierName::Kind::Promoted,
                                        prefix + std::to_string(identifier.declaration_id.value)};
  return place;
}
// Looks the name up through the identifier, so a place made before the renaming shows the new
// name. "-" means the identifier has no name.
std::string name_of(Tree& tree, const hir::Place& place) {
  const auto& name = (*tree.env->identifiers.get(place.identifier))->name;
  return name ? name->value : "-";
}
// The value is a constant that mentions no other place, so only the defined place can influence
// the names.
rs::ReactiveStatement def(std::uint32_t id, const hir::Place& place) {
  return instruction(id, place, plain(v::Primitive{0.0}));
}
// Each arm is a block of its own for naming; nullopt leaves the else arm out.
rs::ReactiveStatement branch(const hir::Place& test, rs::ReactiveBlock then,
                             std::optional<rs::ReactiveBlock> otherwise) {
  return statement(k::If{test, std::move(then), std::move(otherwise), at(50), std::nullopt});
}

TEST(RenameVariables, FinalNamesPerBlock) {
  struct Row {
    const char* name;
    // Builds the body from the places it makes; the expected names follow in the same order.
    std::function<rs::ReactiveBlock(Tree&, std::vector<hir::Place>&)> body;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"two temporaries in one block",
       [](Tree& t, auto& p) {
         // Expected names follow the order of `p`, not the order in which the body defines the
         // places.
         p = {promoted(t, "#t"), promoted(t, "#t")};
         return rs::ReactiveBlock{def(1, p[0]), def(2, p[1])};
       },
       {"t0", "t1"}},
      {"temporaries of two sibling blocks",
       [](Tree& t, auto& p) {
         // Neither arm encloses the other, so t0 is free again in the second one.
         p = {t.named("c"), promoted(t, "#t"), promoted(t, "#t")};
         return rs::ReactiveBlock{branch(p[0], {def(1, p[1])}, rs::ReactiveBlock{def(2, p[2])})};
       },
       {"c", "t0", "t0"}},
      {"a temporary in a block nested where t0 is taken",
       [](Tree& t, auto& p) {
         // The inner block still sees the outer t0, so its temporary moves on to t1.
         p = {promoted(t, "#t"), promoted(t, "#t")};
         return rs::ReactiveBlock{def(1, p[0]), branch(p[0], {def(2, p[1])}, std::nullopt)};
       },
       {"t0", "t1"}},
      {"a source variable shadowed twice",
       [](Tree& t, auto& p) {
         // The suffix starts at 0 and counts up past names in use: the second `x` finds x taken
         // and becomes x$0, the third finds x and x$0 taken and becomes x$1.
         p = {t.named("x"), t.named("x"), t.named("x")};
         return rs::ReactiveBlock{
             def(1, p[0]), branch(p[0], {def(2, p[1]), branch(p[1], {def(3, p[2])}, std::nullopt)}, std::nullopt)};
       },
       {"x", "x$0", "x$1"}},
      {"a local named like a loaded global",
       [](Tree& t, auto& p) {
         // The local is defined before the global is read and still gives way, so global names
         // must be known before the first local is named. The unnamed temporary stays unnamed.
         p = {t.named("Math"), t.temp()};
         return rs::ReactiveBlock{def(1, p[0]),
                                  instruction(2, p[1], plain(v::LoadGlobal{hir::binding::Global{"Math"}}))};
       },
       {"Math$0", "-"}},
      {"a JSX tag temporary and another temporary",
       [](Tree& t, auto& p) {
         // The two kinds are numbered separately, so both start at 0.
         p = {promoted(t, "#T"), promoted(t, "#t")};
         return rs::ReactiveBlock{def(1, p[0]), def(2, p[1])};
       },
       {"T0", "t0"}},
      {"source variables spelt like temporaries, and one that only looks like one",
       [](Tree& t, auto& p) {
         // t0 and T0 are taken by source variables, which pushes the temporaries to t1 and T1. The
         // source variable t1 comes last, finds its name gone and becomes t1$0. "t00" is a
         // different name and blocks nothing.
         p = {t.named("t0"), t.named("T0"), t.named("t00"), promoted(t, "#t"), promoted(t, "#T"), t.named("t1")};
         return rs::ReactiveBlock{def(1, p[0]), def(2, p[1]), def(3, p[2]),
                                  def(4, p[3]), def(5, p[4]), def(6, p[5])};
       },
       {"t0", "T0", "t00", "t1", "T1", "t1$0"}},
      {"globals spelt like temporaries",
       [](Tree& t, auto& p) {
         p = {t.temp(), t.temp(), promoted(t, "#t"), promoted(t, "#T")};
         return rs::ReactiveBlock{instruction(1, p[0], plain(v::LoadGlobal{hir::binding::Global{"t0"}})),
                                  instruction(2, p[1], plain(v::LoadGlobal{hir::binding::Global{"T0"}})),
                                  def(3, p[2]), def(4, p[3])};
       },
       {"-", "-", "t1", "T1"}},
      {"globals read after temporaries took their spelling",
       [](Tree& t, auto& p) {
         // The reads come last, one of them after the nested block that holds `x`, yet all three
         // spellings are already reserved when the locals are named.
         p = {promoted(t, "#t"), promoted(t, "#T"), t.named("x"), t.temp(), t.temp(), t.temp()};
         return rs::ReactiveBlock{def(1, p[0]), def(2, p[1]), branch(p[0], {def(3, p[2])}, std::nullopt),
                                  instruction(4, p[3], plain(v::LoadGlobal{hir::binding::Global{"t0"}})),
                                  instruction(5, p[4], plain(v::LoadGlobal{hir::binding::Global{"T0"}})),
                                  instruction(6, p[5], plain(v::LoadGlobal{hir::binding::Global{"x"}}))};
       },
       {"t1", "T1", "x$0", "-", "-", "-"}},
      {"a scope's declarations are named in the enclosing block, its body in a block of its own",
       [](Tree& t, auto& p) {
         p = {promoted(t, "#t"), promoted(t, "#t"), promoted(t, "#t")};
         const auto s = t.scope();
         (*t.env->scopes.get(s))->set_declaration(p[1].identifier, {p[1].identifier, s});
         // The declared output p[1] is named first, in the enclosing block, and takes t0. Inside
         // the body p[2] gets t1, which is free again once the scope ends, so p[0] gets t1 as
         // well.
         return rs::ReactiveBlock{rs::ReactiveScopeBlock{s, {def(1, p[2]), def(2, p[1])}}, def(3, p[0])};
       },
       {"t1", "t0", "t1"}},
      {"a pruned scope's body shares the enclosing block",
       [](Tree& t, auto& p) {
         p = {promoted(t, "#t"), promoted(t, "#t")};
         const auto s = t.scope();
         // With a block of its own the body would release t0 at its end and p[1] would reuse it;
         // sharing the block forces t1.
         return rs::ReactiveBlock{rs::PrunedReactiveScopeBlock{s, {def(1, p[0])}}, def(2, p[1])};
       },
       {"t0", "t1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    std::vector<hir::Place> places;
    rs::ReactiveFunction fn;
    // Fills `places` as well as the body, so it has to run before the names are read back.
    fn.body = row.body(tree, places);
    rs::rename_variables(fn, *tree.env);
    std::vector<std::string> names;
    for (const auto& place : places) names.push_back(name_of(tree, place));
    EXPECT_EQ(names, row.expected);
  }
}

TEST(RenameVariables, OneNamePerDeclarationAndTheNamesInUse) {
  Tree tree;
  const auto param = tree.named("a");
  const auto shadow = tree.named("a");
  const auto version = tree.temp();  // another identifier of `shadow`'s declaration, never met
  auto& v_ident = **tree.env->identifiers.get(version.identifier);
  // Sharing the declaration id is the only link to `shadow`. The body never mentions this
  // identifier, yet it must end up as a$0 too.
  v_ident.declaration_id = (*tree.env->identifiers.get(shadow.identifier))->declaration_id;
  v_ident.name = hir::IdentifierName{hir::IdentifierName::Kind::Named, "a"};
  const auto unvisited = tree.named("zz");
  const auto global = tree.temp();
  rs::ReactiveFunction fn;
  fn.params = {param};
  // `shadow` is defined twice so that the second meeting has to reuse a$0 instead of moving on to
  // a$1.
  fn.body = {instruction(1, global, plain(v::LoadGlobal{hir::binding::Global{"console"}})),
             branch(param, {def(2, shadow), def(3, shadow)}, std::nullopt)};
  const auto names = rs::rename_variables(fn, *tree.env);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(name_of(tree, param), "a");
  EXPECT_EQ(name_of(tree, shadow), "a$0");
  EXPECT_EQ(name_of(tree, version), "a$0");
  EXPECT_EQ((*tree.env->identifiers.get(version.identifier))->name->kind, hir::IdentifierName::Kind::Named);
  EXPECT_EQ(name_of(tree, unvisited), "zz");
  EXPECT_EQ(name_of(tree, global), "-");
  // Exact set: the final local names plus the loaded global. "zz" is missing because the function
  // never mentions that variable.
  EXPECT_EQ(*names, (std::unordered_set<std::string>{"a", "a$0", "console"}));

  // The globals come back even when nothing is renamed.
  Tree quiet;
  rs::ReactiveFunction only_global;
  only_global.body = {instruction(1, quiet.temp(), plain(v::LoadGlobal{hir::binding::Global{"Math"}}))};
  const auto globals = rs::rename_variables(only_global, *quiet.env);
  ASSERT_TRUE(globals.has_value());
  EXPECT_EQ(*globals, (std::unordered_set<std::string>{"Math"}));
}

}  // namespace

}  // namespace rename_variables_test_file
