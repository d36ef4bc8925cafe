// Removes what a function in SSA form computes and never reads: instructions without effect whose
// results are unused, unused phis, unread destructured items, initial values that are always
// overwritten first, and context places no longer referenced. A value is live by its identifier,
// or by its name (which keeps every version of a named variable once one is read). Keeps true:
// every kept read names a kept definition; a value block's last instruction stays.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using hir::BlockId;
using hir::BlockKind;
using hir::IdentifierId;
using hir::Instruction;
using hir::InstructionKind;
using hir::Place;

namespace {

using zoruz_compiler_diagnostics::internal_failure;

// A set of identifier ids. The pass runs on every nested function, and ids are numbered across the
// whole file: a flag per id would cost each nested function the size of the file. So the flags
// are used only where the ids in use are few enough beside the function's size (a function of
// the file's size, the outer one); otherwise the ids go to an open-addressed set sized by the
// ids it holds. Membership only; never walked.
class IdSet {
 public:
  // Flags for the ids below `id_limit` when those cost at most a word per expected id (about what
  // the open-addressed set costs).
  void use_flags_below(std::uint32_t id_limit, std::size_t expected) {
    if (id_limit > 64 * std::max<std::size_t>(expected, 1)) return;
    flags_.assign((std::size_t(id_limit) + 63) / 64, 0);
    flag_limit_ = id_limit;
  }
  bool contains(IdentifierId id) const {
    if (id.value < flag_limit_) return (flags_[id.value >> 6] >> (id.value & 63)) & 1;
    return hashed_.contains(id.value);
  }
  // Whether the id was not in the set before.
  bool insert(IdentifierId id) {
    if (id.value >= flag_limit_) return hashed_.insert(id.value);
    std::uint64_t& word = flags_[id.value >> 6];
    const std::uint64_t bit = std::uint64_t(1) << (id.value & 63);
    if (word & bit) return false;
    word |= bit;
    return true;
  }

 private:
  hir::FunctionVector<std::uint64_t> flags_;
  std::uint32_t flag_limit_ = 0;
  zoruz_compiler_ast::scope::OffsetSet hashed_;
};

class Liveness {
 public:
  // `expected_ids`: about how many ids the function reads.
  Liveness(const Environment& env, std::size_t expected_ids) : env_(env) {
    used_ids_.use_flags_below(static_cast<std::uint32_t>(env.identifiers.size()), expected_ids);
  }

  CompilerResult<void> reference(const Place& place) {
    // An id used before had its name looked at then: its name is among the used ones.
    if (!used_ids_.insert(place.identifier)) return {};
    if (recording_) added_ids_.push_back(place.identifier);
    auto name = name_of(place.identifier);
    if (!name) return std::unexpected(std::move(name.error()));
    if (*name != nullptr && used_names_.insert(std::string_view(**name)).second && recording_) added_names_.push_back(*name);
    return {};
  }
  CompilerResult<void> reference_all(std::span<const Place> places) {
    for (const auto& place : places) {
      if (auto r = reference(place); !r) return r;
    }
    return {};
  }
  // The value's operands, in order, up to the first failure.
  CompilerResult<void> reference_operands(const hir::InstructionValue& value,
                                          const hir::visitors::FunctionArena& functions) {
    CompilerResult<void> referenced;
    auto walked = hir::visitors::for_each_instruction_value_operand(value, functions, [&](const Place& place) {
      if (referenced) referenced = reference(place);
    });
    if (!walked) return walked;
    return referenced;
  }
  bool is_id_used(const Place& place) const { return used_ids_.contains(place.identifier); }
  CompilerResult<bool> is_id_or_name_used(const Place& place) const {
    if (used_ids_.contains(place.identifier)) return true;
    auto name = name_of(place.identifier);
    if (!name) return std::unexpected(std::move(name.error()));
    return *name != nullptr && used_names_.contains(std::string_view(**name));
  }
  // From now on, every id and name that becomes used is queued for `take_added`.
  void record_additions() { recording_ = true; }
  // Moves the queued ids and names out.
  std::pair<std::vector<IdentifierId>, std::vector<const std::string*>> take_added() {
    return {std::exchange(added_ids_, {}), std::exchange(added_names_, {})};
  }

  // The identifier's name, or null for a temporary.
  CompilerResult<const std::string*> name_of(IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    const auto& name = (*identifier)->name;
    return name ? &name->value : nullptr;
  }

 private:
  const Environment& env_;
  IdSet used_ids_;
  // Views of the identifiers' own names, which the pass leaves in place.
  hir::FunctionHashSet<std::string_view> used_names_;
  bool recording_ = false;
  std::vector<IdentifierId> added_ids_;
  std::vector<const std::string*> added_names_;
};

#define TRY_VALUE(var, expr)                                                  \
  auto var##_result = (expr);                                                 \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto& var = *var##_result
#define TRY_VOID(expr) \
  if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_.error()))

