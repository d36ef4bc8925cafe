// Reactive scope variables: dumps of small components against goldens (scopes with their
// ranges), the members' shared range, and the range check's text.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "compile_harness.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/inference/inference.h"

namespace infer_reactive_scope_variables_test_file {

namespace hir = zoruz_compiler_hir;

TEST(InferReactiveScopeVariables, DumpsEqualGoldens) {
  const std::string step = "InferReactiveScopeVariables";
  compiler_test::expect_golden_dumps(
      "inference/goldens/InferReactiveScopeVariables",
      {
          {"single_object", "function Foo(props) { const o = {a: props.a}; return o; }", step},
          {"object_mutated", "function Foo(props) { const o = {}; o.a = props.a; return o; }", step},
          {"two_joined", "function Foo(props) { const a = {}; const b = []; b.push(a); a.x = 1; return b; }", step},
          {"primitive_call", "function Foo(props) { const n = Math.max(props.a, 1); return <div>{n}</div>; }", step},
          {"method_call", "function Foo(props) { const a = []; a.push(props.x); return a; }", step},
          // The parameter e is the nested function's own: it takes no scope of Foo's.
          {"declaration_named_like_its_parameter",
           "function Foo(props) { function e(e) { return e.x; } const r = e(props); r.y = 1; return r; }", step},
      });
}

// A copy of the function and environment just before the pass.
struct Before {
  // Keeps the copied function's locations readable after its compilation ends.
  std::unique_ptr<hir::LocationScope> locations = std::make_unique<hir::LocationScope>();
  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;
};

Before before_pass(const std::string& source) {
  Before out;
  compiler_test::observe(source, "RewriteInstructionKindsBasedOnReassignment",
                         [&](const compiler_test::StepView& view) {
                           if (out.env) return;
                           out.env = std::make_unique<hir::environment::Environment>(view.env);
                           out.fn = *view.hir;
                         });
  return out;
}

TEST(InferReactiveScopeVariables, MembersShareTheScopesRangeAndIdentity) {
  auto before = before_pass("function Foo(props) { const a = {}; const b = []; b.push(a); a.x = 1; return b; }");
  ASSERT_TRUE(before.env);
  ASSERT_TRUE(zoruz_compiler_inference::infer_reactive_scope_variables(before.fn, *before.env));
  std::map<std::uint32_t, int> members;
  for (const auto& identifier : before.env->identifiers) {
    if (!identifier.scope) continue;
    const auto& scope = **before.env->scopes.get(*identifier.scope);
    EXPECT_EQ(identifier.mutable_range, scope.range);
    ++members[identifier.scope->value];
  }
  // a and b (and the loads and the call that touch them while both are mutable) form one scope.
  ASSERT_FALSE(members.empty());
  EXPECT_GE(members.begin()->second, 4);
}

TEST(InferReactiveScopeVariables, RangeCheckNamesTheScopeAndTheValidRange) {
  auto before = before_pass("function Foo(props) { const o = {}; return o; }");
  ASSERT_TRUE(before.env);
  // With every id 0 no scope can be valid.
  for (auto& instruction : before.fn.instructions) instruction.id = hir::EvaluationOrder(0);
  for (auto it = before.fn.body.blocks.begin(); it != before.fn.body.blocks.end(); ++it)
    hir::set_terminal_id(it.value().terminal, hir::EvaluationOrder(0));
  auto result = zoruz_compiler_inference::infer_reactive_scope_variables(before.fn, *before.env);
  ASSERT_FALSE(result);
  // The error is the pass's one diagnostic.
  ASSERT_EQ(result.error().details.size(), 1u);
  const auto* error = std::get_if<zoruz_compiler_diagnostics::CompilerDiagnostic>(&result.error().details.front());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->category, zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  EXPECT_EQ(error->reason, "Invalid mutable range for scope: Scope @0 has range [1:2] but the valid range is [1:1]");
  EXPECT_FALSE(error->description);
}

}  // namespace infer_reactive_scope_variables_test_file
