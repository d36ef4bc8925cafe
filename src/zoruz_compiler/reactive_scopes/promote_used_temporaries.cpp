// PromoteUsedTemporaries: code generation inlines an unnamed temporary at its use and emits a
// named identifier as a variable. This pass names ("#t" or "#T" for a JSX tag, then the
// declaration id) the temporaries that must be variables: unnamed parameters at any depth, the
// unnamed dependencies and declarations of scopes, pruned-scope declarations used under another
// scope, temporaries that live across a statement code generation emits on its own (unless their
// value cannot change meanwhile), and every identifier sharing a declaration with a promoted one.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/paged_table.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace promote_used_temporaries_file {

namespace v = hir::values;
using hir::DeclarationId;
using hir::IdentifierId;
using hir::ScopeId;

// What the walks learn of one declaration.
struct DeclarationSlot {
  // 1 + the index of the enclosing scopes of the pruned scope declaring it; 0 when none does.
  std::uint32_t pruned_in = 0;
  // Used under a scope that was not active around that pruned scope.
  bool used_outside = false;
  bool jsx_tag = false;
  bool promoted = false;
};

// The scopes active around a pruned scope: `length` entries of the pool from `offset` on.
struct ScopeSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// A node of the tree that phase 2 acts on: a scope or pruned scope as it is entered, or a value
// holding a nested function once its operands are walked.
struct ScopeValueStep {
  enum class Kind : std::uint8_t { Scope, PrunedScope, Function };
  Kind kind;
  ScopeId scope{};
  hir::FunctionId function{};
};

struct PromotionState {
  support::PagedTable<DeclarationSlot> declarations;  // by declaration id
  hir::FunctionVector<ScopeId> enclosing_pool;
  hir::FunctionVector<ScopeSpan> enclosing_spans;
  // Phase 1's walk notes phase 2's nodes, and phase 3's walk the identifiers phase 4 checks, each
  // in the order the later phase would meet them on a walk of its own: the tree is walked twice
  // rather than four times. The tree does not change meanwhile; only names are given.
  hir::FunctionVector<ScopeValueStep> scope_value_steps;
  hir::FunctionVector<IdentifierId> propagation_checks;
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
    auto& slot = state_.declarations.slot(declaration.value);
    const char* prefix = slot.jsx_tag ? "#T" : "#t";
    ident->name = hir::IdentifierName{hir::IdentifierName::Kind::Promoted, prefix + std::to_string(declaration.value)};
    slot.promoted = true;
  }
  const DeclarationSlot* declaration_slot(DeclarationId id) const { return state_.declarations.find(id.value); }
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
    p_.state().scope_value_steps.push_back({ScopeValueStep::Kind::Scope, scope.scope, {}});
    active.push_back(scope.scope);
    walk_scope(scope, active);
    active.pop_back();
  }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, std::vector<ScopeId>& active) {
    p_.state().scope_value_steps.push_back({ScopeValueStep::Kind::PrunedScope, scope.scope, {}});
    if (auto record = p_.env().scopes.get(scope.scope)) {
      // One copy of the active scopes serves every declaration of the pruned scope.
      auto& state = p_.state();
      std::uint32_t span = 0;
      for (const auto& [id, declaration] : (*record)->declarations) {
        auto d = p_.declaration(declaration.identifier);
        if (!d) continue;
        if (span == 0) {
          state.enclosing_spans.push_back(ScopeSpan{static_cast<std::uint32_t>(state.enclosing_pool.size()),
                                                    static_cast<std::uint32_t>(active.size())});
          state.enclosing_pool.insert(state.enclosing_pool.end(), active.begin(), active.end());
          span = static_cast<std::uint32_t>(state.enclosing_spans.size());
        }
        auto& slot = state.declarations.slot(d->value);
        slot.pruned_in = span;
        slot.used_outside = false;
      }
    }
    walk_pruned_scope(scope, active);
  }
  void visit_place(hir::EvaluationOrder, const hir::Place& place, std::vector<ScopeId>& active) {
    // Until a pruned scope has declared something, no place is one of its declarations.
    if (active.empty() || p_.state().enclosing_spans.empty()) return;
    const auto d = p_.declaration(place.identifier);
    if (!d) return;
    auto* slot = p_.state().declarations.find(d->value);
    if (slot == nullptr || slot->pruned_in == 0 || slot->used_outside) return;
    const auto& state = p_.state();
    const auto span = state.enclosing_spans[slot->pruned_in - 1];
    const auto* first = state.enclosing_pool.data() + span.offset;
    const auto* last = first + span.length;
    if (std::find(first, last, active.back()) == last) slot->used_outside = true;
  }
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, std::vector<ScopeId>& active) {
    walk_value(id, value, active);
    const auto* plain = plain_of(value);
    if (plain == nullptr) return;
    if (auto root = lowered_function(*plain)) {
      p_.state().scope_value_steps.push_back({ScopeValueStep::Kind::Function, {}, *root});
      return;
    }
    if (const auto* jsx = std::get_if<v::JsxExpression>(plain)) {
      if (const auto* tag = std::get_if<hir::Place>(&jsx->tag)) {
        if (auto d = p_.declaration(tag->identifier)) p_.state().declarations.slot(d->value).jsx_tag = true;
      }
    }
  }

 private:
  Promoter& p_;
};

