// Puts a function and every function nested in it into SSA form, on the fly: blocks are walked
// once in block order, a read searches backwards through predecessors for its reaching
// definition, and a block with predecessors not walked yet gets deferred phis, completed once its
// last predecessor has been walked. Afterwards every local definition writes a fresh identifier
// (sharing the variable's `DeclarationId` and name), every read names the definition that
// reaches it, and context variables are only read. The phis are added to their blocks only when
// the whole walk succeeds. Searches and phi construction use explicit work lists, so the length
// of a predecessor chain never becomes recursion depth.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zoruz_compiler/ast/depth.h"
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

struct BlockDefinitions {
  std::vector<DeferredPhi> deferred_phis;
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
  // The block's entry of `predecessor_lists_` (node-based, so it stays put while searches run).
  const std::vector<BlockId>* predecessors = nullptr;
  std::size_t next = 0;
  hir::Phi phi;
};

class SsaRenamer {
 public:
  explicit SsaRenamer(Environment& env) : env_(env) {}

  SsaResult<void> enter(HirFunction& fn) {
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
    predecessor_lists_[id] = std::vector<BlockId>(preds.begin(), preds.end());
  }

  SsaResult<IdentifierId> new_version(IdentifierId old_id) {
    const IdentifierId id = env_.next_identifier_id();
    auto old_identifier = env_.identifiers.get(old_id);
    if (!old_identifier) return from_error(old_identifier.error());
    auto fresh = env_.identifiers.get(id);
    if (!fresh) return from_error(fresh.error());
    (*fresh)->name = (*old_identifier)->name;
    (*fresh)->declaration_id = (*old_identifier)->declaration_id;
    (*fresh)->loc = (*old_identifier)->loc;
    return id;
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
    if (undefined_identifiers_.contains(place.identifier)) return undefined_before_use(place);
    if (!current_block_) return invariant("we need to be in a block to access state!");
    auto record = block_definitions_.find(*current_block_);
    if (record == block_definitions_.end()) return invariant("state not found for current block");
    defined_identifiers_.insert(place.identifier);
    auto id = new_version(place.identifier);
    if (!id) return Failure(std::move(id.error()));
    definitions_.set(*current_block_, place.identifier, *id);
    place.identifier = *id;
    return {};
  }

