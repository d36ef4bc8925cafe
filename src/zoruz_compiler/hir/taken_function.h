#pragma once
// Taking a nested function out of the environment's function arena while a pass walks it.
#include <utility>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::environment {

using zoruz_compiler_diagnostics::CompilerResult;

// A nested function taken out of `Environment::functions` while a pass walks it, so the pass can
// hold it and the environment at once; it goes back into its slot when the holder ends (on every
// path, failures included). The slot holds an empty function meanwhile: nothing reads it.
class TakenFunction {
 public:
  // A `FunctionId` outside the arena is an internal error.
  static CompilerResult<TakenFunction> take(Arena<HirFunction, FunctionId>& functions, FunctionId id) {
    auto slot = functions.get(id);
    if (!slot) return std::unexpected(std::move(slot.error()));
    return TakenFunction(*slot);
  }
  TakenFunction(TakenFunction&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)), fn_(std::move(other.fn_)) {}
  TakenFunction(const TakenFunction&) = delete;
  TakenFunction& operator=(const TakenFunction&) = delete;
  TakenFunction& operator=(TakenFunction&&) = delete;
  ~TakenFunction() {
    if (slot_) *slot_ = std::move(fn_);
  }

  HirFunction& operator*() { return fn_; }
  HirFunction* operator->() { return &fn_; }

 private:
  explicit TakenFunction(HirFunction* slot) : slot_(slot), fn_(std::exchange(*slot, HirFunction{})) {}
  HirFunction* slot_;
  HirFunction fn_;
};

}  // namespace zoruz_compiler_hir::environment
