// PruneUnusedLValues: an instruction whose result is an unnamed temporary that nothing reads
// afterwards loses its lvalue (the instruction stays). Matching is by declaration, so every
// instruction writing such a declaration loses it.
#include <unordered_set>

#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/identifier_flags.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_unused_lvalues_file {

// One flag per declaration id (ids are dense).
using Unread = hir::DeclarationFlags;

class Collect : public visitors::ReactiveFunctionVisitor<Collect, Unread> {
 public:
  explicit Collect(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  void visit_place(hir::EvaluationOrder, const hir::Place& place, Unread& unread) {
    if (auto identifier = env_.identifiers.get(place.identifier)) unread.erase((*identifier)->declaration_id);
  }
  void visit_instruction(const ReactiveInstruction& instruction, Unread& unread) {
    walk_instruction(instruction, unread);
    if (!instruction.lvalue) return;
    auto identifier = env_.identifiers.get(instruction.lvalue->identifier);
    if (identifier && !(*identifier)->name) unread.insert((*identifier)->declaration_id);
  }

 private:
  const Environment& env_;
};

class Clear : public visitors::ReactiveFunctionTransform<Clear, const Unread> {
 public:
  explicit Clear(const Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<void> visit_instruction(ReactiveInstruction& instruction, const Unread& unread) {
    if (instruction.lvalue) {
      auto identifier = env_.identifiers.get(instruction.lvalue->identifier);
      if (identifier && unread.contains((*identifier)->declaration_id)) instruction.lvalue.reset();
    }
    return walk_instruction(instruction, unread);
  }

 private:
  const Environment& env_;
};

}  // namespace prune_unused_lvalues_file

PassResult prune_unused_lvalues(ReactiveFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  using namespace prune_unused_lvalues_file;
  Unread unread;
  Collect(env).visit_block(fn.body, unread);
  if (unread.empty()) return {};
  (void)Clear(env).visit_block(fn.body, unread);
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