  SsaResult<void> read_version(Place& place) {
    if (!current_block_) return invariant("must be in a block");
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
      auto record = block_definitions_.find(block);
      if (record == block_definitions_.end()) {
        return invariant(fmt::format("Expected block bb{} to have been visited", block.value));
      }
      if (auto known = definitions_.find(block, old_id)) {
        result = *known;
        break;
      }
      auto preds = predecessor_lists_.find(block);
      if (preds == predecessor_lists_.end() || preds->second.empty()) {
        // A variable defined elsewhere but not on this path: a read before its declaration
        // that a loop's back edge completes after the definition was walked (a `var` read in
        // an earlier iteration). Left as it is, the phi would name an identifier nothing
        // stores. Temporaries are lowering's own and stay as they are.
        if (defined_identifiers_.contains(old_id) && named(old_id)) return undefined_before_use(place);
        undefined_identifiers_.insert(old_id);
        result = old_id;
        break;
      }
      if (auto open = open_predecessors_.find(block); open != open_predecessors_.end() && open->second != 0) {
        auto id = new_version(old_id);
        if (!id) return Failure(std::move(id.error()));
        Place new_place = place;
        new_place.identifier = *id;
        record->second.deferred_phis.push_back(DeferredPhi{place, new_place});
        definitions_.set(block, old_id, *id);
        result = *id;
        break;
      }
      if (preds->second.size() == 1) {
        chain_.push_back(block);
        block = preds->second.front();
        continue;
      }
      auto id = new_version(old_id);
      if (!id) return Failure(std::move(id.error()));
      // Recorded first, so a search that comes back around a loop stops here.
      definitions_.set(block, old_id, *id);
      Place new_place = place;
      new_place.identifier = *id;
      push_phi_frame(block, place, new_place);
      result = *id;
      break;
    }
    for (BlockId on_way : chain_) definitions_.set(on_way, old_id, result);
    return result;
  }

  void push_phi_frame(BlockId block, const Place& old_place, const Place& new_place) {
    static const std::vector<BlockId> none;
    PhiFrame frame{block, old_place, new_place, &none, 0, Phi{new_place, {}}};
    if (auto preds = predecessor_lists_.find(block); preds != predecessor_lists_.end()) {
      frame.predecessors = &preds->second;
      frame.phi.operands.reserve(preds->second.size());
    }
    frames_.push_back(std::move(frame));
  }

  // Builds the queued phis, innermost first; a phi is added to its block's list once it has an
  // operand for every predecessor.
  SsaResult<void> run_phi_frames() {
    while (!frames_.empty()) {
      PhiFrame& top = frames_.back();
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
                                "[EnterSSA] Input nests too deeply to compile", std::nullopt, {}});
    }
    std::unordered_set<BlockId> visited;
    std::vector<BlockId> block_ids;
    block_ids.reserve(fn.body.blocks.size());
    for (const auto& [id, block] : fn.body.blocks) block_ids.push_back(id);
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
        std::visit([&](auto& p) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(p)>, Place>) {
            define(p);
          } else {
            define(p.place);
          }
        }, param);
      }
    };

    for (BlockId id : block_ids) {
      if (!visited.insert(id).second) return invariant(fmt::format("found a cycle! visiting bb{} again", id.value));
      auto it = fn.body.blocks.find(id);
      if (it == fn.body.blocks.end()) return invariant(fmt::format("Expected block bb{} to exist", id.value));
      hir::BasicBlock& block = it.value();
      current_block_ = id;
      block_definitions_[id] = BlockDefinitions{};

      if (id == root_entry) {
        if (!fn.context.empty()) return invariant("Expected function context to be empty for outer function declarations");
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
        std::uint32_t count = 0;
        if (auto open = open_predecessors_.find(successor); open != open_predecessors_.end()) {
          count = open->second - 1;
        } else {
          auto preds = predecessor_lists_.find(successor);
          count = static_cast<std::uint32_t>(preds == predecessor_lists_.end() ? 0 : preds->second.size()) - 1;
        }
        open_predecessors_[successor] = count;
        if (count == 0 && visited.contains(successor)) {
          auto record = block_definitions_.find(successor);
          if (record == block_definitions_.end()) {
            return invariant(fmt::format("Expected block bb{} to have been visited", successor.value));
          }
          auto deferred = std::exchange(record->second.deferred_phis, {});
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
      for (const auto& place : (*nested)->context) undefined_identifiers_.erase(place.identifier);
    }
    entered_functions_.push_back(id);
    auto taken = hir::environment::TakenFunction::take(env_.functions, id);
    if (!taken) return from_error(taken.error());
    HirFunction& nested = **taken;
    auto entry = nested.body.blocks.find(nested.body.entry);
    if (entry == nested.body.blocks.end()) {
      return invariant(fmt::format("Expected block bb{} to exist", nested.body.entry.value));
    }
    if (!entry->second.preds.empty()) return invariant("Expected function expression entry block to have zero predecessors");
    if (!current_block_) return invariant("must be in a block");
    const BlockId enclosing = *current_block_;
    entry.value().preds.insert(enclosing);
    for (const auto& [block_id, block] : nested.body.blocks) set_predecessor_list(block_id, block.preds);

    for (auto& param : nested.params) {
      Place& place = std::holds_alternative<Place>(param) ? std::get<Place>(param) : std::get<hir::SpreadPlace>(param).place;
      if (auto r = define_version(place); !r) return r;
    }
    if (auto r = rename_function(nested, root_entry); !r) return r;

    current_block_ = enclosing;
    // The walk may not have changed the map, but look the entry up again rather than trust it.
    auto again = nested.body.blocks.find(nested.body.entry);
    if (again != nested.body.blocks.end()) again.value().preds.clear();
    predecessor_lists_[nested.body.entry] = {};
    return {};
  }

  Environment& env_;
  std::optional<BlockId> current_block_;
  std::unordered_map<BlockId, BlockDefinitions> block_definitions_;
  DefinitionTable definitions_;
  std::unordered_map<BlockId, std::uint32_t> open_predecessors_;
  std::unordered_map<BlockId, std::vector<BlockId>> predecessor_lists_;
  std::unordered_set<IdentifierId> undefined_identifiers_;
  std::unordered_set<IdentifierId> defined_identifiers_;  // old ids given a version so far
  std::unordered_map<BlockId, std::vector<Phi>> new_phis_;
  std::vector<FunctionId> entered_functions_;
  std::vector<PhiFrame> frames_;
  std::vector<BlockId> chain_;
  std::uint32_t depth_ = 0;
};

}  // namespace

std::expected<void, SsaFailure> enter_ssa(HirFunction& fn, Environment& env) {
  SsaRenamer renamer(env);
  return renamer.enter(fn);
}

}  // namespace zoruz_compiler_ssa
