// Optional chains: lowering turns `a?.b` into an `Optional` terminal whose test block branches on
// the base, a consequent that loads the property into the result variable and an alternate that
// stores `undefined` into it. Chains whose base is a variable followed by plain property loads are
// recognised here, nested ones included, and recorded as one read of their path: the temporaries
// holding a chain's value, the instruction and terminal whose operands the chain accounts for, and
// for a plain step inside a chain the object known non-null in its block.
#include <optional>
#include <vector>

#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace zoruz_compiler_inference {

namespace {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;
using hir::HirFunction;
using hir::IdentifierId;
using hir::environment::Environment;

struct OptionalConsequent {
  IdentifierId consequent_id{};
  hir::PropertyLiteral property{};
  IdentifierId property_id{};
  IdentifierId store_id{};
  BlockId consequent_goto{};
  hir::Loc property_loc{};
};

const hir::BasicBlock* find_block(const HirFunction& fn, BlockId id) {
  auto found = fn.body.blocks.find(id);
  return found == fn.body.blocks.end() ? nullptr : &found->second;
}

using Matched = diag::CompilerResult<std::optional<IdentifierId>>;

// The consequent of a test branch that loads one property of the tested value into the result
// variable and breaks to the fallthrough, with an alternate that stores a primitive.
diag::CompilerResult<std::optional<OptionalConsequent>> match_optional_consequent(const t::Branch& test,
                                                                                  const HirFunction& fn) {
  const t::Branch* branch = &test;
  const hir::BasicBlock* consequent = find_block(fn, branch->consequent);
  if (consequent == nullptr || consequent->instructions.size() != 2) return std::nullopt;
  auto load = hir::get_instruction(fn, consequent->instructions[0]);
  if (!load) return std::unexpected(std::move(load.error()));
  auto store = hir::get_instruction(fn, consequent->instructions[1]);
  if (!store) return std::unexpected(std::move(store.error()));
  const auto* property = std::get_if<v::PropertyLoad>(&(*load)->value);
  const auto* stored = std::get_if<v::StoreLocal>(&(*store)->value);
  if (property == nullptr || stored == nullptr) return std::nullopt;
  if (stored->value.identifier != (*load)->lvalue.identifier) return std::nullopt;
  if (property->object.identifier != branch->test.identifier) return std::nullopt;
  const auto* jump = std::get_if<t::Goto>(&consequent->terminal);
  if (jump == nullptr || jump->variant != hir::GotoVariant::Break) return std::nullopt;
  const hir::BasicBlock* alternate = find_block(fn, branch->alternate);
  if (alternate == nullptr || alternate->instructions.size() != 2) return std::nullopt;
  auto first = hir::get_instruction(fn, alternate->instructions[0]);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = hir::get_instruction(fn, alternate->instructions[1]);
  if (!second) return std::unexpected(std::move(second.error()));
  if (!std::holds_alternative<v::Primitive>((*first)->value) ||
      !std::holds_alternative<v::StoreLocal>((*second)->value)) {
    return std::nullopt;
  }
  return OptionalConsequent{stored->lvalue.place.identifier, property->property, (*load)->lvalue.identifier,
                            (*store)->lvalue.identifier,     jump->block,        property->loc};
}

// The base of a chain that starts in `test`: a load of a variable followed by plain property
// loads, each of the previous value, the last one being the branch's test.
diag::CompilerResult<std::optional<hir::ReactiveScopeDependency>> match_chain_base(const hir::BasicBlock& test,
                                                                                   const t::Branch& branch,
                                                                                   const HirFunction& fn) {
  if (test.instructions.empty()) return std::nullopt;
  auto first = hir::get_instruction(fn, test.instructions[0]);
  if (!first) return std::unexpected(std::move(first.error()));
  const auto* load = std::get_if<v::LoadLocal>(&(*first)->value);
  if (load == nullptr) return std::nullopt;
  hir::ReactiveScopeDependency base{load->place.identifier, load->place.reactive, {}, load->place.loc};
  IdentifierId previous = (*first)->lvalue.identifier;
  for (std::size_t i = 1; i < test.instructions.size(); ++i) {
    auto instruction = hir::get_instruction(fn, test.instructions[i]);
    if (!instruction) return std::unexpected(std::move(instruction.error()));
    const auto* property = std::get_if<v::PropertyLoad>(&(*instruction)->value);
    if (property == nullptr || property->object.identifier != previous) return std::nullopt;
    base.path.push_back(hir::DependencyPathEntry{property->property, false, property->loc});
    previous = (*instruction)->lvalue.identifier;
  }
  if (branch.test.identifier != previous) return std::nullopt;
  return base;
}

// One `Optional` link of a chain being matched, outermost first.
struct ChainLink {
  BlockId block{};
  const hir::BasicBlock* body = nullptr;
  const t::Optional* optional = nullptr;
  std::optional<BlockId> outer_alternate{};
  // The block whose `Branch` tests this link's base: the inner link's fallthrough, or for the
  // innermost link its own test block.
  BlockId test_block{};
  const t::Branch* test_branch = nullptr;
};

class ChainMatcher {
 public:
  ChainMatcher(const HirFunction& fn, OptionalChainInfo& info) : fn_(fn), info_(info) {}

