// RenameVariables: every named identifier gets its final name. Promoted temporaries become t0,
// t1, … (T0, T1, … for JSX tags); a source variable keeps its name unless another declaration in
// an open block, or a global the function reads, already has it, and then takes name$0, name$1, …
// One declaration gets one name everywhere. The names live per block: once a block is left, its
// names are free again for siblings.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

// Every name the pass meets (a candidate it probed, a base it searched from, a global) has one
// slot, found by one hash look-up; the open blocks, the picks and the declarations refer to slots
// by index, so a name is hashed once per probe rather than once per table it sits in.
class NameScopes {
 public:
  NameScopes(const Environment& env, const std::vector<std::string>& globals) : env_(env) {
    assigned_slot_.assign(env.identifiers.size(), 0);
    // Room for a typical component's names, so the tables do not grow step by step from empty.
    slots_.reserve(64);
    used_order_.reserve(64);
    open_names_.reserve(64);
    undo_.reserve(32);
    blocks_.reserve(16);
    temporary_slots_[0].reserve(64);
    temporary_slots_[1].reserve(16);
    for (const auto& name : globals) note_global(name);
  }

  // A global the function reads. The globals are found by the naming walk itself: one first met
  // after its name was given to a declaration makes the walk's names wrong (the name had to be
  // skipped), and the caller walks again with every global known. A name not given yet was never
  // probed free (a probe stops at the first free candidate and gives it), so marking it now
  // leaves every choice as if it had been known from the start.
  void note_global(std::string_view name) {
    const std::uint32_t slot = slot_of(name);
    Slot& entry = slots_[slot];
    if (entry.global) return;
    entry.global = true;
    global_slots_.push_back(slot);
    if (entry.used) stale_ = true;
  }
  bool stale() const { return stale_; }
  // The globals met, in the order first met.
  std::vector<std::string> global_names() const {
    std::vector<std::string> names;
    names.reserve(global_slots_.size());
    for (const std::uint32_t slot : global_slots_) names.push_back(*slots_[slot].name);
    return names;
  }

  // The open blocks' names and pick undos sit in two flat stacks; a block is where its share starts.
  void push() {
    blocks_.push_back(
        Block{static_cast<std::uint32_t>(open_names_.size()), static_cast<std::uint32_t>(undo_.size())});
  }
  void pop() {
    const Block block = blocks_.back();
    for (std::size_t i = block.names_begin; i < open_names_.size(); ++i) --slots_[open_names_[i]].live;
    open_names_.resize(block.names_begin);
    for (std::size_t i = undo_.size(); i > block.undo_begin; --i) {
      const Undo& undo = undo_[i - 1];
      picks_of(undo.base) = undo.previous;
    }
    undo_.resize(block.undo_begin);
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
    std::uint32_t k = picks_of(base).depth == 0 ? 0 : picks_of(base).k + 1;
    std::uint32_t slot = candidate(k);
    while (slots_[slot].live != 0 || slots_[slot].global) slot = candidate(++k);
    Pick& pick = picks_of(base);  // after probing, which may have grown the slots
    const auto depth = static_cast<std::uint32_t>(blocks_.size());
    if (pick.depth != depth) {
      undo_.push_back(Undo{base, pick});
      pick.depth = depth;
    }
    pick.k = k;
    open_names_.push_back(slot);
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
    used.reserve(used_order_.size() + global_slots_.size());
    for (const std::uint32_t slot : used_order_) used.insert(*slots_[slot].name);
    for (const std::uint32_t slot : global_slots_) {
      if (!slots_[slot].used) used.insert(*slots_[slot].name);
    }
    return used;
  }

 private:
  // The last pick for a base of the innermost open block that made one: (block depth, candidate
  // index); depth 0 while none. A block's first pick for a base saves the one it hides.
  struct Pick {
    std::uint32_t depth = 0;
    std::uint32_t k = 0;
  };
  struct Undo {
    std::uint32_t base;
    Pick previous;
  };
  struct Slot {
    const std::string* name = nullptr;  // in `names_` or `temporary_name`'s table, which never move it
    std::uint32_t live = 0;             // how many open blocks hold the name
    bool global = false;
    bool used = false;
    Pick pick;                          // when the slot is a plain base
    std::size_t hash = 0;               // of the name, when found through `index_`
  };
  struct Block {
    std::uint32_t names_begin;
    std::uint32_t undo_begin;
  };
  static constexpr std::uint32_t temporary_base = 0xFFFFFFFFu;
  static constexpr std::uint32_t jsx_base = 0xFFFFFFFEu;

