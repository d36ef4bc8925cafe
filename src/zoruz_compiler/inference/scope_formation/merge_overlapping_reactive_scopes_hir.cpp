// MergeOverlappingReactiveScopesHIR: joins scopes that overlap without nesting, scopes with the
// same range, and a scope whose identifier is used while mutable where later-opened scopes are
// still open together with those scopes. Afterwards every two scopes the function refers to are
// disjoint or nested; each group keeps its first root, whose range covers the group, and the
// identifiers met in the function move to it. Blocks and instructions are left alone.
//
// First, a scope open where a method call's property is loaded but closed before the call is
// extended to the call: the load is printed inside the call, so both sit in one block (else the
// property would have to be read out of the scope into a variable, which a method call cannot
// take without losing its receiver).
//
// At most one start entry and one end entry are taken per handled id, so with gaps in the ids a
// scope can stay open one id too long and join a disjoint scope opened meanwhile: coarser
// memoisation, never wrong.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/identifier_types.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"

namespace zoruz_compiler_inference {

namespace merge_overlapping {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::Place;
using hir::ScopeId;

// The scopes whose range starts (or ends) at one id, in the order they were first met.
struct Entry {
  EvaluationOrder at;
  std::vector<ScopeId> scopes;
};

class Run {
 public:
  Run(HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  CompilerResult<void> run() {
    if (auto held = hold_method_calls(); !held) return held;
    if (auto collected = collect(); !collected) return collected;
    if (auto walked = walk(); !walked) return walked;
    return merge();
  }

 private:
  HirFunction& fn_;
  Environment& env_;
  support::SmallOrderedMap<IdentifierId, ScopeId> place_scopes_;
  std::vector<Entry> starts_;
  std::vector<Entry> ends_;
  std::size_t next_start_ = 0;
  std::size_t next_end_ = 0;
  std::vector<ScopeId> open_;
  DisjointSet<ScopeId> groups_;

  CompilerResult<hir::ReactiveScope*> scope(ScopeId id) { return env_.scopes.get(id); }

  // Visits every place of the function's own blocks in collection order.
  template <class F>
  CompilerResult<void> for_each_place(F&& f) {
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        if (auto r = f((*instruction)->lvalue); !r) return r;
        for (const auto& place : vis::each_instruction_value_lvalue((*instruction)->value))
          if (auto r = f(place); !r) return r;
        CompilerResult<void> visited;
        if (auto r = vis::for_each_instruction_value_operand((*instruction)->value, env_.functions,
                                                             [&](const auto& place) {
                                                               if (!visited) return;
                                                               if (auto v = f(place); !v)
                                                                 visited = std::unexpected(std::move(v.error()));
                                                             });
            !r)
          return std::unexpected(std::move(r.error()));
        if (!visited) return std::unexpected(std::move(visited.error()));
      }
      if (auto r = vis::try_each_terminal_operand(block.terminal, f); !r) return r;
    }
    return {};
  }

