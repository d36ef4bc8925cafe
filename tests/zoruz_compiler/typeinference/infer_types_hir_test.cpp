// Type inference over hand-built HIR, for shapes of input that source text cannot give: a rest
// element before the ref parameter, parameters that are never read, the global-type table keyed
// by function, and a failing phi that leaves every type slot as it was.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/typeinference/typeinference.h"

namespace infer_types_hir_test_file {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using hir::Type;
using hir::environment::Environment;
using hir::environment::EnvironmentConfig;

// Builds small HIR functions by hand in one Environment and checks what infer_types leaves in that
// environment's type slots. Builder makes the places and reads their slots back, and add appends
// instructions to a function's single block. Each test sets fn.returns first, adds its
// instructions, runs infer_types and then compares slot either with an expected type or with
// own_variable, which stands for a slot that inference did not resolve.
struct Builder {
  Environment env = Environment::with_config(EnvironmentConfig{});

  hir::Place place(const char* name = nullptr) {
    auto id = env.next_identifier_id();
    if (name != nullptr) (**env.identifiers.get(id)).name = hir::IdentifierName{hir::IdentifierName::Kind::Named, name};
    return hir::Place{id, hir::Effect::Unknown, false, std::nullopt};
  }
  Type slot(const hir::Place& p) { return **env.types.get((**env.identifiers.get(p.identifier)).type); }
  // The variable with the slot's own type id. A slot equal to it carries no inferred type, which
  // is how the tests recognise an unresolved or untouched place.
  Type own_variable(const hir::Place& p) { return Type::var((**env.identifiers.get(p.identifier)).type); }
};

// Appends one instruction, creating block 0 on the first call. The Return terminal copies
// fn.returns at that moment, so fn.returns must be set before the first add; a later change would
// not reach the terminal.
void add(hir::HirFunction& fn, hir::Place lvalue, hir::InstructionValue value) {
  if (fn.body.blocks.empty()) {
    hir::BasicBlock block;
    block.terminal = t::Return{hir::ReturnVariant::Explicit, fn.returns, std::nullopt, {}, std::nullopt};
    fn.body.blocks.insert({hir::BlockId(0), std::move(block)});
  }
  // The id is the instruction's index, taken from the size before the push below: the first one
  // gets 0. Swapping the two pushes would make every id one too high.
  fn.body.blocks.begin().value().instructions.push_back(
      hir::InstructionId(static_cast<std::uint32_t>(fn.instructions.size())));
  fn.instructions.push_back(
      hir::Instruction{hir::EvaluationOrder(0), lvalue, std::move(value), std::nullopt, std::nullopt});
}

TEST(InferTypesHir, ParametersOfComponents) {
  struct Row {
    const char* name;
    hir::ZoruzFunctionType kind;
    bool first_is_rest;
    bool props;
    bool ref;
  };
  const Row rows[] = {
      {"component", hir::ZoruzFunctionType::Component, false, true, true},
      {"component with a rest first", hir::ZoruzFunctionType::Component, true, false, true},
      {"hook", hir::ZoruzFunctionType::Hook, false, false, false},
      {"other", hir::ZoruzFunctionType::Other, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Builder b;
    hir::HirFunction fn;
    fn.fn_type = row.kind;
    auto first = b.place("first");
    auto second = b.place("second");
    auto unread = b.place("unread");
    fn.params.emplace_back(row.first_is_rest ? hir::CallArgument(hir::SpreadPlace{first}) : hir::CallArgument(first));
    fn.params.emplace_back(second);
    fn.params.emplace_back(unread);
    fn.returns = b.place();
    // The first two parameters are each read once, since a parameter that no instruction reads
    // keeps its own variable, as unread shows.
    add(fn, b.place(), v::LoadLocal{first, std::nullopt});
    add(fn, fn.returns, v::LoadLocal{second, std::nullopt});
    ASSERT_TRUE(zoruz_compiler_typeinference::infer_types(fn, b.env));
    EXPECT_EQ(b.slot(first), row.props ? Type::object("BuiltInProps") : b.own_variable(first));
    EXPECT_EQ(b.slot(second), row.ref ? Type::object("BuiltInUseRefId") : b.own_variable(second));
    // In the hook and other rows second is unresolved, so this requires returns to resolve to
    // second's variable and not to keep its own.
    EXPECT_EQ(b.slot(fn.returns), b.slot(second));
    // A parameter nothing reads is not written back.
    EXPECT_EQ(b.slot(unread), b.own_variable(unread));
  }
}

// The compiled function and a nested one both load a global as their instruction 0: each finds
// the type of its own load.
TEST(InferTypesHir, GlobalTypesAreKeyedByFunction) {
  Builder b;
  hir::HirFunction nested;
  nested.returns = b.place();
  auto inner_load = b.place();
  add(nested, inner_load, v::LoadGlobal{hir::binding::Global{"useState"}, std::nullopt});
  add(nested, nested.returns, v::LoadLocal{inner_load, std::nullopt});
  auto nested_id = b.env.functions.push(std::move(nested));

  hir::HirFunction fn;
  fn.returns = b.place();
  auto outer_load = b.place();
  auto closure = b.place();
  auto unknown = b.place();
  add(fn, outer_load, v::LoadGlobal{hir::binding::Global{"Math"}, std::nullopt});
  add(fn, closure, v::FunctionExpression{std::nullopt, std::nullopt, {}, nested_id, std::nullopt});
  add(fn, unknown, v::LoadGlobal{hir::binding::Global{"somethingUnknown"}, std::nullopt});
  add(fn, fn.returns, v::LoadLocal{closure, std::nullopt});
  ASSERT_TRUE(zoruz_compiler_typeinference::infer_types(fn, b.env));
  const Type math = *b.env.get_global_declaration(hir::binding::Global{"Math"}, std::nullopt).value();
  const Type use_state = *b.env.get_global_declaration(hir::binding::Global{"useState"}, std::nullopt).value();
  EXPECT_EQ(b.slot(outer_load), math);
  EXPECT_EQ(b.slot(inner_load), use_state);
  // The closure's return type comes from the nested body: inner_load has useState's type, and the
  // nested returns is a load of it. Mixing up the two instruction 0 entries would put Math's type
  // here.
  EXPECT_EQ(b.slot(closure), Type::function(std::string("BuiltInFunction"), use_state));
  EXPECT_EQ(b.slot(unknown), b.own_variable(unknown));
}

TEST(InferTypesHir, FailingPhiWritesNothingBack) {
  Builder b;
  hir::HirFunction fn;
  fn.returns = b.place();
  auto number = b.place();
  add(fn, number, v::Primitive{1.0, std::nullopt});
  add(fn, fn.returns, v::LoadLocal{number, std::nullopt});
  hir::Phi phi;
  // The phi gets a place but no operands, which is the case the solver rejects.
  phi.place = b.place();
  fn.body.blocks.begin().value().phis.push_back(phi);
  auto r = zoruz_compiler_typeinference::infer_types(fn, b.env);
  ASSERT_FALSE(r);
  // The error is the solver's one diagnostic.
  ASSERT_EQ(r.error().details.size(), 1u);
  const auto* error = std::get_if<zoruz_compiler_diagnostics::CompilerDiagnostic>(&r.error().details.front());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->category, zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  EXPECT_EQ(error->reason, "there should be at least one operand");
  EXPECT_EQ(b.slot(number), b.own_variable(number));
  // Without the phi, the same function types its number.
  fn.body.blocks.begin().value().phis.clear();
  // This runs in the same environment as the failed call, so it also checks that a failed run
  // leaves the environment fit for another.
  ASSERT_TRUE(zoruz_compiler_typeinference::infer_types(fn, b.env));
  EXPECT_EQ(b.slot(number), Type::primitive());
  EXPECT_EQ(b.slot(fn.returns), Type::primitive());
}

}  // namespace infer_types_hir_test_file
