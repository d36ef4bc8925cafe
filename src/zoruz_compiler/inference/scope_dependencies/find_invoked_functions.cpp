// Which function expressions are assumed to be called: those called directly, passed to a hook,
// given to JSX as an attribute or child, or returned, followed through local copies only; and,
// one step further, those that such a function's own body invokes. Callbacks handed to method
// calls or stored in containers may never run and are left out.
//
// A function's set leaves out the functions made two or more levels inside it: the set is only
// ever asked about the functions made directly in the function it is for, and it reaches the
// sets of the functions around it (through the holder of its function) only once its search is
// over, while the search of any function inside it ended before. Functions nested N deep would
// otherwise each hold all the functions inside them, N^2 in all.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/inference/scope_dependencies/non_null_paths.h"

namespace zoruz_compiler_inference {

namespace invoked_functions {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using hir::HirFunction;
using hir::IdentifierId;
using hir::environment::Environment;

struct Search {
  const Environment& env;
  FunctionTemporaries& temporaries;
  std::uint32_t depth = 0;
  // The identifiers each function value was stored under, so that the step through what invoked
  // functions invoke looks at their entries only, not the whole table at every nesting level.
  // An identifier whose entry now holds another function is skipped there.
  std::unordered_map<hir::FunctionId, std::vector<IdentifierId>> holders{};
  // The nesting level each entry was made at (entries given in the table count as level 0), and
  // the lowest level of an entry the searches under way have read: a nested search that read
  // none made by the functions around it found what a search of its own would.
  std::unordered_map<IdentifierId, std::uint32_t> made_at{};
  std::uint32_t lowest_read = UINT32_MAX;
  bool last_self_contained = false;
  // The searches so far, and by function the number of the search that found its function
  // expression (a lowered function has one): those found after a search began and before it
  // ended were made inside the function searched.
  std::uint32_t searches = 0;
  std::unordered_map<hir::FunctionId, std::uint32_t> made_in{};
  InvokedFunctionsCache* cache = nullptr;

  void hold(IdentifierId id, FunctionTemporary value) {
    holders[value.function].push_back(id);
    made_at.insert_or_assign(id, depth);
    temporaries.insert_or_assign(id, std::move(value));
  }

  const FunctionTemporary* entry(IdentifierId id) {
    auto found = temporaries.find(id);
    if (found == temporaries.end()) return nullptr;
    auto level = made_at.find(id);
    lowest_read = std::min(lowest_read, level == made_at.end() ? 0u : level->second);
    return &found->second;
  }
  void copy_entry(IdentifierId from, IdentifierId to) {
    const FunctionTemporary* source = entry(from);
    if (source == nullptr) return;
    hold(to, *source);
  }
  void add_if_function(const hir::Place& place, FunctionIdSet& invoked) {
    if (const auto* held = entry(place.identifier)) invoked.insert(held->function);
  }
  // A callee whose type names a shape the registry lacks counts as no hook.
  CompilerResult<bool> is_hook(const hir::Place& callee) const {
    auto identifier = env.identifiers.get(callee.identifier);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    auto type = env.types.get((*identifier)->type);
    if (!type) return std::unexpected(std::move(type.error()));
    auto hook = env.get_hook_kind_for_type(**type);
    return hook.has_value() && hook->has_value();
  }

  CompilerResult<FunctionIdSet> run(const HirFunction& fn);
};

CompilerResult<FunctionIdSet> Search::run(const HirFunction& fn) {
  zoruz_compiler_ast::DepthGuard guard(depth);
  if (!guard) return diag::internal_failure("Functions nest too deeply to find the invoked ones", fn.loc);
  const std::uint32_t level = depth;
  const std::uint32_t outer_lowest = std::exchange(lowest_read, UINT32_MAX);
  const std::uint32_t search = ++searches;

  std::vector<const hir::Instruction*> instructions;
  instructions.reserve(fn.instructions.size());
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      instructions.push_back(*instruction);
    }
  }

