// Constant propagation over SSA form: loads of known values become the values, operators over
// known primitives are folded, computed accesses with a known key become named ones, and an `If`
// with a known test becomes a `Goto`. After a walk that replaced a terminal the block graph is
// cleaned and walked again; the known values only grow, so the walks end. Where a round changes a
// few blocks, the walk and the clean-up are done on what changed (see `Incremental`), with the
// same results.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/id_chars.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/taken_function.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/optimization/optimization.h"
#include "zoruz_compiler/optimization/value_folding.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace zoruz_compiler_optimization {

namespace {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
namespace visitors = zoruz_compiler_hir::visitors;
namespace vf = value_folding;
using diag_loc = std::optional<zoruz_compiler_diagnostics::SourceLocation>;
using zoruz_compiler_diagnostics::internal_failure;

struct Walk {
  Environment& env;
  Constants& constants;
  // Places that JSX uses as a tag: a string constant must not replace their load, or the string
  // would be written back as a tag name.
  const std::unordered_set<hir::IdentifierId>& tag_places;
  std::uint32_t depth = 0;
  // Set by an incremental walk: the identifiers whose known value an evaluation added or changed
  // are appended here, and `rewrote` tells that it rewrote the instruction.
  std::vector<hir::IdentifierId>* changed = nullptr;
  bool rewrote = false;
};

// Calls a clean-up pass whether it reports failure or cannot fail.
template <class F>
CompilerResult<void> call_pass(F&& pass) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    pass();
    return {};
  } else {
    auto result = pass();
    if (!result) return std::unexpected(CompilerError(std::move(result.error())));
    return {};
  }
}

const Constant* find_constant(const Constants& constants, const hir::Place& place) {
  auto it = constants.find(place.identifier);
  return it == constants.end() ? nullptr : &it->second;
}

const hir::PrimitiveValue* find_primitive(const Constants& constants, const hir::Place& place) {
  const Constant* c = find_constant(constants, place);
  if (!c) return nullptr;
  const auto* p = std::get_if<PrimitiveConstant>(c);
  return p ? &p->value : nullptr;
}

// Whether two known values are the same, location included (numbers bit for bit, so NaN equals
// itself).
bool same_constant(const Constant& a, const Constant& b) {
  if (a.index() != b.index()) return false;
  if (const auto* p = std::get_if<PrimitiveConstant>(&a)) {
    const auto& q = std::get<PrimitiveConstant>(b);
    if (p->loc != q.loc || p->value.index() != q.value.index()) return false;
    if (const auto* x = std::get_if<double>(&p->value)) {
      return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(q.value));
    }
    return p->value == q.value;
  }
  const auto& g = std::get<GlobalConstant>(a);
  const auto& h = std::get<GlobalConstant>(b);
  return g.loc == h.loc && g.binding == h.binding;
}

// Records a known value; with change tracking on, a value already known the same is left alone
// and a new or different one is reported.
void record_constant(Walk& walk, hir::IdentifierId id, Constant c) {
  if (walk.changed) {
    if (auto it = walk.constants.find(id); it != walk.constants.end() && same_constant(it->second, c)) return;
    walk.changed->push_back(id);
  }
  walk.constants.insert_or_assign(id, std::move(c));
}

hir::InstructionValue to_instruction_value(const Constant& constant) {
  if (const auto* p = std::get_if<PrimitiveConstant>(&constant)) return v::Primitive{p->value, p->loc};
  const auto& g = std::get<GlobalConstant>(constant);
  return v::LoadGlobal{g.binding, g.loc};
}

// Two primitives that a phi may merge into one: as `Object.is` compares, except that NaN never
// agrees (0 and -0 stay apart, since `1 / x` tells them apart).
bool same_phi_value(const hir::PrimitiveValue& a, const hir::PrimitiveValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    double y = std::get<double>(b);
    return *x == y && std::signbit(*x) == std::signbit(y);
  }
  return a == b;
}

std::optional<Constant> evaluate_phi(const hir::Phi& phi, const Constants& constants) {
  std::optional<Constant> value;
  for (const auto& [pred, place] : phi.operands) {
    const Constant* operand = find_constant(constants, place);
    if (!operand) return std::nullopt;
    if (!value) {
      value = *operand;
      continue;
    }
    if (const auto* first = std::get_if<PrimitiveConstant>(&*value)) {
      const auto* p = std::get_if<PrimitiveConstant>(operand);
      if (!p || !same_phi_value(first->value, p->value)) return std::nullopt;
    } else {
      const auto* g = std::get_if<GlobalConstant>(operand);
      if (!g || hir::binding_name(g->binding) != hir::binding_name(std::get<GlobalConstant>(*value).binding)) {
        return std::nullopt;
      }
    }
  }
  return value;
}

// A known key that can be written as a named property: a number, or a string that is an identifier.
std::optional<hir::PropertyLiteral> known_property_key(const Constants& constants, const hir::Place& property) {
  const auto* key = find_primitive(constants, property);
  if (!key) return std::nullopt;
  if (const auto* n = std::get_if<double>(key)) return hir::PropertyLiteral{*n};
  if (const auto* s = std::get_if<std::string>(key); s && support::unicode::is_binding_identifier(*s))
    return hir::PropertyLiteral{*s};
  return std::nullopt;
}

std::optional<std::string> fold_template(const v::TemplateLiteral& tpl, const Constants& constants) {
  if (tpl.quasis.size() != tpl.subexprs.size() + 1) return std::nullopt;
  for (const auto& quasi : tpl.quasis) {
    if (!quasi.cooked) return std::nullopt;
  }
  std::string text = *tpl.quasis[0].cooked;
  for (std::size_t i = 0; i < tpl.subexprs.size(); ++i) {
    const auto* value = find_primitive(constants, tpl.subexprs[i]);
    if (!value) return std::nullopt;
    auto part = vf::template_text(*value);
    if (!part) return std::nullopt;
    text += *part;
    text += *tpl.quasis[i + 1].cooked;
  }
  return text;
}

