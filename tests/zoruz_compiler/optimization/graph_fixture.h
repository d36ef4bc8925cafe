#pragma once
// Test support for the graph clean-ups: small functions built block by block (SSA versions
// included, which lowering alone does not give), functions lowered from source by Babel 7, and
// the compact text form of the lowering tests (with phis) to compare against.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lowering_harness.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace graph_fixture {

namespace hir = zoruz_compiler_hir;

struct Graph {
  Graph();

  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;

  hir::Place temp();
  hir::Place named(const std::string& name);
  // A new SSA version of a named variable: same name and declaration, a new identifier.
  hir::Place version(const hir::Place& of);
  hir::InstructionId add(hir::Place lvalue, hir::InstructionValue value);
  // A primitive number into a fresh temporary; returns the temporary.
  hir::Place number(double value, std::vector<hir::InstructionId>& into);
  hir::BasicBlock& block(std::uint32_t id, hir::BlockKind kind, std::vector<hir::InstructionId> instructions,
                         hir::Terminal terminal);
  // Entry is bb0; predecessors from the terminals; ids numbered from 1 in block order.
  void finish();
  std::string text() const { return lowering_test::print_function(*env, fn); }
};

hir::BlockId bb(std::uint32_t id);
hir::terminals::Goto go(std::uint32_t id);
hir::terminals::Return ret(const hir::Place& value);

// Babel's view of each source, parsed in one Node run (inline: the build directory is known to
// test executables only).
#ifdef SOLVANE_BUILD_DIR
inline std::vector<lowering_test::Input> load(const std::vector<std::string>& sources) {
  return lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json",
                                    sources);
}
#endif

}  // namespace graph_fixture
