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
#include <cstdint>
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

// One instruction or terminal as the walk sees it: its id, its own lvalue, and the places with a
// scope that it writes (`places[lvalues, operands)`) and reads (`places[operands, end)`).
struct Step {
  EvaluationOrder at;
  IdentifierId lvalue;
  std::uint32_t lvalues = 0;
  std::uint32_t operands = 0;
  std::uint32_t end = 0;
  bool function = false;
  bool terminal = false;
};

// A scope met in the function with the range it has once the method calls are held, and its
// place in the order first met (ties of the orders below keep that order).
struct Met {
  ScopeId id;
  EvaluationOrder start;
  EvaluationOrder end;
  std::uint32_t rank = 0;
};

// A run of `order` whose scopes start (or end) at one id.
struct Segment {
  EvaluationOrder at;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

class Run {
 public:
  Run(HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  CompilerResult<void> run() {
    if (auto gathered = gather(); !gathered) return gathered;
    if (auto held = hold_method_calls(); !held) return held;
    if (auto ordered = order(); !ordered) return ordered;
    if (auto walked = walk(); !walked) return walked;
    return merge();
  }

 private:
  template <class T>
  using List = zoruz_compiler_hir::FunctionVector<T>;

  HirFunction& fn_;
  Environment& env_;
  // What the one walk over the function's places found.
  List<IdentifierId> places_;  // also every identifier with a scope that a place names
  List<Step> steps_;
  List<ScopeId> met_scopes_;  // every scope a place refers to, in the order first met
  zoruz_compiler_hir::FunctionHashMap<IdentifierId, EvaluationOrder> call_of_property_;
  // Bit `id % 64` set for each key of `call_of_property_`: most steps' lvalues are no such
  // property, and the bit tells so without a look-up.
  std::uint64_t property_bits_ = 0;
  // The non-empty scopes by start ascending, end descending (and by end ascending, start
  // descending), ties in the order first met; the runs of equal starts (ends).
  List<ScopeId> start_order_, end_order_;
  List<Segment> starts_, ends_;
  std::size_t next_start_ = 0;
  std::size_t next_end_ = 0;
  std::vector<ScopeId> open_;
  DisjointSet<ScopeId> groups_;

  CompilerResult<hir::ReactiveScope*> scope(ScopeId id) { return env_.scopes.get(id); }

  // One walk over every place of the function's own blocks (each instruction's lvalues, then its
  // operands, then each terminal's operands): the steps of the later walk, the scopes met, and
  // the instruction of each method call's property.
  CompilerResult<void> gather() {
    List<std::uint8_t> scope_seen(env_.scopes.size(), 0);
    auto note = [&](const Place& place) -> CompilerResult<void> {
      auto identifier = env_.identifiers.get(place.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      if (!(*identifier)->scope) return {};
      const auto id = *(*identifier)->scope;
      places_.push_back(place.identifier);
      if (id.value < scope_seen.size() && scope_seen[id.value] != 0) return {};
      if (auto s = scope(id); !s) return std::unexpected(std::move(s.error()));
      scope_seen[id.value] = 1;
      met_scopes_.push_back(id);
      return {};
    };
    auto size = [&] { return static_cast<std::uint32_t>(places_.size()); };
    // A step per instruction and per terminal, and about as many places with a scope.
    std::size_t step_count = 0;
    for (const auto& [block_id, block] : fn_.body.blocks) step_count += block.instructions.size() + 1;
    steps_.reserve(step_count);
    places_.reserve(step_count);
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        const auto& value = (*instruction)->value;
        if (const auto* call = std::get_if<v::MethodCall>(&value)) {
          call_of_property_.insert_or_assign(call->property.identifier, (*instruction)->id);
          property_bits_ |= std::uint64_t{1} << (call->property.identifier.value % 64);
        }
        Step step;
        step.at = (*instruction)->id;
        step.lvalue = (*instruction)->lvalue.identifier;
        step.function = std::holds_alternative<v::FunctionExpression>(value) ||
                        std::holds_alternative<v::ObjectMethod>(value);
        step.lvalues = size();
        if (auto r = vis::try_each_instruction_lvalue(**instruction, note); !r) return r;
        step.operands = size();
        CompilerResult<void> noted;
        if (auto r = vis::for_each_instruction_value_operand(value, env_.functions,
                                                             [&](const Place& place) {
                                                               if (noted) noted = note(place);
                                                             });
            !r)
          return std::unexpected(std::move(r.error()));
        if (!noted) return noted;
        step.end = size();
        steps_.push_back(step);
      }
      Step step;
      step.at = hir::terminal_id(block.terminal);
      step.terminal = true;
      step.lvalues = step.operands = size();
      if (auto r = vis::try_each_terminal_operand(block.terminal, note); !r) return r;
      step.end = size();
      steps_.push_back(step);
    }
    return {};
  }