CompilerResult<void> propagate(HirFunction& fn, Walk& walk);

CompilerResult<void> propagate_nested(hir::FunctionId id, Walk& walk) {
  auto nested = hir::environment::TakenFunction::take(walk.env.functions, id);
  if (!nested) return std::unexpected(std::move(nested.error()));
  // The nested function's walks track changes (or not) on their own.
  std::vector<hir::IdentifierId>* changed = std::exchange(walk.changed, nullptr);
  auto result = propagate(**nested, walk);
  walk.changed = changed;
  return result;
}

CompilerResult<void> evaluate_instruction(hir::Instruction& instr, Walk& walk) {
  Constants& constants = walk.constants;
  const hir::IdentifierId lvalue = instr.lvalue.identifier;
  auto record = [&](hir::IdentifierId id, Constant c) { record_constant(walk, id, std::move(c)); };
  auto& value = instr.value;
  if (auto* p = std::get_if<v::Primitive>(&value)) {
    record(lvalue, PrimitiveConstant{p->value, p->loc});
  } else if (auto* g = std::get_if<v::LoadGlobal>(&value)) {
    record(lvalue, GlobalConstant{g->binding, g->loc});
  } else if (auto* load = std::get_if<v::LoadLocal>(&value)) {
    if (const Constant* c = find_constant(constants, load->place)) {
      Constant known = *c;
      const auto* p = std::get_if<PrimitiveConstant>(&known);
      bool keep_tag = p && std::holds_alternative<std::string>(p->value) && walk.tag_places.contains(lvalue);
      if (!keep_tag) {
        value = to_instruction_value(known);
        walk.rewrote = true;
      }
      record(lvalue, std::move(known));
    }
  } else if (auto* store = std::get_if<v::StoreLocal>(&value)) {
    if (const Constant* c = find_constant(constants, store->value)) {
      Constant known = *c;
      record(store->lvalue.place.identifier, known);
      record(lvalue, std::move(known));
    }
  } else if (auto* bin = std::get_if<v::BinaryExpression>(&value)) {
    const auto* l = find_primitive(constants, bin->left);
    const auto* r = find_primitive(constants, bin->right);
    if (l && r) {
      if (auto folded = vf::fold_binary(bin->op, *l, *r)) {
        diag_loc loc = bin->loc;
        record(lvalue, PrimitiveConstant{*folded, loc});
        value = v::Primitive{std::move(*folded), loc};
        walk.rewrote = true;
      }
    }
  } else if (auto* un = std::get_if<v::UnaryExpression>(&value)) {
    if (const auto* operand = find_primitive(constants, un->value)) {
      if (auto folded = vf::fold_unary(un->op, *operand)) {
        diag_loc loc = un->loc;
        record(lvalue, PrimitiveConstant{*folded, loc});
        value = v::Primitive{std::move(*folded), loc};
        walk.rewrote = true;
      }
    }
  } else if (auto* pre = std::get_if<v::PrefixUpdate>(&value)) {
    if (const auto* operand = find_primitive(constants, pre->value);
        operand && std::holds_alternative<double>(*operand)) {
      double n = std::get<double>(*operand) + (pre->operation == hir::UpdateOperator::Increment ? 1 : -1);
      PrimitiveConstant updated{hir::PrimitiveValue{n}, pre->loc};
      record(pre->lvalue.identifier, updated);
      record(lvalue, std::move(updated));
    }
  } else if (auto* post = std::get_if<v::PostfixUpdate>(&value)) {
    if (const auto* operand = find_primitive(constants, post->value);
        operand && std::holds_alternative<double>(*operand)) {
      Constant old = *find_constant(constants, post->value);
      double n = std::get<double>(*operand) + (post->operation == hir::UpdateOperator::Increment ? 1 : -1);
      record(post->lvalue.identifier, PrimitiveConstant{hir::PrimitiveValue{n}, post->loc});
      record(lvalue, std::move(old));
    }
  } else if (auto* prop = std::get_if<v::PropertyLoad>(&value)) {
    const auto* object = find_primitive(constants, prop->object);
    const auto* name = std::get_if<std::string>(&prop->property.value);
    if (object && std::holds_alternative<std::string>(*object) && name && *name == "length") {
      hir::PrimitiveValue length{static_cast<double>(vf::utf16_length(std::get<std::string>(*object)))};
      diag_loc loc = prop->loc;
      record(lvalue, PrimitiveConstant{length, loc});
      value = v::Primitive{std::move(length), loc};
      walk.rewrote = true;
    }
  } else if (auto* load = std::get_if<v::ComputedLoad>(&value)) {
    if (auto key = known_property_key(constants, load->property)) {
      value = v::PropertyLoad{load->object, std::move(*key), load->loc};
      walk.rewrote = true;
    }
  } else if (auto* cstore = std::get_if<v::ComputedStore>(&value)) {
    if (auto key = known_property_key(constants, cstore->property)) {
      value = v::PropertyStore{cstore->object, std::move(*key), cstore->value, cstore->loc};
      walk.rewrote = true;
    }
  } else if (auto* tpl = std::get_if<v::TemplateLiteral>(&value)) {
    if (auto text = fold_template(*tpl, constants)) {
      diag_loc loc = tpl->loc;
      hir::PrimitiveValue folded{std::move(*text)};
      record(lvalue, PrimitiveConstant{folded, loc});
      value = v::Primitive{std::move(folded), loc};
      walk.rewrote = true;
    }
  } else if (auto* fe = std::get_if<v::FunctionExpression>(&value)) {
    return propagate_nested(fe->lowered_func, walk);
  } else if (auto* om = std::get_if<v::ObjectMethod>(&value)) {
    return propagate_nested(om->lowered_func, walk);
  } else if (auto* memo = std::get_if<v::StartMemoize>(&value)) {
    if (memo->deps) {
      for (auto& dep : *memo->deps) {
        if (auto* local = std::get_if<hir::ManualMemoNamedLocal>(&dep.root)) {
          if (!local->constant && find_primitive(constants, local->value)) {
            local->constant = true;
            walk.rewrote = true;
          }
        }
      }
    }
  }
  return {};
}

