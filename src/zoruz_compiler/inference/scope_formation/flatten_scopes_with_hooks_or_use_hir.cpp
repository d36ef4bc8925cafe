// FlattenScopesWithHooksOrUseHIR: hooks and `use` must run on every render, so every scope open
// where one is called stops memoising: its `Scope` terminal becomes a `PrunedScope`, or a plain
// `Label` when its body is one block of one instruction going straight to the fallthrough. Only
// the function's own blocks are looked at; nothing but those terminals changes.
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/identifier_types.h"
#include "zoruz_compiler/inference/inference.h"

namespace zoruz_compiler_inference {

namespace flatten_hooks {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;

// A scope still open during the walk: `block` is the block whose terminal opens it, not its body,
// and `fallthrough` is where it closes.
struct ActiveScope {
  BlockId block;
  BlockId fallthrough;
};

// Whether the called place is a hook or the `use` operator.
std::expected<bool, CompilerDiagnostic> calls_hook_or_use(const Environment& env, const hir::Place& callee) {
  // An identifier without a type counts as an ordinary call, not as a failure.
  const hir::Type* type = type_of(env, callee.identifier);
  if (type == nullptr) return false;
  // Two layers: the outer one fails on a lookup error, the inner one is empty when the type is no
  // hook. `use` has no hook kind of its own to rely on here, so its shape is compared below.
  auto hook = env.get_hook_kind_for_type(*type);
  if (!hook) return std::unexpected(std::move(hook.error()));
  if (*hook) return true;
  const auto* function = type->as<hir::FunctionType>();
  return function != nullptr && function->shape_id == "BuiltInUseOperator";
}

CompilerDiagnostic invariant(std::string reason) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::Invariant;
  diagnostic.reason = std::move(reason);
  return diagnostic;
}

}  // namespace flatten_hooks

PassResult flatten_scopes_with_hooks_or_use_hir(HirFunction& fn, Environment& env) {
  using namespace flatten_hooks;
  std::vector<BlockId> order;
  order.reserve(fn.body.blocks.size());
  for (const auto& [id, block] : fn.body.blocks) order.push_back(id);

  // Scopes open at the current block, outer before inner. This relies on block order putting a
  // scope's body before its fallthrough.
  std::vector<ActiveScope> active;
  std::vector<BlockId> prune;
  for (auto id : order) {
    auto block = hir::get_block(fn.body, id);
    if (!block) return pass_failure(CompilerDiagnostic::from_error(std::move(block.error())));
    // Closing comes before the instructions are read, since the fallthrough block is already
    // outside the scope. With scopes bb1 to bb6 and bb3 to bb5, a hook in bb4 prunes both, one in
    // bb5 only the outer.
    std::erase_if(active, [&](const ActiveScope& scope) { return scope.fallthrough == id; });
    for (auto index : (*block)->instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return pass_failure(CompilerDiagnostic::from_error(std::move(instruction.error())));
      const hir::Place* callee = nullptr;
      if (const auto* call = std::get_if<v::CallExpression>(&(*instruction)->value)) callee = &call->callee;
      // For a method call the property's type decides, not the receiver's.
      if (const auto* method = std::get_if<v::MethodCall>(&(*instruction)->value)) callee = &method->property;
      if (callee == nullptr) continue;
      auto hook = calls_hook_or_use(env, *callee);
      if (!hook) return pass_failure(std::move(hook.error()));
      if (!*hook) continue;
      for (const auto& scope : active) prune.push_back(scope.block);
      // Clearing keeps a second hook from listing the same scope again; the rewrite below would
      // then find its terminal already replaced and fail.
      active.clear();
    }
    // Opened only after the block's own instructions, which run before the scope starts.
    if (const auto* scope = std::get_if<hir::terminals::Scope>(&(*block)->terminal))
      active.push_back({id, scope->fallthrough});
  }

  for (auto id : prune) {
    auto block = hir::get_block(fn.body, id);
    if (!block) return pass_failure(CompilerDiagnostic::from_error(std::move(block.error())));
    const auto* scope = std::get_if<hir::terminals::Scope>(&(*block)->terminal);
    if (scope == nullptr)
      return pass_failure(invariant(fmt::format("Expected block bb{} to end in a scope terminal", id.value)));
    // A copy, because `scope` points into the terminal that is overwritten below.
    const auto terms = *scope;
    auto body = hir::get_block(fn.body, terms.block);
    if (!body) return pass_failure(CompilerDiagnostic::from_error(std::move(body.error())));
    const auto* go = std::get_if<hir::terminals::Goto>(&(*body)->terminal);
    // A body holding just the hook call and its `Goto` becomes a `Label`, which drops the scope
    // id; with two instructions, or a nested scope's terminal, it becomes a `PrunedScope`.
    if ((*body)->instructions.size() == 1 && go != nullptr && go->block == terms.fallthrough) {
      (*block)->terminal = hir::terminals::Label{terms.block, terms.fallthrough, terms.id, terms.loc};
    } else {
      (*block)->terminal =
          hir::terminals::PrunedScope{terms.scope, terms.block, terms.fallthrough, terms.id, terms.loc};
    }
  }
  return {};
}

}  // namespace zoruz_compiler_inference
