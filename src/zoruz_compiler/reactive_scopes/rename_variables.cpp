// RenameVariables: every named identifier gets its final name. Promoted temporaries become t0,
// t1, … (T0, T1, … for JSX tags); a source variable keeps its name unless another declaration in
// an open block, or a global the function reads, already has it, and then takes name$0, name$1, …
// One declaration gets one name everywhere. The names live per block: once a block is left, its
// names are free again for siblings.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace rename_variables_file {

namespace v = hir::values;
using hir::DeclarationId;
using hir::IdentifierId;
using hir::IdentifierName;

// The walk's depth inside lowered functions: a nested function value met inside a lowered
// function is walked by the lowered function's own walk, once, right after its instruction.
struct GlobalWalk {
  std::unordered_set<std::string>* names = nullptr;
  int hir_depth = 0;
};

class CollectGlobals : public visitors::ReactiveFunctionVisitor<CollectGlobals, GlobalWalk> {
 public:
  using ReactiveFunctionVisitor::ReactiveFunctionVisitor;

  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, GlobalWalk& walk) {
    walk_value(id, value, walk);
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain == nullptr) return;
    if (const auto* global = std::get_if<v::LoadGlobal>(plain)) {
      walk.names->insert(hir::binding_name(global->binding));
    } else if (walk.hir_depth == 0) {
      if (const auto* f = std::get_if<v::FunctionExpression>(plain)) {
        visit_hir_function(f->lowered_func, walk);
      } else if (const auto* m = std::get_if<v::ObjectMethod>(plain)) {
        visit_hir_function(m->lowered_func, walk);
      }
    }
  }
  void visit_hir_function(hir::FunctionId id, GlobalWalk& walk) {
    ++walk.hir_depth;
    walk_hir_function(id, walk);
    --walk.hir_depth;
  }
};

// Every name the pass meets (a candidate it probed, a base it searched from, a global) has one
// slot, found by one hash look-up; the open blocks, the picks and the declarations refer to slots
// by index, so a name is hashed once per probe rather than once per table it sits in.
class NameScopes {
 public:
  NameScopes(const Environment& env, std::unordered_set<std::string> globals)
      : env_(env), global_names_(std::move(globals)) {
    for (const auto& name : global_names_) slots_[slot_of(name)].global = true;
    assigned_slot_.assign(env.identifiers.size(), 0);
  }

  void push() { blocks_.emplace_back(); }
  void pop() {
    for (const std::uint32_t slot : blocks_.back().names) --slots_[slot].live;
    for (const std::uint32_t base : blocks_.back().hinted) picks_of(base).pop_back();
    blocks_.pop_back();
  }

  // Most places name a declaration already named, or none: that check stays inline and small,
  // the naming itself is out of line.
  [[gnu::always_inline]] void visit(IdentifierId id) {
    auto found = env_.identifiers.get(id);
    if (!found) return;
    const hir::Identifier& identifier = **found;
    if (!identifier.name) return;
    if (assigned_slot(identifier.declaration_id) != 0) return;
    give_name(identifier);
  }

 private:
  [[gnu::noinline]] void give_name(const hir::Identifier& identifier) {
    const auto& original = identifier.name->value;
    enum class Kind { Temporary, JsxTemporary, Plain };
    Kind kind = Kind::Plain;
    if (identifier.name->kind == IdentifierName::Kind::Promoted && original.size() >= 2 && original[0] == '#') {
      if (original[1] == 't') kind = Kind::Temporary;
      if (original[1] == 'T') kind = Kind::JsxTemporary;
    }
    // The slot of candidate k: t{k} / T{k}; for a plain name the name itself, then name${k-1}.
    const std::uint32_t base = kind == Kind::Temporary ? temporary_base : kind == Kind::JsxTemporary ? jsx_base : slot_of(original);
    auto candidate = [&](std::uint32_t k) -> std::uint32_t {
      switch (kind) {
        case Kind::Temporary:
          return temporary_slot(false, k);
        case Kind::JsxTemporary:
          return temporary_slot(true, k);
        case Kind::Plain:
          return k == 0 ? base : slot_of(original + "$" + std::to_string(k - 1));
      }
      return base;
    };
    // Candidates up to the last pick for the same base of this block or of the nearest enclosing
    // block that made one are still taken while that block is open (each was live or global when
    // that block was innermost), so the search may start after it: a sibling block does not
    // search again past every name of the blocks around it.
    auto* picks = &picks_of(base);
    std::uint32_t k = picks->empty() ? 0 : picks->back().second + 1;
    std::uint32_t slot = candidate(k);
    while (slots_[slot].live != 0 || slots_[slot].global) slot = candidate(++k);
    picks = &picks_of(base);  // probing may have grown the slots
    auto& block = blocks_.back();
    if (!picks->empty() && picks->back().first == blocks_.size()) {
      picks->back().second = k;
    } else {
      picks->emplace_back(blocks_.size(), k);
      block.hinted.push_back(base);
    }
    block.names.push_back(slot);
    Slot& chosen = slots_[slot];
    ++chosen.live;
    if (!chosen.used) {
      chosen.used = true;
      used_order_.push_back(slot);
    }
    const auto declaration = identifier.declaration_id;
    if (declaration.value < assigned_slot_.size()) {
      assigned_slot_[declaration.value] = slot + 1;
    } else {
      assigned_overflow_.emplace(declaration, slot + 1);
    }
  }