// An `If` a walk replaced by a `Goto`, with the block that ended in it.
struct Replaced {
  hir::BlockId block;
  t::If branch;
};

// Evaluates a block's phis; the phis of one block do not see each other's new values.
void evaluate_phis(const hir::BasicBlock& block, Walk& walk) {
  std::vector<std::pair<hir::IdentifierId, Constant>> phi_values;
  for (const auto& phi : block.phis) {
    if (auto value = evaluate_phi(phi, walk.constants))
      phi_values.emplace_back(phi.place.identifier, std::move(*value));
  }
  for (auto& [identifier, value] : phi_values) record_constant(walk, identifier, std::move(value));
}

// Replaces the block's `If` by a `Goto` when its test is known.
void evaluate_terminal(hir::BasicBlock& block, Walk& walk, std::vector<Replaced>& replaced) {
  if (const auto* branch = std::get_if<t::If>(&block.terminal)) {
    if (const auto* test = find_primitive(walk.constants, branch->test)) {
      hir::BlockId target = vf::is_truthy(*test) ? branch->consequent : branch->alternate;
      t::If old = *branch;
      block.terminal = t::Goto{target, hir::GotoVariant::Break, old.id, old.loc};
      replaced.push_back(Replaced{block.id, std::move(old)});
    }
  }
}

// The number of instructions of the block a walk evaluates: the last instruction of a sequence
// block gives the sequence's value and keeps its form.
std::size_t evaluated_count(const hir::BasicBlock& block) {
  std::size_t count = block.instructions.size();
  if (block.kind == hir::BlockKind::Sequence && count > 0) --count;
  return count;
}

// One walk over all the blocks, adding the `If`s it replaced to `replaced`.
CompilerResult<void> walk_blocks(HirFunction& fn, Walk& walk, std::vector<Replaced>& replaced) {
  std::vector<hir::BlockId> ids;
  ids.reserve(fn.body.blocks.size());
  for (const auto& [id, block] : fn.body.blocks) ids.push_back(id);
  for (hir::BlockId id : ids) {
    auto found = hir::get_block(fn.body, id);
    if (!found) return std::unexpected(found.error());
    hir::BasicBlock& block = **found;
    evaluate_phis(block, walk);
    const std::size_t count = evaluated_count(block);
    for (std::size_t i = 0; i < count; ++i) {
      auto instr = hir::get_instruction(fn, block.instructions[i]);
      if (!instr) return std::unexpected(instr.error());
      if (auto r = evaluate_instruction(**instr, walk); !r) return std::unexpected(r.error());
    }
    evaluate_terminal(block, walk, replaced);
  }
  return {};
}

// Phi operands along edges that are gone are dropped; the others keep their order.
void remove_stale_phi_operands(HirFunction& fn) {
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    hir::BasicBlock& block = it.value();
    for (auto& phi : block.phis) {
      bool stale = false;
      for (const auto& [pred, place] : phi.operands) stale = stale || block.preds.count(pred) == 0;
      if (!stale) continue;
      support::OrderedMap<hir::BlockId, hir::Place> kept;
      for (const auto& [pred, place] : phi.operands) {
        if (block.preds.count(pred) > 0) kept.emplace(pred, place);
      }
      phi.operands = std::move(kept);
    }
  }
}

CompilerResult<void> clean_up_graph(HirFunction& fn, Environment& env) {
  auto ordered = hir::take_reverse_postordered_blocks(fn.body);
  if (!ordered) return std::unexpected(ordered.error());
  fn.body.blocks = std::move(*ordered);
  hir::remove_unreachable_for_updates(fn.body);
  hir::remove_dead_do_while_statements(fn.body);
  hir::remove_unnecessary_try_catch(fn.body);
  hir::renumber_instructions(fn.body, fn.instructions);
  hir::mark_predecessors(fn.body);
  remove_stale_phi_operands(fn);
  if (auto r = call_pass([&] { return zoruz_compiler_ssa::eliminate_redundant_phi(fn, env); }); !r) return r;
  return call_pass([&] { return merge_consecutive_blocks(fn, env.functions); });
}

