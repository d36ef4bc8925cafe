// Redundant-phi elimination reaches its fixpoint: after the step no phi is left whose operands,
// other than the phi itself, name a single identifier, and no place names a removed phi. The
// sources chain removals: a phi falls only once another has (loops around joins, a break out of a
// loop whose body joins the header's value twice, loops nested in each other, a nested function).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "deep_inputs.h"
#include "zoruz_compiler/hir/visitors.h"

namespace eliminate_redundant_phi_test_file {

namespace {

namespace hir = zoruz_compiler_hir;

// The phis left redundant, and the places that name a phi the step removed.
std::vector<std::string> faults(const compiler_test::StepView& view, const std::set<std::uint32_t>& ssa_phis) {
  std::vector<std::string> out;
  std::set<std::uint32_t> kept;
  for (const auto& [id, block] : view.hir->body.blocks) {
    for (const auto& phi : block.phis) {
      kept.insert(phi.place.identifier.value);
      std::set<std::uint32_t> others;
      for (const auto& [pred, operand] : phi.operands)
        if (operand.identifier != phi.place.identifier) others.insert(operand.identifier.value);
      if (others.size() < 2) out.push_back("redundant phi $" + std::to_string(phi.place.identifier.value));
    }
  }
  auto check = [&](const hir::Place& place) {
    const auto id = place.identifier.value;
    if (ssa_phis.contains(id) && !kept.contains(id)) out.push_back("reads removed phi $" + std::to_string(id));
  };
  for (const auto& [id, block] : view.hir->body.blocks) {
    for (const auto& phi : block.phis)
      for (const auto& [pred, operand] : phi.operands) check(operand);
    for (auto index : block.instructions) {
      auto operands = hir::visitors::each_instruction_value_operand_with_functions(
          view.hir->instructions.at(index.value).value, view.env.functions);
      if (operands)
        for (const auto& place : *operands) check(place);
    }
    for (const auto& place : hir::visitors::each_terminal_operand(block.terminal)) check(place);
  }
  return out;
}

TEST(EliminateRedundantPhi, ReachesItsFixpoint) {
  const std::vector<std::string> sources = {
      "function f(a, c, d) { let s = a; if (d) { while (c) { if (c) { g(); } else { h(); } if (d) break; } } "
      "return s; }",
      "function f(a, c) { let s = a; let t = a; while (c) { while (c) { if (c) { t = s; } } } return [s, t]; }",
      "function f(a, c) { let s = a; for (;;) { if (c) { if (c) continue; break; } g(s); } return s; }",
      "function f(a, c) { let s = a; while (c) { const k = () => s; k(); if (c) { break; } } return s; }",
      deep_inputs::nested_loops_source(12),
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    std::set<std::uint32_t> ssa_phis;
    std::size_t steps = 0;
    compiler_test::observe(source, "SSA", [&](const compiler_test::StepView& view) {
      for (const auto& [id, block] : view.hir->body.blocks)
        for (const auto& phi : block.phis) ssa_phis.insert(phi.place.identifier.value);
    });
    const auto compiled =
        compiler_test::observe(source, "EliminateRedundantPhi", [&](const compiler_test::StepView& view) {
          ++steps;
          EXPECT_EQ(faults(view, ssa_phis), std::vector<std::string>{});
        });
    ASSERT_EQ(compiled.parse_error, "");
    EXPECT_EQ(steps, 1u);
  }
}

}  // namespace

}  // namespace eliminate_redundant_phi_test_file
