// Load temporaries: lowering splits `props.user.name` into a load of `props` and two property
// loads, each into an unnamed temporary. The side map built here names each such temporary by
// the variable-and-path it holds, so that a read of the last temporary counts as a read of the
// whole path. A load made inside a scope and read after the scope has closed may be skipped by
// memoisation, so those escaping loads are found first and kept out of the map.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace zoruz_compiler_inference {

namespace {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::DeclarationId;
using hir::EvaluationOrder;
using hir::HirFunction;
using hir::IdentifierId;
using hir::ScopeId;
using hir::environment::Environment;

// The finder below files each of these loads under the declaration of its result, not of the
// variable or object it reads.
bool is_load(const hir::InstructionValue& value) {
  return std::holds_alternative<v::LoadLocal>(value) || std::holds_alternative<v::LoadContext>(value) ||
         std::holds_alternative<v::PropertyLoad>(value);
}

// The innermost scope of each declaration's last load: open addressing over the declarations
// met, growing by doubling at half full (a slot holds the declaration plus one; zero is empty).
class LoadScopes {
 public:
  bool empty() const { return size_ == 0; }
  // Returns null for an unknown declaration. The pointer leads into the table, so the next insert
  // may invalidate it. An empty table has to be turned away first, as there is no slot to probe.
  const ScopeId* find(DeclarationId declaration) const {
    if (slots_.empty()) return nullptr;
    // The probe wraps round through the mask and ends at the key or at an empty slot. Since the
    // table is kept at most half full, there is an empty slot to stop at.
    for (std::size_t at = start(declaration);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.key == 0) return nullptr;
      if (slot.key == declaration.value + 1) return &slot.scope;
    }
  }
  void insert_or_assign(DeclarationId declaration, ScopeId scope) {
    // Room is made before the key is looked up, so assigning to a known declaration can grow the
    // table too. With 16 slots, eight entries fit (8 * 2 = 16); an insert that finds eight already
    // there asks for 9 * 2 = 18 and doubles to 32. An empty table goes to 16 at once, which the
    // mask in the probe relies on.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(declaration.value + 1, scope);
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    ScopeId scope{};
  };
  std::size_t start(DeclarationId declaration) const {
    // The product is shifted before the mask is applied, so its bits from 32 upwards pick the
    // slot. Masking with the size less one reaches every slot only while the size is a power of
    // two.
    return static_cast<std::size_t>((declaration.value + 1) * 0x9E3779B97F4A7C15ull >> 32) & (slots_.size() - 1);
  }
  // Needs a table with at least one free slot. Entries are never removed, so the first empty slot
  // on the probe path proves that the key is absent.
  void place(std::uint64_t key, ScopeId scope) {
    for (std::size_t at = start(DeclarationId(static_cast<std::uint32_t>(key - 1)));;
         at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.key == key) {
        slot.scope = scope;
        return;
      }
      if (slot.key == 0) {
        slot = Slot{key, scope};
        ++size_;
        return;
      }
    }
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
    // Placing the old entries again counts each of them once more, so the count has to restart
    // from zero. They cannot be copied slot for slot, because the mask has changed with the size.
    size_ = 0;
    for (const Slot& slot : old)
      if (slot.key != 0) place(slot.key, slot.scope);
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Walks the blocks once in order, keeping the open scopes and the scope each load was made in. An
// operand escapes when its declaration was loaded in a scope that is neither open nor pruned at
// the point of the read.
struct EscapingLoadFinder {
  const Environment& env;
  EscapingLoads escaping{};
  LoadScopes load_scopes{};
  std::unordered_set<ScopeId> pruned_scopes{};
  OpenScopes open;