// Whether the full clean-up would leave the graph as it is: its ordering keeps every block, in this
// order, and makes no new shell; its marking gives the same predecessor sets; every block a
// terminal names exists; no phi has an operand along a missing edge or joins a single value; and
// the joining pass finds nothing to join. The body is left as it was.
bool settled(hir::HIR& body) {
  auto& blocks = body.blocks;
  auto order = hir::reverse_postorder(body);
  if (!order || order->size() != blocks.size()) return false;
  std::size_t at = 0;
  for (const auto& [id, block] : blocks) {
    const auto& [ordered, whole] = (*order)[at++];
    if (ordered != id) return false;
    const bool shell =
        block.phis.empty() && block.instructions.empty() && std::holds_alternative<t::Unreachable>(block.terminal);
    if (!whole && !shell) return false;
  }
  std::vector<hir::BlockIdSet> preds;
  preds.reserve(blocks.size());
  for (const auto& [id, block] : blocks) preds.push_back(block.preds);
  hir::mark_predecessors(body);
  at = 0;
  bool same_preds = true;
  for (const auto& [id, block] : blocks) same_preds = same_preds && std::ranges::equal(preds[at++], block.preds);
  if (!same_preds) {
    at = 0;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) it.value().preds = std::move(preds[at++]);
    return false;
  }
  std::unordered_set<hir::BlockId> fallthroughs;
  for (const auto& [id, block] : blocks) {
    for (hir::BlockId named : visitors::each_terminal_all_successors(block.terminal)) {
      if (!blocks.contains(named)) return false;
    }
    if (auto fallthrough = visitors::terminal_fallthrough(block.terminal)) fallthroughs.insert(*fallthrough);
  }
  for (const auto& [id, block] : blocks) {
    for (const auto& phi : block.phis) {
      std::optional<hir::IdentifierId> first;
      bool distinct = false;
      for (const auto& [pred, place] : phi.operands) {
        if (!block.preds.contains(pred)) return false;
        if (place.identifier == phi.place.identifier) continue;
        if (!first) {
          first = place.identifier;
        } else if (*first != place.identifier) {
          distinct = true;
        }
      }
      if (!distinct) return false;
    }
    if (block.preds.size() == 1 && block.kind == hir::BlockKind::Block && !fallthroughs.contains(id) &&
        id != body.entry && *block.preds.begin() != id) {
      auto pred = blocks.find(*block.preds.begin());
      if (pred != blocks.end() && pred->second.kind == hir::BlockKind::Block &&
          std::holds_alternative<t::Goto>(pred->second.terminal)) {
        return false;
      }
    }
  }
  return true;
}

// Rounds with work in proportion to what changed. A round of `propagate` walks every block and
// cleans the whole graph, and most rounds replace one `If` and change the few blocks around it, so
// a function whose ifs fold one after another took one full walk and clean-up per `If`. Started on
// a graph the clean-up would leave as it is (checked once, on entering), this does the same rounds:
// - a walk evaluates, in block order, only the items (a block's phis, an instruction, a terminal)
//   that an operand's new or changed known value, a renamed operand or a change of their own at the
//   last evaluation marked; any other item would record what is already known (each identifier is
//   recorded by one item), so skipping it changes nothing. An item marked by one that comes later
//   is evaluated in the next round, as the full walk would see the value only then;
// - the clean-up after a walk that replaced one `If`, whose arms are blocks that only jump to its
//   fallthrough and that no other terminal names, is done on those blocks alone: the dropped arm
//   goes, the fallthrough's phis keep the kept arm's operand and so stand for it (their uses are
//   renamed), and the kept arm and the fallthrough are joined as the joining pass joins them. The
//   full clean-up's reverse postorder of that graph is the old one without the dropped arm (its walk
//   meets the other blocks in the same order), and its predecessor sets are the old ones with joined
//   blocks replaced by the block they joined, so the results are the same.
// Any other round leaves for the full clean-up. The blocks that went leave the block map and the
// instructions get their ids at the end, as the last round's clean-up numbered them (counting the
// jumps its joins removed).
class Incremental {
 public:
  // Indexes the function when nothing the full clean-up would do is left to do in it and it has no
  // nested function; nothing otherwise.
  static CompilerResult<std::optional<Incremental>> enter(HirFunction& fn, Walk& walk);
  CompilerResult<void> walk_round(std::vector<Replaced>& replaced);
  // The clean-up after a walk that replaced `replaced`; false, with nothing changed, when the change
  // is not one done here.
  CompilerResult<bool> clean_up(const Replaced& replaced);
  std::size_t rounds() const { return rounds_; }
  // Drops the blocks that went from the block map.
  void leave();
  // The same, then gives the instructions their ids.
  void finish();

 private:
  enum class Kind : std::uint8_t { Phis, Instruction, Terminal };
  // A block's phis, an instruction (by index) or a block's terminal.
  struct Item {
    Kind kind;
    std::uint32_t id;
    friend bool operator==(const Item&, const Item&) = default;
    friend auto operator<=>(const Item&, const Item&) = default;
  };
  struct ItemHash {
    std::size_t operator()(const Item& item) const noexcept {
      return (std::size_t{item.id} << 2) | static_cast<std::size_t>(item.kind);
    }
  };
  static constexpr std::uint32_t none = 0xFFFFFFFFu;

  Incremental(HirFunction& fn, Walk& walk) : fn_(fn), walk_(walk) {}