  std::uint32_t slot_of(std::string_view name) {
    if (const auto temporary = temporary_spelling(name)) return temporary_slot(temporary->first, temporary->second);
    const std::size_t hash = std::hash<std::string_view>{}(name);
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    for (; index_[i] != 0; i = (i + 1) & mask) {
      const Slot& known = slots_[index_[i] - 1];
      if (known.hash == hash && *known.name == name) return index_[i] - 1;
    }
    const auto slot = static_cast<std::uint32_t>(slots_.size());
    Slot& made = slots_.emplace_back();
    made.name = &names_.emplace_back(name);
    made.hash = hash;
    index_[i] = slot + 1;
    indexed_.push_back(slot);
    if (indexed_.size() * 2 > index_.size()) grow_index();
    return slot;
  }
  // Twice the table, every hashed slot placed again by its kept hash.
  void grow_index() {
    index_.assign(index_.size() * 2, 0);
    const std::size_t mask = index_.size() - 1;
    for (const std::uint32_t slot : indexed_) {
      std::size_t i = slots_[slot].hash & mask;
      while (index_[i] != 0) i = (i + 1) & mask;
      index_[i] = slot + 1;
    }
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
    slots_.emplace_back().name = &temporary_name(jsx, k);
    return slot;
  }
  // The spelling t{k} (T{k} for JSX), made once per thread and kept for every later function:
  // each function names its temporaries from t0 again.
  static const std::string& temporary_name(bool jsx, std::uint32_t k) {
    thread_local std::vector<std::unique_ptr<std::string>> names[2];
    auto& known = names[jsx ? 1 : 0];
    while (known.size() <= k) {
      known.push_back(std::make_unique<std::string>((jsx ? "T" : "t") + std::to_string(known.size())));
    }
    return *known[k];
  }
  Pick& picks_of(std::uint32_t base) {
    if (base == temporary_base) return temporary_pick_;
    if (base == jsx_base) return jsx_pick_;
    return slots_[base].pick;
  }
  std::uint32_t assigned_slot(DeclarationId declaration) const {
    if (declaration.value < assigned_slot_.size()) return assigned_slot_[declaration.value];
    auto it = assigned_overflow_.find(declaration);
    return it == assigned_overflow_.end() ? 0 : it->second;
  }


  const Environment& env_;
  // Open-addressed by the name's hash, at most half full: per entry its slot + 1, or 0 while free.
  std::vector<std::uint32_t> index_ = std::vector<std::uint32_t>(64, 0);
  std::vector<std::uint32_t> indexed_;  // the slots in `index_`
  std::deque<std::string> names_;       // their names, kept in place
  std::vector<Slot> slots_;
  std::vector<Block> blocks_;
  std::vector<std::uint32_t> open_names_;  // per open block, the slots it holds
  std::vector<Undo> undo_;                 // per open block, the picks its own picks hid
  Pick temporary_pick_;
  Pick jsx_pick_;
  std::vector<std::uint32_t> used_order_;
  std::vector<std::uint32_t> temporary_slots_[2];  // per k: the slot + 1, or 0 while not made
  // Per declaration id (dense from 0), its slot + 1, or 0 while unnamed; ids past the
  // environment's count (a malformed function) go to the map.
  std::vector<std::uint32_t> assigned_slot_;
  std::unordered_map<DeclarationId, std::uint32_t> assigned_overflow_;
  std::vector<std::uint32_t> global_slots_;
  bool stale_ = false;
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
    const auto* plain = std::get_if<hir::InstructionValue>(&value);
    if (plain == nullptr) return;
    if (const auto* global = std::get_if<v::LoadGlobal>(plain)) {
      walk.names->note_global(hir::binding_name(global->binding));
    } else if (walk.hir_depth != 0) {
      return;
    } else if (const auto* f = std::get_if<v::FunctionExpression>(plain)) {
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
  Visitor visitor(env);
  auto name_all = [&](NameScopes& names) {
    RenameWalk walk{&names};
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
  };
  std::optional<NameScopes> names;
  names.emplace(env, std::vector<std::string>{});
  name_all(*names);
  if (names->stale()) {
    // A global met late had a name already given: name again with every global known.
    const auto globals = names->global_names();
    names.emplace(env, globals);
    name_all(*names);
  }

  for (auto& identifier : env.identifiers) {
    if (!identifier.name) continue;
    if (const std::string* name = names->assigned(identifier.declaration_id)) {
      // Most keep their name: only a changed one is copied.
      if (identifier.name->kind != IdentifierName::Kind::Named || identifier.name->value != *name)
        identifier.name = IdentifierName{IdentifierName::Kind::Named, *name};
    }
  }
  return names->take_used_names();
}

}  // namespace zoruz_compiler_reactive_scopes
