/*
 * Takes one lowered function through the three SSA steps in a fixed order, each changing the same
 * function and environment in place. After a step succeeds, its text is recorded and the HIR check
 * runs before the next step overwrites that state. A failing step stores its error and returns,
 * leaving the later texts empty.
 */
#include "ssa_harness.h"

#include "zoruz_compiler/ssa/ssa.h"

namespace ssa_test {

namespace diag = zoruz_compiler_diagnostics;

// Only the first item is used; an error without items gives "empty error", and a missing
// description leaves just the category and reason, as in "Invariant: Expected phis to be
// non-empty".
std::string error_text(const diag::CompilerError& error) {
  if (error.details.empty()) return "empty error";
  const auto& item = error.details.front();
  std::string out = std::string(diag::category_name(diag::item_category(item))) + ": " + diag::item_reason(item);
  if (const auto& description = diag::description_of(item)) out += ". " + *description;
  return out;
}

namespace {

// The outer function's parameters ("...name$id" for a spread), then the lowering tests' text.
std::string print(const zoruz_compiler_hir::environment::Environment& env, const zoruz_compiler_hir::HirFunction& fn) {
  std::string out = "params:";
  for (const auto& param : fn.params) {
    if (const auto* place = std::get_if<zoruz_compiler_hir::Place>(&param)) {
      out += " " + zoruz_compiler_hir::verify::identifier_text(env, place->identifier);
    } else {
      out += " ..." + zoruz_compiler_hir::verify::identifier_text(
                          env, std::get<zoruz_compiler_hir::SpreadPlace>(param).place.identifier);
    }
  }
  return out + "\n" + lowering_test::print_function(env, fn);
}

}  // namespace

Staged run_steps(lowering_test::Lowered lowered, bool every_phi) {
  Staged out;
  out.lowered = lowered.text;
  // Without a function there is nothing to run, so the lowering text doubles as the error.
  if (!lowered.fn) {
    out.error = "lowering: " + lowered.text;
    return out;
  }
  auto& env = *lowered.env;
  auto& fn = *lowered.fn;
  // Problems are collected under the step's name and do not stop the run.
  auto check = [&](const char* step) {
    for (auto& problem : lowering_test::check_hir(env, fn)) out.problems.push_back(std::string(step) + ": " + problem);
  };
  if (auto r = zoruz_compiler_ssa::enter_ssa(fn, env, every_phi); !r) {
    out.error = error_text(r.error());
    return out;
  }
  out.ssa = print(env, fn);
  check("SSA");
  if (auto r = zoruz_compiler_ssa::eliminate_redundant_phi(fn, env); !r) {
    out.error = error_text(r.error());
    return out;
  }
  out.phi = print(env, fn);
  check("EliminateRedundantPhi");
  if (auto r = zoruz_compiler_ssa::rewrite_instruction_kinds_based_on_reassignment(fn, env); !r) {
    out.error = error_text(r.error());
    return out;
  }
  out.kinds = print(env, fn);
  check("RewriteInstructionKindsBasedOnReassignment");
  // Reached only when all three steps succeed; otherwise the count stays 0.
  out.identifiers = env.identifiers.size();
  return out;
}

Staged run_steps(const lowering_test::Input& input) { return run_steps(lowering_test::lower_input(input)); }

}  // namespace ssa_test
