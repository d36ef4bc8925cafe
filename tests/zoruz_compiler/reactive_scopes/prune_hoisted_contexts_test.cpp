// PruneHoistedContexts over hand-built trees: hoisted declarations go, stores of scope-declared
// context variables become reassignments, and early uses of hoisted functions stop compilation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixture.h"
#include "tree_shape.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace prune_hoisted_contexts_test_file {

namespace {

using namespace tree_fixture;
using tree_shape::shape;
namespace v = hir::values;
namespace diag = zoruz_compiler_diagnostics;
using Kind = hir::InstructionKind;

hir::SourceLocation loc(std::uint32_t line) {
  return hir::SourceLocation{{line, 1, std::nullopt}, {line, 9, std::nullopt}};
}
// The location's line equals the instruction id, so an expected error location also names the
// statement it comes from.
rs::ReactiveStatement declare(std::uint32_t id, const hir::Place& place, Kind kind) {
  return rs::ReactiveInstruction{at(id), std::nullopt, plain(v::DeclareContext{hir::LValue{place, kind}}), std::nullopt,
                                 loc(id)};
}
rs::ReactiveStatement store(std::uint32_t id, const hir::Place& place, Kind kind, const hir::Place& value) {
  return rs::ReactiveInstruction{at(id), std::nullopt, plain(v::StoreContext{hir::LValue{place, kind}, value}),
                                 std::nullopt, loc(id)};
}
// Takes the callee by value to give this one use its own location, which is what the error for an
// early call is compared with. Each call also allocates a new temporary, so the order of calls
// decides their ids.
rs::ReactiveStatement call(std::uint32_t id, hir::Place callee, Tree& tree) {
  callee.loc = loc(id);
  return instruction(id, tree.temp(), plain(v::CallExpression{callee}));
}
Kind store_kind(const rs::ReactiveStatement& stmt) {
  return std::get<v::StoreContext>(std::get<hir::InstructionValue>(std::get<rs::ReactiveInstruction>(stmt).value))
      .lvalue.kind;
}

TEST(PruneHoistedContexts, HoistedDeclarationsGoAndScopeDeclaredStoresReassign) {
  Tree tree;
  const auto x = tree.named("x");  // declared by the scope
  const auto y = tree.named("y");  // declared by no scope
  const auto value = tree.temp();
  const auto s = tree.scope();
  (*tree.env->scopes.get(s))->set_declaration(x.identifier, {x.identifier, s});
  rs::ReactiveFunction fn;
  // x is stored both inside and after the scope that declares it, and y inside a scope that does
  // not declare it. The hoisted declarations at 1 and 2 should vanish from the shape.
  fn.body = {declare(1, y, Kind::HoistedConst),
             rs::ReactiveScopeBlock{
                 s, {declare(2, x, Kind::HoistedLet), store(3, x, Kind::Let, value), store(4, y, Kind::Const, value)}},
             store(5, x, Kind::Const, value)};
  ASSERT_TRUE(rs::prune_hoisted_contexts(fn, *tree.env));
  EXPECT_EQ(shape(fn.body), "scope@0{3:_=StoreContext 4:_=StoreContext} 5:_=StoreContext");
  const auto& body = std::get<rs::ReactiveScopeBlock>(fn.body[0]).instructions;
  // Let turns into Reassign because the enclosing scope declares x. The store of y next to it
  // keeps Const, as does the store of x once the scope has ended.
  EXPECT_EQ(store_kind(body[0]), Kind::Reassign);
  EXPECT_EQ(store_kind(body[1]), Kind::Const);
  EXPECT_EQ(store_kind(fn.body[1]), Kind::Const);  // after the scope
}

TEST(PruneHoistedContexts, HoistedFunctionsInsideTheirScope) {
  struct Row {
    const char* name;
    std::vector<int> order;  // 0 hoisted declaration, 1 call, 2 definition, 3 a store of kind Catch
    // Empty means the pass must succeed; otherwise this is the single detail the result must hold.
    std::optional<diag::CompilerErrorDetail> error;
  };
  const std::vector<Row> rows = {
      {"called after its definition", {0, 2, 1}, std::nullopt},
      {"called before its definition",
       {0, 1, 2},
       diag::CompilerErrorDetail{diag::ErrorCategory::Todo,
                                 "[PruneHoistedContexts] Rewrite hoisted function references", std::nullopt, loc(11),
                                 std::nullopt}},
      {"defined without a hoisted declaration",
       {2},
       diag::CompilerErrorDetail{diag::ErrorCategory::Invariant, "[PruneHoistedContexts] Unexpected hoisted function",
                                 std::nullopt, loc(12), std::nullopt}},
      {"a store of another kind",
       {3},
       diag::CompilerErrorDetail{diag::ErrorCategory::Todo, "[PruneHoistedContexts] Unexpected kind", std::nullopt,
                                 loc(13), std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new tree for each row restarts the ids: f is #0, the value #1 and the calls take #2
    // onwards.
    Tree tree;
    const auto f = tree.named("f");
    const auto value = tree.temp();
    const auto s = tree.scope();
    (*tree.env->scopes.get(s))->set_declaration(f.identifier, {f.identifier, s});
    rs::ReactiveBlock body;
    for (const int step : row.order) {
      if (step == 0) body.push_back(declare(10, f, Kind::HoistedFunction));
      if (step == 1) body.push_back(call(11, f, tree));
      if (step == 2) body.push_back(store(12, f, Kind::Function, value));
      if (step == 3) body.push_back(store(13, f, Kind::Catch, value));
    }
    rs::ReactiveFunction fn;
    fn.body = {rs::ReactiveScopeBlock{s, std::move(body)}, call(14, f, tree)};
    auto result = rs::prune_hoisted_contexts(fn, *tree.env);
    if (!row.error) {
      ASSERT_TRUE(result);
      // Fits only the order {0, 2, 1}, the one row without an error: declaration 10 is gone, and
      // 12 stands before 11 because statements keep their order in the body, not that of their
      // ids.
      EXPECT_EQ(shape(fn.body), "scope@0{12:_=StoreContext 11:#2=CallExpression} 14:#3=CallExpression");
      continue;
    }
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().details.size(), 1u);
    EXPECT_EQ(std::get<diag::CompilerErrorDetail>(result.error().details[0]), *row.error);
  }
}

}  // namespace

}  // namespace prune_hoisted_contexts_test_file
