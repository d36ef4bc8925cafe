// PropagateEarlyReturns over hand-built trees: returns inside scopes become a store and a break
// out of a label around the outermost scope's body, which starts by setting the sentinel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixture.h"
#include "tree_shape.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace propagate_early_returns_test_file {

namespace {

using namespace tree_fixture;
using tree_shape::shape;
namespace k = rs::terminals;
namespace v = hir::values;

// The alternate is set even when the block passed in is empty, so the shape text shows an empty
// pair of braces for it rather than nothing.
rs::ReactiveStatement branch(std::uint32_t id, const hir::Place& test, rs::ReactiveBlock then,
                             rs::ReactiveBlock otherwise) {
  return statement(k::If{test, std::move(then), std::move(otherwise), at(id), std::nullopt});
}
// Only the line varies, columns are fixed at 1 and 9. Two locations made here are equal exactly
// when their lines are, which lets a test tell by line which return a location came from.
hir::SourceLocation loc(std::uint32_t line) {
  return hir::SourceLocation{{line, 1, std::nullopt}, {line, 9, std::nullopt}};
}
// Works on a copy, so the caller's place keeps its location and the identifier stays the same.
hir::Place at_line(hir::Place place, std::uint32_t line) {
  place.loc = loc(line);
  return place;
}

// The sentinel set-up for an early-return temporary #v whose four temporaries follow it.
std::string sentinel(std::uint32_t value) {
  // Names are counted from the value's id, but not in the order they appear. For value 2 the
  // instructions define #4, #5, #6 and then #3: the call's result has the lowest id of the four
  // although it comes after its operands. The closing store has no lvalue.
  const auto n = [&](std::uint32_t d) { return "#" + std::to_string(value + d); };
  return "0:" + n(2) + "=LoadGlobal 0:" + n(3) + "=PropertyLoad 0:" + n(4) + "=Primitive 0:" + n(1) +
         "=MethodCall 0:_=StoreLocal";
}

// One return sits in a pruned scope and one outside any scope. A pruned scope does not count as a
// scope here, so neither return is rewritten.
TEST(PropagateEarlyReturns, NoScopeAroundAReturnChangesNothing) {
  Tree tree;
  const auto a = tree.named("a");
  const auto s = tree.scope();
  tree.env->next_block_id = 10;
  rs::ReactiveFunction fn;
  fn.body = {rs::PrunedReactiveScopeBlock{s, {branch(1, a, {ret(2, a)}, {})}}, ret(3, a)};
  // A full copy taken before the pass. Together with the block counter and the identifier count it
  // shows that the pass neither edits the tree nor uses up ids when there is nothing to do.
  const auto before = fn;
  const auto identifiers = tree.env->identifiers.size();
  rs::propagate_early_returns(fn, *tree.env);
  EXPECT_EQ(fn, before);
  EXPECT_EQ(tree.env->next_block_id, 10u);
  EXPECT_EQ(tree.env->identifiers.size(), identifiers);
  EXPECT_FALSE((*tree.env->scopes.get(s))->early_return_value);
}

TEST(PropagateEarlyReturns, TwoReturnsInOneScopeShareTheTemporaryAndTheLabel) {
  Tree tree;
  const auto a = tree.named("a");
  const auto b = tree.temp();
  const auto s = tree.scope();
  tree.env->next_block_id = 10;
  rs::ReactiveFunction fn;
  fn.body = {rs::ReactiveScopeBlock{s, {branch(1, a, {ret(2, at_line(a, 3))}, {ret(4, at_line(b, 5))})}}, ret(6, a)};
  rs::propagate_early_returns(fn, *tree.env);
  // #0 a, #1 b, #2 the early-return temporary, #3..#6 the sentinel's temporaries.
  EXPECT_EQ(shape(fn.body), "scope@0{" + sentinel(2) +
                                " bb10:label{if #0{0:_=StoreLocal break bb10 labeled}{0:_=StoreLocal break bb10 "
                                "labeled}}} return #0");
  // Both returns break to the same label, so only one block id is taken: the counter goes from 10
  // to 11.
  EXPECT_EQ(tree.env->next_block_id, 11u);
  const auto& scope = **tree.env->scopes.get(s);
  ASSERT_TRUE(scope.early_return_value);
  EXPECT_EQ(*scope.early_return_value, (hir::ReactiveScopeEarlyReturn{hir::IdentifierId(2), loc(3), hir::BlockId(10)}));
  // The temporary becomes a declaration of the scope, keyed by its own identifier and naming this
  // scope as its owner.
  ASSERT_EQ(scope.declarations.size(), 1u);
  EXPECT_EQ(scope.declarations.at(hir::IdentifierId(2)), (hir::ReactiveScopeDeclaration{hir::IdentifierId(2), s}));
  // The temporary gets a promoted name made from its declaration id, whereas the sentinel's four
  // temporaries stay unnamed.
  const auto& temporary = **tree.env->identifiers.get(hir::IdentifierId(2));
  EXPECT_EQ(temporary.name, (hir::IdentifierName{hir::IdentifierName::Kind::Promoted,
                                                 "#t" + std::to_string(temporary.declaration_id.value)}));
  EXPECT_EQ(temporary.loc, loc(3));
  for (std::uint32_t id = 3; id <= 6; ++id) {
    EXPECT_EQ((*tree.env->identifiers.get(hir::IdentifierId(id)))->loc, loc(3));
    EXPECT_FALSE((*tree.env->identifiers.get(hir::IdentifierId(id)))->name);
  }

  // The statements made: the sentinel's values, the store of the second return, the break.
  const auto& body = std::get<rs::ReactiveScopeBlock>(fn.body[0]).instructions;
  // Indexes the scope's body directly. std::get throws if a statement or value is of another kind,
  // so a changed order fails the test at once.
  const auto value_of = [&](std::size_t index) -> const hir::InstructionValue& {
    return std::get<hir::InstructionValue>(std::get<rs::ReactiveInstruction>(body[index]).value);
  };
  EXPECT_EQ(std::get<v::LoadGlobal>(value_of(0)).binding, hir::NonLocalBinding(hir::binding::Global{"Symbol"}));
  EXPECT_EQ(std::get<v::PropertyLoad>(value_of(1)).property, hir::PropertyLiteral{std::string("for")});
  EXPECT_EQ(std::get<v::Primitive>(value_of(2)).value, hir::PrimitiveValue(std::string("zoruz.early_return_sentinel")));
  // The operands tie the call to the instructions before it: #4 is the loaded Symbol, #5 its "for"
  // property and #6 the string argument.
  const auto& call = std::get<v::MethodCall>(value_of(3));
  EXPECT_EQ(call.receiver.identifier, hir::IdentifierId(4));
  EXPECT_EQ(call.property.identifier, hir::IdentifierId(5));
  EXPECT_EQ(call.args, std::vector<hir::CallArgument>({hir::Place{hir::IdentifierId(6)}}));
  // The first store declares the temporary with Let and gives it the call's result #3. The stores
  // that replace returns reassign it.
  EXPECT_EQ(std::get<v::StoreLocal>(value_of(4)),
            (v::StoreLocal{hir::LValue{hir::Place{hir::IdentifierId(2), hir::Effect::ConditionallyMutate, true, loc(3)},
                                       hir::InstructionKind::Let},
                           hir::Place{hir::IdentifierId(3)}, std::nullopt, loc(3)}));
  // Index 5 follows the five sentinel instructions at 0 to 4. The scope's former statements are
  // now inside this label's block.
  const auto& labelled = std::get<k::Label>(std::get<rs::ReactiveTerminalStatement>(body[5]).terminal);
  const auto& alternate =
      *std::get<k::If>(std::get<rs::ReactiveTerminalStatement>(labelled.block[0]).terminal).alternate;
  const auto& store = std::get<rs::ReactiveInstruction>(alternate[0]);
  EXPECT_FALSE(store.lvalue);
  EXPECT_EQ(store.loc, loc(5));
  EXPECT_EQ(std::get<v::StoreLocal>(std::get<hir::InstructionValue>(store.value)),
            (v::StoreLocal{hir::LValue{hir::Place{hir::IdentifierId(2), hir::Effect::Capture, true, loc(5)},
                                       hir::InstructionKind::Reassign},
                           at_line(b, 5), std::nullopt, loc(5)}));
  EXPECT_EQ(std::get<rs::ReactiveTerminalStatement>(alternate[1]).terminal,
            rs::ReactiveTerminal(k::Break{hir::BlockId(10), rs::ReactiveTerminalTargetKind::Labeled, at(0), loc(5)}));
}

// The return in the inner scope is handled by the outer one, while the sibling gets a temporary
// and a label of its own.
TEST(PropagateEarlyReturns, NestedAndSiblingScopes) {
  Tree tree;
  const auto a = tree.named("a");
  const auto outer = tree.scope();
  const auto inner = tree.scope();
  const auto sibling = tree.scope();
  // Starting at 3 makes the order of allocation visible: bb3 goes to the outer scope and bb4 to
  // the sibling.
  tree.env->next_block_id = 3;
  rs::ReactiveFunction fn;
  fn.body = {rs::ReactiveScopeBlock{outer, {rs::ReactiveScopeBlock{inner, {ret(1, a)}}}},
             rs::ReactiveScopeBlock{sibling, {branch(2, a, {ret(3, a)}, {})}}};
  rs::propagate_early_returns(fn, *tree.env);
  // #1 and bb3 for the outer scope (its temporaries #2..#5), #6 and bb4 for the sibling.
  EXPECT_EQ(shape(fn.body), "scope@0{" + sentinel(1) +
                                " bb3:label{scope@1{0:_=StoreLocal break bb3 labeled}}} scope@2{" + sentinel(6) +
                                " bb4:label{if #0{0:_=StoreLocal break bb4 labeled}{}}}");
  // The inner scope holds the rewritten return but gains neither an early-return value nor a
  // declaration; both belong to the outermost scope.
  EXPECT_FALSE((*tree.env->scopes.get(inner))->early_return_value);
  EXPECT_TRUE((*tree.env->scopes.get(inner))->declarations.empty());
  EXPECT_EQ((*tree.env->scopes.get(outer))->early_return_value->value, hir::IdentifierId(1));
  EXPECT_EQ((*tree.env->scopes.get(sibling))->early_return_value->value, hir::IdentifierId(6));
  EXPECT_EQ((*tree.env->scopes.get(sibling))->early_return_value->label, hir::BlockId(4));
}

TEST(PropagateEarlyReturns, AScopeThatAlreadyHasAnEarlyReturnIsLeftAlone) {
  Tree tree;
  const auto a = tree.named("a");
  const auto s = tree.scope();
  (*tree.env->scopes.get(s))->early_return_value =
      hir::ReactiveScopeEarlyReturn{a.identifier, std::nullopt, hir::BlockId(1)};
  rs::ReactiveFunction fn;
  fn.body = {rs::ReactiveScopeBlock{s, {ret(1, a)}}};
  rs::propagate_early_returns(fn, *tree.env);
  // The return itself stays too: no store, no break, no label and no sentinel are added.
  EXPECT_EQ(shape(fn.body), "scope@0{return #0}");
}

}  // namespace

}  // namespace propagate_early_returns_test_file