// Phase 2: scope dependencies and declarations, pruned declarations used outside, and the
// parameters of nested functions at any depth; over the nodes phase 1 noted, in tree order.
class ScopeValuePromoter {
 public:
  explicit ScopeValuePromoter(Promoter& p) : p_(p) {}

  void run() {
    for (const auto& step : p_.state().scope_value_steps) {
      switch (step.kind) {
        case ScopeValueStep::Kind::Scope:
          scope(step.scope);
          break;
        case ScopeValueStep::Kind::PrunedScope:
          pruned_scope(step.scope);
          break;
        case ScopeValueStep::Kind::Function:
          function(step.function);
          break;
      }
    }
  }

 private:
  void scope(ScopeId id) {
    if (auto record = p_.env().scopes.get(id)) {
      for (const auto& dependency : (*record)->dependencies) p_.promote_if_unnamed(dependency.identifier);
      for (const auto& [key, declaration] : (*record)->declarations) p_.promote_if_unnamed(declaration.identifier);
    }
  }
  void pruned_scope(ScopeId id) {
    if (auto record = p_.env().scopes.get(id)) {
      for (const auto& [key, declaration] : (*record)->declarations) {
        if (!p_.unnamed(declaration.identifier)) continue;
        const auto d = p_.declaration(declaration.identifier);
        const auto* slot = p_.declaration_slot(*d);
        if (slot != nullptr && slot->pruned_in != 0 && slot->used_outside) p_.promote(declaration.identifier);
      }
    }
  }
  void function(hir::FunctionId root) {
    // Nested functions to any depth, with a work list rather than recursion.
    auto& pending = pending_;
    pending.clear();
    pending.push_back(root);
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

  Promoter& p_;
  hir::FunctionVector<hir::FunctionId> pending_;
};

// Phase 3: a temporary defined before, and used after, an instruction that code generation emits
// as a statement of its own. Each such instruction opens a new epoch; a pending temporary defined
// in an earlier epoch needs promotion when it is used.
struct ValueSlot {
  std::uint64_t defined_in = 0;  // the epoch of its definition, while pending
  bool pending = false;
  bool stable = false;
  bool global = false;
};

struct InterpositionState {
  support::PagedTable<ValueSlot> values;  // by identifier id
  std::uint64_t epoch = 0;

