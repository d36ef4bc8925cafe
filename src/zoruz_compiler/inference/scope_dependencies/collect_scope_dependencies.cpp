// The dependency collection walk: one pass over the function in block order that tracks the open
// reactive scopes. A read of a value declared before the innermost open scope began is a raw
// dependency of that scope; when the scope closes, its reads that were declared before the
// enclosing scope too move on to that one. On the way it writes each scope's declarations (values
// it produced that later code reads) and reassignments (earlier variables it reassigns). Nested
// function bodies are read against the scope where their function expression stands, and nothing
// declared inside them is recorded.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/paged_table.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace zoruz_compiler_inference {

namespace {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using diag::CompilerResult;
using hir::DeclarationId;
using hir::EvaluationOrder;
using hir::HirFunction;
using hir::IdentifierId;
using hir::Place;
using hir::ReactiveScopeDependency;
using hir::ScopeId;
using hir::environment::Environment;

// Where a value was declared: the instruction, and the scopes open there as an index into the
// collector's snapshots of its scope stack (declarations between two scope changes share one), or
// `no_open_scopes` where none was open (most declarations: no snapshot is made for them, and a
// read of one needs no look at the scopes).
struct DeclarationSite {
  EvaluationOrder instruction{};
  std::uint32_t scopes = 0;
};
constexpr std::uint32_t no_open_scopes = std::numeric_limits<std::uint32_t>::max() - 1;

// Declaration sites by id (declaration ids are identifier ids), a slot an id, where a hash map
// took about 40 bytes an entry for the few hundred thousand of a long function. In pages:
// identifier ids are taken with gaps (see `support::PagedTable`).
template <class Id>
class SitesById {
 public:
  const DeclarationSite* find(Id id) const {
    const DeclarationSite* site = sites_.find(id.value);
    return site != nullptr && site->scopes != absent ? site : nullptr;
  }
  bool contains(Id id) const { return find(id) != nullptr; }
  // Sets the site of an id without one.
  void try_emplace(Id id, DeclarationSite site) {
    DeclarationSite& slot = sites_.slot(id.value);
    if (slot.scopes == absent) slot = site;
  }
  void insert_or_assign(Id id, DeclarationSite site) { sites_.slot(id.value) = site; }

 private:
  static constexpr std::uint32_t absent = std::numeric_limits<std::uint32_t>::max();
  support::PagedTable<DeclarationSite> sites_{DeclarationSite{{}, absent}};
};

// A set of 64-bit keys in one open-addressing table (linear probing, grown at half full): most
// reads of a value made in a scope are its one use after the scope, so a hash node per scope and
// declaration weighed more than the check it serves.
class KeySet {
 public:
  // Whether `key` was not in the set before.
  bool insert(std::uint64_t key) {
    if (key == empty) {
      const bool added = !has_empty_;
      has_empty_ = true;
      return added;
    }
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t slot = slot_of(key);
    for (; slots_[slot] != empty; slot = (slot + 1) & mask_) {
      if (slots_[slot] == key) return false;
    }
    slots_[slot] = key;
    ++size_;
    return true;
  }

 private:
  static constexpr std::uint64_t empty = std::numeric_limits<std::uint64_t>::max();
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  void grow() {
    const std::size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
    hir::FunctionVector<std::uint64_t> old(capacity, empty);
    old.swap(slots_);
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
    for (const std::uint64_t key : old) {
      if (key == empty) continue;
      std::size_t slot = slot_of(key);
      while (slots_[slot] != empty) slot = (slot + 1) & mask_;
      slots_[slot] = key;
    }
  }
  hir::FunctionVector<std::uint64_t> slots_{};
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 64;
  bool has_empty_ = false;
};

bool is_hoisted(hir::InstructionKind kind) {
  return kind == hir::InstructionKind::HoistedConst || kind == hir::InstructionKind::HoistedLet ||
         kind == hir::InstructionKind::HoistedFunction;
}

class ScopeDependencyCollector {
 public:
  ScopeDependencyCollector(Environment& env, const LoadTemporaries& temporaries,
                           const std::unordered_set<ChainPart, ChainPartHash>& consumed, const ScopeBlocks& blocks)
      : env_(env), temporaries_(temporaries), consumed_(consumed), blocks_(blocks) {}