 public:
  // The name given to a declaration, or null.
  const std::string* assigned(DeclarationId declaration) const {
    const std::uint32_t slot = assigned_slot(declaration);
    return slot == 0 ? nullptr : slots_[slot - 1].name;
  }

  // The names given, in the order first given, then the globals.
  std::unordered_set<std::string> take_used_names() {
    std::unordered_set<std::string> used;
    for (const std::uint32_t slot : used_order_) used.insert(*slots_[slot].name);
    used.insert(global_names_.begin(), global_names_.end());
    return used;
  }

 private:
  struct Slot {
    const std::string* name = nullptr;  // in `index_` or `temporary_names_`, which never move it
    std::uint32_t live = 0;             // how many open blocks hold the name
    bool global = false;
    bool used = false;
    // When the slot is a plain base: the last pick of each open block that made one for it,
    // (block depth, candidate index), innermost last.
    std::vector<std::pair<std::size_t, std::uint32_t>> picks;
  };
  struct Block {
    std::vector<std::uint32_t> names;
    std::vector<std::uint32_t> hinted;  // the bases this block made a pick for
  };
  static constexpr std::uint32_t temporary_base = 0xFFFFFFFFu;
  static constexpr std::uint32_t jsx_base = 0xFFFFFFFEu;

  std::uint32_t slot_of(std::string_view name) {
    if (const auto temporary = temporary_spelling(name)) return temporary_slot(temporary->first, temporary->second);
    if (auto it = index_.find(name); it != index_.end()) return it->second;
    auto it = index_.emplace(std::string(name), static_cast<std::uint32_t>(slots_.size())).first;
    slots_.emplace_back().name = &it->first;
    return it->second;
  }
  // Names spelt t{k} or T{k} as a temporary's are (k below `temporary_limit`) found by k in a
  // table of their own instead of by hashing, whether a temporary's candidate, a variable's
  // name or a global: the names t0, t1, … are probed most. Others go through `index_`.
  static constexpr std::uint32_t temporary_limit = 1u << 20;
  // (JSX, k) when the name is spelt as temporary k is (no leading zero) with k below the limit.
  static std::optional<std::pair<bool, std::uint32_t>> temporary_spelling(std::string_view name) {
    if (name.size() < 2 || name.size() > 8 || (name[0] != 't' && name[0] != 'T')) return std::nullopt;
    if (name[1] == '0' && name.size() > 2) return std::nullopt;
    std::uint32_t k = 0;
    for (const char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      k = k * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (k >= temporary_limit) return std::nullopt;
    return std::pair{name[0] == 'T', k};
  }
  // The slot of t{k} (T{k} for JSX), made on first use.
  std::uint32_t temporary_slot(bool jsx, std::uint32_t k) {
    if (k >= temporary_limit) return slot_of((jsx ? "T" : "t") + std::to_string(k));
    auto& known = temporary_slots_[jsx ? 1 : 0];
    if (k < known.size() && known[k] != 0) return known[k] - 1;
    if (k >= known.size()) known.resize(std::max<std::size_t>(k + 1, known.size() * 2), 0);
    const auto slot = static_cast<std::uint32_t>(slots_.size());
    known[k] = slot + 1;
    slots_.emplace_back().name = &temporary_names_.emplace_back((jsx ? "T" : "t") + std::to_string(k));
    return slot;
  }
  std::vector<std::pair<std::size_t, std::uint32_t>>& picks_of(std::uint32_t base) {
    if (base == temporary_base) return temporary_picks_;
    if (base == jsx_base) return jsx_picks_;
    return slots_[base].picks;
  }
  std::uint32_t assigned_slot(DeclarationId declaration) const {
    if (declaration.value < assigned_slot_.size()) return assigned_slot_[declaration.value];
    auto it = assigned_overflow_.find(declaration);
    return it == assigned_overflow_.end() ? 0 : it->second;
  }

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  const Environment& env_;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> index_;
  std::vector<Slot> slots_;
  std::vector<Block> blocks_;
  std::vector<std::pair<std::size_t, std::uint32_t>> temporary_picks_;
  std::vector<std::pair<std::size_t, std::uint32_t>> jsx_picks_;
  std::vector<std::uint32_t> used_order_;
  std::vector<std::uint32_t> temporary_slots_[2];  // per k: the slot + 1, or 0 while not made
  std::deque<std::string> temporary_names_;         // the names of those slots, kept in place
  // Per declaration id (dense from 0), its slot + 1, or 0 while unnamed; ids past the
  // environment's count (a malformed function) go to the map.
  std::vector<std::uint32_t> assigned_slot_;
  std::unordered_map<DeclarationId, std::uint32_t> assigned_overflow_;
  std::unordered_set<std::string> global_names_;
};

struct RenameWalk {
  NameScopes* names = nullptr;
  int hir_depth = 0;
};

class Visitor : public visitors::ReactiveFunctionVisitor<Visitor, RenameWalk> {
 public:
  Visitor(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  void visit_param(const hir::Place& place, RenameWalk& walk) { walk.names->visit(place.identifier); }
  void visit_lvalue(hir::EvaluationOrder, const hir::Place& place, RenameWalk& walk) {
    walk.names->visit(place.identifier);
  }
  void visit_place(hir::EvaluationOrder, const hir::Place& place, RenameWalk& walk) {
    walk.names->visit(place.identifier);
  }
  void visit_block(const ReactiveBlock& block, RenameWalk& walk) {
    walk.names->push();
    walk_block(block, walk);
    walk.names->pop();
  }
  void visit_scope(const ReactiveScopeBlock& scope, RenameWalk& walk) {
    if (auto found = env_.scopes.get(scope.scope)) {
      for (const auto& [id, declaration] : (*found)->declarations) walk.names->visit(declaration.identifier);
    }
    visit_block(scope.instructions, walk);
  }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, RenameWalk& walk) {
    walk_block(scope.instructions, walk);
  }
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, RenameWalk& walk) {
    walk_value(id, value, walk);
    if (walk.hir_depth != 0) return;
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain == nullptr) return;
    if (const auto* f = std::get_if<v::FunctionExpression>(plain)) {
      visit_hir_function(f->lowered_func, walk);
    } else if (const auto* m = std::get_if<v::ObjectMethod>(plain)) {
      visit_hir_function(m->lowered_func, walk);
    }
  }
  void visit_hir_function(hir::FunctionId id, RenameWalk& walk) {
    ++walk.hir_depth;
    walk_hir_function(id, walk);
    --walk.hir_depth;
  }

 private:
  const Environment& env_;
};

}  // namespace rename_variables_file

CompilerResult<std::unordered_set<std::string>> rename_variables(ReactiveFunction& fn, Environment& env) {
  using namespace rename_variables_file;
  std::unordered_set<std::string> globals;
  {
    GlobalWalk walk{&globals};
    CollectGlobals(env.functions).visit_block(fn.body, walk);
  }
  NameScopes names(env, std::move(globals));
  RenameWalk walk{&names};
  Visitor visitor(env);
  names.push();
  for (const auto& param : fn.params) {
    if (const auto* place = std::get_if<hir::Place>(&param)) {
      names.visit(place->identifier);
    } else {
      names.visit(std::get<hir::SpreadPlace>(param).place.identifier);
    }
  }
  visitor.visit_block(fn.body, walk);
  names.pop();

  for (auto& identifier : env.identifiers) {
    if (!identifier.name) continue;
    if (const std::string* name = names.assigned(identifier.declaration_id)) {
      // Most keep their name: only a changed one is copied.
      if (identifier.name->kind != IdentifierName::Kind::Named || identifier.name->value != *name)
        identifier.name = IdentifierName{IdentifierName::Kind::Named, *name};
    }
  }
  return names.take_used_names();
}

}  // namespace zoruz_compiler_reactive_scopes
