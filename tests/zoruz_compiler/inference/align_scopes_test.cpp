// Scope alignment: method calls and object methods on functions built by hand (one table per
// pass: which scopes merge, the root's range, who is repointed, whose range follows by identity),
// the invariant and its server-rendering exemption, and dumps of small components against goldens.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "aliasing_fixture.h"
#include "compile_harness.h"
#include "zoruz_compiler/inference/inference.h"

namespace align_scopes_test_file {

namespace hir = zoruz_compiler_hir;
namespace inf = zoruz_compiler_inference;
using aliasing_fixture::Fixture;
using Range = std::pair<std::uint32_t, std::uint32_t>;

namespace {

hir::HirFunction function_of(std::vector<hir::Instruction> instructions, const hir::Place& returned) {
  hir::HirFunction fn;
  fn.body.entry = hir::BlockId(0);
  hir::BasicBlock block;
  block.id = hir::BlockId(0);
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    instructions[i].id = hir::EvaluationOrder(static_cast<std::uint32_t>(i + 1));
    block.instructions.push_back(hir::InstructionId(static_cast<std::uint32_t>(i)));
    fn.instructions.push_back(std::move(instructions[i]));
  }
  block.terminal =
      hir::terminals::Return{hir::ReturnVariant::Explicit, returned, std::nullopt,
                             hir::EvaluationOrder(static_cast<std::uint32_t>(instructions.size() + 1)), std::nullopt};
  fn.body.blocks.emplace(block.id, std::move(block));
  return fn;
}

// Scopes made as InferReactiveScopeVariables leaves them: each with its range, and members that
// hold a copy of it, identity included.
struct Scopes {
  Fixture& f;
  std::vector<hir::ScopeId> ids;

  void make(const std::vector<Range>& ranges) {
    for (auto [start, end] : ranges) {
      hir::ScopeId id = *f.env->make_scope(std::nullopt);
      auto& range = (*f.env->scopes.get(id))->range;
      range.start = hir::EvaluationOrder(start);
      range.end = hir::EvaluationOrder(end);
      ids.push_back(id);
    }
  }
  // A place whose identifier is a member of scope `index`, or has no scope and range [1:2].
  hir::Place member(std::optional<std::size_t> index) {
    hir::Place place = f.temp();
    if (index) {
      EXPECT_TRUE(f.env->set_identifier_range(place.identifier, (*f.env->scopes.get(ids[*index]))->range));
      identifier(place).scope = ids[*index];
    } else {
      identifier(place).mutable_range.start = hir::EvaluationOrder(1);
      identifier(place).mutable_range.end = hir::EvaluationOrder(2);
    }
    return place;
  }
  hir::Identifier& identifier(const hir::Place& place) { return **f.env->identifiers.get(place.identifier); }
  // The index of the identifier's scope among `ids`.
  std::optional<std::size_t> scope_of(const hir::Place& place) {
    auto scope = identifier(place).scope;
    if (!scope) return std::nullopt;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == *scope) return i;
    ADD_FAILURE() << "scope outside the row";
    return std::nullopt;
  }
  Range range_of(const hir::Place& place) {
    const auto& r = identifier(place).mutable_range;
    return {r.start.value, r.end.value};
  }
  Range scope_range(std::size_t index) {
    const auto& r = (*f.env->scopes.get(ids[index]))->range;
    return {r.start.value, r.end.value};
  }
};

struct MethodCallRow {
  const char* name;
  std::vector<Range> scopes;
  // The scopes of each call's result and of its property.
  std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> calls;
  std::vector<Range> scope_ranges_after;
  // After the pass: each call's result scope, property scope and property range.
  std::vector<std::optional<std::size_t>> result_scopes;
  std::vector<std::optional<std::size_t>> property_scopes;
  std::vector<Range> property_ranges;
};

