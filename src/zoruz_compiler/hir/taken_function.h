#pragma once
// A nested function of the environment's function arena, held while a pass walks it.
#include <utility>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::environment {

using zoruz_compiler_diagnostics::CompilerResult;

// A nested function of `Environment::functions` held by its slot while a pass walks it, so the
// pass can hold it and the environment at once: the arena never moves its elements, so the slot
// stays put while the pass adds functions or identifiers. Nothing else reads the slot meanwhile.
// The function stays in place: moving it out and back cost a function's every table twice per
// nested function and pass.
class TakenFunction {
 public:
  // A `FunctionId` outside the arena is an internal error.
  static CompilerResult<TakenFunction> take(Arena<HirFunction, FunctionId>& functions, FunctionId id) {
    auto slot = functions.get(id);
    if (!slot) return std::unexpected(std::move(slot.error()));
    return TakenFunction(*slot);
  }
  TakenFunction(TakenFunction&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  TakenFunction(const TakenFunction&) = delete;
  TakenFunction& operator=(const TakenFunction&) = delete;
  TakenFunction& operator=(TakenFunction&&) = delete;
  ~TakenFunction() = default;

  HirFunction& operator*() { return *slot_; }
  HirFunction* operator->() { return slot_; }

 private:
  explicit TakenFunction(HirFunction* slot) : slot_(slot) {}
  HirFunction* slot_;
};

}  // namespace zoruz_compiler_hir::environment