// Whether a use of the callee's type is a `useState`, `useReducer` or `useRef` hook; a failed
// look-up counts as no such hook.
bool is_state_or_ref_hook(const Environment& env, const Place& callee) {
  auto identifier = env.identifiers.get(callee.identifier);
  if (!identifier) return false;
  auto type = env.types.get((*identifier)->type);
  if (!type) return false;
  auto kind = env.get_hook_kind_for_type(**type);
  if (!kind || !*kind) return false;
  using hir::object_shape::HookKind;
  return **kind == HookKind::UseState || **kind == HookKind::UseReducer || **kind == HookKind::UseRef;
}

// Whether the value may go when nothing reads the instruction's result.
CompilerResult<bool> is_prunable(const Environment& env, const Liveness& live, const hir::InstructionValue& value) {
  return std::visit(
      [&](const auto& x) -> CompilerResult<bool> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, v::LoadLocal> || std::is_same_v<T, v::Primitive> ||
                      std::is_same_v<T, v::JSXText> || std::is_same_v<T, v::BinaryExpression> ||
                      std::is_same_v<T, v::UnaryExpression> || std::is_same_v<T, v::TypeCastExpression> ||
                      std::is_same_v<T, v::JsxExpression> || std::is_same_v<T, v::JsxFragment> ||
                      std::is_same_v<T, v::ObjectExpression> || std::is_same_v<T, v::ObjectMethod> ||
                      std::is_same_v<T, v::ArrayExpression> || std::is_same_v<T, v::RegExpLiteral> ||
                      std::is_same_v<T, v::MetaProperty> || std::is_same_v<T, v::PropertyLoad> ||
                      std::is_same_v<T, v::ComputedLoad> || std::is_same_v<T, v::LoadGlobal> ||
                      std::is_same_v<T, v::FunctionExpression> || std::is_same_v<T, v::TemplateLiteral>) {
          return true;
        } else if constexpr (std::is_same_v<T, v::DeclareLocal>) {
          TRY_VALUE(used, live.is_id_or_name_used(x.lvalue.place));
          return !used;
        } else if constexpr (std::is_same_v<T, v::StoreLocal>) {
          if (x.lvalue.kind == InstructionKind::Reassign) return !live.is_id_used(x.lvalue.place);
          TRY_VALUE(used, live.is_id_or_name_used(x.lvalue.place));
          return !used;
        } else if constexpr (std::is_same_v<T, v::Destructure>) {
          for (const auto& place : hir::visitors::each_pattern_operand(x.lvalue.pattern)) {
            if (x.lvalue.kind == InstructionKind::Reassign) {
              if (live.is_id_used(place)) return false;
            } else {
              TRY_VALUE(used, live.is_id_or_name_used(place));
              if (used) return false;
            }
          }
          return true;
        } else if constexpr (std::is_same_v<T, v::PrefixUpdate> || std::is_same_v<T, v::PostfixUpdate>) {
          return !live.is_id_used(x.lvalue);
        } else if constexpr (std::is_same_v<T, v::CallExpression>) {
          return env.output_mode == hir::environment::CompilerOutputMode::Ssr && is_state_or_ref_hook(env, x.callee);
        } else if constexpr (std::is_same_v<T, v::MethodCall>) {
          return env.output_mode == hir::environment::CompilerOutputMode::Ssr && is_state_or_ref_hook(env, x.property);
        } else {
          return false;
        }
      },
      value);
}

CompilerResult<const Instruction*> instruction_at(const HirFunction& fn, hir::InstructionId index) {
  return hir::get_instruction(fn, index);
}

// Whether the instruction at position `i` of the block gives the block's value.
bool is_block_value(const hir::BasicBlock& block, std::size_t i) {
  return block.kind != BlockKind::Block && i + 1 == block.instructions.size();
}

// An assignment whose result is read (`!(done = next())`) stays an assignment: its variable is
// kept as used, so that its declaration stays and the store is not made the declaration, which an
// expression cannot hold.
CompilerResult<void> keep_declaration_of_read_store(Liveness& live, const hir::InstructionValue& value) {
  const auto* store = std::get_if<v::StoreLocal>(&value);
  if (store == nullptr || store->lvalue.kind != InstructionKind::Reassign) return {};
  return live.reference(store->lvalue.place);
}