TEST(AlignMethodCallScopes, Table) {
  const std::vector<MethodCallRow> rows{
      {"result and property share a scope", {{2, 6}}, {{0, 0}}, {{2, 6}}, {0}, {0}, {{2, 6}}},
      {"only the result has a scope: the property joins it, keeping its range",
       {{3, 7}},
       {{0, std::nullopt}},
       {{3, 7}},
       {0},
       {0},
       {{1, 2}}},
      {"only the property has a scope: it loses it",
       {{4, 8}},
       {{std::nullopt, 0}},
       {{4, 8}},
       {std::nullopt},
       {std::nullopt},
       {{4, 8}}},
      {"[3:9] and [2:5] give [2:9]; the property keeps its own range",
       {{3, 9}, {2, 5}},
       {{0, 1}},
       {{2, 9}, {2, 5}},
       {0},
       {0},
       {{2, 5}}},
      {"two calls chain three scopes into the first call's root",
       {{4, 6}, {2, 5}, {5, 11}},
       {{0, 1}, {1, 2}},
       {{2, 11}, {2, 5}, {5, 11}},
       {0, 0},
       {0, 0},
       {{2, 5}, {5, 11}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    Scopes scopes{f, {}};
    scopes.make(row.scopes);
    // One more member of each scope that no instruction defines: it follows its scope's range
    // by identity only.
    std::vector<hir::Place> witnesses;
    for (std::size_t i = 0; i < row.scopes.size(); ++i) witnesses.push_back(scopes.member(i));
    hir::Place receiver = f.temp();
    std::vector<hir::Instruction> instructions;
    std::vector<hir::Place> results;
    std::vector<hir::Place> properties;
    for (const auto& [result_scope, property_scope] : row.calls) {
      hir::Place property = scopes.member(property_scope);
      hir::Place result = scopes.member(result_scope);
      instructions.push_back(f.instr(property, hir::values::PropertyLoad{receiver, {std::string("m")}, std::nullopt}));
      instructions.push_back(f.instr(result, hir::values::MethodCall{receiver, property, {}, std::nullopt}));
      results.push_back(result);
      properties.push_back(property);
    }
    auto fn = function_of(std::move(instructions), results.back());
    ASSERT_TRUE(inf::align_method_call_scopes(fn, *f.env));
    for (std::size_t i = 0; i < row.scopes.size(); ++i) {
      EXPECT_EQ(scopes.scope_range(i), row.scope_ranges_after[i]) << "scope " << i;
      EXPECT_EQ(scopes.range_of(witnesses[i]), row.scope_ranges_after[i]) << "witness of scope " << i;
    }
    for (std::size_t c = 0; c < row.calls.size(); ++c) {
      EXPECT_EQ(scopes.scope_of(results[c]), row.result_scopes[c]) << "call " << c;
      EXPECT_EQ(scopes.scope_of(properties[c]), row.property_scopes[c]) << "call " << c;
      EXPECT_EQ(scopes.range_of(properties[c]), row.property_ranges[c]) << "call " << c;
    }
  }
}

// Propagation goes by range identity, not by equal bounds: an identifier with the root's old
// bounds under another identity keeps them, while one sharing the identity without being an
// instruction's lvalue takes the new bounds.
TEST(AlignMethodCallScopes, RangesFollowIdentityOnly) {
  Fixture f;
  Scopes scopes{f, {}};
  scopes.make({{3, 9}, {2, 5}});
  hir::Place shared = scopes.member(0);
  hir::Place look_alike = f.temp();
  scopes.identifier(look_alike).mutable_range.start = hir::EvaluationOrder(3);
  scopes.identifier(look_alike).mutable_range.end = hir::EvaluationOrder(9);
  hir::Place receiver = f.temp();
  hir::Place property = scopes.member(1);
  hir::Place result = scopes.member(0);
  auto fn = function_of({f.instr(property, hir::values::PropertyLoad{receiver, {std::string("m")}, std::nullopt}),
                         f.instr(result, hir::values::MethodCall{receiver, property, {}, std::nullopt})},
                        result);
  ASSERT_TRUE(inf::align_method_call_scopes(fn, *f.env));
  EXPECT_EQ(scopes.range_of(shared), (Range{2, 9}));
  EXPECT_EQ(scopes.range_of(result), (Range{2, 9}));
  EXPECT_EQ(scopes.range_of(look_alike), (Range{3, 9}));
  EXPECT_EQ(scopes.identifier(result).mutable_range.range_id, scopes.identifier(shared).mutable_range.range_id);
  EXPECT_EQ((*f.env->scopes.get(scopes.ids[0]))->range.range_id, scopes.identifier(shared).mutable_range.range_id);
}

// A nested function's calls are aligned with its own set: its scopes merge, the outer ones stay.
TEST(AlignMethodCallScopes, NestedFunctionsAlignOnTheirOwn) {
  Fixture f;
  Scopes scopes{f, {}};
  scopes.make({{3, 9}, {2, 5}, {1, 4}});
  hir::Place receiver = f.temp();
  hir::Place property = scopes.member(1);
  hir::Place result = scopes.member(0);
  auto inner = function_of({f.instr(property, hir::values::PropertyLoad{receiver, {std::string("m")}, std::nullopt}),
                            f.instr(result, hir::values::MethodCall{receiver, property, {}, std::nullopt})},
                           result);
  hir::FunctionId id = f.env->functions.push(std::move(inner));
  hir::Place closure = scopes.member(2);
  auto outer = function_of(
      {f.instr(closure, hir::values::FunctionExpression{std::nullopt, std::nullopt,
                                                        hir::FunctionExpressionType::ArrowFunctionExpression, id,
                                                        std::nullopt})},
      closure);
  ASSERT_TRUE(inf::align_method_call_scopes(outer, *f.env));
  EXPECT_EQ(scopes.scope_of(property), std::optional<std::size_t>(0));
  EXPECT_EQ(scopes.scope_range(0), (Range{2, 9}));
  EXPECT_EQ(scopes.scope_range(2), (Range{1, 4}));
  EXPECT_EQ(scopes.scope_of(closure), std::optional<std::size_t>(2));
}

struct ObjectMethodRow {
  const char* name;
  std::vector<Range> scopes;
  // Each instruction: a method in scope `index` (true), or an object literal (false) in scope
  // `index` whose property values are the earlier instructions listed.
  struct Step {
    bool method;
    std::size_t scope;
    std::vector<std::size_t> values{};
    bool spread = false;
  };
  std::vector<Step> steps;
  std::vector<Range> scope_ranges_after;
  std::vector<std::size_t> scopes_after;  // each instruction's lvalue scope
};

TEST(AlignObjectMethodScopes, Table) {
  const std::vector<ObjectMethodRow> rows{
      {"one method: the object joins the method's scope",
       {{2, 4}, {3, 8}},
       {{true, 0}, {false, 1, {0}}},
       {{2, 8}, {3, 8}},
       {0, 0}},
      {"two methods in scopes 4 and 5, the object in 6: scope 5 is the root of all three",
       {{2, 3}, {3, 4}, {4, 9}},
       {{true, 0}, {true, 1}, {false, 2, {0, 1}}},
       {{2, 3}, {2, 9}, {4, 9}},
       {1, 1, 1}},
      {"a spread of a method counts as a method",
       {{2, 4}, {3, 8}},
       {{true, 0}, {false, 1, {0}, true}},
       {{2, 8}, {3, 8}},
       {0, 0}},
      {"a method created after the literal is not found",
       {{3, 4}, {2, 8}},
       {{false, 1, {1}}, {true, 0}},
       {{3, 4}, {2, 8}},
       {1, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    Scopes scopes{f, {}};
    scopes.make(row.scopes);
    std::vector<hir::Place> witnesses;
    for (std::size_t i = 0; i < row.scopes.size(); ++i) witnesses.push_back(scopes.member(i));
    // Every lvalue is made first, so a literal may name a method that comes after it.
    std::vector<hir::Place> lvalues;
    for (const auto& step : row.steps) lvalues.push_back(scopes.member(step.scope));
    std::vector<hir::Instruction> instructions;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const auto& step = row.steps[i];
      if (step.method) {
        instructions.push_back(f.instr(lvalues[i], hir::values::ObjectMethod{f.function({}), std::nullopt}));
        continue;
      }
      hir::values::ObjectExpression object;
      for (std::size_t value : step.values) {
        if (step.spread)
          object.properties.push_back(hir::SpreadPlace{lvalues[value]});
        else
          object.properties.push_back(hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"k"},
                                                          hir::ObjectPropertyType::Property, lvalues[value]});
      }
      instructions.push_back(f.instr(lvalues[i], std::move(object)));
    }
    auto fn = function_of(std::move(instructions), lvalues.back());
    ASSERT_TRUE(inf::align_object_method_scopes(fn, *f.env));
    for (std::size_t i = 0; i < row.scopes.size(); ++i) {
      EXPECT_EQ(scopes.scope_range(i), row.scope_ranges_after[i]) << "scope " << i;
      EXPECT_EQ(scopes.range_of(witnesses[i]), row.scope_ranges_after[i]) << "witness of scope " << i;
    }
    for (std::size_t i = 0; i < row.steps.size(); ++i)
      EXPECT_EQ(scopes.scope_of(lvalues[i]), std::optional<std::size_t>(row.scopes_after[i])) << "instruction " << i;
  }
}

// A method or a literal without a scope: an internal fault in client output; in server-rendering
// output, which builds no scopes, the pair is skipped.
TEST(AlignObjectMethodScopes, MissingScopeIsAnInvariantOutsideServerRendering) {
  for (auto mode : {hir::environment::CompilerOutputMode::Client, hir::environment::CompilerOutputMode::Ssr}) {
    for (bool method_scoped : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ssr " << (mode == hir::environment::CompilerOutputMode::Ssr)
                                      << ", method scoped " << method_scoped);
      Fixture f;
      f.env->output_mode = mode;
      Scopes scopes{f, {}};
      scopes.make({{2, 4}});
      hir::Place method = scopes.member(method_scoped ? std::optional<std::size_t>(0) : std::nullopt);
      hir::Place literal = scopes.member(method_scoped ? std::nullopt : std::optional<std::size_t>(0));
      hir::values::ObjectExpression object;
      object.properties.push_back(
          hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"k"}, hir::ObjectPropertyType::Property, method});
      auto fn = function_of({f.instr(method, hir::values::ObjectMethod{f.function({}), std::nullopt}),
                             f.instr(literal, std::move(object))},
                            literal);
      auto result = inf::align_object_method_scopes(fn, *f.env);
      if (mode == hir::environment::CompilerOutputMode::Ssr) {
        EXPECT_TRUE(result);
        EXPECT_EQ(scopes.scope_range(0), (Range{2, 4}));
        continue;
      }
      ASSERT_FALSE(result);
      ASSERT_EQ(result.error().details.size(), 1u);
      EXPECT_EQ(zoruz_compiler_diagnostics::item_category(result.error().details[0]),
                zoruz_compiler_diagnostics::ErrorCategory::Invariant);
      EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(result.error().details[0]),
                "Internal error: Expected all ObjectExpressions and ObjectMethods to have non-null scope.");
    }
  }
}

// The push's result is primitive and has no scope, so its property leaves the array's scope; the
// slice's result and property share one scope already; the object joins its method's scope.
TEST(AlignScopes, DumpsEqualGoldens) {
  compiler_test::expect_golden_dumps(
      "inference/goldens/AlignMethodCallScopes",
      {
          {"result_without_scope", "function Foo(props) { const a = []; a.push(props.x); return a; }",
           "AlignMethodCallScopes"},
          {"result_and_property_share", "function Foo(props) { const x = props.items.slice(1); return x; }",
           "AlignMethodCallScopes"},
      });
  compiler_test::expect_golden_dumps(
      "inference/goldens/AlignObjectMethodScopes",
      {
          {"object_method", "function Foo(props) { const o = { get() { return props.x; } }; return o; }",
           "AlignObjectMethodScopes"},
      });
}

}  // namespace

}  // namespace align_scopes_test_file