  CompilerResult<CollectedDependencies> run(const HirFunction& fn) {
    for (const auto& param : fn.params) {
      const Place& place =
          std::holds_alternative<Place>(param) ? std::get<Place>(param) : std::get<hir::SpreadPlace>(param).place;
      if (auto r = declare_identifier(place.identifier, DeclarationSite{EvaluationOrder{0}, open_scopes()}); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    // One entry for each scope that closes unpruned, made at once.
    std::size_t closing = 0;
    for (const auto& entry : blocks_.by_block) closing += entry && entry->end && !entry->pruned ? 1 : 0;
    collected_.by_scope.reserve(closing);
    OpenScopes open(blocks_);
    std::size_t position = 0;
    for (const auto& [block_id, block] : fn.body.blocks) {
      auto entered = open.enter(position++);
      if (!entered) return std::unexpected(std::move(entered.error()));
      if (const ScopeBlocks::Entry* entry = *entered) {
        if (entry->end) {
          if (auto r = close_scope(entry->scope, entry->pruned); !r) return std::unexpected(std::move(r.error()));
        } else {
          open_scope(entry->scope);
        }
      }
      if (auto r = collect_block(fn, block_id, block); !r) return std::unexpected(std::move(r.error()));
    }
    return std::move(collected_);
  }

 private:
  Environment& env_;
  const LoadTemporaries& temporaries_;
  const std::unordered_set<ChainPart, ChainPartHash>& consumed_;
  const ScopeBlocks& blocks_;
  std::vector<ScopeId> scope_stack_{};
  // Copies of the scope stack as declarations saw it, one after another in one list (snapshot i
  // starts at `snapshot_starts_[i]`); the last one is current until a scope opens or closes.
  std::vector<ScopeId> snapshot_scopes_{};
  std::vector<std::uint32_t> snapshot_starts_{};
  bool snapshot_current_ = false;
  std::vector<std::vector<const ReactiveScopeDependency*>> dependency_stack_{};
  SitesById<DeclarationId> first_declarations_{};
  SitesById<IdentifierId> latest_declarations_{};
  std::optional<EvaluationOrder> inner_function_{};
  CollectedDependencies collected_{};
  // The scopes and declaration ids their `declarations` already name, as (scope << 32 |
  // declaration), so that the checks for repeats are look-ups rather than scans; a scope's are
  // filled from the scope on first use (`declared_scopes_`).
  KeySet declared_{};
  KeySet declared_scopes_{};
  // Per scope, the declaration ids its `reassignments` already name, filled the same way.
  std::unordered_map<ScopeId, std::unordered_set<DeclarationId>> reassigned_{};

  CompilerResult<DeclarationId> declaration_of(IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    return (*identifier)->declaration_id;
  }

  CompilerResult<const hir::Type*> type_of(IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    auto type = env_.types.get((*identifier)->type);
    if (!type) return std::unexpected(std::move(type.error()));
    return *type;
  }

  static bool is_object_of_shape(const hir::Type& type, std::string_view shape) {
    const auto* object = type.as<hir::ObjectType>();
    return object != nullptr && object->shape_id && *object->shape_id == shape;
  }

  CompilerResult<void> declare_identifier(IdentifierId id, DeclarationSite site) {
    if (inner_function_) return {};
    auto declaration = declaration_of(id);
    if (!declaration) return std::unexpected(std::move(declaration.error()));
    first_declarations_.try_emplace(*declaration, site);
    latest_declarations_.insert_or_assign(id, std::move(site));
    return {};
  }

  CompilerResult<void> declare_place_at(const Place& place, EvaluationOrder at) {
    if (inner_function_) return {};
    return declare_identifier(place.identifier, DeclarationSite{at, open_scopes()});
  }

  std::uint32_t open_scopes() {
    if (scope_stack_.empty()) return no_open_scopes;
    if (snapshot_current_) return static_cast<std::uint32_t>(snapshot_starts_.size() - 1);
    return take_snapshot();
  }

  [[gnu::noinline]] std::uint32_t take_snapshot() {
    snapshot_starts_.push_back(static_cast<std::uint32_t>(snapshot_scopes_.size()));
    snapshot_scopes_.insert(snapshot_scopes_.end(), scope_stack_.begin(), scope_stack_.end());
    snapshot_current_ = true;
    return static_cast<std::uint32_t>(snapshot_starts_.size() - 1);
  }

  std::span<const ScopeId> snapshot(std::uint32_t index) const {
    const std::size_t end = index + 1 < snapshot_starts_.size() ? snapshot_starts_[index + 1] : snapshot_scopes_.size();
    return std::span<const ScopeId>(snapshot_scopes_).subspan(snapshot_starts_[index], end - snapshot_starts_[index]);
  }

  CompilerResult<bool> can_depend_on(IdentifierId id) const {
    if (scope_stack_.empty()) return false;
    return can_depend_on(id, scope_stack_.back());
  }

  // `can_depend_on(id, scope_id)` for an identifier whose declaration and type are at hand.
  CompilerResult<bool> can_depend_on(IdentifierId id, DeclarationId declaration, const hir::Type& type,
                                     ScopeId scope_id) const {
    if (is_object_of_shape(type, "BuiltInRefValue") || type.is<hir::ObjectMethodType>()) return false;
    const DeclarationSite* site = latest_declarations_.find(id);
    if (site == nullptr) site = first_declarations_.find(declaration);
    if (site == nullptr) return false;
    auto scope = env_.scopes.get(scope_id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return site->instruction < (*scope)->range.start;
  }

  // Whether `id` was declared before `scope` began (and is not a ref value or a method).
  CompilerResult<bool> can_depend_on(IdentifierId id, ScopeId scope_id) const {
    auto type = type_of(id);
    if (!type) return std::unexpected(std::move(type.error()));
    if (is_object_of_shape(**type, "BuiltInRefValue") || (*type)->is<hir::ObjectMethodType>()) return false;
    const DeclarationSite* site = nullptr;
    if (const auto* latest = latest_declarations_.find(id)) {
      site = latest;
    } else {
      auto declaration = declaration_of(id);
      if (!declaration) return std::unexpected(std::move(declaration.error()));
      site = first_declarations_.find(*declaration);
    }
    if (site == nullptr) return false;
    auto scope = env_.scopes.get(scope_id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return site->instruction < (*scope)->range.start;
  }

  static std::uint64_t declared_key(ScopeId scope, DeclarationId declaration) {
    return std::uint64_t{scope.value} << 32 | declaration.value;
  }

  // Whether `declaration` was not yet among those `scope` (with id `id`) declares; it is now.
  CompilerResult<bool> add_declared(ScopeId id, const hir::ReactiveScope& scope, DeclarationId declaration) {
    if (declared_scopes_.insert(id.value)) {
      for (const auto& [identifier, existing_declaration] : scope.declarations) {
        auto existing = declaration_of(identifier);
        if (!existing) return std::unexpected(std::move(existing.error()));
        declared_.insert(declared_key(id, *existing));
      }
    }
    return declared_.insert(declared_key(id, declaration));
  }

  // A read of `identifier` here: every scope that declared it and is closed now must declare it
  // for the code after it.
  CompilerResult<void> note_declarations(IdentifierId identifier) {
    auto declaration = declaration_of(identifier);
    if (!declaration) return std::unexpected(std::move(declaration.error()));
    return note_declarations(identifier, *declaration);
  }

  // Inlined where called: most reads are of values declared where no scope was open.
  CompilerResult<void> note_declarations(IdentifierId identifier, DeclarationId declaration) {
    const DeclarationSite* first = first_declarations_.find(declaration);
    if (first == nullptr || first->scopes == no_open_scopes) return {};
    return note_declarations_in(identifier, declaration, snapshot(first->scopes));
  }

  [[gnu::noinline]] CompilerResult<void> note_declarations_in(IdentifierId identifier, DeclarationId declaration,
                                                              std::span<const ScopeId> scopes) {
    for (ScopeId id : scopes) {
      if (std::ranges::find(scope_stack_, id) != scope_stack_.end()) continue;
      auto scope = env_.scopes.get(id);
      if (!scope) return std::unexpected(std::move(scope.error()));
      auto added = add_declared(id, **scope, declaration);
      if (!added) return std::unexpected(std::move(added.error()));
      if (!*added) continue;
      (*scope)->declarations.insert({identifier, hir::ReactiveScopeDeclaration{identifier, scopes.back()}});
    }
    return {};
  }

  // A read of `dependency`: added to the innermost open scope's reads only when it is one of
  // them; by address when it is a load temporary's entry, moved into the walk's own reads
  // otherwise.
  template <class Dependency>
  CompilerResult<void> use_dependency(Dependency&& dependency) {
    auto identifier = env_.identifiers.get(dependency.identifier);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    const DeclarationId declaration = (*identifier)->declaration_id;
    if (auto r = note_declarations(dependency.identifier, declaration); !r) return r;

    auto type = env_.types.get((*identifier)->type);
    if (!type) return std::unexpected(std::move(type.error()));
    bool ref_current = false;
    if (is_object_of_shape(**type, "BuiltInUseRefId") && !dependency.path.empty()) {
      const auto* name = std::get_if<std::string>(&dependency.path.front().property.value);
      ref_current = name != nullptr && *name == "current";
    }

    if (scope_stack_.empty()) return {};
    auto allowed = can_depend_on(dependency.identifier, declaration, **type, scope_stack_.back());
    if (!allowed) return std::unexpected(std::move(allowed.error()));
    if (!*allowed || dependency_stack_.empty()) return {};
    if (ref_current) {
      dependency_stack_.back().push_back(&collected_.made.emplace_back(
          ReactiveScopeDependency{dependency.identifier, dependency.reactive, {}, dependency.loc}));
    } else if constexpr (std::is_lvalue_reference_v<Dependency>) {
      dependency_stack_.back().push_back(&dependency);
    } else {
      dependency_stack_.back().push_back(&collected_.made.emplace_back(std::move(dependency)));
    }
    return {};
  }

  CompilerResult<void> use_place(const Place& place) {
    if (auto temporary = temporaries_.find(place.identifier); temporary != temporaries_.end()) {
      return use_dependency(temporary->second);
    }
    return use_dependency(ReactiveScopeDependency{place.identifier, place.reactive, {}, place.loc});
  }

  // The variable is reassigned in the innermost open scope and so in every open scope that began
  // after its declaration: an enclosing scope that is skipped skips the inner one's code too,
  // and must restore the variable itself. Scopes nest, so the walk outwards stops at the first
  // scope that began before the declaration.
  CompilerResult<void> note_reassignment(const Place& place) {
    auto declaration = declaration_of(place.identifier);
    if (!declaration) return std::unexpected(std::move(declaration.error()));
    for (auto open = scope_stack_.rbegin(); open != scope_stack_.rend(); ++open) {
      const ScopeId id = *open;
      auto scope = env_.scopes.get(id);
      if (!scope) return std::unexpected(std::move(scope.error()));
      auto [entry, inserted] = reassigned_.try_emplace(id);
      if (inserted) {
        for (IdentifierId existing : (*scope)->reassignments) {
          auto known = declaration_of(existing);
          if (!known) return std::unexpected(std::move(known.error()));
          entry->second.insert(*known);
        }
      }
      if (entry->second.contains(*declaration)) continue;
      auto allowed = can_depend_on(place.identifier, id);
      if (!allowed) return std::unexpected(std::move(allowed.error()));
      if (!*allowed) break;
      (*scope)->reassignments.push_back(place.identifier);
      entry->second.insert(*declaration);
    }
    return {};
  }

  void open_scope(ScopeId scope) {
    scope_stack_.push_back(scope);
    snapshot_current_ = false;
    dependency_stack_.emplace_back();
  }

  CompilerResult<void> close_scope(ScopeId scope, bool pruned) {
    if (dependency_stack_.empty()) return diag::internal_failure("[PropagateScopeDeps]: Unexpected scope mismatch");
    std::vector<const ReactiveScopeDependency*> closed = std::move(dependency_stack_.back());
    dependency_stack_.pop_back();
    if (!scope_stack_.empty()) scope_stack_.pop_back();
    snapshot_current_ = false;
    for (const ReactiveScopeDependency* dependency : closed) {
      auto allowed = can_depend_on(dependency->identifier);
      if (!allowed) return std::unexpected(std::move(allowed.error()));
      if (*allowed && !dependency_stack_.empty()) dependency_stack_.back().push_back(dependency);
    }
    if (!pruned) collected_.by_scope.insert_or_assign(scope, std::move(closed));
    return {};
  }

  CompilerResult<void> collect_instruction(const hir::Instruction& instruction) {
    const EvaluationOrder at = instruction.id;
    if (auto r = declare_place_at(instruction.lvalue, at); !r) return r;
    if (!consumed_.empty() && consumed_.contains(ChainInstruction{instruction.lvalue.identifier})) return {};
    if (auto temporary = temporaries_.find(instruction.lvalue.identifier); temporary != temporaries_.end()) {
      // The dependency is counted where the temporary is read, but the load itself reads its
      // root here: a load kept with its result unused (a context variable's, or an optional
      // chain's root) must still find the variable declared outside the scope that made it.
      return note_declarations(temporary->second.identifier);
    }
    const auto& value = instruction.value;
    if (const auto* declare = std::get_if<v::DeclareLocal>(&value)) {
      if (is_hoisted(declare->lvalue.kind)) return {};
      return declare_place_at(declare->lvalue.place, at);
    }
    if (const auto* declare = std::get_if<v::DeclareContext>(&value)) {
      if (is_hoisted(declare->lvalue.kind)) return {};
      return declare_place_at(declare->lvalue.place, at);
    }
    if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
      if (auto r = use_place(store->value); !r) return r;
      if (store->lvalue.kind == hir::InstructionKind::Reassign) {
        if (auto r = note_reassignment(store->lvalue.place); !r) return r;
      }
      return declare_place_at(store->lvalue.place, at);
    }
    if (const auto* store = std::get_if<v::StoreContext>(&value)) {
      auto declaration = declaration_of(store->lvalue.place.identifier);
      if (!declaration) return std::unexpected(std::move(declaration.error()));
      if (!(first_declarations_.contains(*declaration) && store->lvalue.kind == hir::InstructionKind::Reassign)) {
        if (auto r = declare_place_at(store->lvalue.place, at); !r) return r;
      }
      if (auto r = use_place(store->lvalue.place); !r) return r;
      return use_place(store->value);
    }
    if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
      if (auto r = use_place(destructure->value); !r) return r;
      for (const Place& place : vis::each_pattern_operand(destructure->lvalue.pattern)) {
        if (destructure->lvalue.kind == hir::InstructionKind::Reassign) {
          if (auto r = note_reassignment(place); !r) return r;
        }
        if (auto r = declare_place_at(place, at); !r) return r;
      }
      return {};
    }
    if (const auto* load = std::get_if<v::PropertyLoad>(&value)) {
      return use_dependency(extend_with_property(load->object, load->property, load->loc, temporaries_));
    }
    // `x++` and `--x` reassign x as `x = x + 1` does.
    const Place* updated = nullptr;
    if (const auto* update = std::get_if<v::PrefixUpdate>(&value)) updated = &update->lvalue;
    if (const auto* update = std::get_if<v::PostfixUpdate>(&value)) updated = &update->lvalue;
    if (updated != nullptr) {
      const Place& read = std::holds_alternative<v::PrefixUpdate>(value) ? std::get<v::PrefixUpdate>(value).value
                                                                         : std::get<v::PostfixUpdate>(value).value;
      if (auto r = use_place(read); !r) return r;
      if (auto r = note_reassignment(*updated); !r) return r;
      return declare_place_at(*updated, at);
    }
    CompilerResult<void> used;
    auto operands = vis::for_each_instruction_value_operand(value, env_.functions, [&](const Place& place) {
      if (used) used = use_place(place);
    });
    if (!operands) return std::unexpected(std::move(operands.error()));
    return used;
  }

  // The phis of a block. An operand that stands for a load is read as that load. Another operand
  // already declared is read as itself: a variable's value from before a scope that reaches the
  // scope's join unchanged (`let v = s; if (c) v = 1;` inside the scope) is an input of the
  // scope, though no instruction reads it. Operands of back edges, not met yet, are left to their
  // own declarations. The phi is then declared here, at the block's start, so that a join inside
  // a scope is a value the scope makes, not one from before it.
  CompilerResult<void> collect_phis(const HirFunction& fn, const hir::BasicBlock& block) {
    if (block.phis.empty()) return {};
    for (const auto& phi : block.phis) {
      for (const auto& [predecessor, operand] : phi.operands) {
        if (auto temporary = temporaries_.find(operand.identifier); temporary != temporaries_.end()) {
          if (auto r = use_dependency(temporary->second); !r) return r;
        } else if (!inner_function_ && latest_declarations_.contains(operand.identifier)) {
          if (auto r = use_place(operand); !r) return r;
        }
      }
    }
    if (inner_function_) return {};
    EvaluationOrder at = hir::terminal_id(block.terminal);
    if (!block.instructions.empty()) {
      auto first = hir::get_instruction(fn, block.instructions.front());
      if (!first) return std::unexpected(std::move(first.error()));
      at = (*first)->id;
    }
    // A join exists on entry to its block, before the block's first id: before the scope of a
    // block that holds no instruction and ends with the scope's terminal.
    if (at.value > 0) at = EvaluationOrder{at.value - 1};
    for (const auto& phi : block.phis) {
      if (auto r = declare_place_at(phi.place, at); !r) return r;
    }
    return {};
  }

  CompilerResult<void> collect_terminal(hir::BlockId id, const hir::BasicBlock& block) {
    if (!consumed_.empty() && consumed_.contains(ChainTerminal{id})) return {};
    return vis::try_each_terminal_operand(block.terminal, [&](const Place& place) { return use_place(place); });
  }

  // One block of the function being compiled: phis, instructions (entering function expressions),
  // then the terminal.
  CompilerResult<void> collect_block(const HirFunction& fn, hir::BlockId id, const hir::BasicBlock& block) {
    if (auto r = collect_phis(fn, block); !r) return r;
    for (auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto nested = nested_function((*instruction)->value);
      if (!nested) {
        if (auto r = collect_instruction(**instruction); !r) return r;
        continue;
      }
      const EvaluationOrder at = (*instruction)->id;
      if (auto r = declare_place_at((*instruction)->lvalue, at); !r) return r;
      const auto saved = inner_function_;
      if (!inner_function_) inner_function_ = at;
      auto walked = collect_nested_function(*nested);
      inner_function_ = saved;
      if (!walked) return walked;
    }
    return collect_terminal(id, block);
  }

  // The body of a lowered function and of the functions it creates, in the order a recursive
  // walk would take, from an explicit stack of frames. No scope opens or closes in here.
  CompilerResult<void> collect_nested_function(hir::FunctionId root) {
    struct Frame {
      const HirFunction* fn = nullptr;
      std::size_t block = 0;
      // Instructions of the current block done so far; phis are read when it is 0.
      std::size_t instruction = 0;
      bool phis_done = false;
    };
    std::vector<Frame> frames;
    auto enter = [&](hir::FunctionId id) -> CompilerResult<void> {
      auto function = enter_nested_function(env_, id, frames.size());
      if (!function) return std::unexpected(std::move(function.error()));
      frames.push_back(Frame{*function});
      return {};
    };
    if (auto r = enter(root); !r) return r;
    // A frame's blocks are read in a plain loop, left only to enter a nested function.
    while (!frames.empty()) {
      const HirFunction& walked = *frames.back().fn;
      const auto& blocks = walked.body.blocks.values_container();
      std::size_t b = frames.back().block;
      std::size_t i = frames.back().instruction;
      bool phis_done = frames.back().phis_done;
      std::optional<hir::FunctionId> entered;
      while (b < blocks.size()) {
        const auto& [block_id, block] = blocks[b];
        if (!phis_done) {
          phis_done = true;
          if (auto r = collect_phis(walked, block); !r) return r;
        }
        while (i < block.instructions.size()) {
          auto instruction = hir::get_instruction(walked, block.instructions[i++]);
          if (!instruction) return std::unexpected(std::move(instruction.error()));
          if (const auto nested = nested_function((*instruction)->value)) {
            // Declares nothing while inside a function; kept for the shape of the walk.
            if (auto r = declare_place_at((*instruction)->lvalue, (*instruction)->id); !r) return r;
            entered = nested;
            break;
          }
          if (auto r = collect_instruction(**instruction); !r) return r;
        }
        if (entered) break;
        ++b;
        i = 0;
        phis_done = false;
        if (auto r = collect_terminal(block_id, block); !r) return r;
      }
      if (!entered) {
        frames.pop_back();
        continue;
      }
      frames.back().block = b;
      frames.back().instruction = i;
      frames.back().phis_done = phis_done;
      if (auto r = enter(*entered); !r) return r;
    }
    return {};
  }
};

}  // namespace

CompilerResult<CollectedDependencies> collect_scope_dependencies(
    const HirFunction& fn, Environment& env, const LoadTemporaries& temporaries,
    const std::unordered_set<ChainPart, ChainPartHash>& consumed_in_optional) {
  auto blocks = scope_blocks(fn);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return collect_scope_dependencies(fn, env, temporaries, consumed_in_optional, *blocks);
}

CompilerResult<CollectedDependencies> collect_scope_dependencies(
    const HirFunction& fn, Environment& env, const LoadTemporaries& temporaries,
    const std::unordered_set<ChainPart, ChainPartHash>& consumed_in_optional, const ScopeBlocks& blocks) {
  return ScopeDependencyCollector(env, temporaries, consumed_in_optional, blocks).run(fn);
}

}  // namespace zoruz_compiler_inference