CompilerResult<void> rewrite_destructure(const Liveness& live, v::Destructure& destructure) {
  if (auto* array = std::get_if<hir::ArrayPattern>(&destructure.lvalue.pattern)) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < array->items.size(); ++i) {
      auto& item = array->items[i];
      const Place* place = nullptr;
      if (const auto* p = std::get_if<Place>(&item)) place = p;
      if (const auto* s = std::get_if<hir::SpreadPlace>(&item)) place = &s->place;
      if (place == nullptr) continue;
      TRY_VALUE(used, live.is_id_or_name_used(*place));
      if (used) {
        kept = i + 1;
      } else {
        item = hir::Hole{};
      }
    }
    if (!array->items.empty()) array->items.resize(std::max<std::size_t>(kept, 1));
    return {};
  }
  auto& object = std::get<hir::ObjectPattern>(destructure.lvalue.pattern);
  std::vector<hir::ObjectPropertyOrSpread> used_properties;
  for (const auto& entry : object.properties) {
    if (const auto* rest = std::get_if<hir::SpreadPlace>(&entry)) {
      TRY_VALUE(used, live.is_id_or_name_used(rest->place));
      if (used) return {};
      continue;
    }
    TRY_VALUE(used, live.is_id_or_name_used(std::get<hir::ObjectProperty>(entry).place));
    if (used) used_properties.push_back(entry);
  }
  if (!used_properties.empty()) object.properties = std::move(used_properties);
  return {};
}

}  // namespace