  // The chain ending in `start`'s `Optional` terminal: the id of its result variable, or nothing
  // when the chain is not recognised. The links are gathered outermost first and matched
  // innermost first, as nested matches would be, without recursion.
  Matched match(BlockId start) {
    std::vector<ChainLink> links;
    BlockId current = start;
    std::optional<BlockId> outer_alternate;
    while (true) {
      info_.visited_optionals.insert(current);
      const hir::BasicBlock* body = find_block(fn_, current);
      if (body == nullptr) return std::nullopt;
      const auto* optional = std::get_if<t::Optional>(&body->terminal);
      if (optional == nullptr) return std::nullopt;
      const hir::BasicBlock* test = find_block(fn_, optional->test);
      if (test == nullptr) return std::nullopt;
      if (const auto* inner = std::get_if<t::Optional>(&test->terminal)) {
        const hir::BasicBlock* fallthrough = find_block(fn_, inner->fallthrough);
        if (fallthrough == nullptr) return std::nullopt;
        const auto* branch = std::get_if<t::Branch>(&fallthrough->terminal);
        if (branch == nullptr) return std::nullopt;
        links.push_back(ChainLink{current, body, optional, outer_alternate, inner->fallthrough, branch});
        if (links.size() > fn_.body.blocks.size()) {
          return diag::internal_failure("[PropagateScopeDependencies] Optional chain links form a cycle");
        }
        current = optional->test;
        outer_alternate = branch->alternate;
        continue;
      }
      const auto* branch = std::get_if<t::Branch>(&test->terminal);
      if (branch == nullptr || !optional->optional) return std::nullopt;
      links.push_back(ChainLink{current, body, optional, outer_alternate, optional->test, branch});
      break;
    }

    auto base = match_chain_base(*find_block(fn_, links.back().test_block), *links.back().test_branch, fn_);
    if (!base) return std::unexpected(std::move(base.error()));
    if (!*base) return std::nullopt;
    auto result = finish(links.back(), **base);
    for (std::size_t i = links.size() - 1; i-- > 0;) {
      if (!result) return result;
      if (!*result) return std::nullopt;
      const ChainLink& link = links[i];
      const IdentifierId inner = **result;
      if (link.test_branch->test.identifier != inner) return std::nullopt;
      auto inner_load = info_.optional_loads.find(inner);
      if (!link.optional->optional && inner_load != info_.optional_loads.end()) {
        info_.optional_objects.insert_or_assign(link.block, inner_load->second);
      }
      if (inner_load == info_.optional_loads.end()) return std::nullopt;
      hir::ReactiveScopeDependency inner_base = inner_load->second;
      result = finish(link, inner_base);
    }
    return result;
  }

 private:
  const HirFunction& fn_;
  OptionalChainInfo& info_;

  Matched finish(const ChainLink& link, const hir::ReactiveScopeDependency& base) {
    if (link.outer_alternate && link.test_branch->alternate == *link.outer_alternate &&
        !link.body->instructions.empty()) {
      return std::nullopt;
    }
    auto consequent = match_optional_consequent(*link.test_branch, fn_);
    if (!consequent) return std::unexpected(std::move(consequent.error()));
    if (!*consequent) return std::nullopt;
    const OptionalConsequent& m = **consequent;
    if (m.consequent_goto != link.optional->fallthrough) return std::nullopt;
    hir::ReactiveScopeDependency load{base.identifier, base.reactive, base.path, m.property_loc};
    load.path.push_back(hir::DependencyPathEntry{m.property, link.optional->optional, m.property_loc});
    info_.consumed_in_optional.insert(ChainInstruction{m.store_id});
    info_.consumed_in_optional.insert(ChainTerminal{link.test_block});
    info_.optional_loads.insert_or_assign(m.consequent_id, load);
    info_.optional_loads.insert_or_assign(m.property_id, std::move(load));
    return m.consequent_id;
  }
};

struct ChainFrame {
  const HirFunction* fn = nullptr;
  std::size_t block = 0;
  std::size_t instruction = 0;
};

}  // namespace

// Each function's blocks in order; a nested function is walked where its expression stands,
// from an explicit stack of frames.
diag::CompilerResult<OptionalChainInfo> collect_optional_chains(const HirFunction& fn, const Environment& env) {
  OptionalChainInfo info;
  std::vector<ChainFrame> frames;
  frames.push_back(ChainFrame{&fn});
  // A frame's blocks are read in a plain loop, left only to enter a nested function; a block's
  // optional terminal is matched once its instructions (and the functions they make) are done.
  while (!frames.empty()) {
    const HirFunction& current = *frames.back().fn;
    const auto& blocks = current.body.blocks.values_container();
    std::size_t b = frames.back().block;
    std::size_t i = frames.back().instruction;
    const HirFunction* entered = nullptr;
    while (b < blocks.size()) {
      const auto& [block_id, block] = blocks[b];
      while (i < block.instructions.size()) {
        auto instruction = hir::get_instruction(current, block.instructions[i++]);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        const auto nested = nested_function((*instruction)->value);
        if (!nested) continue;
        auto inner = enter_nested_function(env, *nested, frames.size());
        if (!inner) return std::unexpected(std::move(inner.error()));
        entered = *inner;
        break;
      }
      if (entered != nullptr) break;
      ++b;
      i = 0;
      if (std::holds_alternative<t::Optional>(block.terminal) && !info.visited_optionals.contains(block_id)) {
        auto matched = ChainMatcher(current, info).match(block_id);
        if (!matched) return std::unexpected(std::move(matched.error()));
      }
    }
    if (entered == nullptr) {
      frames.pop_back();
      continue;
    }
    frames.back().block = b;
    frames.back().instruction = i;
    frames.push_back(ChainFrame{entered});
  }
  return info;
}

}  // namespace zoruz_compiler_inference