  // Extends every scope that is open at a method call's property load and ends before the call
  // to just after the call. One walk in id order with the scopes open at each id (a few, as they
  // nest).
  CompilerResult<void> hold_method_calls() {
    if (call_of_property_.empty()) return {};
    std::vector<hir::ReactiveScope*> scopes;
    for (auto id : met_scopes_) {
      auto s = scope(id);
      if (!s) return std::unexpected(std::move(s.error()));
      if ((*s)->range.start < (*s)->range.end) scopes.push_back(*s);
    }
    std::stable_sort(scopes.begin(), scopes.end(), [](const hir::ReactiveScope* a, const hir::ReactiveScope* b) {
      return a->range.start < b->range.start;
    });
    std::size_t next = 0;
    std::vector<hir::ReactiveScope*> open;
    std::vector<hir::ReactiveScope*> extended;
    for (const auto& step : steps_) {
      if (step.terminal) continue;
      const auto at = step.at;
      while (next < scopes.size() && scopes[next]->range.start <= at) open.push_back(scopes[next++]);
      std::erase_if(open, [&](const hir::ReactiveScope* s) { return s->range.end <= at; });
      if (((property_bits_ >> (step.lvalue.value % 64)) & 1) == 0) continue;
      auto call = call_of_property_.find(step.lvalue);
      if (call == call_of_property_.end()) continue;
      const EvaluationOrder after{call->second.value + 1};
      for (auto* s : open) {
        if (s->range.end > call->second) continue;
        s->range.end = after;
        extended.push_back(s);
      }
    }
    for (const auto* s : extended) env_.write_shared_range(s->range);
    return {};
  }

  // The orders in which the walk opens and closes the non-empty scopes.
  CompilerResult<void> order() {
    List<Met> met;
    met.reserve(met_scopes_.size());
    for (auto id : met_scopes_) {
      auto s = scope(id);
      if (!s) return std::unexpected(std::move(s.error()));
      const auto& range = (*s)->range;
      if (range.start != range.end)
        met.push_back({id, range.start, range.end, static_cast<std::uint32_t>(met.size())});
    }
    // The rank breaks every tie, so a plain sort gives the stable order without a buffer.
    auto lay_out = [&](List<ScopeId>& order, List<Segment>& segments, auto key, auto&& before) {
      List<Met> sorted = met;
      std::sort(sorted.begin(), sorted.end(), before);
      order.reserve(sorted.size());
      for (const auto& m : sorted) {
        const auto at = key(m);
        if (segments.empty() || segments.back().at != at)
          segments.push_back({at, static_cast<std::uint32_t>(order.size()), static_cast<std::uint32_t>(order.size())});
        order.push_back(m.id);
        ++segments.back().end;
      }
    };
    lay_out(
        start_order_, starts_, [](const Met& m) { return m.start; },
        [](const Met& a, const Met& b) {
          if (a.start != b.start) return a.start < b.start;
          return a.end != b.end ? a.end > b.end : a.rank < b.rank;
        });
    lay_out(
        end_order_, ends_, [](const Met& m) { return m.end; },
        [](const Met& a, const Met& b) {
          if (a.end != b.end) return a.end < b.end;
          return a.start != b.start ? a.start > b.start : a.rank < b.rank;
        });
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

  // The scopes ending at `at` close (the latest-starting first), then those starting at `at` open
  // (the latest-ending first).
  CompilerResult<void> handle_id(EvaluationOrder at) {
    if (next_end_ < ends_.size() && ends_[next_end_].at <= at) {
      const auto& segment = ends_[next_end_++];
      for (auto k = segment.begin; k < segment.end; ++k) {
        auto position = open_position(end_order_[k]);
        if (!position) continue;
        union_with_later(*position);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(*position));
      }
    }
    if (next_start_ < starts_.size() && starts_[next_start_].at <= at) {
      const auto& segment = starts_[next_start_++];
      open_.insert(open_.end(), start_order_.begin() + segment.begin, start_order_.begin() + segment.end);
      for (auto k = segment.begin; k + 1 < segment.end; ++k) {
        auto earlier = scope(start_order_[k]);
        if (!earlier) return std::unexpected(std::move(earlier.error()));
        auto later = scope(start_order_[k + 1]);
        if (!later) return std::unexpected(std::move(later.error()));
        if ((*earlier)->range.end == (*later)->range.end) groups_.union_all({start_order_[k], start_order_[k + 1]});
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

  // The steps in order: at each, the scopes ending and starting there, then the places read
  // (a function's captured primitives left out: they cannot be mutated through the function),
  // then those written.
  CompilerResult<void> walk() {
    for (const auto& step : steps_) {
      // Most steps open and close no scope: `handle_id` would find nothing to do there.
      const bool ends = next_end_ < ends_.size() && ends_[next_end_].at <= step.at;
      const bool starts = next_start_ < starts_.size() && starts_[next_start_].at <= step.at;
      if (ends || starts) {
        if (auto handled = handle_id(step.at); !handled) return handled;
      }
      for (auto k = step.operands; k < step.end; ++k) {
        if (step.function && is_primitive_type(env_, places_[k])) continue;
        if (auto handled = handle_place(places_[k], step.at); !handled) return handled;
      }
      for (auto k = step.lvalues; k < step.operands; ++k)
        if (auto handled = handle_place(places_[k], step.at); !handled) return handled;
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
    // Every identifier a place names moves to its scope's root (one named again finds it there).
    if (joined.empty()) return {};
    for (auto identifier_id : places_) {
      auto identifier = env_.identifiers.get(identifier_id);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      const auto scope_id = *(*identifier)->scope;
      auto root = groups_.canonical(scope_id);
      if (root != scope_id) (*identifier)->scope = root;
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
