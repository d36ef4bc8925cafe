// Pruning of scopes whose values never escape, on hand-built trees with their scope records
// filled in: the memoisation levels under the forest and primitive switches, hook arguments as
// escape points, scopes that stay whatever they produce, manual memo markers, the internal faults,
// every write of a declaration read, and data-flow chains of ten thousand values (also through the
// whole pipeline).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "scope_tree.h"
#include "worker_stack.h"

namespace prune_non_escaping_scopes_test_file {

namespace {

using namespace scope_tree;
namespace v = hir::values;
using hir::InstructionKind;

struct Built {
  ScopeTree t;
  rs::ReactiveFunction fn;
};

hir::environment::EnvironmentConfig config(bool forest, bool preserve) {
  hir::environment::EnvironmentConfig c;
  c.enable_forest = forest;
  c.enable_preserve_existing_memoization_guarantees = preserve;
  return c;
}

Outline pruned_outline(Built& b) {
  auto result = rs::prune_non_escaping_scopes(b.fn, b.t.env);
  EXPECT_TRUE(result.has_value());
  return outline(b.t.env, b.fn.body);
}

//   [1] a = props.a
//   scope @0 { [2] arr = [a] }            an array: memoised when reached
//   [3] len = arr.length
//   scope @1 { [4] label = len + len }    a primitive: memoised only with forced primitives
//   scope @2 { [5] el = <div>{arr}{label}</div> }
//   return el
TEST(PruneNonEscapingScopes, LevelsFollowTheForestAndPrimitiveSwitches) {
  const Outline all = {"[1] a = PropertyLoad",
                       "scope @0 {",
                       "  [2] arr = ArrayExpression",
                       "}",
                       "[3] len = PropertyLoad",
                       "scope @1 {",
                       "  [4] label = BinaryExpression",
                       "}",
                       "scope @2 {",
                       "  [5] el = JsxExpression",
                       "}",
                       "return el"};
  const Outline label_unmemoised = {
      "[1] a = PropertyLoad",         "scope @0 {", "  [2] arr = ArrayExpression", "}", "[3] len = PropertyLoad",
      "[4] label = BinaryExpression", "scope @2 {", "  [5] el = JsxExpression",    "}", "return el"};
  const Outline element_unmemoised = {"[1] a = PropertyLoad",   "scope @0 {", "  [2] arr = ArrayExpression",    "}",
                                      "[3] len = PropertyLoad", "scope @1 {", "  [4] label = BinaryExpression", "}",
                                      "[5] el = JsxExpression", "return el"};
  struct Row {
    bool forest;
    bool preserve;
    Outline expected;
  };
  const std::vector<Row> rows = {
      {false, true, all},
      {false, false, label_unmemoised},
      {true, false, element_unmemoised},
      {true, true, element_unmemoised},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "forest " << row.forest << ", preserve " << row.preserve);
    Built b{ScopeTree(config(row.forest, row.preserve)), {}};
    auto& t = b.t;
    const auto props = t.named("props", std::nullopt, true);
    const auto a = t.named("a");
    const auto arr = t.named("arr", ScopeTree::array());
    const auto len = t.named("len", ScopeTree::primitive());
    const auto label = t.named("label", ScopeTree::primitive());
    const auto el = t.named("el", ScopeTree::jsx());
    const auto s0 = t.scope(2, 3, {t.dep(a)}, {arr});
    const auto s1 = t.scope(4, 5, {t.dep(len)}, {label});
    const auto s2 = t.scope(5, 6, {t.dep(arr), t.dep(label)}, {el});
    v::JsxExpression element;
    element.tag = hir::JsxBuiltinTag{"div"};
    element.children = std::vector<hir::Place>{arr, label};
    b.fn.params = {props};
    b.fn.body.push_back(ScopeTree::instr(1, a, ScopeTree::property(props, "a")));
    b.fn.body.push_back(ScopeTree::scoped(s0, {ScopeTree::instr(2, arr, ScopeTree::array_of({a}))}));
    b.fn.body.push_back(ScopeTree::instr(3, len, ScopeTree::property(arr, "length")));
    b.fn.body.push_back(ScopeTree::scoped(s1, {ScopeTree::instr(4, label, ScopeTree::binary(len, len))}));
    b.fn.body.push_back(ScopeTree::scoped(s2, {ScopeTree::instr(5, el, element)}));
    b.fn.body.push_back(ScopeTree::ret(6, el));
    EXPECT_EQ(pruned_outline(b), row.expected);
  }
}

//   scope @0 { [1] x = [] }   [2] r = callee(x)   [3] u = 0   return u
TEST(PruneNonEscapingScopes, HookArgumentsEscapeUnlessTheHookDoesNotAlias) {
  const Outline kept = {"scope @0 {", "  [1] x = ArrayExpression", "}", "[2] r = CallExpression", "[3] u = Primitive",
                        "return u"};
  const Outline pruned = {"[1] x = ArrayExpression", "[2] r = CallExpression", "[3] u = Primitive", "return u"};
  enum class Callee { Plain, Hook, NoAliasHook };
  const std::vector<std::pair<Callee, Outline>> rows = {
      {Callee::Plain, pruned}, {Callee::Hook, kept}, {Callee::NoAliasHook, pruned}};
  for (const auto& [kind, expected] : rows) {
    SCOPED_TRACE(static_cast<int>(kind));
    Built b;
    auto& t = b.t;
    const auto callee = kind == Callee::Plain ? t.named("f") : t.named("useThing", t.hook(kind == Callee::NoAliasHook));
    const auto x = t.named("x", ScopeTree::array());
    const auto r = t.named("r");
    const auto u = t.named("u", ScopeTree::primitive());
    const auto s0 = t.scope(1, 2, {}, {x});
    b.fn.body.push_back(ScopeTree::scoped(s0, {ScopeTree::instr(1, x, ScopeTree::array_of({}))}));
    b.fn.body.push_back(ScopeTree::instr(2, r, ScopeTree::call(callee, {x})));
    b.fn.body.push_back(ScopeTree::instr(3, u, ScopeTree::number(0)));
    b.fn.body.push_back(ScopeTree::ret(4, u));
    EXPECT_EQ(pruned_outline(b), expected);
  }
}

// Nothing here escapes but `inner`: the scope around it stays while its parent dissolves, and the
// scopes with an early-return value or without outputs stay too.
TEST(PruneNonEscapingScopes, ScopesAreDecidedOneByOne) {
  Built b;
  auto& t = b.t;
  const auto outer = t.named("outer", ScopeTree::array());
  const auto inner = t.named("inner", ScopeTree::array());
  const auto early = t.named("early", ScopeTree::array());
  const auto loose = t.named("loose", ScopeTree::array());
  const auto s0 = t.scope(1, 3, {}, {outer});
  const auto s1 = t.scope(2, 3, {}, {inner});
  const auto s2 = t.scope(3, 4, {}, {early});
  t.record(s2).early_return_value = hir::ReactiveScopeEarlyReturn{early.identifier, std::nullopt, hir::BlockId(1)};
  const auto s3 = t.scope(4, 5, {}, {}, {}, {loose});
  b.fn.body.push_back(
      ScopeTree::scoped(s0, {ScopeTree::instr(1, outer, ScopeTree::array_of({})),
                             ScopeTree::scoped(s1, {ScopeTree::instr(2, inner, ScopeTree::array_of({}))})}));
  b.fn.body.push_back(ScopeTree::scoped(s2, {ScopeTree::instr(3, early, ScopeTree::array_of({}))}));
  b.fn.body.push_back(ScopeTree::scoped(s3, {ScopeTree::instr(4, loose, ScopeTree::array_of({}))}));
  b.fn.body.push_back(ScopeTree::ret(5, inner));
  EXPECT_EQ(pruned_outline(b), (Outline{"[1] outer = ArrayExpression", "scope @1 {", "  [2] inner = ArrayExpression",
                                        "}", "scope @2 {", "  [3] early = ArrayExpression", "}", "scope @3 {",
                                        "  [4] loose = ArrayExpression", "}", "return inner"}));
}

//   [1] StartMemoize   scope @0 { [2] m = [] }   [3] r = m   [4] FinishMemoize r   return
// `r` has no scope, so the marker is judged by the scope of the value loaded into it.
TEST(PruneNonEscapingScopes, FinishMemoizeIsMarkedWhenItsValueLostItsScopes) {
  for (const bool returned : {false, true}) {
    SCOPED_TRACE(returned);
    Built b;
    auto& t = b.t;
    const auto m = t.named("m", ScopeTree::array());
    const auto r = t.named("r", ScopeTree::array());
    const auto u = t.named("u", ScopeTree::primitive());
    const auto s0 = t.scope(2, 3, {}, {m});
    b.fn.body.push_back(
        ScopeTree::instr(1, t.temp(), v::StartMemoize{0, std::nullopt, std::nullopt, false, std::nullopt}));
    b.fn.body.push_back(ScopeTree::scoped(s0, {ScopeTree::instr(2, m, ScopeTree::array_of({}))}));
    b.fn.body.push_back(ScopeTree::instr(3, r, ScopeTree::load(m)));
    b.fn.body.push_back(ScopeTree::instr(4, t.temp(), v::FinishMemoize{0, r, false, std::nullopt}));
    b.fn.body.push_back(ScopeTree::instr(5, u, ScopeTree::number(0)));
    b.fn.body.push_back(ScopeTree::ret(6, returned ? r : u));
    const auto lines = pruned_outline(b);
    const auto marker = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("FinishMemoize") != std::string::npos;
    });
    ASSERT_NE(marker, lines.end());
    EXPECT_EQ(marker->substr(marker->find("FinishMemoize")), returned ? "FinishMemoize r" : "FinishMemoize r pruned");
  }
}