  // Extends every scope that is open at a method call's property load and ends before the call
  // to just after the call. One walk in id order with the scopes open at each id (a few, as they
  // nest).
  CompilerResult<void> hold_method_calls() {
    zoruz_compiler_hir::FunctionHashMap<IdentifierId, EvaluationOrder> call_of_property;
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        if (const auto* call = std::get_if<v::MethodCall>(&(*instruction)->value))
          call_of_property.insert_or_assign(call->property.identifier, (*instruction)->id);
      }
    }
    if (call_of_property.empty()) return {};
    std::vector<hir::ReactiveScope*> scopes;
    zoruz_compiler_hir::FunctionHashSet<ScopeId> seen;
    auto gathered = for_each_place([&](const Place& place) -> CompilerResult<void> {
      auto identifier = env_.identifiers.get(place.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      if (!(*identifier)->scope || !seen.insert(*(*identifier)->scope).second) return {};
      auto s = scope(*(*identifier)->scope);
      if (!s) return std::unexpected(std::move(s.error()));
      if ((*s)->range.start < (*s)->range.end) scopes.push_back(*s);
      return {};
    });
    if (!gathered) return gathered;
    std::stable_sort(scopes.begin(), scopes.end(), [](const hir::ReactiveScope* a, const hir::ReactiveScope* b) {
      return a->range.start < b->range.start;
    });
    std::size_t next = 0;
    std::vector<hir::ReactiveScope*> open;
    std::vector<hir::ReactiveScope*> extended;
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        const auto at = (*instruction)->id;
        while (next < scopes.size() && scopes[next]->range.start <= at) open.push_back(scopes[next++]);
        std::erase_if(open, [&](const hir::ReactiveScope* s) { return s->range.end <= at; });
        auto call = call_of_property.find((*instruction)->lvalue.identifier);
        if (call == call_of_property.end()) continue;
        const EvaluationOrder after{call->second.value + 1};
        for (auto* s : open) {
          if (s->range.end > call->second) continue;
          s->range.end = after;
          extended.push_back(s);
        }
      }
    }
    for (const auto* s : extended) env_.write_shared_range(s->range);
    return {};
  }

  CompilerResult<void> collect() {
    zoruz_compiler_hir::FunctionHashMap<std::uint32_t, std::size_t> start_at, end_at;
    zoruz_compiler_hir::FunctionHashSet<std::uint64_t> listed_start, listed_end;
    auto add = [](std::vector<Entry>& entries,
                  zoruz_compiler_hir::FunctionHashMap<std::uint32_t, std::size_t>& at_index,
                  zoruz_compiler_hir::FunctionHashSet<std::uint64_t>& listed, EvaluationOrder at, ScopeId id) {
      if (!listed.insert((std::uint64_t(at.value) << 32) | id.value).second) return;
      auto [it, fresh] = at_index.try_emplace(at.value, entries.size());
      if (fresh) entries.push_back({at, {}});
      entries[it->second].scopes.push_back(id);
    };
    auto collected = for_each_place([&](const Place& place) -> CompilerResult<void> {
      auto identifier = env_.identifiers.get(place.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      if (!(*identifier)->scope) return {};
      const auto id = *(*identifier)->scope;
      place_scopes_.insert_or_assign(place.identifier, id);
      auto s = scope(id);
      if (!s) return std::unexpected(std::move(s.error()));
      const auto& range = (*s)->range;
      if (range.start == range.end) return {};
      add(starts_, start_at, listed_start, range.start, id);
      add(ends_, end_at, listed_end, range.end, id);
      return {};
    });
    if (!collected) return collected;
    auto by_id = [](const Entry& a, const Entry& b) { return a.at < b.at; };
    std::sort(starts_.begin(), starts_.end(), by_id);
    std::sort(ends_.begin(), ends_.end(), by_id);
    return {};
  }

  // Joins `id` with every scope opened after it that is still open.
  void union_with_later(std::size_t position) {
    if (position + 1 >= open_.size()) return;
    groups_.union_all(std::vector<ScopeId>(open_.begin() + static_cast<std::ptrdiff_t>(position), open_.end()));
  }

  std::optional<std::size_t> open_position(ScopeId id) const {
    auto it = std::find(open_.begin(), open_.end(), id);
    if (it == open_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - open_.begin());
  }

  // Sorts stably by a range bound, descending.
  CompilerResult<void> sort_descending(std::vector<ScopeId>& ids, bool by_start) {
    std::vector<std::pair<EvaluationOrder, ScopeId>> keyed;
    keyed.reserve(ids.size());
    for (auto id : ids) {
      auto s = scope(id);
      if (!s) return std::unexpected(std::move(s.error()));
      keyed.emplace_back(by_start ? (*s)->range.start : (*s)->range.end, id);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
    return {};
  }

  CompilerResult<void> handle_id(EvaluationOrder at) {
    if (next_end_ < ends_.size() && ends_[next_end_].at <= at) {
      auto ending = std::move(ends_[next_end_++].scopes);
      if (auto sorted = sort_descending(ending, true); !sorted) return sorted;
      for (auto id : ending) {
        auto position = open_position(id);
        if (!position) continue;
        union_with_later(*position);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(*position));
      }
    }
    if (next_start_ < starts_.size() && starts_[next_start_].at <= at) {
      auto starting = std::move(starts_[next_start_++].scopes);
      if (auto sorted = sort_descending(starting, false); !sorted) return sorted;
      open_.insert(open_.end(), starting.begin(), starting.end());
      for (std::size_t i = 0; i + 1 < starting.size(); ++i) {
        auto earlier = scope(starting[i]);
        if (!earlier) return std::unexpected(std::move(earlier.error()));
        auto later = scope(starting[i + 1]);
        if (!later) return std::unexpected(std::move(later.error()));
        if ((*earlier)->range.end == (*later)->range.end) groups_.union_all({starting[i], starting[i + 1]});
      }
    }
    return {};
  }

  // A use of an identifier while it is mutable, inside its scope, joins the scopes opened later.
  CompilerResult<void> handle_place(IdentifierId id, EvaluationOrder at) {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    if (!(*identifier)->scope) return {};
    const auto scope_id = *(*identifier)->scope;
    auto s = scope(scope_id);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto& range = (*s)->range;
    const auto& own = (*identifier)->mutable_range;
    if (!(range.start <= at && at < range.end) || !(own.start <= at && at < own.end)) return {};
    if (auto position = open_position(scope_id)) union_with_later(*position);
    return {};
  }

  CompilerResult<void> walk() {
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        const auto at = (*instruction)->id;
        if (auto handled = handle_id(at); !handled) return handled;
        const auto& value = (*instruction)->value;
        const bool function =
            std::holds_alternative<v::FunctionExpression>(value) || std::holds_alternative<v::ObjectMethod>(value);
        // The places are handed over one by one; the first failure stops the handling.
        CompilerResult<void> handled;
        auto handle = [&](const Place& place) {
          if (handled) handled = handle_place(place.identifier, at);
        };
        auto operands = vis::for_each_instruction_value_operand(value, env_.functions, [&](const Place& place) {
          // A captured primitive cannot be mutated through the function.
          if (function && is_primitive_type(env_, place.identifier)) return;
          handle(place);
        });
        if (!operands) return std::unexpected(std::move(operands.error()));
        if (!handled) return handled;
        vis::for_each_instruction_lvalue(**instruction, handle);
        if (!handled) return handled;
      }
      const auto at = hir::terminal_id(block.terminal);
      if (auto handled = handle_id(at); !handled) return handled;
      CompilerResult<void> handled;
      vis::for_each_terminal_operand(block.terminal, [&](const Place& place) {
        if (handled) handled = handle_place(place.identifier, at);
      });
      if (!handled) return handled;
    }
    return {};
  }

  CompilerResult<void> merge() {
    std::vector<std::pair<ScopeId, ScopeId>> joined;
    for (auto member : groups_.members()) {
      auto root = groups_.find(member);
      if (root != member) joined.emplace_back(member, root);
    }
    std::vector<ScopeId> roots;
    zoruz_compiler_hir::FunctionHashSet<ScopeId> noted;
    for (const auto& [member, root] : joined) {
      if (noted.insert(root).second) roots.push_back(root);
      auto m = scope(member);
      if (!m) return std::unexpected(std::move(m.error()));
      auto r = scope(root);
      if (!r) return std::unexpected(std::move(r.error()));
      auto& range = (*r)->range;
      range.start = std::min(range.start, (*m)->range.start);
      range.end = std::max(range.end, (*m)->range.end);
    }
    for (auto root : roots) {
      auto r = scope(root);
      if (!r) return std::unexpected(std::move(r.error()));
      env_.write_shared_range((*r)->range);
    }
    for (const auto& [identifier_id, scope_id] : place_scopes_) {
      auto root = groups_.canonical(scope_id);
      if (root == scope_id) continue;
      auto identifier = env_.identifiers.get(identifier_id);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      (*identifier)->scope = root;
    }
    return {};
  }
};

}  // namespace merge_overlapping

CompilerResult<void> merge_overlapping_reactive_scopes_hir(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  return merge_overlapping::Run(fn, env).run();
}

}  // namespace zoruz_compiler_inference
