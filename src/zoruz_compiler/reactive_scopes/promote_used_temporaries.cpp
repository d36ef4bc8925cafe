// PromoteUsedTemporaries: code generation inlines an unnamed temporary at its use and emits a
// named identifier as a variable. This pass names ("#t" or "#T" for a JSX tag, then the
// declaration id) the temporaries that must be variables: unnamed parameters at any depth, the
// unnamed dependencies and declarations of scopes, pruned-scope declarations used under another
// scope, temporaries that live across a statement code generation emits on its own (unless their
// value cannot change meanwhile), and every identifier sharing a declaration with a promoted one.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace promote_used_temporaries_file {

namespace v = hir::values;
using hir::DeclarationId;
using hir::IdentifierId;
using hir::ScopeId;

struct PrunedDeclarationUse {
  std::vector<ScopeId> enclosing_scopes;
  bool used_outside = false;
};

struct PromotionState {
  hir::FunctionHashSet<DeclarationId> jsx_tag_declarations;
  hir::FunctionHashSet<DeclarationId> promoted_declarations;
  hir::FunctionHashMap<DeclarationId, PrunedDeclarationUse> pruned_declarations;
  // The first internal fault met; the walks cannot stop, so it is handed back at the end.
  std::optional<CompilerError> error;
};

// Names the identifier when it is still unnamed; an id outside the arena is a fault.
class Promoter {
 public:
  Promoter(Environment& env, PromotionState& state) : env_(env), state_(state) {}

  hir::Identifier* identifier(IdentifierId id) {
    auto found = env_.identifiers.get(id);
    if (!found) {
      if (!state_.error) state_.error = std::move(found.error());
      return nullptr;
    }
    return *found;
  }
  bool unnamed(IdentifierId id) {
    const auto* ident = identifier(id);
    return ident != nullptr && !ident->name;
  }
  void promote(IdentifierId id) {
    auto* ident = identifier(id);
    if (ident == nullptr) return;
    if (ident->name) {
      if (!state_.error)
        state_.error = zoruz_compiler_diagnostics::internal_error(
            "promoteTemporary: Expected to be called only for temporary variables");
      return;
    }
    const auto declaration = ident->declaration_id;
    const char* prefix = state_.jsx_tag_declarations.contains(declaration) ? "#T" : "#t";
    ident->name = hir::IdentifierName{hir::IdentifierName::Kind::Promoted, prefix + std::to_string(declaration.value)};
    state_.promoted_declarations.insert(declaration);
  }
  void promote_if_unnamed(IdentifierId id) {
    if (unnamed(id)) promote(id);
  }
  std::optional<DeclarationId> declaration(IdentifierId id) {
    const auto* ident = identifier(id);
    if (ident == nullptr) return std::nullopt;
    return ident->declaration_id;
  }
  void promote_unnamed_params(const hir::HirFunction& fn) {
    for (const auto& param : fn.params) {
      const auto* place = std::get_if<hir::Place>(&param);
      promote_if_unnamed(place ? place->identifier : std::get<hir::SpreadPlace>(param).place.identifier);
    }
  }

  Environment& env() { return env_; }
  PromotionState& state() { return state_; }

 private:
  Environment& env_;
  PromotionState& state_;
};

const hir::InstructionValue* plain_of(const ReactiveValue& value) { return std::get_if<hir::InstructionValue>(&value); }

std::optional<hir::FunctionId> lowered_function(const hir::InstructionValue& value) {
  if (const auto* f = std::get_if<v::FunctionExpression>(&value)) return f->lowered_func;
  if (const auto* m = std::get_if<v::ObjectMethod>(&value)) return m->lowered_func;
  return std::nullopt;
}

