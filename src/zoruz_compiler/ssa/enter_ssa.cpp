// Puts a function and every function nested in it into SSA form, on the fly: blocks are walked
// once in block order, a read searches backwards through predecessors for its reaching
// definition, and a block with predecessors not walked yet gets deferred phis, completed once its
// last predecessor has been walked. Afterwards every local definition writes a fresh identifier
// (sharing the variable's `DeclarationId` and name), every read names the definition that
// reaches it, and context variables are only read. The phis are added to their blocks only when
// the whole walk succeeds. Searches and phi construction use explicit work lists, so the length
// of a predecessor chain never becomes recursion depth. A search passing through whole stretches
// of blocks where its variable has no answer skips them (see `Gate`): their phis would each join
// one value and fall in the next step, so only their identifier numbers are taken, and after that
// step the function is the one every phi built gives. `every_phi` builds them, for a dump of
// this step.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/paged_table.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/taken_function.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace zoruz_compiler_ssa {

namespace {

namespace hir = zoruz_compiler_hir;
namespace vis = zoruz_compiler_hir::visitors;
using hir::BlockId;
using hir::FunctionId;
using hir::IdentifierId;
using hir::Phi;
using hir::Place;
using Failure = std::unexpected<SsaFailure>;
template <class T>
using SsaResult = std::expected<T, SsaFailure>;

Failure invariant(std::string reason) {
  return Failure(SsaFailure{zoruz_compiler_diagnostics::ErrorCategory::Invariant, std::move(reason), std::nullopt, {}});
}

// An internal error of a data-model call (a missing arena entry, block or instruction).
Failure from_error(const CompilerError& error) {
  if (error.details.empty()) return invariant("Unexpected empty error");
  return invariant(zoruz_compiler_diagnostics::item_reason(error.details.front()));
}

struct DeferredPhi {
  Place old_place;
  Place new_place;
};

// What the walk keeps for each block, in a slot by block id: every search step reads it, and
// block ids are dense within an environment, so a table indexed by id replaces the hash maps of
// definitions, open predecessor counts, predecessor lists and gates. Slots never move (see
// `support::PagedTable`), so a frame may hold a block's predecessor list while others are made.
struct BlockState {
  static constexpr std::uint32_t none = ~std::uint32_t{0};
  std::vector<DeferredPhi> deferred_phis;
  std::vector<BlockId> predecessors;
  // The predecessors not walked yet, once a predecessor was walked (`open_known`).
  std::uint32_t open = 0;
  // The index of the gate the block is, if any (see `Gate`).
  std::uint32_t gate = none;
  // The stretch the block lies in: the index of the gate it starts at (none before the gate
  // search, or with every phi built).
  std::uint32_t stretch = none;
  // The function walk that visited the block (0: none), numbered from 1.
  std::uint32_t walk = 0;
  // The block's position in its function's walk order, set by the gate search of walk
  // `position_walk`; and the stretch cost search (numbered from 1) that last answered it.
  std::uint32_t position = 0;
  std::uint32_t position_walk = 0;
  std::uint32_t answered = 0;
  bool open_known = false;
  // Whether the block was visited: its definitions are being or have been recorded.
  bool defined = false;
};

// The identifier each block's end sees for an old identifier, for every block and identifier at
// once: a read far from its definition leaves an entry in every block between, so the entries
// outnumber the blocks many times over, and one open-addressing table of (block, identifier) keys
// holds them in 12 to 16 bytes each where a map per block spent a node and its bucket on each.
class DefinitionTable {
 public:
  std::optional<IdentifierId> find(BlockId block, IdentifierId old_id) const {
    if (keys_.empty()) return std::nullopt;
    const std::uint64_t key = key_of(block, old_id);
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) & mask_) {
      if (keys_[slot] == empty) return std::nullopt;
      if (keys_[slot] == key) return IdentifierId(values_[slot]);
    }
  }
  void set(BlockId block, IdentifierId old_id, IdentifierId id) {
    // Grown at three quarters full: linear probing stays short at that load.
    if ((size_ + 1) * 4 > keys_.size() * 3) grow();
    const std::uint64_t key = key_of(block, old_id);
    std::size_t slot = slot_of(key);
    while (keys_[slot] != empty && keys_[slot] != key) slot = (slot + 1) & mask_;
    if (keys_[slot] == empty) ++size_;
    keys_[slot] = key;
    values_[slot] = id.value;
  }
  // Room for `entries` entries before the first growth; only while the table is empty.
  void reserve(std::size_t entries) {
    if (size_ != 0) return;
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(64, entries * 4 / 3 + 1));
    if (capacity <= keys_.size()) return;
    keys_.assign(capacity, empty);
    values_.assign(capacity, 0);
    mask_ = capacity - 1;
  }

 private:
  static constexpr std::uint64_t empty = ~std::uint64_t{0};
  static std::uint64_t key_of(BlockId block, IdentifierId old_id) {
    return (std::uint64_t{block.value} << 32) | old_id.value;
  }
  std::size_t slot_of(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & mask_;
  }
  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::uint32_t> values = std::move(values_);
    const std::size_t capacity = keys.empty() ? 64 : keys.size() * 2;
    keys_.assign(capacity, empty);
    values_.assign(capacity, 0);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == empty) continue;
      std::size_t slot = slot_of(keys[i]);
      while (keys_[slot] != empty) slot = (slot + 1) & mask_;
      keys_[slot] = keys[i];
      values_[slot] = values[i];
    }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// A phi under construction: its operands are found predecessor by predecessor.
