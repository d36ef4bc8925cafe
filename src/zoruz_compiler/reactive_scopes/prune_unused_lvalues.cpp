// PruneUnusedLValues: an instruction whose result is an unnamed temporary that nothing reads
// afterwards loses its lvalue (the instruction stays). Matching is by declaration, so every
// instruction writing such a declaration loses it.
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/identifier_flags.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_unused_lvalues_file {

// One flag per declaration id (ids are dense).
using Unread = hir::DeclarationFlags;

// What the one walk gathers: the unread temporaries' declarations, and every instruction with an
// lvalue together with that lvalue's declaration, so the lvalues are cleared from this list
// without a second walk (nothing moves the tree's instructions in between).
struct Collected {
  Unread unread;
  std::vector<std::pair<const ReactiveInstruction*, hir::DeclarationId>> written;
};

class Collect : public visitors::ReactiveFunctionVisitor<Collect, Collected> {
 public:
  explicit Collect(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  void visit_place(hir::EvaluationOrder, const hir::Place& place, Collected& state) {
    if (auto identifier = env_.identifiers.get(place.identifier)) state.unread.erase((*identifier)->declaration_id);
  }
  void visit_instruction(const ReactiveInstruction& instruction, Collected& state) {
    walk_instruction(instruction, state);
    if (!instruction.lvalue) return;
    auto identifier = env_.identifiers.get(instruction.lvalue->identifier);
    if (!identifier) return;
    if (!(*identifier)->name) state.unread.insert((*identifier)->declaration_id);
    state.written.emplace_back(&instruction, (*identifier)->declaration_id);
  }

 private:
  const Environment& env_;
};

}  // namespace prune_unused_lvalues_file

PassResult prune_unused_lvalues(ReactiveFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  using namespace prune_unused_lvalues_file;
  Collected state;
  Collect(env).visit_block(fn.body, state);
  if (state.unread.empty()) return {};
  // The instructions belong to `fn`, which the caller hands over mutable.
  for (const auto& [instruction, declaration] : state.written)
    if (state.unread.contains(declaration)) const_cast<ReactiveInstruction*>(instruction)->lvalue.reset();
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