  ValueSlot& slot(IdentifierId id) { return values.slot(id.value); }
  bool stable(IdentifierId id) const {
    const auto* slot = values.find(id.value);
    return slot != nullptr && slot->stable;
  }
  bool global(IdentifierId id) const {
    const auto* slot = values.find(id.value);
    return slot != nullptr && slot->global;
  }
};

class InterposedTemporaryPromoter
    : public visitors::ReactiveFunctionVisitor<InterposedTemporaryPromoter, InterpositionState> {
 public:
  explicit InterposedTemporaryPromoter(Promoter& p) : ReactiveFunctionVisitor(p.env().functions), p_(p) {}

  void visit_place(hir::EvaluationOrder, const hir::Place& place, InterpositionState& s) {
    checks_.push_back(place.identifier);
    const auto* slot = s.values.find(place.identifier.value);
    if (slot == nullptr || !slot->pending || slot->defined_in >= s.epoch) return;
    if (p_.unnamed(place.identifier) && !slot->stable) p_.promote(place.identifier);
  }

  void visit_instruction(const ReactiveInstruction& instruction, InterpositionState& s) {
    if (instruction.lvalue) checks_.push_back(instruction.lvalue->identifier);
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
      if (unnamed_lvalue) {
        auto& slot = s.slot(lvalue->identifier);
        slot.pending = true;
        slot.defined_in = s.epoch;
      }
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
                s.slot(node.lvalue.place.identifier).stable = true;
                constant_store = true;
              }
            } else if constexpr (std::is_same_v<T, v::Destructure>) {
              if (is_const(node.lvalue.kind)) {
                for (const auto& place : hir::visitors::each_pattern_operand(node.lvalue.pattern))
                  s.slot(place.identifier).stable = true;
                constant_store = true;
              }
            } else if constexpr (std::is_same_v<T, v::MethodCall>) {
              s.slot(node.property.identifier).stable = true;
            }
            visit_operands();
            if (!constant_store && (!lvalue || !unnamed_lvalue)) ++s.epoch;
            define_pending();
          } else if constexpr (std::is_same_v<T, v::DeclareLocal> || std::is_same_v<T, v::DeclareContext>) {
            if (is_const(node.lvalue.kind)) s.slot(node.lvalue.place.identifier).stable = true;
            visit_operands();
          } else if constexpr (std::is_same_v<T, v::LoadLocal> || std::is_same_v<T, v::LoadContext>) {
            if (unnamed_lvalue) {
              if (s.stable(node.place.identifier)) s.slot(lvalue->identifier).stable = true;
              define_pending();
            }
            visit_operands();
          } else if constexpr (std::is_same_v<T, v::PropertyLoad> || std::is_same_v<T, v::ComputedLoad>) {
            if (lvalue) {
              if (s.global(node.object.identifier)) {
                auto& slot = s.slot(lvalue->identifier);
                slot.global = true;
                slot.stable = true;
              }
              define_pending();
            }
            visit_operands();
          } else if constexpr (std::is_same_v<T, v::LoadGlobal>) {
            if (lvalue) s.slot(lvalue->identifier).global = true;
          } else {
            visit_operands();
          }
        },
        *value);
  }

  // Phase 4's identifiers besides places and lvalues: the parameters of a nested function once
  // its value is walked, and a scope's identifiers once its body is.
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, InterpositionState& s) {
    walk_value(id, value, s);
    const auto* plain = plain_of(value);
    if (plain == nullptr) return;
    auto fn_id = lowered_function(*plain);
    if (!fn_id) return;
    auto fn = p_.env().functions.get(*fn_id);
    if (!fn) return;
    for (const auto& param : (*fn)->params) {
      const auto* place = std::get_if<hir::Place>(&param);
      checks_.push_back(place ? place->identifier : std::get<hir::SpreadPlace>(param).place.identifier);
    }
  }
  void visit_scope(const ReactiveScopeBlock& scope, InterpositionState& s) {
    walk_scope(scope, s);
    note_scope(scope.scope);
  }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, InterpositionState& s) {
    walk_pruned_scope(scope, s);
    note_scope(scope.scope);
  }

 private:
  void note_scope(ScopeId id) {
    auto record = p_.env().scopes.get(id);
    if (!record) return;
    for (const auto& [key, declaration] : (*record)->declarations) checks_.push_back(declaration.identifier);
    for (const auto& dependency : (*record)->dependencies) checks_.push_back(dependency.identifier);
    for (const auto reassigned : (*record)->reassignments) checks_.push_back(reassigned);
  }

  Promoter& p_;
  hir::FunctionVector<IdentifierId>& checks_ = p_.state().propagation_checks;
};

// Phase 4: every unnamed identifier of a promoted declaration takes the promoted name; over the
// identifiers phase 3 noted, in tree order.
void propagate_promoted_names(Promoter& p) {
  for (const auto id : p.state().propagation_checks) {
    const auto* ident = p.identifier(id);
    if (ident == nullptr || ident->name) continue;
    const auto* slot = p.declaration_slot(ident->declaration_id);
    if (slot != nullptr && slot->promoted) p.promote(id);
  }
}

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
  ScopeValuePromoter(promoter).run();
  {
    InterpositionState interposition;
    for (const auto param : params) interposition.slot(param).stable = true;
    InterposedTemporaryPromoter(promoter).visit_block(fn.body, interposition);
  }
  propagate_promoted_names(promoter);
  if (state.error) return std::unexpected(std::move(*state.error));
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