struct PhiFrame {
  BlockId block;
  Place old_place;
  Place new_place;
  // The block's predecessor list in its `BlockState`, which stays put while searches run.
  const std::vector<BlockId>* predecessors = nullptr;
  std::size_t next = 0;
  hir::Phi phi;
  // A frame of a skipped stretch (see `Gate`): when it comes to the top it only skips the ids the
  // stretch's phis would have taken after the search below it, then leaves.
  std::uint32_t skipped_after = 0;
  bool skipped = false;
};

// A block every path into the rest of its function passes: no edge jumps over it forwards or
// backwards. The blocks from one gate up to the next form a stretch, and a read that passes
// through whole stretches in which its variable is neither defined nor looked up again meets
// only phis that join one value: each such phi is removed by the next pass, and nothing reads
// the stretch's blocks afterwards. Such stretches are skipped in one step: the search goes on at
// the lowest gate, and only the ids their phis would have taken are skipped, before and after
// the search below, so every other identifier keeps its number. Without this a read far from its
// definition costs a phi in every stretch between.
struct Gate {
  BlockId block;
  // The lowest gate a search at this one may skip to (itself when the stretch below cannot be skipped).
  std::uint32_t lowest = 0;
  // Sums over the gates of the function up to this one: the ids a search starting here takes
  // before it reaches the gate below, and after.
  std::uint32_t before = 0;
  std::uint32_t after = 0;
};

// What the walk keeps for one variable (an old identifier), in an id-indexed slot of its own, so
// that a definition reaches all of it in one lookup. The stretches holding an answer for it: most
// variables have answers in one stretch alone, so the first is held in the slot and only the
// others in a set kept aside (`rest` indexes the renamer's list of them). The slot stays a few
// plain numbers, cheap to make by the page.
struct VariableState {
  static constexpr std::uint32_t none = ~std::uint32_t{0};
  std::uint32_t first = none;
  std::uint32_t rest = none;
  // Given a version so far.
  bool defined = false;
  // Read where no definition reaches it (until a nested function takes it as context).
  bool undefined = false;
};

class SsaRenamer {
 public:
  SsaRenamer(Environment& env, bool every_phi) : env_(env), every_phi_(every_phi) {}

  SsaResult<void> enter(HirFunction& fn) {
    // A definition per version and an answer per block a read passes: about as many entries as
    // the function and its nested ones have identifiers so far.
    definitions_.reserve(env_.identifiers.size());
    for (const auto& [id, block] : fn.body.blocks) set_predecessor_list(id, block.preds);
    if (auto r = rename_function(fn, fn.body.entry); !r) return r;
    // Hand out the phis, outer function first, then the nested ones in the order they were entered.
    auto hand_out = [&](HirFunction& target) {
      for (auto it = target.body.blocks.begin(); it != target.body.blocks.end(); ++it) {
        auto phis = new_phis_.find(it->first);
        if (phis == new_phis_.end()) continue;
        auto& block_phis = it.value().phis;
        // Taken whole when the block has none yet: a far read leaves phis in many blocks, and
        // moving them one by one kept both lists, the new one with its growth's slack.
        if (block_phis.empty()) {
          block_phis = std::move(phis->second);
        } else {
          block_phis.reserve(block_phis.size() + phis->second.size());
          for (auto& phi : phis->second) block_phis.push_back(std::move(phi));
        }
        new_phis_.erase(phis);
      }
    };
    hand_out(fn);
    for (FunctionId id : entered_functions_) {
      auto nested = env_.functions.get(id);
      if (!nested) return from_error(nested.error());
      hand_out(**nested);
    }
    return {};
  }

