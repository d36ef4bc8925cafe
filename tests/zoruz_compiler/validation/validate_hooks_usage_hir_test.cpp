// The hooks check on hand-built functions, for what source cannot show: places without a
// location (recorded at once, never merged) and a global whose shape the registry lacks.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/validation/validation.h"

namespace validate_hooks_usage_hir_test_file {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;

// Builds a one-block function by hand, together with the environment its identifiers live in. Call
// place() for each value, add() for each instruction in order, and finish() last, because it fixes
// the block's instruction list.
struct Built {
  hir::environment::Environment env = hir::environment::Environment::with_config({});
  hir::HirFunction fn;

  hir::Place place(std::optional<hir::Type> type = std::nullopt) {
    const auto id = env.next_identifier_id();
    // The type is not kept on the place. The identifier points to a slot in the environment's type
    // table, and that slot is overwritten; without a type it stays as it was created.
    if (type) **env.types.get((*env.identifiers.get(id))->type) = *type;
    return hir::Place{id, hir::Effect::Unknown, false, std::nullopt};
  }
  void add(hir::Place lvalue, hir::InstructionValue value) {
    const auto index = static_cast<std::uint32_t>(fn.instructions.size());
    // Evaluation order is the index plus one, so two instructions get 1 and 2, and finish() gives
    // the return 3.
    fn.instructions.push_back(
        {hir::EvaluationOrder(index + 1), std::move(lvalue), std::move(value), std::nullopt, std::nullopt});
  }
  // One block holding every instruction, returning `value`.
  void finish(const hir::Place& value) {
    hir::BasicBlock block;
    block.id = hir::BlockId(0);
    for (std::uint32_t i = 0; i < fn.instructions.size(); ++i) block.instructions.push_back(hir::InstructionId(i));
    block.terminal = hir::terminals::Return{
        hir::ReturnVariant::Explicit, value, std::nullopt,
        hir::EvaluationOrder(static_cast<std::uint32_t>(fn.instructions.size() + 1)), std::nullopt};
    fn.body.entry = hir::BlockId(0);
    fn.body.blocks.insert({hir::BlockId(0), std::move(block)});
    // Block 0 was numbered by hand, so the counter is moved past it; otherwise the next id handed
    // out would collide with it.
    env.next_block_id = 1;
  }
};

diag::SourceLocation at(std::uint32_t start, std::uint32_t end) {
  return {{1, start, std::nullopt}, {1, end, std::nullopt}};
}

TEST(ValidateHooksUsageHir, UnlocatedPlacesAreRecordedAtOnce) {
  Built b;
  auto type = b.env.get_global_declaration(hir::binding::Global{"useState"}, std::nullopt);
  // Two layers are checked, that the lookup succeeded and that it found a type, because `**type`
  // is read next.
  ASSERT_TRUE(type && *type);
  const auto hook = b.place(**type);
  b.add(hook, v::LoadGlobal{hir::binding::Global{"useState"}, std::nullopt});
  auto located = hook;
  located.loc = at(4, 12);
  const auto array = b.place();
  // The same hook is used four times, alternately without and with a location. The two unlocated
  // uses give an entry each, and the two located ones share a single entry. That entry comes last
  // although a located use stands second, since unlocated uses are recorded at once.
  b.add(array, v::ArrayExpression{{hook, located, hook, located}, std::nullopt});
  b.finish(array);
  ASSERT_TRUE(zoruz_compiler_validation::validate_hooks_usage(b.fn, b.env));
  const std::string value =
      "Hooks | \"Hooks may not be referenced as normal values, they must be called. See "
      "https://zoruz.dev/reference/rules/zoruz-calls-components-and-hooks#never-pass-around-hooks-as-regular-values\" "
      "| - | ";
  EXPECT_EQ(validation_test::format_diagnostics(b.env.errors),
            (std::vector<std::string>{value + "- | - | -", value + "- | - | -", value + "1:4-1:12 | - | -"}));
  EXPECT_EQ(b.env.next_block_id, 2u) << "the exit node takes one block id";
}

TEST(ValidateHooksUsageHir, GlobalOfAnUnknownShapeIsAnInvariant) {
  Built b;
  // The type names a shape that the registry does not have, so looking it up for this global must
  // fail.
  const auto global = b.place(hir::Type::function("NoSuchShape", hir::Type::poly()));
  b.add(global, v::LoadGlobal{hir::binding::Global{"foo"}, std::nullopt});
  b.finish(global);
  auto result = zoruz_compiler_validation::validate_hooks_usage(b.fn, b.env);
  ASSERT_FALSE(result);
  // The failure comes back as the returned error, while the environment's own list must stay
  // empty: an internal error is not recorded as a finding about the user's code.
  EXPECT_EQ(validation_test::format_diagnostics(result.error()),
            (std::vector<std::string>{
                "Invariant | \"[HIR] Rizize internal error: cannot resolve shape NoSuchShape\" | - | - | - | -"}));
  EXPECT_TRUE(b.env.errors.details.empty());
}

}  // namespace validate_hooks_usage_hir_test_file