  // The block a block id now stands for (the one it was joined into), if it is still in the graph.
  std::optional<hir::BlockId> resolve(hir::BlockId id) {
    hir::BlockId target = id;
    for (auto it = joined_.find(target); it != joined_.end(); it = joined_.find(target)) target = it->second;
    for (auto it = joined_.find(id); it != joined_.end() && it->second != target; it = joined_.find(id)) {
      id = std::exchange(it->second, target);
    }
    if (gone_.contains(target)) return std::nullopt;
    return target;
  }
  hir::BasicBlock* live_block(hir::BlockId id) {
    if (gone_.contains(id)) return nullptr;
    auto it = fn_.body.blocks.find(id);
    return it == fn_.body.blocks.end() ? nullptr : &it.value();
  }
  // The item with its block resolved, and its place in walk order; nothing when it went.
  std::optional<std::pair<std::uint64_t, Item>> locate(Item item) {
    if (item.kind == Kind::Instruction) {
      if (item.id >= instruction_block_.size() || instruction_block_[item.id] == none) return std::nullopt;
      const std::uint64_t rank = rank_.at(hir::BlockId(instruction_block_[item.id]));
      return std::pair{(rank << 32) | (std::uint64_t{instruction_index_[item.id]} + 1), item};
    }
    auto block = resolve(hir::BlockId(item.id));
    if (!block) return std::nullopt;
    const std::uint64_t rank = rank_.at(*block);
    std::uint64_t at = 0;
    if (item.kind == Kind::Terminal) at = std::uint64_t{fn_.body.blocks.find(*block)->second.instructions.size()} + 1;
    return std::pair{(rank << 32) | at, Item{item.kind, block->value}};
  }
  // Marks an item for evaluation: later in this walk when it comes after the item being evaluated,
  // else in the next one.
  void mark(Item item) {
    auto located = locate(item);
    if (!located) return;
    const auto& [key, resolved] = *located;
    if (key > current_) {
      if (in_heap_.insert(resolved).second) heap_.emplace(key, resolved);
    } else if (in_next_.insert(resolved).second) {
      next_.push_back(resolved);
    }
  }
  void mention(hir::IdentifierId id, Item item) { mentions_[id].push_back(item); }
  // False when the instruction's operands cannot be listed.
  bool index_instruction(const hir::Instruction& instr, std::uint32_t index) {
    const Item item{Kind::Instruction, index};
    auto mentioned = [&](const hir::Place& place) { mention(place.identifier, item); };
    visitors::for_each_instruction_lvalue(instr, mentioned);
    if (!visitors::for_each_instruction_value_operand(instr.value, walk_.env.functions, mentioned)) return false;
    if (const auto* memo = std::get_if<v::StartMemoize>(&instr.value); memo && memo->deps) {
      for (const auto& dep : *memo->deps) {
        if (const auto* local = std::get_if<hir::ManualMemoNamedLocal>(&dep.root)) {
          mention(local->value.identifier, item);
        }
      }
    }
    return true;
  }
  CompilerResult<void> evaluate(Item item, std::vector<Replaced>& replaced);
#ifndef NDEBUG
  // Debug builds check after each clean-up here that the full clean-up would have left the graph
  // as this one left it.
  CompilerResult<void> check_settled();
#endif
  CompilerResult<void> join(hir::BlockId removed, hir::BlockId into);

  HirFunction& fn_;
  Walk& walk_;
  // Blocks' places in walk order (from 1); joins and removals keep the order of the others.
  std::unordered_map<hir::BlockId, std::uint32_t> rank_;
  // Joined block -> the block it joined; chains are shortened on the way.
  std::unordered_map<hir::BlockId, hir::BlockId> joined_;
  // Blocks no longer in the graph (removed or joined) that are still in the block map.
  std::unordered_set<hir::BlockId> gone_;
  // Per instruction index: its block's id (`none` once it left the graph) and its index there.
  std::vector<std::uint32_t> instruction_block_;
  std::vector<std::uint32_t> instruction_index_;
  // The items whose places name each identifier (lists may hold items that went).
  std::unordered_map<hir::IdentifierId, std::vector<Item>> mentions_;
  // How many times terminals name each block.
  std::unordered_map<hir::BlockId, std::uint32_t> names_;
  std::vector<Item> next_;
  std::unordered_set<Item, ItemHash> in_next_;
  using Entry = std::pair<std::uint64_t, Item>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
  std::unordered_set<Item, ItemHash> in_heap_;
  // The place of the item being evaluated; the largest between walks.
  std::uint64_t current_ = std::numeric_limits<std::uint64_t>::max();
  // The first walk evaluates every item.
  bool all_ = true;
  std::size_t rounds_ = 0;
  // The last clean-up's joins: block and instruction position where a removed jump's id was.
  std::vector<std::pair<hir::BlockId, std::size_t>> gaps_;
};

CompilerResult<std::optional<Incremental>> Incremental::enter(HirFunction& fn, Walk& walk) {
  auto& blocks = fn.body.blocks;
  for (const auto& [id, block] : blocks) {
    for (hir::InstructionId index : block.instructions) {
      auto instr = hir::get_instruction(fn, index);
      if (!instr) return std::optional<Incremental>();
      const auto& value = (*instr)->value;
      if (std::holds_alternative<v::FunctionExpression>(value) || std::holds_alternative<v::ObjectMethod>(value)) {
        return std::optional<Incremental>();
      }
    }
  }
  if (!settled(fn.body)) return std::optional<Incremental>();
  Incremental inc(fn, walk);
  for (const auto& [id, block] : blocks) {
    for (hir::BlockId named : visitors::each_terminal_all_successors(block.terminal)) ++inc.names_[named];
  }
  std::unordered_map<hir::IdentifierId, std::uint32_t> recorded;
  std::uint32_t item_number = 0;
  auto recorded_once = [&](hir::IdentifierId id, std::uint32_t item) {
    return recorded.try_emplace(id, item).first->second == item;
  };
  for (const auto& [id, block] : blocks) {
    // Each identifier is recorded by one item.
    const std::uint32_t phis_item = item_number++;
    for (const auto& phi : block.phis) {
      if (!recorded_once(phi.place.identifier, phis_item)) return std::optional<Incremental>();
    }
    const std::size_t count = evaluated_count(block);
    for (std::size_t i = 0; i < count; ++i) {
      const hir::Instruction& instr = fn.instructions[block.instructions[i].value];
      const std::uint32_t item = item_number++;
      if (!recorded_once(instr.lvalue.identifier, item)) return std::optional<Incremental>();
      std::optional<hir::IdentifierId> also;
      if (const auto* store = std::get_if<v::StoreLocal>(&instr.value)) also = store->lvalue.place.identifier;
      if (const auto* pre = std::get_if<v::PrefixUpdate>(&instr.value)) also = pre->lvalue.identifier;
      if (const auto* post = std::get_if<v::PostfixUpdate>(&instr.value)) also = post->lvalue.identifier;
      if (also && !recorded_once(*also, item)) return std::optional<Incremental>();
    }
  }
  // The indexes.
  inc.instruction_block_.assign(fn.instructions.size(), none);
  inc.instruction_index_.assign(fn.instructions.size(), 0);
  std::uint32_t rank = 0;
  for (const auto& [id, block] : blocks) {
    inc.rank_.emplace(id, ++rank);
    for (const auto& phi : block.phis) {
      inc.mention(phi.place.identifier, Item{Kind::Phis, id.value});
      for (const auto& [pred, place] : phi.operands) inc.mention(place.identifier, Item{Kind::Phis, id.value});
    }
    for (std::size_t i = 0; i < block.instructions.size(); ++i) {
      const std::uint32_t index = block.instructions[i].value;
      inc.instruction_block_[index] = id.value;
      inc.instruction_index_[index] = static_cast<std::uint32_t>(i);
      if (!inc.index_instruction(fn.instructions[index], index)) return std::optional<Incremental>();
    }
    visitors::for_each_terminal_operand(block.terminal, [&](const hir::Place& place) {
      inc.mention(place.identifier, Item{Kind::Terminal, id.value});
    });
  }
  return std::optional<Incremental>(std::move(inc));
}

