#pragma once
// The well-formedness check of a function's HIR. The pipeline runs it at its assertion steps in
// builds without NDEBUG and, in any build, when SOLVANE_COMPILER_VERIFY=1 is set; the compiler's
// tests run it after every step.
//
// The structural checks run after every step. The other checks come in levels, each a row of the
// table in verify.cpp naming its check and the steps after which it holds: a pass that starts to
// rebuild the block order adds its step to the "order" row, a step after which ids are dense from
// 1 to the "ids" row, a stage with new invariants adds a row of its own. Every check is linear in
// the function's size (but for the dominator tree, whose walks are as deep as blocks nest).
#include <string>
#include <string_view>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::verify {

using Problems = std::vector<std::string>;
using CheckFn = void (*)(const environment::Environment& env, const HirFunction& fn, Problems& problems);

// A level: a check beyond the structural ones and the steps after which it holds.
struct Level {
  std::string_view name;
  CheckFn check;
  std::vector<std::string_view> steps;
  // Whether the level holds of a function lowering just built (`check_hir` runs those).
  bool of_lowering = true;
  // Whether the level holds of nested functions too, not only of the function compiled.
  bool of_nested = true;
};

// Every level, in the order its checks run.
const std::vector<Level>& levels();

// Structural problems: an entry, targets and fallthroughs that name no block, predecessor sets
// that differ from the successor edges, phi operands keyed by other blocks than the
// predecessors, instruction indices and nested `FunctionId`s out of range.
void check_structure(const environment::Environment& env, const HirFunction& fn, Problems& problems);

// The structural checks and every level that names `step`, on `fn` and on each nested function
// (whose problems start with "@id: ").
Problems check_after_step(std::string_view step, const environment::Environment& env, const HirFunction& fn);

// The checks of every level that holds of lowering's output: what must hold of a function
// lowering just built.
Problems check_hir(const environment::Environment& env, const HirFunction& fn);

// "name$id", or "$id" for a temporary; "bb{id}".
std::string identifier_text(const environment::Environment& env, IdentifierId id);
std::string block_text(BlockId id);

}  // namespace zoruz_compiler_hir::verify