CompilerResult<void> dead_code_elimination(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  auto& blocks = fn.body.blocks;

  // A back edge: a predecessor that is not an earlier block (a later one, the block itself, or
  // none of the map's).
  bool has_back_edge = false;
  for (auto it = blocks.begin(); it != blocks.end() && !has_back_edge; ++it) {
    for (BlockId pred : it->second.preds) {
      auto found = blocks.find(pred);
      if (found == blocks.end() || found >= it) {
        has_back_edge = true;
        break;
      }
    }
  }
  // The blocks from the last to the first.
  auto each_reversed = [&](auto&& visit) -> CompilerResult<void> {
    for (auto it = blocks.cend(); it != blocks.cbegin();) {
      --it;
      TRY_VOID(visit(it->second));
    }
    return {};
  };

  // An instruction reads about one id besides its own.
  Liveness live(env, 2 * fn.instructions.size());
  // The rule of one instruction (by its block and position): a live instruction makes its reads
  // live. Whether it is live depends only on the places `conditions` lists.
  auto visit_instruction = [&](const hir::BasicBlock& block, std::size_t i) -> CompilerResult<void> {
    TRY_VALUE(instruction, instruction_at(fn, block.instructions[i]));
    if (is_block_value(block, i)) {
      TRY_VOID(live.reference(instruction->lvalue));
      TRY_VOID(keep_declaration_of_read_store(live, instruction->value));
      TRY_VOID(live.reference_operands(instruction->value, env.functions));
      return {};
    }
    TRY_VALUE(lvalue_used, live.is_id_or_name_used(instruction->lvalue));
    bool is_live = lvalue_used;
    if (!is_live) {
      TRY_VALUE(prunable, is_prunable(env, live, instruction->value));
      is_live = !prunable;
    }
    if (!is_live) return {};
    TRY_VOID(live.reference(instruction->lvalue));
    if (lvalue_used) TRY_VOID(keep_declaration_of_read_store(live, instruction->value));
    if (const auto* store = std::get_if<v::StoreLocal>(&instruction->value)) {
      if (store->lvalue.kind == InstructionKind::Reassign || live.is_id_used(store->lvalue.place)) {
        TRY_VOID(live.reference(store->value));
      }
      return {};
    }
    TRY_VOID(live.reference_operands(instruction->value, env.functions));
    return {};
  };
  auto visit_phi = [&](const hir::Phi& phi) -> CompilerResult<void> {
    TRY_VALUE(used, live.is_id_or_name_used(phi.place));
    if (!used) return {};
    for (const auto& [pred, place] : phi.operands) TRY_VOID(live.reference(place));
    return {};
  };
  // The places whose liveness (by id or by name) decides whether an instruction is live, handed
  // to `fn` in order up to its first failure.
  auto each_condition = [](const Instruction& instruction, auto&& fn) -> CompilerResult<void> {
    TRY_VOID(fn(instruction.lvalue));
    return std::visit(
        [&](const auto& x) -> CompilerResult<void> {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, v::DeclareLocal> || std::is_same_v<T, v::StoreLocal>) {
            return fn(x.lvalue.place);
          } else if constexpr (std::is_same_v<T, v::Destructure>) {
            for (const auto& place : hir::visitors::each_pattern_operand(x.lvalue.pattern)) TRY_VOID(fn(place));
            return {};
          } else if constexpr (std::is_same_v<T, v::PrefixUpdate> || std::is_same_v<T, v::PostfixUpdate>) {
            return fn(x.lvalue);
          } else {
            return {};
          }
        },
        instruction.value);
  };

  // One walk from the last block back to the first. Without a back edge that is all; with one,
  // reads made live late reach the instructions and phis they make live through a worklist,
  // which ends where repeating the walk until nothing changes would end.
  if (has_back_edge) live.record_additions();
  TRY_VOID(each_reversed([&](const hir::BasicBlock& block) -> CompilerResult<void> {
    TRY_VOID(live.reference_all(hir::visitors::each_terminal_operand(block.terminal)));
    for (std::size_t i = block.instructions.size(); i-- > 0;) TRY_VOID(visit_instruction(block, i));
    for (const auto& phi : block.phis) TRY_VOID(visit_phi(phi));
    return {};
  }));
  if (has_back_edge) {
    // A rule to run again: an instruction (block and position) or a phi (block and index).
    struct Rule {
      const hir::BasicBlock* block;
      std::size_t index;
      bool phi;
    };
    hir::FunctionHashMap<IdentifierId, std::vector<Rule>> by_id;
    hir::FunctionHashMap<std::string_view, std::vector<Rule>> by_name;
    auto watch = [&](const Place& place, Rule rule) -> CompilerResult<void> {
      by_id[place.identifier].push_back(rule);
      TRY_VALUE(name, live.name_of(place.identifier));
      if (name != nullptr) by_name[*name].push_back(rule);
      return {};
    };
    TRY_VOID(each_reversed([&](const hir::BasicBlock& block) -> CompilerResult<void> {
      for (std::size_t i = 0; i < block.instructions.size(); ++i) {
        if (is_block_value(block, i)) continue;
        TRY_VALUE(instruction, instruction_at(fn, block.instructions[i]));
        TRY_VOID(each_condition(*instruction, [&](const Place& place) { return watch(place, Rule{&block, i, false}); }));
      }
      for (std::size_t i = 0; i < block.phis.size(); ++i) TRY_VOID(watch(block.phis[i].place, Rule{&block, i, true}));
      return {};
    }));
    auto run = [&](const std::vector<Rule>& rules) -> CompilerResult<void> {
      for (const Rule& rule : rules) {
        if (rule.phi) {
          TRY_VOID(visit_phi(rule.block->phis[rule.index]));
        } else {
          TRY_VOID(visit_instruction(*rule.block, rule.index));
        }
      }
      return {};
    };
    for (;;) {
      auto [ids, names] = live.take_added();
      if (ids.empty() && names.empty()) break;
      for (IdentifierId id : ids) {
        if (auto found = by_id.find(id); found != by_id.end()) TRY_VOID(run(found->second));
      }
      for (const std::string* name : names) {
        if (auto found = by_name.find(*name); found != by_name.end()) TRY_VOID(run(found->second));
      }
    }
  }

  // Sweep every block first, then rewrite what stays.
  std::vector<hir::InstructionId> rewrite;
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    auto& block = it.value();
    // Both lists are compacted in place: what stays keeps its order.
    std::size_t kept_phis = 0;
    for (auto& phi : block.phis) {
      TRY_VALUE(used, live.is_id_or_name_used(phi.place));
      if (!used) continue;
      if (&phi != &block.phis[kept_phis]) block.phis[kept_phis] = std::move(phi);
      ++kept_phis;
    }
    block.phis.resize(kept_phis);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < block.instructions.size(); ++i) {
      const hir::InstructionId index = block.instructions[i];
      TRY_VALUE(instruction, instruction_at(fn, index));
      TRY_VALUE(used, live.is_id_or_name_used(instruction->lvalue));
      if (!used) continue;
      block.instructions[kept++] = index;
      if (!is_block_value(block, i)) rewrite.push_back(index);
    }
    block.instructions.resize(kept);
  }
  for (auto index : rewrite) {
    auto& instruction = fn.instructions[index.value];
    if (auto* destructure = std::get_if<v::Destructure>(&instruction.value)) {
      TRY_VOID(rewrite_destructure(live, *destructure));
    } else if (auto* store = std::get_if<v::StoreLocal>(&instruction.value)) {
      if (store->lvalue.kind != InstructionKind::Reassign && !live.is_id_used(store->lvalue.place)) {
        v::DeclareLocal declare{store->lvalue, std::move(store->type_annotation), store->loc};
        instruction.value = std::move(declare);
      }
    }
  }

  std::vector<Place> context;
  for (const auto& place : fn.context) {
    TRY_VALUE(used, live.is_id_or_name_used(place));
    if (used) context.push_back(place);
  }
  fn.context = std::move(context);
  return {};
}

}  // namespace zoruz_compiler_optimization
