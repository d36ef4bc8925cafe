// The scope passes over hand-built trees: the scope-membership check, unused-scope pruning,
// pruning of always-invalidating scopes and the memo-block counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixture.h"
#include "tree_shape.h"
#include "zoruz_compiler/reactive_scopes/count_memo_block_visitor.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace scopes_test_file {

namespace {

using namespace tree_fixture;
using tree_shape::shape;
namespace k = rs::terminals;
namespace v = hir::values;

hir::ReactiveScope& record(Tree& tree, hir::ScopeId id) { return **tree.env->scopes.get(id); }
// `by` sets which scope the entry names as its declarer. Left out, it is `scope` itself; another
// id makes an entry that `scope` lists but does not own, the case the unused-scope test relies on.
void declare(Tree& tree, hir::ScopeId scope, const hir::Place& place, std::optional<hir::ScopeId> by = std::nullopt) {
  record(tree, scope).set_declaration(place.identifier, {place.identifier, by.value_or(scope)});
}
// Every dependency made here is reactive and has an empty path, so it stands for the whole
// variable.
void depend(Tree& tree, hir::ScopeId scope, const hir::Place& place) {
  record(tree, scope).dependencies.push_back(hir::ReactiveScopeDependency{place.identifier, true, {}, std::nullopt});
}
rs::ReactiveStatement scope_block(hir::ScopeId scope, std::vector<rs::ReactiveStatement> body) {
  return rs::ReactiveScopeBlock{scope, std::move(body)};
}
rs::ReactiveStatement pruned_block(hir::ScopeId scope, std::vector<rs::ReactiveStatement> body) {
  return rs::PrunedReactiveScopeBlock{scope, std::move(body)};
}

TEST(AssertScopeInstructionsWithinScopes, UsesAfterTheScopeStatementWhileItsRangeLasts) {
  struct Row {
    const char* name;
    // Builds the body over two scopes (ids 0 and 1, ranges [1:6) and [4:9)) and the places
    // x (of scope 0) and y (of scope 1).
    std::function<rs::ReactiveBlock(const hir::Place& x, const hir::Place& y, const hir::Place& t)> body;
    // Empty when the check must succeed, otherwise the exact description of the expected error.
    std::optional<std::string> description;
  };
  const std::vector<Row> rows = {
      {"every use inside its scope",
       [](auto& x, auto& y, auto& t) {
         // Instruction 9 reads y after scope 1 has closed, yet passes: the range [4:9) excludes
         // its end.
         return rs::ReactiveBlock{scope_block(hir::ScopeId(0), {i(1, x, load(t)), i(2, t, load(x))}),
                                  scope_block(hir::ScopeId(1), {i(4, y, load(t)), i(5, t, load(y))}), i(9, t, load(y))};
       },
       std::nullopt},
      {"a use after the scope, inside its range",
       [](auto&, auto& y, auto& t) {
         // Both instructions carry order 4, the first one inside [4:9), so this pins the inclusive
         // lower bound.
         return rs::ReactiveBlock{scope_block(hir::ScopeId(1), {i(4, y, load(t))}), i(4, t, load(y))};
       },
       "Instruction [EvaluationOrder(4)] is part of scope @ScopeId(1), but that scope has already completed"},
      {"a scope seen only as a pruned scope",
       [](auto& x, auto&, auto& t) {
         // x is read at 3 and 4, inside [1:6), after its block has ended. That is accepted because
         // scope 0 occurs only as a pruned block, never as a live one.
         return rs::ReactiveBlock{pruned_block(hir::ScopeId(0), {i(1, x, load(t))}), i(3, t, load(x)),
                                  statement(k::Return{x, at(4), std::nullopt})};
       },
       std::nullopt},
      {"two offending places: the later one is named",
       [](auto& x, auto& y, auto& t) {
         // x is read at 5, inside scope 0's [1:6), and y is returned at 7, inside scope 1's [4:9),
         // both after their blocks closed. The expected text names 7 and scope 1, so a later
         // offence replaces an earlier one.
         return rs::ReactiveBlock{scope_block(hir::ScopeId(0), {i(1, x, load(t))}),
                                  scope_block(hir::ScopeId(1), {i(4, y, load(x))}), i(5, t, load(x)),
                                  statement(k::Return{y, at(7), std::nullopt})};
       },
       "Instruction [EvaluationOrder(7)] is part of scope @ScopeId(1), but that scope has already completed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh tree per row restarts the scope ids at 0, which the descriptions depend on when they
    // spell out @ScopeId(1).
    Tree tree;
    const auto s0 = tree.scope();
    const auto s1 = tree.scope();
    // The two ranges overlap at 4 and 5, so a row can be inside both at once.
    record(tree, s0).range = hir::MutableRange{at(1), at(6), 100};
    record(tree, s1).range = hir::MutableRange{at(4), at(9), 101};
    const auto x = tree.named("x");
    const auto y = tree.named("y");
    const auto t = tree.temp();
    // Only x and y belong to a scope. The temporary t has none, so reading or writing it cannot
    // offend and the rows may use it freely.
    ident(tree, x).scope = s0;
    ident(tree, y).scope = s1;
    rs::ReactiveFunction fn;
    fn.body = row.body(x, y, t);
    auto result = rs::assert_scope_instructions_within_scopes(fn, *tree.env);
    if (!row.description) {
      EXPECT_TRUE(result);
      continue;
    }
    // Has to stop the test here, since the lines below read the error, which exists only on
    // failure.
    ASSERT_FALSE(result);
    // The error is the check's one diagnostic.
    ASSERT_EQ(result.error().details.size(), 1u);
    const auto* found = std::get_if<zoruz_compiler_diagnostics::CompilerDiagnostic>(&result.error().details.front());
    ASSERT_NE(found, nullptr);
    const auto& d = *found;
    EXPECT_EQ(d.category, zoruz_compiler_diagnostics::ErrorCategory::Invariant);
    EXPECT_EQ(d.reason,
              "Encountered an instruction that should be part of a scope, but where that scope has already completed");
    EXPECT_EQ(d.description, row.description);
    EXPECT_TRUE(d.details.empty());
    EXPECT_FALSE(d.suggestions);
  }
}

TEST(PruneUnusedScopes, ScopesWithoutOwnDeclarationsReassignmentsOrReturnsArePruned) {
  Tree tree;
  const auto plain_scope = tree.scope();  // declares a value of another scope only
  const auto returning = tree.scope();    // a return in a branch, nothing declared
  const auto outer = tree.scope();        // its only return is inside `inner`
  const auto inner = tree.scope();
  const auto reassigning = tree.scope();
  const auto declaring = tree.scope();
  const auto a = tree.named("a");
  const auto t = tree.temp();
  // Scope 0 lists t but names `declaring` as its declarer, so it owns nothing and is expected to
  // be pruned. The next line gives `declaring` its own entry for the same place, which keeps that
  // one.
  declare(tree, plain_scope, t, declaring);
  declare(tree, declaring, t);
  record(tree, reassigning).reassignments.push_back(a.identifier);
  // A copy, not a reference, so the final comparison can show that pruning changed the block in
  // the tree and left the scope record alone.
  const auto before = record(tree, plain_scope);
  rs::ReactiveFunction fn;
  // A return counts for the nearest enclosing scope. The one inside the `if` keeps `returning`,
  // because a branch is no scope of its own, while the one in `inner` keeps `inner` and does
  // nothing for `outer`.
  fn.body = {scope_block(plain_scope, {i(1, t, load(a)), i(2, a, load(t))}),
             scope_block(returning, {statement(k::If{a, {ret(4, a)}, std::nullopt, at(3), std::nullopt})}),
             scope_block(outer, {i(5, t, load(a)), scope_block(inner, {ret(6, t)})}),
             scope_block(reassigning, {i(7, a, load(t))}), scope_block(declaring, {i(8, t, load(a))})};
  ASSERT_TRUE(rs::prune_unused_scopes(fn, *tree.env));
  // Identifiers print by number in creation order, so #0 is a and #1 is t. Scopes 0 and 2 turn
  // into pruned blocks in place, with their instructions kept.
  EXPECT_EQ(shape(fn.body),
            "pruned@0{1:#1=LoadLocal 2:#0=LoadLocal} scope@1{if #0{return #0}} "
            "pruned@2{5:#1=LoadLocal scope@3{return #1}} scope@4{7:#0=LoadLocal} scope@5{8:#1=LoadLocal}");
  EXPECT_EQ(record(tree, plain_scope), before);
}

TEST(PruneAlwaysInvalidatingScopes, ScopesDependingOnUnmemoisedNewValues) {
  Tree tree;
  const auto object = tree.temp();
  const auto copy = tree.named("copy");
  const auto reload = tree.temp();
  const auto inside = tree.temp();
  const auto element = tree.temp();
  const auto call = tree.temp();
  const auto out = tree.temp();
  // Scope ids follow this creation order rather than the order in the body, which is why `maker`
  // shows up as scope@2 ahead of scope@1 in the expected shape.
  const auto by_copy = tree.scope();    // depends on a reload of a copy of a top-level object
  const auto by_inside = tree.scope();  // depends on an array made inside a scope
  const auto maker = tree.scope();      // makes `inside`
  const auto chain = tree.scope();      // depends on the JSX element `by_copy` declares
  const auto by_call = tree.scope();    // depends on a call result
  depend(tree, by_copy, reload);
  declare(tree, by_copy, element);
  depend(tree, by_inside, inside);
  declare(tree, maker, inside);
  // Pruning has to carry over: once `by_copy` is pruned, the element it declares is new on each
  // run, so this scope can no longer hold a stable result either.
  depend(tree, chain, element);
  // A call may return the same value as before, so depending on its result is not enough to prune.
  depend(tree, by_call, call);
  const auto before = record(tree, by_copy);
  const auto tag = hir::JsxTag{hir::JsxBuiltinTag{"div"}};
  rs::ReactiveFunction fn;
  // The object is made outside every scope and reaches `reload` through the store to `copy` and
  // the load at 3, so the pass must follow both steps to prune `by_copy`. The array `inside` is
  // also new, but `maker` memoises it, so `by_inside` stays. Each producer stands before its user,
  // so one forward walk meets the facts in time.
  fn.body = {
      i(1, object, plain(v::ObjectExpression{})),
      rs::ReactiveInstruction{at(2), std::nullopt,
                              plain(v::StoreLocal{hir::LValue{copy, hir::InstructionKind::Const}, object}),
                              std::nullopt, std::nullopt},
      i(3, reload, load(copy)),
      scope_block(by_copy, {i(4, element, plain(v::JsxExpression{tag}))}),
      scope_block(maker, {i(5, inside, plain(v::ArrayExpression{}))}),
      scope_block(by_inside, {i(6, out, load(inside))}),
      scope_block(chain, {i(7, out, load(element))}),
      i(8, call, plain(v::CallExpression{object})),
      scope_block(by_call, {i(9, out, load(call))}),
  };
  ASSERT_TRUE(rs::prune_always_invalidating_scopes(fn, *tree.env));
  EXPECT_EQ(shape(fn.body),
            "1:#0=ObjectExpression 2:_=StoreLocal 3:#2=LoadLocal pruned@0{4:#4=JsxExpression} "
            "scope@2{5:#3=ArrayExpression} scope@1{6:#6=LoadLocal} pruned@3{7:#6=LoadLocal} 8:#5=CallExpression "
            "scope@4{9:#6=LoadLocal}");
  // As with unused scopes, only the block kind changes and the record stays equal to its snapshot.
  EXPECT_EQ(record(tree, by_copy), before);
}

TEST(CountMemoBlockVisitor, CountsScopesAndPrunedScopesAtAnyDepth) {
  Tree tree;
  const auto a = tree.temp();
  const auto b = tree.temp();
  const auto s0 = tree.scope();
  const auto s1 = tree.scope();
  const auto s2 = tree.scope();
  const auto s3 = tree.scope();
  declare(tree, s0, a);
  declare(tree, s0, b);
  declare(tree, s2, a);
  declare(tree, s3, b);
  rs::ReactiveBlock empty;
  // Counts are kept in the visitor, so the empty block gets one of its own and the larger body
  // starts from zero.
  rs::CountMemoBlockVisitor none(*tree.env);
  none.visit_block(empty);
  EXPECT_EQ(std::vector<std::uint32_t>(
                {none.memo_blocks, none.memo_values, none.pruned_memo_blocks, none.pruned_memo_values}),
            std::vector<std::uint32_t>({0, 0, 0, 0}));
  // A pruned scope inside a scope, a scope inside a pruned one inside a loop, a scope without
  // declarations.
  const rs::ReactiveBlock body = {
      scope_block(s0, {pruned_block(s2, {})}),
      statement(k::While{plain(v::Primitive{true}), {pruned_block(s2, {scope_block(s3, {})})}, at(1), std::nullopt}),
      scope_block(s1, {})};
  rs::CountMemoBlockVisitor counter(*tree.env);
  counter.visit_block(body);
  // Live blocks are s0, s3 and s1 with 2, 1 and 0 declarations, hence 3 blocks and 3 values. s2
  // appears twice as a pruned block with 1 declaration, hence 2 and 2: counting goes by block, not
  // by distinct scope id.
  EXPECT_EQ(std::vector<std::uint32_t>(
                {counter.memo_blocks, counter.memo_values, counter.pruned_memo_blocks, counter.pruned_memo_values}),
            std::vector<std::uint32_t>({3, 3, 2, 2}));
}

}  // namespace

}  // namespace scopes_test_file