TEST(PruneNonEscapingScopes, InconsistentTreesEndTheCompilationWithTheFault) {
  struct Row {
    std::string fault;
    bool returns_undefined_value;
  };
  for (const auto& row :
       std::vector<Row>{{"Expected identifier to be initialized", true}, {"Expected a node for all scopes", false}}) {
    SCOPED_TRACE(row.fault);
    Built b;
    auto& t = b.t;
    const auto x = t.named("x", ScopeTree::array());
    if (row.returns_undefined_value) {
      b.fn.body.push_back(ScopeTree::ret(1, x));  // nothing ever wrote x
    } else {
      // The return inside @0 ties @0 to x, but no operand of @0 lies in its range.
      const auto s0 = t.scope(10, 11, {}, {t.named("y")});
      b.fn.body.push_back(ScopeTree::instr(1, x, ScopeTree::array_of({})));
      b.fn.body.push_back(ScopeTree::scoped(s0, {ScopeTree::ret(10, x)}));
    }
    auto result = rs::prune_non_escaping_scopes(b.fn, b.t.env);
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(result.error().details.size(), 1u);
    EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(result.error().details[0]), row.fault);
    EXPECT_EQ(zoruz_compiler_diagnostics::item_category(result.error().details[0]),
              zoruz_compiler_diagnostics::ErrorCategory::Invariant);
    EXPECT_TRUE(b.t.env.errors.details.empty());
  }
}