CompilerResult<void> Incremental::evaluate(Item item, std::vector<Replaced>& replaced) {
  if (item.kind == Kind::Instruction) {
    const hir::BasicBlock& block = fn_.body.blocks.find(hir::BlockId(instruction_block_[item.id]))->second;
    if (instruction_index_[item.id] >= evaluated_count(block)) return {};
    auto instr = hir::get_instruction(fn_, hir::InstructionId(item.id));
    if (!instr) return std::unexpected(instr.error());
    return evaluate_instruction(**instr, walk_);
  }
  hir::BasicBlock& block = fn_.body.blocks.find(hir::BlockId(item.id)).value();
  if (item.kind == Kind::Phis) {
    evaluate_phis(block, walk_);
  } else {
    evaluate_terminal(block, walk_, replaced);
  }
  return {};
}

CompilerResult<void> Incremental::walk_round(std::vector<Replaced>& replaced) {
  current_ = 0;
  if (all_) {
    all_ = false;
    for (const auto& [id, block] : fn_.body.blocks) {
      if (gone_.contains(id)) continue;
      mark(Item{Kind::Phis, id.value});
      for (hir::InstructionId index : block.instructions) mark(Item{Kind::Instruction, index.value});
      mark(Item{Kind::Terminal, id.value});
    }
  }
  std::vector<Item> pending = std::exchange(next_, {});
  in_next_.clear();
  for (Item item : pending) mark(item);
  std::vector<hir::IdentifierId> changed;
  std::vector<hir::IdentifierId>* outer = std::exchange(walk_.changed, &changed);
  while (!heap_.empty()) {
    const auto [key, item] = heap_.top();
    heap_.pop();
    in_heap_.erase(item);
    current_ = key;
    changed.clear();
    walk_.rewrote = false;
    if (auto r = evaluate(item, replaced); !r) {
      walk_.changed = outer;
      current_ = std::numeric_limits<std::uint64_t>::max();
      return r;
    }
    for (hir::IdentifierId id : changed) {
      if (auto it = mentions_.find(id); it != mentions_.end()) {
        for (Item user : it->second) mark(user);
      }
    }
    // What it rewrote may fold further in the next walk.
    if (walk_.rewrote || !changed.empty()) mark(item);
  }
  walk_.changed = outer;
  // What the clean-up marks waits for the next walk, placed once the clean-up has moved it.
  current_ = std::numeric_limits<std::uint64_t>::max();
  return {};
}

CompilerResult<void> Incremental::join(hir::BlockId removed, hir::BlockId into) {
  hir::BasicBlock& target = fn_.body.blocks.find(into).value();
  hir::BasicBlock& block = fn_.body.blocks.find(removed).value();
  gaps_.emplace_back(into, target.instructions.size());
  for (std::size_t i = 0; i < block.instructions.size(); ++i) {
    const std::uint32_t index = block.instructions[i].value;
    instruction_block_[index] = into.value;
    instruction_index_[index] = static_cast<std::uint32_t>(target.instructions.size() + i);
  }
  target.instructions.insert(target.instructions.end(), block.instructions.begin(), block.instructions.end());
  block.instructions.clear();
  --names_[removed];
  target.terminal = std::move(block.terminal);
  joined_[removed] = into;
  gone_.insert(removed);
  // The blocks after it now follow `into`: in their predecessor sets `into` takes its place, and
  // their phis' operands along that edge move to the end, as the joining pass moves them.
  for (hir::BlockId next : visitors::each_terminal_successor(target.terminal)) {
    hir::BasicBlock* successor = live_block(next);
    if (!successor || !successor->preds.contains(removed)) continue;
    hir::BlockIdSet preds;
    for (hir::BlockId pred : successor->preds) preds.insert(pred == removed ? into : pred);
    successor->preds = std::move(preds);
    bool renamed = false;
    for (auto& phi : successor->phis) {
      auto moved = phi.operands.find(removed);
      if (moved == phi.operands.end()) continue;
      renamed = true;
      hir::Place place = moved->second;
      decltype(phi.operands) operands;
      for (const auto& [pred, operand] : phi.operands) {
        if (pred != removed) operands.insert({pred, operand});
      }
      operands.insert_or_assign(into, std::move(place));
      phi.operands = std::move(operands);
    }
    if (renamed) mark(Item{Kind::Phis, next.value});
  }
  mark(Item{Kind::Terminal, into.value});
  return {};
}

