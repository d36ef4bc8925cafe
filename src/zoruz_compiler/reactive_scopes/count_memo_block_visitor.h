#pragma once
// Counts the memoised scopes of a tree and the values they declare, and the same for the pruned
// scopes, at any depth (nested functions are not walked). Code generation copies the counts into
// its result:
//
//   CountMemoBlockVisitor counter(env);
//   counter.visit_block(fn.body);
//   result.memo_blocks = counter.memo_blocks;
#include <cstdint>
#include <variant>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

class CountMemoBlockVisitor : public visitors::ReactiveFunctionVisitor<CountMemoBlockVisitor, std::monostate> {
 public:
  explicit CountMemoBlockVisitor(const zoruz_compiler_hir::environment::Environment& env);

  using ReactiveFunctionVisitor::visit_block;
  void visit_block(const ReactiveBlock& block) {
    std::monostate none;
    visit_block(block, none);
  }
  // Scopes sit in blocks only, never inside an instruction or a value: the walk skips those
  // (and so builds no operand lists for them).
  void visit_instruction(const ReactiveInstruction&, std::monostate&) {}
  void visit_value(zoruz_compiler_hir::EvaluationOrder, const ReactiveValue&, std::monostate&) {}
  void visit_scope(const ReactiveScopeBlock& scope, std::monostate& state);
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, std::monostate& state);

  std::uint32_t memo_blocks = 0;
  std::uint32_t memo_values = 0;
  std::uint32_t pruned_memo_blocks = 0;
  std::uint32_t pruned_memo_values = 0;

 private:
  // The number of values the scope declares; a scope id outside the arena declares none.
  std::uint32_t declared(zoruz_compiler_hir::ScopeId scope) const;
  const zoruz_compiler_hir::environment::Environment& env_;
};

}  // namespace zoruz_compiler_reactive_scopes