  // Looks the operand up by declaration, the same key its load was recorded under. An operand that
  // no recorded load produced is passed over without error.
  diag::CompilerResult<void> note_escaping_operand(IdentifierId id) {
    if (load_scopes.empty()) return {};
    auto identifier = env.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    const DeclarationId declaration = (*identifier)->declaration_id;
    const ScopeId* found = load_scopes.find(declaration);
    if (found == nullptr) return {};
    const ScopeId scope = *found;
    // The whole stack is searched, not just its top: a value loaded in scope 1 and read in scope 2
    // nested inside it is still within scope 1. If it was loaded in scope 2 and is read after 2
    // has closed, it escapes even while scope 1 stays open.
    if (std::ranges::find(open.active(), scope) != open.active().end()) return {};
    if (pruned_scopes.contains(scope)) return {};
    escaping.insert(declaration);
    return {};
  }

  diag::CompilerResult<void> run(const HirFunction& fn) {
    // Counts blocks in the order scope_blocks stored their entries. It moves on at the top of the
    // loop, so the early continue further down cannot put the two out of step.
    std::size_t position = 0;
    for (const auto& [block_id, block] : fn.body.blocks) {
      auto entered = open.enter(position++);
      if (!entered) return std::unexpected(std::move(entered.error()));
      if (const ScopeBlocks::Entry* entry = *entered; entry != nullptr && !entry->end && entry->pruned)
        pruned_scopes.insert(entry->scope);
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        // Before the first load in a scope no operand can escape, so only a nested function's
        // operands are read then, for the error a body missing from the arena gives.
        if (!load_scopes.empty() || nested_function((*instruction)->value)) {
          // Holds the first error met inside the callback, which returns nothing to the visitor.
          // Later operands are then ignored, and the error is passed on after the visit, apart
          // from the visitor's own.
          zoruz_compiler_diagnostics::CompilerResult<void> visited;
          if (auto r = vis::for_each_instruction_value_operand((*instruction)->value, env.functions,
                                                               [&](const auto& place) {
                                                                 if (!visited) return;
                                                                 if (auto v = note_escaping_operand(place.identifier);
                                                                     !v)
                                                                   visited = std::unexpected(std::move(v.error()));
                                                               });
              !r)
            return std::unexpected(std::move(r.error()));
          if (!visited) return std::unexpected(std::move(visited.error()));
        }
        // The operands were checked above before this instruction's own load is recorded, so a
        // read is judged by the loads that came before it. A load made while no scope is open is
        // not recorded.
        if (open.active().empty()) continue;
        const ScopeId innermost = open.active().back();
        if (!is_load((*instruction)->value) || (!pruned_scopes.empty() && pruned_scopes.contains(innermost))) continue;
        auto lvalue = env.identifiers.get((*instruction)->lvalue.identifier);
        if (!lvalue) return std::unexpected(std::move(lvalue.error()));
        // A later load of the same declaration replaces the scope, so each read is compared with
        // the latest one recorded.
        load_scopes.insert_or_assign((*lvalue)->declaration_id, innermost);
      }
      // The terminal's operands are read after the block's instructions, so loads made in this
      // same block already count here.
      if (load_scopes.empty()) continue;
      if (auto noted = vis::try_each_terminal_operand(
              block.terminal, [&](const hir::Place& place) { return note_escaping_operand(place.identifier); });
          !noted)
        return noted;
    }
    return {};
  }
};

// One function being walked, with where the walk stands in it.
struct LoadFrame {
  const HirFunction* fn = nullptr;
  // Empty for the function the walk began with. In a nested function it is the order of the
  // outermost function expression around it, which stands in for the order of each instruction
  // inside.
  std::optional<EvaluationOrder> outer{};
  std::size_t block = 0;
  // Index of the next instruction to read, so a frame resumes just past the function expression it
  // was left at.
  std::size_t instruction = 0;
};

}  // namespace