//   [1] p = 0   scope @0 { [2] arr = [] }   [3] y = first   [4] y = second
//   [5] r = useThing(y)   [6] r = useThing(y)   return u
// `y` is memoised when either of its writes reads `arr`, whichever comes first; the escape point
// named twice and `arr` read twice decide nothing more.
TEST(PruneNonEscapingScopes, EveryWriteOfADeclarationCounts) {
  struct Row {
    bool first_reads_arr;
    bool second_reads_arr;
    bool kept;
  };
  const std::vector<Row> rows = {{false, true, true}, {true, false, true}, {true, true, true}, {false, false, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.first_reads_arr << row.second_reads_arr);
    Built b;
    auto& t = b.t;
    const auto use = t.named("useThing", t.hook());
    const auto p = t.named("p", ScopeTree::primitive());
    const auto arr = t.named("arr", ScopeTree::array());
    const auto y = t.named("y");
    const auto y1 = t.version(y);
    const auto r = t.named("r");
    const auto u = t.named("u", ScopeTree::primitive());
    const auto s0 = t.scope(2, 3, {}, {arr});
    b.fn.body.push_back(ScopeTree::instr(1, p, ScopeTree::number(0)));
    b.fn.body.push_back(ScopeTree::scoped(s0, {ScopeTree::instr(2, arr, ScopeTree::array_of({}))}));
    b.fn.body.push_back(
        ScopeTree::instr(3, t.temp(), ScopeTree::store(InstructionKind::Let, y, row.first_reads_arr ? arr : p)));
    b.fn.body.push_back(
        ScopeTree::instr(4, t.temp(), ScopeTree::store(InstructionKind::Reassign, y1, row.second_reads_arr ? arr : p)));
    b.fn.body.push_back(ScopeTree::instr(5, r, ScopeTree::call(use, {y1})));
    b.fn.body.push_back(ScopeTree::instr(6, t.version(r), ScopeTree::call(use, {y1})));
    b.fn.body.push_back(ScopeTree::instr(7, u, ScopeTree::number(0)));
    b.fn.body.push_back(ScopeTree::ret(8, u));
    const Outline result = pruned_outline(b);
    EXPECT_EQ(std::find(result.begin(), result.end(), "scope @0 {") != result.end(), row.kept);
  }
}