 private:
  void set_predecessor_list(BlockId id, const hir::BlockIdSet& preds) {
    slot_in(blocks_, id.value).predecessors.assign(preds.begin(), preds.end());
  }

  // The slot at `index` of one of the walk's tables: found inline where its page exists, as it
  // mostly does, and made by `slot` only otherwise. No table's `size` is read.
  template <class T>
  static T& slot_in(support::PagedTable<T>& table, std::size_t index) {
    if (T* found = table.find(index)) [[likely]]
      return *found;
    return table.slot(index);
  }

  // The block's state, null where nothing was recorded for it (as for a blank state).
  const BlockState* block_state(BlockId id) const { return blocks_.find(id.value); }
  BlockState* block_state(BlockId id) { return blocks_.find(id.value); }
  // The block's predecessor list; empty where none was recorded.
  const std::vector<BlockId>& predecessors_of(BlockId id) const {
    static const std::vector<BlockId> none;
    const BlockState* state = block_state(id);
    return state == nullptr ? none : state->predecessors;
  }

  SsaResult<IdentifierId> new_version(IdentifierId old_id) {
    hir::Identifier& fresh = env_.make_identifier();
    auto old_identifier = env_.identifiers.get(old_id);
    if (!old_identifier) return from_error(old_identifier.error());
    fresh.name = (*old_identifier)->name;
    fresh.declaration_id = (*old_identifier)->declaration_id;
    fresh.loc = (*old_identifier)->loc;
    return fresh.id;
  }

  bool named(IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    return identifier && (*identifier)->name.has_value();
  }

  std::string identifier_text(IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    const std::string name = identifier && (*identifier)->name ? (*identifier)->name->value : std::string();
    return fmt::format("{}${}", name, id.value);
  }

  Failure undefined_before_use(const Place& place) const {
    SsaFailure failure;
    failure.category = zoruz_compiler_diagnostics::ErrorCategory::Todo;
    failure.reason = "[hoisting] EnterSSA: Expected identifier to be defined before being used";
    failure.description = fmt::format("Identifier {} is undefined", identifier_text(place.identifier));
    failure.details.push_back(zoruz_compiler_diagnostics::DiagnosticErrorDetail{place.loc, std::nullopt, std::nullopt});
    return Failure(std::move(failure));
  }

  SsaResult<void> define_version(Place& place) {
    // Slots never move, so the variable's stays put while `new_version` takes identifiers.
    VariableState& variable = slot_in(variables_, place.identifier.value);
    if (variable.undefined) return undefined_before_use(place);
    if (!current_block_) return invariant("we need to be in a block to access state!");
    if (current_state_ == nullptr || !current_state_->defined) {
      return invariant("state not found for current block");
    }
    variable.defined = true;
    auto id = new_version(place.identifier);
    if (!id) return Failure(std::move(id.error()));
    set_definition(*current_block_, current_state_->stretch, variable, place.identifier, *id);
    place.identifier = *id;
    return {};
  }

  SsaResult<void> read_version(Place& place) {
    if (!current_block_) return invariant("must be in a block");
    // Most reads find their answer in their own block (a temporary read where it was made): the
    // search would stop at its first step, with no phi to build.
    if (current_state_ != nullptr && current_state_->defined) {
      if (auto known = definitions_.find(*current_block_, place.identifier)) {
        place.identifier = *known;
        return {};
      }
    }
    auto id = find_version(place, *current_block_);
    if (!id) return Failure(std::move(id.error()));
    place.identifier = *id;
    return {};
  }