// Phase 1: which declarations are JSX tags, and which pruned-scope declarations are used under a
// scope that was not active around their pruned scope.
class PromotionCandidateCollector
    : public visitors::ReactiveFunctionVisitor<PromotionCandidateCollector, std::vector<ScopeId>> {
 public:
  explicit PromotionCandidateCollector(Promoter& p) : ReactiveFunctionVisitor(p.env().functions), p_(p) {}

  void visit_scope(const ReactiveScopeBlock& scope, std::vector<ScopeId>& active) {
    active.push_back(scope.scope);
    walk_scope(scope, active);
    active.pop_back();
  }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, std::vector<ScopeId>& active) {
    if (auto record = p_.env().scopes.get(scope.scope)) {
      for (const auto& [id, declaration] : (*record)->declarations) {
        if (auto d = p_.declaration(declaration.identifier))
          p_.state().pruned_declarations.insert_or_assign(*d, PrunedDeclarationUse{active, false});
      }
    }
    walk_pruned_scope(scope, active);
  }
  void visit_place(hir::EvaluationOrder, const hir::Place& place, std::vector<ScopeId>& active) {
    if (active.empty()) return;
    const auto d = p_.declaration(place.identifier);
    if (!d) return;
    auto it = p_.state().pruned_declarations.find(*d);
    if (it == p_.state().pruned_declarations.end()) return;
    const auto& enclosing = it->second.enclosing_scopes;
    if (std::find(enclosing.begin(), enclosing.end(), active.back()) == enclosing.end()) it->second.used_outside = true;
  }
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, std::vector<ScopeId>& active) {
    walk_value(id, value, active);
    const auto* plain = plain_of(value);
    if (plain == nullptr) return;
    if (const auto* jsx = std::get_if<v::JsxExpression>(plain)) {
      if (const auto* tag = std::get_if<hir::Place>(&jsx->tag)) {
        if (auto d = p_.declaration(tag->identifier)) p_.state().jsx_tag_declarations.insert(*d);
      }
    }
  }

 private:
  Promoter& p_;
};

// Phase 2: scope dependencies and declarations, pruned declarations used outside, and the
// parameters of nested functions at any depth.
class ScopeValuePromoter : public visitors::ReactiveFunctionVisitor<ScopeValuePromoter, std::monostate> {
 public:
  explicit ScopeValuePromoter(Promoter& p) : ReactiveFunctionVisitor(p.env().functions), p_(p) {}

  void visit_scope(const ReactiveScopeBlock& scope, std::monostate& state) {
    if (auto record = p_.env().scopes.get(scope.scope)) {
      for (const auto& dependency : (*record)->dependencies) p_.promote_if_unnamed(dependency.identifier);
      for (const auto& [id, declaration] : (*record)->declarations) p_.promote_if_unnamed(declaration.identifier);
    }
    walk_scope(scope, state);
  }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, std::monostate& state) {
    if (auto record = p_.env().scopes.get(scope.scope)) {
      for (const auto& [id, declaration] : (*record)->declarations) {
        if (!p_.unnamed(declaration.identifier)) continue;
        const auto d = p_.declaration(declaration.identifier);
        auto it = p_.state().pruned_declarations.find(*d);
        if (it != p_.state().pruned_declarations.end() && it->second.used_outside) p_.promote(declaration.identifier);
      }
    }
    walk_pruned_scope(scope, state);
  }
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, std::monostate& state) {
    walk_value(id, value, state);
    const auto* plain = plain_of(value);
    if (plain == nullptr) return;
    auto root = lowered_function(*plain);
    if (!root) return;
    // Nested functions to any depth, with a work list rather than recursion.
    std::vector<hir::FunctionId> pending{*root};
    while (!pending.empty()) {
      const auto fn_id = pending.back();
      pending.pop_back();
      auto fn = p_.env().functions.get(fn_id);
      if (!fn) {
        if (!p_.state().error) p_.state().error = std::move(fn.error());
        continue;
      }
      p_.promote_unnamed_params(**fn);
      for (const auto& [block_id, block] : (*fn)->body.blocks) {
        for (auto index : block.instructions) {
          if (index.value >= (*fn)->instructions.size()) continue;
          if (auto nested = lowered_function((*fn)->instructions[index.value].value)) pending.push_back(*nested);
        }
      }
    }
  }

 private:
  Promoter& p_;
};

