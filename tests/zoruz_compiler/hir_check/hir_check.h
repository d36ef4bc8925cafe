#pragma once
// The test-only well-formedness check of a function's HIR, shared by the lowering tests and,
// through the pipeline's step observer, by every compiler test executable and sweep: after each
// step the checks that step must keep true run on the function and its nested functions.
//
// Usage: `check_after_step(view.step, view.env, *view.hir)` on an observer's view (the installed
// observer already does this and fails the running test on any problem); `check_hir(env, fn)`
// on a freshly lowered function runs every check.
//
// The structural checks run after every step. The other checks come in levels, each a row of the
// table in hir_check.cpp naming its check and the steps after which it runs: a pass that starts
// to rebuild the block order adds its step to the "order" row, a step after which ids are dense
// from 1 to the "ids" row, a stage with new invariants adds a row of its own.
#include <string>
#include <string_view>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace hir_check {

using Problems = std::vector<std::string>;
using CheckFn = void (*)(const zoruz_compiler_hir::environment::Environment& env,
                         const zoruz_compiler_hir::HirFunction& fn, Problems& problems);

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
void check_structure(const zoruz_compiler_hir::environment::Environment& env, const zoruz_compiler_hir::HirFunction& fn,
                     Problems& problems);

// The structural checks and every level that names `step`, on `fn` and on each nested function
// (whose problems start with "@id: ").
Problems check_after_step(std::string_view step, const zoruz_compiler_hir::environment::Environment& env,
                          const zoruz_compiler_hir::HirFunction& fn);

// The checks of every level that holds of lowering's output: what must hold of a function
// lowering just built.
Problems check_hir(const zoruz_compiler_hir::environment::Environment& env, const zoruz_compiler_hir::HirFunction& fn);

// "name$id", or "$id" for a temporary; "bb{id}".
std::string identifier_text(const zoruz_compiler_hir::environment::Environment& env,
                            zoruz_compiler_hir::IdentifierId id);
std::string block_text(zoruz_compiler_hir::BlockId id);

}  // namespace hir_check
