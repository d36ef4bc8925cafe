// PruneUnusedLValues: an instruction whose result is an unnamed temporary that nothing reads
// afterwards loses its lvalue (the instruction stays). Matching is by declaration, so every
// instruction writing such a declaration loses it.
#include <utility>
#include <vector>

#include "support/function_ref.h"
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

// With `Reporting`, hands each read's declaration to `on_read` as well.
template <bool Reporting>
class Collect : public visitors::ReactiveFunctionVisitor<Collect<Reporting>, Collected> {
 public:
  Collect(const Environment& env, const support::FunctionRef<void(hir::DeclarationId)>* on_read)
      : visitors::ReactiveFunctionVisitor<Collect<Reporting>, Collected>(env.functions), env_(env), on_read_(on_read) {}

  void visit_place(hir::EvaluationOrder, const hir::Place& place, Collected& state) {
    auto identifier = env_.identifiers.get(place.identifier);
    if (!identifier) return;
    const hir::DeclarationId declaration = (*identifier)->declaration_id;
    state.unread.erase(declaration);
    if constexpr (Reporting) (*on_read_)(declaration);
  }
  void visit_instruction(const ReactiveInstruction& instruction, Collected& state) {
    this->walk_instruction(instruction, state);
    if (!instruction.lvalue) return;
    auto identifier = env_.identifiers.get(instruction.lvalue->identifier);
    if (!identifier) return;
    if (!(*identifier)->name) state.unread.insert((*identifier)->declaration_id);
    state.written.emplace_back(&instruction, (*identifier)->declaration_id);
  }

 private:
  const Environment& env_;
  const support::FunctionRef<void(hir::DeclarationId)>* on_read_;
};

template <bool Reporting>
PassResult prune(ReactiveFunction& fn, Environment& env,
                 const support::FunctionRef<void(hir::DeclarationId)>* on_read) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  Collected state;
  Collect<Reporting>(env, on_read).visit_block(fn.body, state);
  if (state.unread.empty()) return {};
  // The instructions belong to `fn`, which the caller hands over mutable.
  for (const auto& [instruction, declaration] : state.written)
    if (state.unread.contains(declaration)) const_cast<ReactiveInstruction*>(instruction)->lvalue.reset();
  return {};
}

}  // namespace prune_unused_lvalues_file

PassResult prune_unused_lvalues(ReactiveFunction& fn, Environment& env) {
  return prune_unused_lvalues_file::prune<false>(fn, env, nullptr);
}

PassResult prune_unused_lvalues(ReactiveFunction& fn, Environment& env,
                                support::FunctionRef<void(hir::DeclarationId)> on_read) {
  return prune_unused_lvalues_file::prune<true>(fn, env, &on_read);
}

}  // namespace zoruz_compiler_reactive_scopes
