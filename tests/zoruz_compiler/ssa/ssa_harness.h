#pragma once
// Test support for the SSA passes: a lowered function taken through SSA construction, redundant
// phi elimination and instruction kinds, with the compact text after each step (the lowering
// tests' text, phis included), the HIR check's problems after each step and the first failure.
#include <string>
#include <vector>

#include "lowering_harness.h"

namespace ssa_test {

struct Staged {
  std::string lowered;
  std::string ssa;                    // after "SSA"
  std::string phi;                    // after "EliminateRedundantPhi"
  std::string kinds;                  // after "RewriteInstructionKindsBasedOnReassignment"
  std::string error;                  // "Category: reason. description" of the first failure, if any
  std::vector<std::string> problems;  // the HIR check after each step that ran, with the step's name
  std::size_t identifiers = 0;        // the identifiers the environment holds at the end
};

// Runs the three steps on a lowered function; a failing step ends the run. `every_phi` as for
// `enter_ssa`.
Staged run_steps(lowering_test::Lowered lowered, bool every_phi = false);
Staged run_steps(const lowering_test::Input& input);

// "Category: reason[. description]" of an error's first item.
std::string error_text(const zoruz_compiler_diagnostics::CompilerError& error);

}  // namespace ssa_test
