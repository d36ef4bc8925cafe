// Merging of scopes that invalidate together, on hand-built trees with their scope records: equal
// dependencies, a later scope depending only on an earlier one's always-changing output, cheap
// instructions carried into the merged scope, everything that blocks a merge, two runs in one block,
// nested scopes dissolving into an outer scope with the same dependencies, runs of three, and the rebuild's
// fault on a run that does not start at a scope.
#include "zoruz_compiler/reactive_scopes/merge_reactive_scopes_that_invalidate_together.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scope_tree.h"

namespace merge_reactive_scopes_that_invalidate_together_test_file {

namespace {

using namespace scope_tree;
namespace v = hir::values;
using hir::InstructionKind;
using T = ScopeTree;

struct Row {
  std::string name;
  // Builds the body and returns the scopes whose records are compared.
  std::function<std::vector<hir::ScopeId>(ScopeTree&, rs::ReactiveBlock&)> build;
  Outline expected;
  // One summary for each scope that build returns, in the same order: id, range, dependencies,
  // declarations and the ids of the scopes merged into it.
  std::vector<std::string> records;
};

// Two scopes of arrays x and y with the given dependencies and `between` statements, then
// `[after] r = f(x, y); return r`.
struct Pair {
  // Must stay the first member: the initialisers below use t, and members are initialised in the
  // order they are declared. It is a reference, so the tree has to outlive the Pair.
  ScopeTree& t;
  hir::Place a = t.named("a");
  hir::Place b = t.named("b");
  hir::Place f = t.named("f");
  hir::Place x = t.named("x", T::array());
  hir::Place y = t.named("y", T::array());
  hir::Place r = t.named("r");
};

TEST(MergeReactiveScopesThatInvalidateTogether, ConsecutiveScopes) {
  const Outline merged = {"scope @0 {", "  [1] x = ArrayExpression", "  [2] y = ArrayExpression",
                          "}",          "[3] r = CallExpression",    "return r"};
  const Outline separate = {
      "scope @0 {", "  [1] x = ArrayExpression", "}",       "scope @1 {", "  [2] y = ArrayExpression",
      "}",          "[3] r = CallExpression",    "return r"};
  // Builds a row's function from the two paths read off b and a flag that makes the first scope
  // reassign a. The lambda captures by value because it runs later, from the loop over the rows,
  // when these parameters are gone.
  const auto pair = [](std::vector<std::string> first_path, std::vector<std::string> second_path, bool reassigns) {
    return [=](ScopeTree& t, rs::ReactiveBlock& body) {
      Pair p{t};
      const auto s = t.scope(1, 2, {t.dep(p.a), t.dep(p.b, first_path)}, {p.x},
                             reassigns ? std::vector{p.a} : std::vector<hir::Place>{});
      // Lists the dependencies in the opposite order to the first scope, so the equal case shows
      // that order does not matter. With c and c the scopes merge: the range grows from [1:2] to
      // [1:3], the first scope's dependency order stays, and y joins x. With c and d, b.c and b.d
      // differ and nothing merges.
      const auto n = t.scope(2, 3, {t.dep(p.b, second_path), t.dep(p.a)}, {p.y});
      body.push_back(T::scoped(s, {T::instr(1, p.x, T::array_of({}))}));
      body.push_back(T::scoped(n, {T::instr(2, p.y, T::array_of({}))}));
      // Reads x and y after both scopes, so the merged scope has to keep declaring both.
      body.push_back(T::instr(3, p.r, T::call(p.f, {p.x, p.y})));
      body.push_back(T::ret(4, p.r));
      return std::vector{s};
    };
  };
  const std::vector<Row> rows = {
      {"equal dependencies, in another order",
       pair({"c"}, {"c"}, false),
       merged,
       {"@0 [1:3] deps=[a, b.c] decls=[x, y] merged=[@1]"}},
      {"a different path", pair({"c"}, {"d"}, false), separate, {"@0 [1:2] deps=[a, b.c] decls=[x] merged=[]"}},
      {"a scope that reassigns", pair({"c"}, {"c"}, true), separate, {"@0 [1:2] deps=[a, b.c] decls=[x] merged=[]"}},
      {"the later scope reads only the earlier array, last used inside the merged scope",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         Pair p{t};
         const auto s = t.scope(1, 2, {t.dep(p.a)}, {p.x});
         // The only dependency is x, an array the first scope builds anew each time it runs, so
         // the second scope has to run whenever the first does. The merged scope keeps just the
         // dependency a.
         const auto n = t.scope(2, 3, {t.dep(p.x)}, {p.y});
         body.push_back(T::scoped(s, {T::instr(1, p.x, T::array_of({p.a}))}));
         // This is the last read of x. After the merge it lies inside the scope, so x is dropped
         // from the declarations and y alone is left.
         body.push_back(T::scoped(n, {T::instr(2, p.y, T::array_of({p.x}))}));
         body.push_back(T::ret(3, p.y));
         return std::vector{s};
       },
       {"scope @0 {", "  [1] x = ArrayExpression", "  [2] y = ArrayExpression", "}", "return y"},
       {"@0 [1:3] deps=[a] decls=[y] merged=[@1]"}},
      {"an earlier scope with a primitive output starts nothing",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         Pair p{t};
         // A primitive can come out equal even when a has changed, in which case the second scope
         // could keep its old result. Merging would lose that, so the two stay apart.
         const auto n0 = t.named("n", T::primitive());
         const auto s = t.scope(1, 2, {t.dep(p.a)}, {n0});
         const auto n = t.scope(2, 3, {t.dep(n0)}, {p.y});
         body.push_back(T::scoped(s, {T::instr(1, n0, T::binary(p.a, p.a))}));
         body.push_back(T::scoped(n, {T::instr(2, p.y, T::array_of({n0}))}));
         body.push_back(T::ret(3, p.y));
         return std::vector{s};
       },
       {"scope @0 {", "  [1] n = BinaryExpression", "}", "scope @1 {", "  [2] y = ArrayExpression", "}", "return y"},
       {"@0 [1:2] deps=[a] decls=[n] merged=[]"}},
      {"scopes without dependencies, whatever they make",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         Pair p{t};
         const auto n0 = t.named("n", T::primitive());
         const auto m0 = t.named("m", T::primitive());
         // Neither scope has a dependency that could change, so their primitive outputs do not
         // stand in the way, unlike in the row before.
         const auto s = t.scope(1, 2, {}, {n0});
         const auto n = t.scope(2, 3, {}, {m0});
         body.push_back(T::scoped(s, {T::instr(1, n0, T::number(1))}));
         body.push_back(T::scoped(n, {T::instr(2, m0, T::number(2))}));
         body.push_back(T::instr(3, p.r, T::call(p.f, {n0, m0})));
         body.push_back(T::ret(4, p.r));
         return std::vector{s};
       },
       {"scope @0 {", "  [1] n = Primitive", "  [2] m = Primitive", "}", "[3] r = CallExpression", "return r"},
       {"@0 [1:3] deps=[] decls=[n, m] merged=[@1]"}},
      {"two runs in one block, with statements before, between and after them",
       [](ScopeTree& t, rs::ReactiveBlock& body) {
         Pair p{t};
         const auto q = t.named("q");
         const auto z = t.named("z", T::array());
         const auto w = t.named("w", T::array());
         const auto u = t.named("u");
         // The first two scopes depend on a and the last two on b, with the call at 4 between the
         // pairs. Each pair becomes one scope, @0 over [2:4] and @2 over [5:7], and the first
         // merge must not upset where the second run is found.
         const auto s0 = t.scope(2, 3, {t.dep(p.a)}, {p.x});
         const auto s1 = t.scope(3, 4, {t.dep(p.a)}, {p.y});
         const auto s2 = t.scope(5, 6, {t.dep(p.b)}, {z});
         const auto s3 = t.scope(6, 7, {t.dep(p.b)}, {w});
         body.push_back(T::instr(1, q, T::call(p.f, {p.a})));
         body.push_back(T::scoped(s0, {T::instr(2, p.x, T::array_of({}))}));
         body.push_back(T::scoped(s1, {T::instr(3, p.y, T::array_of({}))}));
         body.push_back(T::instr(4, p.r, T::call(p.f, {p.x, p.y})));
         body.push_back(T::scoped(s2, {T::instr(5, z, T::array_of({}))}));
         body.push_back(T::scoped(s3, {T::instr(6, w, T::array_of({}))}));
         body.push_back(T::instr(7, u, T::call(p.f, {z, w, p.r, q})));
         body.push_back(T::ret(8, u));
         // The scopes merged away, @1 and @3, are seen through the merged lists of these two.
         return std::vector{s0, s2};
       },
       {"[1] q = CallExpression", "scope @0 {", "  [2] x = ArrayExpression", "  [3] y = ArrayExpression", "}",
        "[4] r = CallExpression", "scope @2 {", "  [5] z = ArrayExpression", "  [6] w = ArrayExpression", "}",
        "[7] u = CallExpression", "return u"},
       {"@0 [2:4] deps=[a] decls=[x, y] merged=[@1]", "@2 [5:7] deps=[b] decls=[z, w] merged=[@3]"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopeTree t;
    rs::ReactiveFunction fn;
    const auto scopes = row.build(t, fn.body);
    ASSERT_TRUE(rs::merge_reactive_scopes_that_invalidate_together(fn, t.env).has_value());
    EXPECT_EQ(outline(t.env, fn.body), row.expected);
    std::vector<std::string> records;
    // Read after the pass, because the outline does not show ranges, dependencies or declarations.
    for (const auto scope : scopes) records.push_back(scope_summary(t.env, scope));
    EXPECT_EQ(records, row.records);
  }
}

// The merged scope's identifiers share its range, so they follow its new end.
TEST(MergeReactiveScopesThatInvalidateTogether, TheMergedRangeReachesItsIdentifiers) {
  ScopeTree t;
  Pair p{t};
  const auto s = t.scope(1, 2, {t.dep(p.a)}, {p.x});
  // Ends at 7, well past its one instruction, so the new end must come from the scope's range and
  // not from the last instruction merged.
  const auto n = t.scope(2, 7, {t.dep(p.a)}, {p.y});
  rs::ReactiveFunction fn;
  fn.body.push_back(T::scoped(s, {T::instr(1, p.x, T::array_of({}))}));
  fn.body.push_back(T::scoped(n, {T::instr(2, p.y, T::array_of({}))}));
  fn.body.push_back(T::instr(7, p.r, T::call(p.f, {p.x, p.y})));
  ASSERT_TRUE(rs::merge_reactive_scopes_that_invalidate_together(fn, t.env).has_value());
  EXPECT_EQ(scope_summary(t.env, s), "@0 [1:7] deps=[a] decls=[x, y] merged=[@1]");
  // x belongs to the first scope, which ended at 2. An identifier left with the old end would
  // disagree with its scope.
  EXPECT_EQ((**t.env.identifiers.get(p.x.identifier)).mutable_range.end, hir::EvaluationOrder(7));
}

// Between two scopes with dependencies [a]: `between` runs at ids 2 and 3, the second scope at 4,
// and `read_after` decides whether v is read at 5.
TEST(MergeReactiveScopesThatInvalidateTogether, StatementsBetweenScopes) {
  enum class Between { ConstPropertyLoad, LetStore, Call, Terminal, PrunedScope };
  struct Case {
    std::string name;
    Between between;
    // Picks what the return at 5 reads: the place named v, or y.
    bool read_after;
    bool merges;
  };
  const std::vector<Case> cases = {
      {"a const store of a property load, not read after", Between::ConstPropertyLoad, false, true},
      {"the same store, read after the second scope", Between::ConstPropertyLoad, true, false},
      {"a let store", Between::LetStore, false, false},
      {"a call", Between::Call, false, false},
      {"a terminal", Between::Terminal, false, false},
      {"a pruned scope", Between::PrunedScope, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeTree t;
    Pair p{t};
    const auto tmp = t.named("t");
    const auto w = t.named("v");
    const auto s = t.scope(1, 2, {t.dep(p.a)}, {p.x});
    // Made in every case, so the ids do not depend on the case, but placed in the body in the last
    // one alone.
    const auto pruned = t.scope(2, 3, {}, {});
    const auto n = t.scope(4, 5, {t.dep(p.a)}, {p.y});
    rs::ReactiveFunction fn;
    fn.body.push_back(T::scoped(s, {T::instr(1, p.x, T::array_of({}))}));
    switch (c.between) {
      case Between::ConstPropertyLoad:
      // Both cases build the same load and store and differ in Const or Let, so the kind of the
      // store alone decides whether the scopes merge.
      case Between::LetStore:
        fn.body.push_back(T::instr(2, tmp, T::property(p.a, "b")));
        fn.body.push_back(
            T::instr(3, std::nullopt,
                     T::store(c.between == Between::LetStore ? InstructionKind::Let : InstructionKind::Const, w, tmp)));
        break;
      case Between::Call:
        fn.body.push_back(T::instr(2, w, T::call(p.f, {})));
        break;
      case Between::Terminal:
        // The body of the if is empty, and the terminal still ends the run.
        fn.body.push_back(T::if_(2, p.b, {}));
        break;
      case Between::PrunedScope:
        // The pruned scope holds no statements and still stands in the way.
        fn.body.push_back(T::pruned(pruned, {}));
        break;
    }
    // Reads v at 4, inside the second scope. That read alone does not block a merge, since v would
    // be set in the same merged scope.
    fn.body.push_back(T::scoped(n, {T::instr(4, p.y, T::array_of({w}))}));
    // A read of v at 5 lies outside the second scope. Carrying the store into the merged scope
    // would put the declaration of v out of its reach, so the scopes stay apart.
    fn.body.push_back(T::ret(5, c.read_after ? w : p.y));
    // Taken before the pass, which changes the body in place.
    const auto before = fn.body.size();
    ASSERT_TRUE(rs::merge_reactive_scopes_that_invalidate_together(fn, t.env).has_value());
    // In the merging case five statements (scope, load, store, scope, return) become two: the
    // scope and the return.
    EXPECT_EQ(fn.body.size(), c.merges ? 2u : before);
    EXPECT_EQ(t.record(s).merged.size(), c.merges ? 1u : 0u);
  }
  // The merged scope holds the cheap instructions in their order.
  ScopeTree t;
  // Builds the merging case again, without the pruned scope, so the second scope is @1 here and
  // not @2.
  Pair p{t};
  const auto tmp = t.named("t");
  const auto w = t.named("v");
  const auto s = t.scope(1, 2, {t.dep(p.a)}, {p.x});
  const auto n = t.scope(4, 5, {t.dep(p.a)}, {p.y});
  rs::ReactiveFunction fn;
  fn.body.push_back(T::scoped(s, {T::instr(1, p.x, T::array_of({}))}));
  fn.body.push_back(T::instr(2, tmp, T::property(p.a, "b")));
  fn.body.push_back(T::instr(3, std::nullopt, T::store(InstructionKind::Const, w, tmp)));
  fn.body.push_back(T::scoped(n, {T::instr(4, p.y, T::array_of({w}))}));
  fn.body.push_back(T::ret(5, p.y));
  ASSERT_TRUE(rs::merge_reactive_scopes_that_invalidate_together(fn, t.env).has_value());
  EXPECT_EQ(outline(t.env, fn.body),
            (Outline{"scope @0 {", "  [1] x = ArrayExpression", "  [2] t = PropertyLoad",
                     "  [3] StoreLocal Const v = t", "  [4] y = ArrayExpression", "}", "return y"}));
  // x is never read, so it stays declared.
  EXPECT_EQ(scope_summary(t.env, s), "@0 [1:5] deps=[a] decls=[x, y] merged=[@1]");
}

TEST(MergeReactiveScopesThatInvalidateTogether, NestedScopesAndRuns) {
  {
    // A scope inside an `if` of an outer scope with the same dependencies dissolves into it.
    ScopeTree t;
    Pair p{t};
    const auto outer = t.scope(1, 5, {t.dep(p.a)}, {p.x});
    // Has the same dependency as the scope around it, so whenever it would need to run again the
    // outer one does too, and its own check adds nothing. The scope goes, while its instruction
    // stays inside the if.
    const auto inner = t.scope(3, 4, {t.dep(p.a)}, {p.y});
    rs::ReactiveFunction fn;
    fn.body.push_back(T::scoped(outer, {T::instr(1, p.x, T::array_of({})),
                                        T::if_(2, p.b, {T::scoped(inner, {T::instr(3, p.y, T::array_of({}))})})}));
    fn.body.push_back(T::ret(5, p.x));
    ASSERT_TRUE(rs::merge_reactive_scopes_that_invalidate_together(fn, t.env).has_value());
    EXPECT_EQ(outline(t.env, fn.body), (Outline{"scope @0 {", "  [1] x = ArrayExpression", "  if b {",
                                                "    [3] y = ArrayExpression", "  }", "}", "return x"}));
  }
  // Both passes of the loop merge the first two scopes. What differs is whether the run goes on to
  // the third.
  for (const bool middle_eligible : {true, false}) {
    // Three scopes with dependencies [a]: one run, or (the middle one making a primitive) a run
    // that stops after the middle scope, leaving the third on its own.
    SCOPED_TRACE(middle_eligible);
    ScopeTree t;
    Pair p{t};
    // The type of m is all that changes: instruction 2 makes an array in both cases, so
    // eligibility is read from the declared type and not from the instruction.
    const auto m = t.named("m", middle_eligible ? T::array() : T::primitive());
    const auto z = t.named("z", T::array());
    const auto s0 = t.scope(1, 2, {t.dep(p.a)}, {p.x});
    const auto s1 = t.scope(2, 3, {t.dep(p.a)}, {m});
    // Has the same dependency a as the others, so its dependencies are not what keeps it out when
    // m is a primitive.
    const auto s2 = t.scope(3, 4, {t.dep(p.a)}, {z});
    rs::ReactiveFunction fn;
    fn.body.push_back(T::scoped(s0, {T::instr(1, p.x, T::array_of({}))}));
    fn.body.push_back(T::scoped(s1, {T::instr(2, m, T::array_of({}))}));
    fn.body.push_back(T::scoped(s2, {T::instr(3, z, T::array_of({}))}));
    fn.body.push_back(T::instr(4, p.r, T::call(p.f, {p.x, m, z})));
    ASSERT_TRUE(rs::merge_reactive_scopes_that_invalidate_together(fn, t.env).has_value());
    if (middle_eligible) {
      EXPECT_EQ(outline(t.env, fn.body),
                (Outline{"scope @0 {", "  [1] x = ArrayExpression", "  [2] m = ArrayExpression",
                         "  [3] z = ArrayExpression", "}", "[4] r = CallExpression"}));
      // The end grows with each merge, from 2 to 3 to 4, and the merged list names the scopes in
      // the order they were taken in.
      EXPECT_EQ(scope_summary(t.env, s0), "@0 [1:4] deps=[a] decls=[x, m, z] merged=[@1, @2]");
    } else {
      EXPECT_EQ(outline(t.env, fn.body),
                (Outline{"scope @0 {", "  [1] x = ArrayExpression", "  [2] m = ArrayExpression", "}", "scope @2 {",
                         "  [3] z = ArrayExpression", "}", "[4] r = CallExpression"}));
      // A primitive output does not keep the middle scope from being merged, but nothing can be
      // merged after it, so the range stops at 3.
      EXPECT_EQ(scope_summary(t.env, s0), "@0 [1:3] deps=[a] decls=[x, m] merged=[@1]");
    }
  }
}

TEST(MergeReactiveScopesThatInvalidateTogether, ARunThatDoesNotStartAtAScopeIsAnInvariant) {
  ScopeTree t;
  const auto x = t.named("x");
  const auto s = t.scope(2, 3, {}, {});
  rs::ReactiveBlock block;
  block.push_back(T::instr(1, x, T::number(1)));
  block.push_back(T::scoped(s, {}));
  // Calls the rebuild directly with a run written by hand, covering statements 0 up to 2.
  // Statement 0 is an instruction and the scope is at index 1, so the run does not begin at its
  // scope, and the rebuild returns an error instead of merging.
  auto result = rs::merge_scopes::merge_consecutive_scopes(block, {{s, 0, 2, {}}}, t.env);
  // Has to stop the test on success, since the lines below read result.error().
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().details.size(), 1u);
  // Gives null when the detail holds another alternative, so the pointer is checked before its
  // fields are read.
  const auto* diagnostic = std::get_if<zoruz_compiler_diagnostics::CompilerDiagnostic>(&result.error().details[0]);
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(diagnostic->category, zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  EXPECT_EQ(diagnostic->reason, "MergeConsecutiveScopes: Expected scope at starting index");
  EXPECT_EQ(diagnostic->description, std::nullopt);
  EXPECT_TRUE(diagnostic->details.empty());
  EXPECT_EQ(diagnostic->suggestions, std::nullopt);
}

}  // namespace

}  // namespace merge_reactive_scopes_that_invalidate_together_test_file