// Builds the path for one property load. For `props.user.name`, the first temporary holds `props`
// with an empty path, the second becomes `props` with `user`, and the third copies that and
// appends `name`. The entry of the object itself is left unchanged, and the result takes the
// location of this load.
hir::ReactiveScopeDependency extend_with_property(const hir::Place& object, const hir::PropertyLiteral& property,
                                                  const hir::Loc& loc, const LoadTemporaries& temporaries) {
  if (auto base = temporaries.find(object.identifier); base != temporaries.end()) {
    hir::ReactiveScopeDependency extended{base->second.identifier, base->second.reactive, base->second.path, loc};
    extended.path.push_back(hir::DependencyPathEntry{property, false, loc});
    return extended;
  }
  // An object without an entry becomes the root of its own path, with this property as the single
  // step.
  return hir::ReactiveScopeDependency{
      object.identifier, object.reactive, {hir::DependencyPathEntry{property, false, loc}}, loc};
}

// Covers the two instruction values here that carry a lowered function. The escaping search uses
// it to decide when operands must be visited, the collecting walk to decide when to enter a body.
std::optional<hir::FunctionId> nested_function(const hir::InstructionValue& value) {
  if (const auto* function = std::get_if<v::FunctionExpression>(&value)) return function->lowered_func;
  if (const auto* method = std::get_if<v::ObjectMethod>(&value)) return method->lowered_func;
  return std::nullopt;
}

diag::CompilerResult<const HirFunction*> enter_nested_function(const Environment& env, hir::FunctionId id,
                                                               std::size_t depth) {
  // The lookup comes before the depth check, so a missing function is reported as such even at the
  // limit.
  auto function = env.functions.get(id);
  if (!function) return std::unexpected(std::move(function.error()));
  // The caller passes the number of frames already on its stack, so the stack never holds more
  // than max_nesting_depth frames, the starting function included.
  if (depth >= zoruz_compiler_ast::max_nesting_depth) {
    return diag::internal_failure("[PropagateScopeDependencies] Nested functions are nested too deeply");
  }
  return *function;
}

// Gives each block, by position, the scope that starts or ends there, if there is one. When a
// block's terminal opens a scope with inner block B and fallthrough C, B gets a start entry and C
// an end entry. Fails if either block already has an entry.
diag::CompilerResult<ScopeBlocks> scope_blocks(const HirFunction& fn) {
  const auto& own = fn.body.blocks;
  ScopeBlocks out;
  out.by_block.resize(own.size());
  // Entries recorded so far by position, and by id for blocks outside the function.
  std::vector<std::optional<ScopeBlocks::Entry>> recorded(own.size());
  std::unordered_map<hir::BlockId, ScopeBlocks::Entry> outside;
  // Points at the record of one of the function's own blocks, or is null for an id it does not
  // have. The vector has its full size from the start, so these pointers stay valid.
  auto slot = [&](hir::BlockId id) -> std::optional<ScopeBlocks::Entry>* {
    if (auto found = own.find(id); found != own.end()) return &recorded[static_cast<std::size_t>(found - own.begin())];
    return nullptr;
  };
  auto known = [&](hir::BlockId id) {
    const auto* entry = slot(id);
    return entry != nullptr ? entry->has_value() : outside.contains(id);
  };
  auto record = [&](hir::BlockId id, ScopeBlocks::Entry entry) {
    if (auto* at = slot(id)) {
      if (!at->has_value()) *at = entry;
    } else {
      outside.try_emplace(id, entry);
    }
  };
  std::size_t position = 0;
  for (const auto& [block_id, block] : own) {
    // Taken when the block is reached, so it holds what the terminals of earlier blocks recorded.
    // This block's own terminal is handled afterwards.
    out.by_block[position] = recorded[position];
    ++position;
    auto open = [&](hir::ScopeId scope, hir::BlockId inner, hir::BlockId fallthrough,
                    bool pruned) -> diag::CompilerResult<void> {
      // Both ids are checked before either is recorded. Ids outside the function are checked as
      // well, which is why they have a map of their own.
      if (known(inner) || known(fallthrough))
        return diag::internal_failure("Expected unique scope blocks and fallthroughs");
      record(inner, ScopeBlocks::Entry{scope, false, pruned});
      record(fallthrough, ScopeBlocks::Entry{scope, true, pruned});
      return {};
    };
    diag::CompilerResult<void> opened;
    if (const auto* scope = std::get_if<hir::terminals::Scope>(&block.terminal))
      opened = open(scope->scope, scope->block, scope->fallthrough, false);
    else if (const auto* pruned = std::get_if<hir::terminals::PrunedScope>(&block.terminal))
      opened = open(pruned->scope, pruned->block, pruned->fallthrough, true);
    if (!opened) return std::unexpected(std::move(opened.error()));
  }
  return out;
}