// Phase 3: a temporary defined before, and used after, an instruction that code generation emits
// as a statement of its own. Each such instruction opens a new epoch; a pending temporary defined
// in an earlier epoch needs promotion when it is used.
struct InterpositionState {
  hir::FunctionHashSet<IdentifierId> stable_values;
  hir::FunctionHashSet<IdentifierId> global_values;
  hir::FunctionHashMap<IdentifierId, std::uint64_t> pending_temporaries;  // id to the epoch of its definition
  std::uint64_t epoch = 0;
};

class InterposedTemporaryPromoter
    : public visitors::ReactiveFunctionVisitor<InterposedTemporaryPromoter, InterpositionState> {
 public:
  explicit InterposedTemporaryPromoter(Promoter& p) : ReactiveFunctionVisitor(p.env().functions), p_(p) {}

  void visit_place(hir::EvaluationOrder, const hir::Place& place, InterpositionState& s) {
    auto it = s.pending_temporaries.find(place.identifier);
    if (it == s.pending_temporaries.end() || it->second >= s.epoch) return;
    if (p_.unnamed(place.identifier) && !s.stable_values.contains(place.identifier)) p_.promote(place.identifier);
  }

  void visit_instruction(const ReactiveInstruction& instruction, InterpositionState& s) {
    const auto* value = plain_of(instruction.value);
    if (value == nullptr) {
      visit_value(instruction.id, instruction.value, s);
      return;
    }
    const auto& lvalue = instruction.lvalue;
    const bool unnamed_lvalue = lvalue && p_.unnamed(lvalue->identifier);
    auto is_const = [](hir::InstructionKind kind) {
      return kind == hir::InstructionKind::Const || kind == hir::InstructionKind::HoistedConst;
    };
    auto visit_operands = [&] { visit_value(instruction.id, instruction.value, s); };
    auto define_pending = [&] {
      if (unnamed_lvalue) s.pending_temporaries.insert_or_assign(lvalue->identifier, s.epoch);
    };
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, v::CallExpression> || std::is_same_v<T, v::MethodCall> ||
                        std::is_same_v<T, v::Await> || std::is_same_v<T, v::PropertyStore> ||
                        std::is_same_v<T, v::PropertyDelete> || std::is_same_v<T, v::ComputedStore> ||
                        std::is_same_v<T, v::ComputedDelete> || std::is_same_v<T, v::PrefixUpdate> ||
                        std::is_same_v<T, v::PostfixUpdate> || std::is_same_v<T, v::StoreLocal> ||
                        std::is_same_v<T, v::StoreContext> || std::is_same_v<T, v::StoreGlobal> ||
                        std::is_same_v<T, v::Destructure>) {
            bool constant_store = false;
            if constexpr (std::is_same_v<T, v::StoreLocal> || std::is_same_v<T, v::StoreContext>) {
              if (is_const(node.lvalue.kind)) {
                s.stable_values.insert(node.lvalue.place.identifier);
                constant_store = true;
              }
            } else if constexpr (std::is_same_v<T, v::Destructure>) {
              if (is_const(node.lvalue.kind)) {
                for (const auto& place : hir::visitors::each_pattern_operand(node.lvalue.pattern))
                  s.stable_values.insert(place.identifier);
                constant_store = true;
              }
            } else if constexpr (std::is_same_v<T, v::MethodCall>) {
              s.stable_values.insert(node.property.identifier);
            }
            visit_operands();
            if (!constant_store && (!lvalue || !unnamed_lvalue)) ++s.epoch;
            define_pending();
          } else if constexpr (std::is_same_v<T, v::DeclareLocal> || std::is_same_v<T, v::DeclareContext>) {
            if (is_const(node.lvalue.kind)) s.stable_values.insert(node.lvalue.place.identifier);
            visit_operands();
          } else if constexpr (std::is_same_v<T, v::LoadLocal> || std::is_same_v<T, v::LoadContext>) {
            if (unnamed_lvalue) {
              if (s.stable_values.contains(node.place.identifier)) s.stable_values.insert(lvalue->identifier);
              define_pending();
            }
            visit_operands();
          } else if constexpr (std::is_same_v<T, v::PropertyLoad> || std::is_same_v<T, v::ComputedLoad>) {
            if (lvalue) {
              if (s.global_values.contains(node.object.identifier)) {
                s.global_values.insert(lvalue->identifier);
                s.stable_values.insert(lvalue->identifier);
              }
              define_pending();
            }
            visit_operands();
          } else if constexpr (std::is_same_v<T, v::LoadGlobal>) {
            if (lvalue) s.global_values.insert(lvalue->identifier);
          } else {
            visit_operands();
          }
        },
        *value);
  }

 private:
  Promoter& p_;
};