// a0 = []; a1 = [a0]; ... each in its own scope: the walk back from the return goes ten thousand
// values deep through their dependencies, or (arrays without elements, scopes depending on the
// previous value) ten thousand scopes deep through the forced inputs of each scope.
TEST(PruneNonEscapingScopes, LongDataFlowChainsEnd) {
  constexpr std::uint32_t n = 10000;
  for (const bool through_scopes : {false, true}) {
    SCOPED_TRACE(through_scopes);
    Built b;
    auto& t = b.t;
    std::vector<hir::Place> values;
    values.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      values.push_back(t.named("a" + std::to_string(i), ScopeTree::array()));
      std::vector<hir::ReactiveScopeDependency> deps;
      std::vector<hir::Place> elements;
      if (i > 0) {
        deps.push_back(t.dep(values[i - 1]));
        if (!through_scopes) elements.push_back(values[i - 1]);
      }
      const auto scope = t.scope(i + 1, i + 2, std::move(deps), {values[i]});
      b.fn.body.push_back(
          ScopeTree::scoped(scope, {ScopeTree::instr(i + 1, values[i], ScopeTree::array_of(elements))}));
    }
    b.fn.body.push_back(ScopeTree::ret(n + 1, values.back()));
    ASSERT_TRUE(rs::prune_non_escaping_scopes(b.fn, b.t.env).has_value());
    EXPECT_EQ(b.fn.body.size(), n + 1);  // every scope stays
    EXPECT_TRUE(std::holds_alternative<rs::ReactiveScopeBlock>(b.fn.body.front()));
  }
}

TEST(PruneNonEscapingScopes, ALongChainCompilesThroughThePipeline) {
  std::string source = "function Component() { let a0 = [];";
  for (int i = 1; i < 10000; ++i) source += " let a" + std::to_string(i) + " = [a" + std::to_string(i - 1) + "];";
  source += " return a9999; }";
  auto options = compiler_test::default_options();
  options.debug_logging = false;  // ten thousand statements per dump
  ast_test::on_worker_stack([&] {
    int reached = 0;
    const auto compiled = compiler_test::observe(
        source, "PruneNonEscapingScopes", [&](const compiler_test::StepView&) { ++reached; }, options);
    ASSERT_EQ(compiled.parse_error, "");
    EXPECT_EQ(reached, 1);
  });
}

}  // namespace

}  // namespace prune_non_escaping_scopes_test_file