  // Function values and their local copies.
  for (const auto* instruction : instructions) {
    const auto& value = instruction->value;
    if (const auto* expression = std::get_if<v::FunctionExpression>(&value)) {
      made_in.try_emplace(expression->lowered_func, search);
      hold(instruction->lvalue.identifier, FunctionTemporary{expression->lowered_func, {}});
    } else if (const auto* store = std::get_if<v::StoreLocal>(&value))
      copy_entry(store->value.identifier, store->lvalue.place.identifier);
    else if (const auto* load = std::get_if<v::LoadLocal>(&value))
      copy_entry(load->place.identifier, instruction->lvalue.identifier);
  }

  // The invocations.
  FunctionIdSet invoked;
  std::size_t next = 0;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (std::size_t end = next + block.instructions.size(); next < end; ++next) {
      const hir::Instruction& instruction = *instructions[next];
      const auto& value = instruction.value;
      if (const auto* call = std::get_if<v::CallExpression>(&value)) {
        if (const auto* held = entry(call->callee.identifier)) {
          invoked.insert(held->function);
          continue;
        }
        auto hook = is_hook(call->callee);
        if (!hook) return std::unexpected(std::move(hook.error()));
        if (!*hook) continue;
        for (const auto& argument : call->args)
          if (const auto* place = std::get_if<hir::Place>(&argument)) add_if_function(*place, invoked);
      } else if (const auto* jsx = std::get_if<v::JsxExpression>(&value)) {
        for (const auto& attribute : jsx->props)
          if (const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute))
            add_if_function(named->place, invoked);
        if (jsx->children)
          for (const auto& child : *jsx->children) add_if_function(child, invoked);
      } else if (const auto* fragment = std::get_if<v::JsxFragment>(&value)) {
        for (const auto& child : fragment->children) add_if_function(child, invoked);
      } else if (const auto* expression = std::get_if<v::FunctionExpression>(&value)) {
        auto lowered = env.functions.get(expression->lowered_func);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        auto inner = run(**lowered);
        if (!inner) return inner;
        if (cache != nullptr && last_self_contained) cache->try_emplace(*lowered, *inner);
        if (auto held = temporaries.find(instruction.lvalue.identifier); held != temporaries.end())
          held->second.may_invoke.insert(inner->begin(), inner->end());
      }
    }
    if (const auto* ret = std::get_if<hir::terminals::Return>(&block.terminal)) add_if_function(ret->value, invoked);
  }

  // One step through what invoked functions invoke themselves.
  std::vector<hir::FunctionId> gathered;
  for (auto function : invoked) {
    auto held_by = holders.find(function);
    if (held_by == holders.end()) continue;
    for (auto identifier : held_by->second) {
      const FunctionTemporary* held = entry(identifier);
      if (held == nullptr || held->function != function) continue;
      for (auto next : held->may_invoke)
        if (!invoked.contains(next)) gathered.push_back(next);
    }
  }
  invoked.insert(gathered.begin(), gathered.end());
  // Functions made inside the functions made here are left out (see the top of the file).
  std::erase_if(invoked, [&](hir::FunctionId function) {
    auto made = made_in.find(function);
    return made != made_in.end() && made->second > search;
  });
  last_self_contained = lowest_read >= level;
  lowest_read = std::min(outer_lowest, lowest_read);
  return invoked;
}

}  // namespace invoked_functions

CompilerResult<FunctionIdSet> find_invoked_functions(const zoruz_compiler_hir::HirFunction& fn,
                                                     const zoruz_compiler_hir::environment::Environment& env,
                                                     FunctionTemporaries& temporaries, InvokedFunctionsCache* cache) {
  const bool fresh = temporaries.empty();
  if (cache != nullptr && fresh)
    if (auto found = cache->find(&fn); found != cache->end()) return found->second;
  invoked_functions::Search search{env, temporaries};
  if (fresh) search.cache = cache;
  for (const auto& [identifier, held] : temporaries) search.holders[held.function].push_back(identifier);
  auto invoked = search.run(fn);
  if (invoked && search.cache != nullptr) search.cache->try_emplace(&fn, *invoked);
  return invoked;
}

}  // namespace zoruz_compiler_inference