  // The identifier reaching the end of `block` for the place's identifier, then every phi the
  // search started built to completion, as a depth-first recursive search would.
  SsaResult<IdentifierId> find_version(const Place& place, BlockId block) {
    auto found = search(place, block);
    if (!found) return found;
    if (frames_.empty()) return found;
    if (auto r = run_phi_frames(); !r) return Failure(std::move(r.error()));
    return found;
  }

  // Follows single-predecessor chains to the block that decides the identifier, and records the
  // answer in every block on the way. A new phi found on the way is queued on the frame stack.
  SsaResult<IdentifierId> search(const Place& place, BlockId start) {
    const IdentifierId old_id = place.identifier;
    chain_.clear();
    BlockId block = start;
    IdentifierId result = old_id;
    while (true) {
      BlockState* record = block_state(block);
      if (record == nullptr || !record->defined) {
        return invariant(fmt::format("Expected block bb{} to have been visited", block.value));
      }
      if (auto known = definitions_.find(block, old_id)) {
        result = *known;
        break;
      }
      const std::vector<BlockId>& preds = record->predecessors;
      if (preds.empty()) {
        // A variable defined elsewhere but not on this path: a read before its declaration
        // that a loop's back edge completes after the definition was walked (a `var` read in
        // an earlier iteration). Left as it is, the phi would name an identifier nothing
        // stores. Temporaries are lowering's own and stay as they are.
        VariableState& variable = slot_in(variables_, old_id.value);
        if (variable.defined && named(old_id)) return undefined_before_use(place);
        variable.undefined = true;
        result = old_id;
        break;
      }
      if (record->open_known && record->open != 0) {
        auto id = new_version(old_id);
        if (!id) return Failure(std::move(id.error()));
        Place new_place = place;
        new_place.identifier = *id;
        // `new_version` makes no block state, so `record` still stands.
        record->deferred_phis.push_back(DeferredPhi{place, new_place});
        set_definition(block, record->stretch, slot_in(variables_, old_id.value), old_id, *id);
        result = *id;
        break;
      }
      if (auto skip = skip_from(block, old_id)) {
        // The phis of the skipped stretches join one value, the one found at the gate below.
        env_.skip_identifier_ids(skip->before);
        if (skip->after > 0) {
          static const std::vector<BlockId> none;
          frames_.push_back(PhiFrame{block, place, place, &none, 0, Phi{place, {}}, skip->after, true});
        }
        chain_.push_back(ChainStep{block, record->stretch});
        block = skip->to;
        continue;
      }
      if (preds.size() == 1) {
        chain_.push_back(ChainStep{block, record->stretch});
        block = preds.front();
        continue;
      }
      auto id = new_version(old_id);
      if (!id) return Failure(std::move(id.error()));
      // Recorded first, so a search that comes back around a loop stops here.
      set_definition(block, record->stretch, slot_in(variables_, old_id.value), old_id, *id);
      Place new_place = place;
      new_place.identifier = *id;
      push_phi_frame(block, place, new_place);
      result = *id;
      break;
    }
    if (!chain_.empty()) {
      VariableState& variable = slot_in(variables_, old_id.value);
      for (const ChainStep& on_way : chain_) set_definition(on_way.block, on_way.stretch, variable, old_id, result);
    }
    return result;
  }

  void push_phi_frame(BlockId block, const Place& old_place, const Place& new_place) {
    static const std::vector<BlockId> none;
    PhiFrame frame{block, old_place, new_place, &none, 0, Phi{new_place, {}}};
    if (const BlockState* state = block_state(block)) {
      frame.predecessors = &state->predecessors;
      frame.phi.operands.reserve(state->predecessors.size());
    }
    frames_.push_back(std::move(frame));
  }

  // Builds the queued phis, innermost first; a phi is added to its block's list once it has an
  // operand for every predecessor.
  SsaResult<void> run_phi_frames() {
    while (!frames_.empty()) {
      PhiFrame& top = frames_.back();
      if (top.skipped) {
        env_.skip_identifier_ids(top.skipped_after);
        frames_.pop_back();
        continue;
      }
      if (top.next == top.predecessors->size()) {
        new_phis_[top.block].push_back(std::move(top.phi));
        frames_.pop_back();
        continue;
      }
      const BlockId predecessor = (*top.predecessors)[top.next++];
      const Place old_place = top.old_place;
      // `search` may push a frame, so `top` is not used after it.
      const std::size_t index = frames_.size() - 1;
      auto id = search(old_place, predecessor);
      if (!id) return Failure(std::move(id.error()));
      Place operand = old_place;
      operand.identifier = *id;
      frames_[index].phi.operands[predecessor] = operand;
    }
    return {};
  }

