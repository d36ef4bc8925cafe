// PruneHoistedContexts: the hoisted declarations of context variables go; a real `const` or
// `let` store of a variable an enclosing scope declares becomes a reassignment (the scope
// declares it already); and a use of a hoisted function before its definition, inside a scope
// that declares it, is not supported yet.
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_hoisted_contexts_file {

namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;
using hir::IdentifierId;
using hir::InstructionKind;
using visitors::TransformResult;
namespace tr = visitors::transform_results;

enum class Uninitialized { DeclaredByScope, HoistedFunctionDeclared };

struct Walk {
  // The declarations of the scopes being walked, outermost first, each scope's in a run of its
  // own; `declared` counts, per identifier, the runs that hold it.
  std::vector<IdentifierId> active;
  std::unordered_map<IdentifierId, std::uint32_t> declared;
  std::unordered_map<IdentifierId, Uninitialized> uninitialized;
  // How many entries of `uninitialized` are hoisted functions: while none is, no place can fail
  // the walk, and instruction operands are not listed.
  std::size_t hoisted_functions = 0;

  void mark(IdentifierId id, Uninitialized state) {
    auto [it, inserted] = uninitialized.try_emplace(id, state);
    if (!inserted) {
      if (it->second == Uninitialized::HoistedFunctionDeclared) --hoisted_functions;
      it->second = state;
    }
    if (state == Uninitialized::HoistedFunctionDeclared) ++hoisted_functions;
  }
  void forget(std::unordered_map<IdentifierId, Uninitialized>::iterator it) {
    if (it->second == Uninitialized::HoistedFunctionDeclared) --hoisted_functions;
    uninitialized.erase(it);
  }
};

CompilerError failure(diag::ErrorCategory category, std::string reason, const Loc& loc) {
  CompilerError error;
  error.push_error_detail(diag::CompilerErrorDetail{category, std::move(reason), std::nullopt, loc, std::nullopt});
  return error;
}

class Transform : public visitors::ReactiveFunctionTransform<Transform, Walk> {
 public:
  explicit Transform(const Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<void> visit_scope(ReactiveScopeBlock& scope, Walk& walk) {
    auto record = env_.scopes.get(scope.scope);
    if (!record) return std::unexpected(std::move(record.error()));
    const std::size_t start = walk.active.size();
    for (const auto& [id, declaration] : (*record)->declarations) {
      walk.active.push_back(id);
      ++walk.declared[id];
      walk.mark(id, Uninitialized::DeclaredByScope);
    }
    auto result = visit_block(scope.instructions, walk);
    if (!result) return result;
    for (std::size_t i = start; i < walk.active.size(); ++i) {
      const IdentifierId id = walk.active[i];
      if (auto it = walk.declared.find(id); it != walk.declared.end() && --it->second == 0) walk.declared.erase(it);
      if (auto it = walk.uninitialized.find(id); it != walk.uninitialized.end()) walk.forget(it);
    }
    walk.active.resize(start);
    return {};
  }

  // Each statement is handled where it stands and the kept ones close up over the removed ones,
  // without the generic transform's per-statement outcome.
  CompilerResult<void> visit_block(ReactiveBlock& block, Walk& walk) {
    std::size_t write = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      auto& node = static_cast<ReactiveStatement::variant&>(block[i]);
      if (auto* instruction = std::get_if<ReactiveInstruction>(&node)) {
        auto outcome = transform_instruction(*instruction, walk);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (std::holds_alternative<tr::Remove>(*outcome)) continue;
      } else if (auto* terminal = std::get_if<ReactiveTerminalStatement>(&node)) {
        if (auto r = walk_terminal(*terminal, walk); !r) return r;
      } else if (auto* scope = std::get_if<ReactiveScopeBlock>(&node)) {
        if (auto r = visit_scope(*scope, walk); !r) return r;
      } else {
        if (auto r = visit_block(std::get<PrunedReactiveScopeBlock>(node).instructions, walk); !r) return r;
      }
      if (write != i) block[write] = std::move(block[i]);
      ++write;
    }
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(write), block.end());
    return {};
  }

  // A plain value's operands matter only while a hoisted function waits for its definition; a
  // nested function's are still listed, as their listing is what can fail.
  CompilerResult<void> visit_value(hir::EvaluationOrder id, ReactiveValue& value, Walk& walk) {
    if (walk.hoisted_functions == 0) {
      if (const auto* plain = std::get_if<hir::InstructionValue>(&value);
          plain && !std::holds_alternative<v::FunctionExpression>(*plain) &&
          !std::holds_alternative<v::ObjectMethod>(*plain))
        return {};
    }
    return walk_value(id, value, walk);
  }

  CompilerResult<void> visit_place(hir::EvaluationOrder, const hir::Place& place, Walk& walk) {
    if (walk.hoisted_functions == 0) return {};
    auto it = walk.uninitialized.find(place.identifier);
    if (it != walk.uninitialized.end() && it->second == Uninitialized::HoistedFunctionDeclared) {
      return std::unexpected(
          failure(diag::ErrorCategory::Todo, "[PruneHoistedContexts] Rewrite hoisted function references", place.loc));
    }
    return {};
  }

  CompilerResult<TransformResult> transform_instruction(ReactiveInstruction& instruction, Walk& walk) {
    auto* value = std::get_if<hir::InstructionValue>(&instruction.value);
    if (auto* declare = value ? std::get_if<v::DeclareContext>(value) : nullptr) {
      const auto kind = declare->lvalue.kind;
      if (kind == InstructionKind::HoistedConst || kind == InstructionKind::HoistedLet)
        return TransformResult{tr::Remove{}};
      if (kind == InstructionKind::HoistedFunction) {
        if (walk.uninitialized.contains(declare->lvalue.place.identifier))
          walk.mark(declare->lvalue.place.identifier, Uninitialized::HoistedFunctionDeclared);
        return TransformResult{tr::Remove{}};
      }
    }
    if (auto* store = value ? std::get_if<v::StoreContext>(value) : nullptr) {
      const auto id = store->lvalue.place.identifier;
      auto& kind = store->lvalue.kind;
      if (kind != InstructionKind::Reassign && walk.declared.contains(id)) {
        if (kind == InstructionKind::Const || kind == InstructionKind::Let) {
          kind = InstructionKind::Reassign;
        } else if (kind == InstructionKind::Function) {
          if (auto it = walk.uninitialized.find(id); it != walk.uninitialized.end()) {
            if (it->second == Uninitialized::DeclaredByScope) {
              return std::unexpected(failure(diag::ErrorCategory::Invariant,
                                             "[PruneHoistedContexts] Unexpected hoisted function", instruction.loc));
            }
            walk.forget(it);
          }
        } else {
          return std::unexpected(
              failure(diag::ErrorCategory::Todo, "[PruneHoistedContexts] Unexpected kind", instruction.loc));
        }
      }
    }
    if (auto r = visit_instruction(instruction, walk); !r) return std::unexpected(std::move(r.error()));
    return TransformResult{tr::Keep{}};
  }

 private:
  const Environment& env_;
};

}  // namespace prune_hoisted_contexts_file

CompilerResult<void> prune_hoisted_contexts(ReactiveFunction& fn, Environment& env) {
  using namespace prune_hoisted_contexts_file;
  Walk walk;
  return Transform(env).visit_block(fn.body, walk);
}

}  // namespace zoruz_compiler_reactive_scopes