// Moves the stack of open scopes on to the block at this position. It must be called once per
// block and in order, because a skipped block would leave its scope unopened or unclosed. Null
// means that no scope starts or ends there, which is not a failure.
diag::CompilerResult<const ScopeBlocks::Entry*> OpenScopes::enter(std::size_t index) {
  const auto& entry = blocks_.by_block[index];
  if (!entry) return nullptr;
  if (!entry->end) {
    active_.push_back(entry->scope);
  } else {
    // Scopes must close in the reverse order of their opening. With 1 and then 2 open, a block
    // that ends 1 is an error until 2 has been closed.
    if (active_.empty() || active_.back() != entry->scope)
      return diag::internal_failure("Expected traversed block fallthrough to match top-most active scope");
    active_.pop_back();
  }
  return &*entry;
}

// For callers that have no scope blocks at hand; the other overload spares the work of building
// them again.
diag::CompilerResult<EscapingLoads> find_escaping_loads(const HirFunction& fn, const Environment& env) {
  auto blocks = scope_blocks(fn);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  return find_escaping_loads(fn, env, *blocks);
}

// The blocks must come from scope_blocks for this same function, since entries are matched to
// blocks by position alone.
diag::CompilerResult<EscapingLoads> find_escaping_loads(const HirFunction& fn, const Environment& env,
                                                        const ScopeBlocks& blocks) {
  EscapingLoadFinder finder{env, {}, {}, {}, OpenScopes(blocks)};
  if (auto done = finder.run(fn); !done) return std::unexpected(std::move(done.error()));
  return std::move(finder.escaping);
}