CompilerResult<bool> Incremental::clean_up(const Replaced& replaced) {
  const hir::BlockId p = replaced.block;
  const t::If& branch = replaced.branch;
  hir::BasicBlock* head = live_block(p);
  if (!head) return false;
  const auto* jump = std::get_if<t::Goto>(&head->terminal);
  if (!jump) return false;
  const hir::BlockId kept = jump->block;
  const hir::BlockId dropped = kept == branch.consequent ? branch.alternate : branch.consequent;
  const hir::BlockId after = branch.fallthrough;
  if (kept == dropped || after == kept || after == dropped || p == kept || p == dropped || p == after) return false;
  hir::BasicBlock* kept_block = live_block(kept);
  hir::BasicBlock* dropped_block = live_block(dropped);
  hir::BasicBlock* after_block = live_block(after);
  if (!kept_block || !dropped_block || !after_block) return false;
  auto jumps_after = [&](const hir::BasicBlock& block) {
    const auto* to = std::get_if<t::Goto>(&block.terminal);
    return to && to->block == after;
  };
  auto only_from_head = [&](const hir::BasicBlock& block) {
    return block.preds.size() == 1 && *block.preds.begin() == p;
  };
  if (!jumps_after(*kept_block) || !jumps_after(*dropped_block)) return false;
  if (!only_from_head(*kept_block) || !only_from_head(*dropped_block) || !kept_block->phis.empty()) return false;
  if (after_block->preds.size() != 2 || !after_block->preds.contains(kept) || !after_block->preds.contains(dropped)) {
    return false;
  }
  // Named by no other terminal (the counts are those of the graph with the `If`).
  if (names_[kept] != 1 || names_[dropped] != 1 || names_[after] != 3) return false;
  // Each phi of the fallthrough stands for its operand along the kept arm, which no phi of the
  // fallthrough is; no other phi reads them.
  std::unordered_map<hir::IdentifierId, hir::IdentifierId> renames;
  for (const auto& phi : after_block->phis) {
    auto operand = phi.operands.find(kept);
    if (operand == phi.operands.end() || operand->second.identifier == phi.place.identifier) return false;
    renames.emplace(phi.place.identifier, operand->second.identifier);
  }
  // Per phi, the items that read it.
  std::vector<std::pair<hir::IdentifierId, std::vector<Item>>> readers;
  std::vector<Item> users;
  for (const auto& [phi, operand] : renames) {
    if (renames.contains(operand)) return false;
    const std::size_t first = users.size();
    for (Item user : mentions_[phi]) {
      // The dropped arm's places stay as they are, as the clean-up drops it before renaming.
      if (user.kind == Kind::Instruction) {
        if (user.id < instruction_block_.size() && instruction_block_[user.id] != none &&
            instruction_block_[user.id] != dropped.value) {
          users.push_back(user);
        }
        continue;
      }
      auto block = resolve(hir::BlockId(user.id));
      if (!block || *block == dropped || (user.kind == Kind::Phis && *block == after)) continue;
      if (user.kind == Kind::Phis) return false;
      users.push_back(Item{user.kind, block->value});
    }
    readers.emplace_back(phi, std::vector<Item>(users.begin() + static_cast<std::ptrdiff_t>(first), users.end()));
  }
  const bool join_kept =
      kept_block->kind == hir::BlockKind::Block && kept != fn_.body.entry && head->kind == hir::BlockKind::Block;
  const hir::BasicBlock& after_pred = join_kept ? *head : *kept_block;
  const bool join_after =
      after_block->kind == hir::BlockKind::Block && after != fn_.body.entry && after_pred.kind == hir::BlockKind::Block;

  ++rounds_;
  gaps_.clear();
  // The `If`'s names give way to the jump's, and the dropped arm goes with its jump.
  --names_[dropped];
  names_[after] -= 2;
  gone_.insert(dropped);
  for (hir::InstructionId index : dropped_block->instructions) instruction_block_[index.value] = none;
  after_block->preds.erase(dropped);
  after_block->phis.clear();
  // The phis' uses name their operands.
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  auto rename = [&](hir::Place& place) {
    if (auto it = renames.find(place.identifier); it != renames.end()) place.identifier = it->second;
  };
  for (Item user : users) {
    if (user.kind == Kind::Instruction) {
      auto instr = hir::get_instruction(fn_, hir::InstructionId(user.id));
      if (!instr) return std::unexpected(instr.error());
      visitors::for_each_instruction_lvalue_mut(**instr, rename);
      if (auto r = visitors::for_each_instruction_value_operand_mut((*instr)->value, walk_.env.functions, rename); !r) {
        return std::unexpected(r.error());
      }
    } else {
      visitors::for_each_terminal_operand_mut(fn_.body.blocks.find(hir::BlockId(user.id)).value().terminal, rename);
    }
  }
  for (auto& [phi, items] : readers) {
    auto& into = mentions_[renames.at(phi)];
    into.insert(into.end(), items.begin(), items.end());
    mentions_.erase(phi);
  }
  for (Item user : users) mark(user);
  if (join_kept) {
    if (auto r = join(kept, p); !r) return std::unexpected(r.error());
  }
  if (join_after) {
    if (auto r = join(after, join_kept ? p : kept); !r) return std::unexpected(r.error());
  }
#ifndef NDEBUG
  if (auto r = check_settled(); !r) return std::unexpected(r.error());
#endif
  return true;
}