// Phase 4: every unnamed identifier of a promoted declaration takes the promoted name.
class PromotedUsePropagator : public visitors::ReactiveFunctionVisitor<PromotedUsePropagator, std::monostate> {
 public:
  explicit PromotedUsePropagator(Promoter& p) : ReactiveFunctionVisitor(p.env().functions), p_(p) {}

  void check(IdentifierId id) {
    const auto* ident = p_.identifier(id);
    if (ident != nullptr && !ident->name && p_.state().promoted_declarations.contains(ident->declaration_id))
      p_.promote(id);
  }

  void visit_instruction(const ReactiveInstruction& instruction, std::monostate& state) {
    if (instruction.lvalue) check(instruction.lvalue->identifier);
    visit_value(instruction.id, instruction.value, state);
  }
  void visit_place(hir::EvaluationOrder, const hir::Place& place, std::monostate&) { check(place.identifier); }
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, std::monostate& state) {
    walk_value(id, value, state);
    const auto* plain = plain_of(value);
    if (plain == nullptr) return;
    auto fn_id = lowered_function(*plain);
    if (!fn_id) return;
    auto fn = p_.env().functions.get(*fn_id);
    if (!fn) return;
    for (const auto& param : (*fn)->params) {
      const auto* place = std::get_if<hir::Place>(&param);
      check(place ? place->identifier : std::get<hir::SpreadPlace>(param).place.identifier);
    }
  }
  void visit_scope(const ReactiveScopeBlock& scope, std::monostate& state) {
    walk_scope(scope, state);
    check_scope(scope.scope);
  }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, std::monostate& state) {
    walk_pruned_scope(scope, state);
    check_scope(scope.scope);
  }

 private:
  void check_scope(ScopeId id) {
    auto record = p_.env().scopes.get(id);
    if (!record) return;
    for (const auto& [key, declaration] : (*record)->declarations) check(declaration.identifier);
    for (const auto& dependency : (*record)->dependencies) check(dependency.identifier);
    for (const auto reassigned : (*record)->reassignments) check(reassigned);
  }

  Promoter& p_;
};

}  // namespace promote_used_temporaries_file

CompilerResult<void> promote_used_temporaries(ReactiveFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  using namespace promote_used_temporaries_file;
  PromotionState state;
  Promoter promoter(env, state);
  {
    std::vector<ScopeId> active;
    PromotionCandidateCollector(promoter).visit_block(fn.body, active);
  }
  std::vector<IdentifierId> params;
  for (const auto& param : fn.params) {
    const auto* place = std::get_if<hir::Place>(&param);
    promoter.promote_if_unnamed(place ? place->identifier : std::get<hir::SpreadPlace>(param).place.identifier);
    params.push_back(place ? place->identifier : std::get<hir::SpreadPlace>(param).place.identifier);
  }
  {
    std::monostate none;
    ScopeValuePromoter(promoter).visit_block(fn.body, none);
  }
  {
    InterpositionState interposition;
    interposition.stable_values.insert(params.begin(), params.end());
    InterposedTemporaryPromoter(promoter).visit_block(fn.body, interposition);
  }
  {
    std::monostate none;
    PromotedUsePropagator(promoter).visit_block(fn.body, none);
  }
  if (state.error) return std::unexpected(std::move(*state.error));
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