// Nested functions are walked where their expression stands, as a recursive walk would, but from
// an explicit stack of frames, so the nesting of the input sets no depth on the native stack. A
// frame's instructions are read in a plain loop, left only to enter a nested function.
diag::CompilerResult<void> collect_load_temporaries(const HirFunction& fn, const Environment& env,
                                                    const EscapingLoads& escaping_loads, LoadTemporaries& temporaries,
                                                    std::optional<EvaluationOrder> outer) {
  std::vector<LoadFrame> frames;
  frames.push_back(LoadFrame{&fn, outer});
  // Each turn resumes the top frame and runs until it enters a nested function or reaches its own
  // end. All frames write to the same map, so a nested function sees the temporaries named before
  // its expression.
  while (!frames.empty()) {
    const HirFunction& walked = *frames.back().fn;
    // Copied out of the frame, because pushing a nested frame may move the vector's storage. The
    // reference to the function itself is unaffected.
    const std::optional<EvaluationOrder> frame_outer = frames.back().outer;
    const auto& blocks = walked.body.blocks.values_container();
    std::size_t b = frames.back().block;
    std::size_t i = frames.back().instruction;
    const HirFunction* entered = nullptr;
    for (; b < blocks.size() && entered == nullptr; ++b, i = 0) {
      const auto& instructions = blocks[b].second.instructions;
      while (i < instructions.size()) {
        // The index moves on before the instruction is handled, so the position saved for a nested
        // function is already past its expression. Otherwise the walk would enter the same
        // function again on its return.
        auto instruction = hir::get_instruction(walked, instructions[i++]);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        const hir::Instruction& instr = **instruction;
        // If a function expression stands at 12, everything inside it counts as 12, including
        // functions nested deeper, since this value is handed on to their frames.
        const EvaluationOrder id = frame_outer ? *frame_outer : instr.id;
        auto lvalue = env.identifiers.get(instr.lvalue.identifier);
        if (!lvalue) return std::unexpected(std::move(lvalue.error()));
        const auto escaping = [&] {
          return !escaping_loads.empty() && escaping_loads.contains((*lvalue)->declaration_id);
        };

        // A load of a named variable into an unnamed temporary; inside a nested function only of
        // a variable the function captures.
        auto record_variable = [&](const hir::Place& place, const hir::Loc& loc) -> diag::CompilerResult<void> {
          auto loaded = env.identifiers.get(place.identifier);
          if (!loaded) return std::unexpected(std::move(loaded.error()));
          // A named result is a variable in its own right and needs no entry, and an unnamed
          // source gives no variable to name the temporary by.
          if ((*lvalue)->name.has_value() || !(*loaded)->name || escaping()) return {};
          if (frame_outer && std::ranges::none_of(walked.context, [&](const hir::Place& captured) {
                return captured.identifier == place.identifier;
              })) {
            return {};
          }
          // The empty path stands for the variable itself; property loads from this temporary
          // extend it.
          temporaries.insert_or_assign(instr.lvalue.identifier,
                                       hir::ReactiveScopeDependency{place.identifier, place.reactive, {}, loc});
          return {};
        };

        if (const auto* load = std::get_if<v::LoadLocal>(&instr.value)) {
          if (auto r = record_variable(load->place, load->loc); !r) return r;
        } else if (const auto* context = std::get_if<v::LoadContext>(&instr.value)) {
          auto loaded = env.identifiers.get(context->place.identifier);
          if (!loaded) return std::unexpected(std::move(loaded.error()));
          if (!(*loaded)->scope) continue;
          auto scope = env.scopes.get(*(*loaded)->scope);
          if (!scope) return std::unexpected(std::move(scope.error()));
          // A context variable is named by its loads only once its scope's range has ended. With a
          // range end of 20, a load at 14 is left out and one at 20 is recorded; a load inside a
          // function expression at 14 is left out too, whatever its own order.
          if (id < (*scope)->range.end) continue;
          if (auto r = record_variable(context->place, context->loc); !r) return r;
        } else if (const auto* property = std::get_if<v::PropertyLoad>(&instr.value)) {
          if (escaping()) continue;
          // Inside a nested function a property path must start from a temporary already named. A
          // load of the function's own local was not recorded above, so a property read from it is
          // dropped here too. In the starting function the object may serve as its own root
          // instead.
          if (frame_outer && !temporaries.contains(property->object.identifier)) continue;
          temporaries.insert_or_assign(instr.lvalue.identifier, extend_with_property(property->object, property->property,
                                                                                     property->loc, temporaries));
        } else if (const auto nested = nested_function(instr.value)) {
          auto inner = enter_nested_function(env, *nested, frames.size());
          if (!inner) return std::unexpected(std::move(inner.error()));
          // The position is saved before the break, because the outer loop's step still advances b
          // and clears i on the way out. It also has to be saved before the push, after which
          // back() is the nested function's frame.
          frames.back().block = b;
          frames.back().instruction = i;
          // The nested frame gets the order worked out above rather than the instruction's own, so
          // the outermost expression's order carries through every level.
          frames.push_back(LoadFrame{*inner, id});
          entered = *inner;
          break;
        }
      }
    }
    // The frame is finished only if no nested function was entered; otherwise the top of the stack
    // is the new frame, which has yet to run.
    if (entered == nullptr) frames.pop_back();
  }
  return {};
}

}  // namespace zoruz_compiler_inference