  SsaResult<void> build_phi(BlockId block, const Place& old_place, const Place& new_place) {
    push_phi_frame(block, old_place, new_place);
    return run_phi_frames();
  }

  SsaResult<void> rename_function(HirFunction& fn, BlockId root_entry) {
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) {
      return Failure(SsaFailure{zoruz_compiler_diagnostics::ErrorCategory::Todo,
                                "[EnterSSA] Input nests too deeply to compile",
                                std::nullopt,
                                {}});
    }
    const std::uint32_t walk = ++walks_;
    if (!every_phi_) find_gates(fn, walk);
    std::optional<SsaFailure> failure;
    auto read = [&](Place& place) {
      if (failure) return;
      if (auto r = read_version(place); !r) failure = std::move(r.error());
    };
    auto define = [&](Place& place) {
      if (failure) return;
      if (auto r = define_version(place); !r) failure = std::move(r.error());
    };
    auto define_params = [&](std::vector<hir::CallArgument>& params) {
      for (auto& param : params) {
        std::visit(
            [&](auto& p) {
              if constexpr (std::is_same_v<std::remove_cvref_t<decltype(p)>, Place>) {
                define(p);
              } else {
                define(p.place);
              }
            },
            param);
      }
    };

    // By position: the walk changes no function's block map (a nested function's entry gains and
    // loses a predecessor only), so the positions stand.
    const std::size_t block_count = fn.body.blocks.size();
    for (std::size_t at = 0; at < block_count; ++at) {
      auto it = fn.body.blocks.begin() + static_cast<std::ptrdiff_t>(at);
      const BlockId id = it->first;
      BlockState& state = slot_in(blocks_, id.value);
      if (state.walk == walk) return invariant(fmt::format("found a cycle! visiting bb{} again", id.value));
      state.walk = walk;
      hir::BasicBlock& block = it.value();
      current_block_ = id;
      current_state_ = &state;
      state.defined = true;
      state.deferred_phis.clear();

      if (id == root_entry) {
        if (!fn.context.empty())
          return invariant("Expected function context to be empty for outer function declarations");
        define_params(fn.params);
        if (failure) return Failure(std::move(*failure));
      }

      for (hir::InstructionId instruction_id : block.instructions) {
        auto instruction = hir::get_instruction(fn, instruction_id);
        if (!instruction) return from_error(instruction.error());
        hir::InstructionValue& value = (*instruction)->value;
        if (auto r = vis::for_each_instruction_value_operand_mut(value, env_.functions, read); !r) {
          return from_error(r.error());
        }
        if (failure) return Failure(std::move(*failure));
        if (!std::holds_alternative<hir::values::DeclareContext>(value) &&
            !std::holds_alternative<hir::values::StoreContext>(value)) {
          vis::for_each_instruction_value_lvalue_mut(value, define);
        }
        define((*instruction)->lvalue);
        if (failure) return Failure(std::move(*failure));

        std::optional<FunctionId> nested;
        if (const auto* expression = std::get_if<hir::values::FunctionExpression>(&value)) {
          nested = expression->lowered_func;
        } else if (const auto* method = std::get_if<hir::values::ObjectMethod>(&value)) {
          nested = method->lowered_func;
        }
        if (nested) {
          if (auto r = enter_nested(*nested, root_entry); !r) return r;
        }
      }

      vis::for_each_terminal_operand_mut(block.terminal, read);
      if (failure) return Failure(std::move(*failure));

      for (BlockId successor : vis::each_terminal_successor(block.terminal)) {
        BlockState& next = slot_in(blocks_, successor.value);
        const std::uint32_t count =
            next.open_known ? next.open - 1 : static_cast<std::uint32_t>(next.predecessors.size()) - 1;
        next.open = count;
        next.open_known = true;
        if (count == 0 && next.walk == walk) {
          if (!next.defined) {
            return invariant(fmt::format("Expected block bb{} to have been visited", successor.value));
          }
          auto deferred = std::exchange(next.deferred_phis, {});
          for (const auto& phi : deferred) {
            if (auto r = build_phi(successor, phi.old_place, phi.new_place); !r) return r;
          }
        }
      }
    }
    return {};
  }

  SsaResult<void> enter_nested(FunctionId id, BlockId root_entry) {
    {
      auto nested = env_.functions.get(id);
      if (!nested) return from_error(nested.error());
      for (const auto& place : (*nested)->context) {
        if (VariableState* variable = variables_.find(place.identifier.value)) variable->undefined = false;
      }
    }
    entered_functions_.push_back(id);
    auto taken = hir::environment::TakenFunction::take(env_.functions, id);
    if (!taken) return from_error(taken.error());
    HirFunction& nested = **taken;
    auto entry = nested.body.blocks.find(nested.body.entry);
    if (entry == nested.body.blocks.end()) {
      return invariant(fmt::format("Expected block bb{} to exist", nested.body.entry.value));
    }
    if (!entry->second.preds.empty())
      return invariant("Expected function expression entry block to have zero predecessors");
    if (!current_block_) return invariant("must be in a block");
    const BlockId enclosing = *current_block_;
    BlockState* const enclosing_state = current_state_;
    entry.value().preds.insert(enclosing);
    for (const auto& [block_id, block] : nested.body.blocks) set_predecessor_list(block_id, block.preds);

    for (auto& param : nested.params) {
      Place& place =
          std::holds_alternative<Place>(param) ? std::get<Place>(param) : std::get<hir::SpreadPlace>(param).place;
      if (auto r = define_version(place); !r) return r;
    }
    if (auto r = rename_function(nested, root_entry); !r) return r;

    current_block_ = enclosing;
    current_state_ = enclosing_state;
    // The walk may not have changed the map, but look the entry up again rather than trust it.
    auto again = nested.body.blocks.find(nested.body.entry);
    if (again != nested.body.blocks.end()) again.value().preds.clear();
    slot_in(blocks_, nested.body.entry.value).predecessors = {};
    return {};
  }

  // Records an answer of the search in `block` and, with the variable, the stretch it lies in.
  void set_definition(BlockId block, std::uint32_t stretch, VariableState& variable, IdentifierId old_id,
                      IdentifierId id) {
    definitions_.set(block, old_id, id);
    if (stretch == BlockState::none) return;
    if (variable.first == VariableState::none) {
      variable.first = stretch;
    } else if (variable.first != stretch) {
      if (variable.rest == VariableState::none) {
        variable.rest = static_cast<std::uint32_t>(more_stretches_.size());
        more_stretches_.emplace_back();
      }
      more_stretches_[variable.rest].insert(stretch);
    }
  }

  // Finds the gates of a function's blocks (in walk order) and what skipping each stretch costs.
  void find_gates(const HirFunction& fn, std::uint32_t walk) {
    // The scratch lists are the renamer's, reused by every function's search (it ends before a
    // nested function's starts).
    std::vector<BlockId>& order = gate_order_;
    order.clear();
    order.reserve(fn.body.blocks.size());
    for (const auto& [id, block] : fn.body.blocks) {
      BlockState& state = slot_in(blocks_, id.value);
      state.position = static_cast<std::uint32_t>(order.size());
      state.position_walk = walk;
      order.push_back(id);
    }
    // The position of a block of this function; none for another's.
    auto index = [&](BlockId id) -> std::optional<std::uint32_t> {
      const BlockState* state = block_state(id);
      if (state == nullptr || state->position_walk != walk) return std::nullopt;
      return state->position;
    };
    const std::size_t count = order.size();
    if (count == 0) return;
    auto preds_of = [&](BlockId id) -> const std::vector<BlockId>& { return predecessors_of(id); };
    // covered[i] > 0: some edge passes over position i (from before it to after it, or back
    // from it or after it to before it). Counted with a difference array.
    std::vector<std::int64_t>& delta = gate_delta_;
    delta.assign(count + 1, 0);
    for (std::uint32_t s = 0; s < count; ++s) {
      for (BlockId pred : preds_of(order[s])) {
        const auto p = index(pred);
        if (!p) continue;  // the enclosing block of a nested function's entry
        if (*p < s) {
          ++delta[*p + 1];
          --delta[s];
        } else {
          ++delta[s + 1];
          --delta[*p + 1];
        }
      }
    }
    std::vector<std::uint32_t>& gate_at = gate_positions_;  // positions of the gates
    gate_at.clear();
    std::int64_t covered = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      covered += delta[i];
      if (i == 0 || covered == 0) gate_at.push_back(i);
    }
    const std::uint32_t first = static_cast<std::uint32_t>(gates_.size());
    for (std::size_t g = 0; g < gate_at.size(); ++g) {
      const std::uint32_t end = g + 1 < gate_at.size() ? gate_at[g + 1] : static_cast<std::uint32_t>(count);
      for (std::uint32_t i = gate_at[g]; i < end; ++i)
        slot_in(blocks_, order[i].value).stretch = first + static_cast<std::uint32_t>(g);
    }
    for (std::size_t g = 0; g < gate_at.size(); ++g) {
      Gate gate{order[gate_at[g]], first + static_cast<std::uint32_t>(g), 0, 0};
      if (g > 0) {
        const Gate& below = gates_.back();
        gate.before = below.before;
        gate.after = below.after;
        if (auto cost = skip_cost(order, walk, gate_at[g - 1], gate_at[g])) {
          gate.lowest = below.lowest;
          gate.before += cost->first;
          gate.after += cost->second;
        }
      }
      slot_in(blocks_, gate.block.value).gate = static_cast<std::uint32_t>(gates_.size());
      gates_.push_back(gate);
    }
  }

  // The ids a search of a variable with no answers in the stretch [low, high) takes, starting at
  // the gate at `high`: before it first reaches the gate at `low`, and after. None when the
  // stretch has a back edge or a block without predecessors, or the gate takes edges from
  // elsewhere. Walks the stretch as `search` and `run_phi_frames` do.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> skip_cost(
      const std::vector<BlockId>& order, std::uint32_t function_walk, std::uint32_t low,
      std::uint32_t high) {
    auto preds_of = [&](BlockId id) -> const std::vector<BlockId>* { return &predecessors_of(id); };
    auto inside = [&](BlockId id, std::uint32_t below) {
      const BlockState* state = block_state(id);
      return state != nullptr && state->position_walk == function_walk && state->position >= low &&
             state->position < below;
    };
    const auto* gate_preds = preds_of(order[high]);
    if (gate_preds == nullptr || gate_preds->empty()) return std::nullopt;
    for (BlockId pred : *gate_preds) {
      if (!inside(pred, high)) return std::nullopt;
    }
    for (std::uint32_t i = low + 1; i < high; ++i) {
      const auto* preds = preds_of(order[i]);
      if (preds == nullptr || preds->empty()) return std::nullopt;
      for (BlockId pred : *preds) {
        if (!inside(pred, i)) return std::nullopt;
      }
    }
    const BlockId low_gate = order[low];
    // The blocks this search has answered, marked with its number.
    const std::uint32_t search = ++cost_searches_;
    auto answered = [&](BlockId id) {
      const BlockState* state = block_state(id);
      return state != nullptr && state->answered == search;
    };
    auto answer = [&](BlockId id) { slot_in(blocks_, id.value).answered = search; };
    std::uint32_t taken = gate_preds->size() > 1 ? 1 : 0;
    std::optional<std::uint32_t> before;
    using Frame = CostFrame;
    std::vector<Frame>& frames = cost_frames_;
    frames.clear();
    std::vector<BlockId>& chain = cost_chain_;
    auto walk = [&](BlockId block) {
      chain.clear();
      while (true) {
        if (answered(block)) break;
        if (block == low_gate) {
          before = taken;
          answer(block);
          break;
        }
        const auto* preds = preds_of(block);
        if (preds->size() == 1) {
          chain.push_back(block);
          block = preds->front();
          continue;
        }
        ++taken;
        answer(block);
        frames.push_back(Frame{preds, 0});
        break;
      }
      for (BlockId on_way : chain) answer(on_way);
    };
    if (gate_preds->size() > 1) {
      answer(order[high]);
      frames.push_back(Frame{gate_preds, 0});
    } else {
      walk(gate_preds->front());
    }
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next == top.preds->size()) {
        frames.pop_back();
        continue;
      }
      const BlockId pred = (*top.preds)[top.next++];
      walk(pred);
    }
    if (!before) return std::nullopt;
    return std::pair{*before, taken - *before};
  }

  // The greatest stretch below `bound` holding an answer for `old_id`, if any.
  std::optional<std::uint32_t> greatest_defined_below(IdentifierId old_id, std::uint32_t bound) const {
    const VariableState* slot = variables_.find(old_id.value);
    if (slot == nullptr || slot->first == VariableState::none) return std::nullopt;
    std::optional<std::uint32_t> found;
    if (slot->first < bound) found = slot->first;
    if (slot->rest != VariableState::none) {
      const std::set<std::uint32_t>& rest = more_stretches_[slot->rest];
      if (auto above = rest.lower_bound(bound); above != rest.begin()) {
        const std::uint32_t below = *std::prev(above);
        if (!found || below > *found) found = below;
      }
    }
    return found;
  }

  // The gate a search at `block` skips to, with the ids to take before and after the search
  // there; none when no stretch below it can be skipped for this variable.
  struct Skip {
    BlockId to;
    std::uint32_t before;
    std::uint32_t after;
  };
  std::optional<Skip> skip_from(BlockId block, IdentifierId old_id) const {
    if (every_phi_) return std::nullopt;
    const BlockState* state = block_state(block);
    if (state == nullptr || state->gate == BlockState::none) return std::nullopt;
    const std::uint32_t at = state->gate;
    const Gate& gate = gates_[at];
    std::uint32_t lowest = gate.lowest;
    if (auto below = greatest_defined_below(old_id, at)) lowest = std::max(lowest, *below + 1);
    if (lowest >= at) return std::nullopt;
    const Gate& to = gates_[lowest];
    return Skip{to.block, gate.before - to.before, gate.after - to.after};
  }

  Environment& env_;
  const bool every_phi_;
  // Scratch of `find_gates` and `skip_cost`.
  struct CostFrame {
    const std::vector<BlockId>* preds;
    std::size_t next;
  };
  std::vector<BlockId> gate_order_;
  std::vector<std::int64_t> gate_delta_;
  std::vector<std::uint32_t> gate_positions_;
  std::vector<CostFrame> cost_frames_;
  std::vector<BlockId> cost_chain_;
  // The gates of every function walked, a function's in walk order; see `Gate`.
  std::vector<Gate> gates_;
  // Each variable's record, by old identifier id: read or written at every definition, so
  // indexed by id rather than hashed.
  support::PagedTable<VariableState> variables_;
  // The stretches after the first of the variables with answers in more than one.
  std::vector<std::set<std::uint32_t>> more_stretches_;
  std::optional<BlockId> current_block_;
  // The state of `current_block_`, reached once per block rather than once per place.
  BlockState* current_state_ = nullptr;
  support::PagedTable<BlockState> blocks_;
  std::uint32_t walks_ = 0;
  std::uint32_t cost_searches_ = 0;
  DefinitionTable definitions_;
  hir::FunctionHashMap<BlockId, std::vector<Phi>> new_phis_;
  std::vector<FunctionId> entered_functions_;
  std::vector<PhiFrame> frames_;
  // The blocks a search passed on its way, with their stretches.
  struct ChainStep {
    BlockId block;
    std::uint32_t stretch;
  };
  std::vector<ChainStep> chain_;
  std::uint32_t depth_ = 0;
};

// The renamer's failure as the thrown error: one detail at the first location given.
PassResult as_pass_result(std::expected<void, SsaFailure> result) {
  if (result) return {};
  auto& failure = result.error();
  zoruz_compiler_diagnostics::CompilerErrorDetail detail;
  detail.category = failure.category;
  detail.reason = std::move(failure.reason);
  detail.description = std::move(failure.description);
  for (const auto& entry : failure.details)
    if (entry.loc) {
      detail.loc = entry.loc;
      break;
    }
  CompilerError error;
  error.push_error_detail(std::move(detail));
  return std::unexpected(std::move(error));
}

}  // namespace

PassResult enter_ssa(HirFunction& fn, Environment& env, bool every_phi) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  SsaRenamer renamer(env, every_phi);
  return as_pass_result(renamer.enter(fn));
}

}  // namespace zoruz_compiler_ssa