#ifndef NDEBUG
CompilerResult<void> Incremental::check_settled() {
  hir::HIR live;
  live.entry = fn_.body.entry;
  std::unordered_map<hir::BlockId, std::uint32_t> names;
  for (const auto& [id, block] : fn_.body.blocks) {
    if (gone_.contains(id)) continue;
    live.blocks.emplace(id, block);
    for (hir::BlockId named : visitors::each_terminal_all_successors(block.terminal)) ++names[named];
  }
  bool same_names = true;
  for (const auto& [id, count] : names_) same_names = same_names && (count == 0 || names[id] == count);
  for (const auto& [id, count] : names) same_names = same_names && names_[id] == count;
  if (!same_names || !settled(live)) {
    return internal_failure("Constant propagation's incremental clean-up left a graph the full clean-up would change",
                            fn_.loc);
  }
  return {};
}
#endif

void Incremental::leave() {
  if (gone_.empty()) return;
  auto& blocks = fn_.body.blocks;
  std::remove_reference_t<decltype(blocks)> kept;
  kept.reserve(blocks.size() - gone_.size());
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (!gone_.contains(it->first)) kept.insert({it->first, std::move(it.value())});
  }
  blocks = std::move(kept);
  gone_.clear();
}

void Incremental::finish() {
  leave();
  if (rounds_ == 0) return;
  // As the last clean-up numbered the blocks before its joins: the removed jumps kept their ids.
  std::unordered_map<hir::BlockId, std::vector<std::size_t>> gaps;
  for (const auto& [block, at] : gaps_) gaps[block].push_back(at);
  std::uint32_t next = 0;
  for (auto it = fn_.body.blocks.begin(); it != fn_.body.blocks.end(); ++it) {
    hir::BasicBlock& block = it.value();
    const std::vector<std::size_t>* skipped = nullptr;
    if (auto found = gaps.find(it->first); found != gaps.end()) skipped = &found->second;
    std::size_t gap = 0;
    for (std::size_t i = 0; i <= block.instructions.size(); ++i) {
      while (skipped && gap < skipped->size() && (*skipped)[gap] == i) {
        ++next;
        ++gap;
      }
      if (i == block.instructions.size()) break;
      const hir::InstructionId index = block.instructions[i];
      if (index.value < fn_.instructions.size()) fn_.instructions[index.value].id = hir::EvaluationOrder(++next);
    }
    hir::set_terminal_id(block.terminal, hir::EvaluationOrder(++next));
  }
}

CompilerResult<void> propagate(HirFunction& fn, Walk& walk) {
  zoruz_compiler_ast::DepthGuard guard(walk.depth);
  if (!guard) return internal_failure("Functions nest too deeply for constant propagation", fn.loc);
  std::optional<Incremental> incremental;
  // Entering costs a pass over the function, so after a stint without an incremental clean-up
  // (or a refused entry) the function keeps to full rounds.
  bool try_incremental = true;
  auto fail = [&](CompilerError error) -> CompilerResult<void> {
    if (incremental) incremental->leave();
    return std::unexpected(std::move(error));
  };
  std::vector<Replaced> replaced;
  while (true) {
    replaced.clear();
    auto walked = incremental ? incremental->walk_round(replaced) : walk_blocks(fn, walk, replaced);
    if (!walked) return fail(std::move(walked.error()));
    if (replaced.empty()) {
      if (incremental) incremental->finish();
      return {};
    }
    if (incremental) {
      if (replaced.size() == 1) {
        auto cleaned = incremental->clean_up(replaced.front());
        if (!cleaned) return fail(std::move(cleaned.error()));
        if (*cleaned) continue;
      }
      try_incremental = incremental->rounds() > 0;
      incremental->leave();
      incremental.reset();
    }
    if (auto r = clean_up_graph(fn, walk.env); !r) return r;
    if (try_incremental) {
      auto entered = Incremental::enter(fn, walk);
      if (!entered) return std::unexpected(std::move(entered.error()));
      if (*entered) incremental.emplace(std::move(**entered));
      try_incremental = incremental.has_value();
    }
  }
}

// The identifiers that JSX elements of the function and of every function nested in it use as tags.
CompilerResult<std::unordered_set<hir::IdentifierId>> collect_tag_places(const HirFunction& fn,
                                                                         const Environment& env) {
  std::unordered_set<hir::IdentifierId> tags;
  std::unordered_set<hir::FunctionId> seen;
  std::vector<const HirFunction*> pending = {&fn};
  while (!pending.empty()) {
    const HirFunction* current = pending.back();
    pending.pop_back();
    for (const auto& instr : current->instructions) {
      std::optional<hir::FunctionId> nested;
      if (const auto* jsx = std::get_if<v::JsxExpression>(&instr.value)) {
        if (const auto* place = std::get_if<hir::Place>(&jsx->tag)) tags.insert(place->identifier);
      } else if (const auto* fe = std::get_if<v::FunctionExpression>(&instr.value)) {
        nested = fe->lowered_func;
      } else if (const auto* om = std::get_if<v::ObjectMethod>(&instr.value)) {
        nested = om->lowered_func;
      }
      if (nested && seen.insert(*nested).second) {
        auto found = env.functions.get(*nested);
        if (!found) return std::unexpected(found.error());
        pending.push_back(*found);
      }
    }
  }
  return tags;
}

}  // namespace

CompilerResult<void> constant_propagation_impl(HirFunction& fn, Environment& env, Constants& constants) {
  auto tags = collect_tag_places(fn, env);
  if (!tags) return std::unexpected(tags.error());
  Walk walk{env, constants, *tags};
  return propagate(fn, walk);
}

CompilerResult<void> constant_propagation(HirFunction& fn, Environment& env) {
  // Most instructions give a known value or none; room for one each spares the table its rehashes.
  Constants constants;
  constants.reserve(fn.instructions.size());
  return constant_propagation_impl(fn, env, constants);
}

}  // namespace zoruz_compiler_optimization
