// The aliasing graph's links and its two walks (see aliasing_graph.h). Links keep the stamp of
// the first effect that made them; the walks' stack order is fixed, so results never depend on
// hashing.
#include "zoruz_compiler/inference/aliasing/aliasing_graph.h"

#include <algorithm>
#include <unordered_set>

namespace zoruz_compiler_inference::aliasing_graph {

namespace ae = zoruz_compiler_hir::aliasing;

namespace {
std::uint64_t source_key(SourceKind kind, IdentifierId source) {
  return std::uint64_t(static_cast<std::uint8_t>(kind)) << 32 | source.value;
}
}  // namespace

SourceLinks::SourceLinks(const SourceLinks& other)
    : links_(other.links_),
      index_(other.index_ ? std::make_unique<std::unordered_set<std::uint64_t>>(*other.index_) : nullptr) {}

SourceLinks& SourceLinks::operator=(const SourceLinks& other) {
  if (this != &other) *this = SourceLinks(other);
  return *this;
}

void SourceLinks::try_emplace(SourceKind kind, IdentifierId source, std::uint64_t stamp, std::uint32_t at) {
  auto& links = links_[static_cast<std::size_t>(kind)];
  if (index_) {
    if (!index_->insert(source_key(kind, source)).second) return;
  } else {
    for (const SourceLink& link : links)
      if (link.source == source) return;
    if (size_ == index_from) {
      index_ = std::make_unique<std::unordered_set<std::uint64_t>>();
      for (const auto& list : links_)
        for (const SourceLink& link : list) index_->insert(source_key(link.kind, link.source));
      index_->insert(source_key(kind, source));
    }
  }
  if (!links.empty() && links.back().stamp > stamp) ordered_[static_cast<std::size_t>(kind)] = false;
  links.push_back(SourceLink{source, kind, stamp, at});
  ++size_;
}

void AliasingGraph::create(IdentifierId id, NodeValue value) {
  AliasingNode node;
  node.id = id;
  node.value = value;
  nodes_.insert_or_assign(id, std::move(node));
}

const AliasingNode* AliasingGraph::node(IdentifierId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

void AliasingGraph::link(std::uint64_t index, IdentifierId from, IdentifierId into, EdgeKind kind) {
  auto source = nodes_.find(from);
  auto target = nodes_.find(into);
  if (source == nodes_.end() || target == nodes_.end()) return;
  source.value().edges.push_back(AliasEdge{index, into, kind, position(target)});
  auto& target_node = target.value();
  const SourceKind source_kind = kind == EdgeKind::Capture ? SourceKind::CapturedFrom
                                : kind == EdgeKind::Alias   ? SourceKind::AliasedFrom
                                                            : SourceKind::MaybeAliasedFrom;
  target_node.sources.try_emplace(source_kind, from, index, position(source));
}

void AliasingGraph::assign(std::uint64_t index, IdentifierId from, IdentifierId into) {
  link(index, from, into, EdgeKind::Alias);
}
void AliasingGraph::capture(std::uint64_t index, IdentifierId from, IdentifierId into) {
  link(index, from, into, EdgeKind::Capture);
}
void AliasingGraph::maybe_alias(std::uint64_t index, IdentifierId from, IdentifierId into) {
  link(index, from, into, EdgeKind::MaybeAlias);
}

void AliasingGraph::create_from(std::uint64_t index, IdentifierId from, IdentifierId into) {
  create(into, NodeValue{});
  auto target = nodes_.find(into);
  auto source = nodes_.find(from);
  std::uint32_t from_at = no_position;
  if (source != nodes_.end()) {
    from_at = position(source);
    source.value().edges.push_back(AliasEdge{index, into, EdgeKind::Alias, position(target)});
  }
  target.value().sources.try_emplace(SourceKind::CreatedFrom, from, index, from_at);
}

hir::CompilerResult<void> append_nested_function_errors(hir::environment::Environment& env, FunctionId function) {
  auto fn = env.functions.get(function);
  if (!fn) return std::unexpected(std::move(fn.error()));
  if (!(*fn)->aliasing_effects) return {};
  for (const auto& effect : *(*fn)->aliasing_effects) {
    if (const auto* e = std::get_if<ae::MutateFrozen>(&effect)) env.record_diagnostic(*e->error);
    else if (const auto* g = std::get_if<ae::MutateGlobal>(&effect)) env.record_diagnostic(*g->error);
    else if (const auto* i = std::get_if<ae::Impure>(&effect)) env.record_diagnostic(*i->error);
  }
  return {};
}

template <class Skip, class Take>
hir::CompilerResult<void> AliasingGraph::walk(std::uint64_t index, IdentifierId start, bool transitive,
                                              MutationCertainty certainty, Skip&& skip, Take&& take) {
  // The strongest certainty each node was taken off the stack with in this walk, by the node's
  // position and valid where its epoch is this walk's; kept across walks, so a walk allocates nothing.
  if (seen_epoch_.size() < nodes_.size()) {
    seen_epoch_.resize(nodes_.size(), 0);
    seen_certainty_.resize(nodes_.size(), MutationCertainty::None);
  }
  if (++epoch_ == 0) {
    std::ranges::fill(seen_epoch_, 0);
    epoch_ = 1;
  }
  const std::uint32_t epoch = epoch_;
  const auto already = [&](std::size_t at, MutationCertainty certainty) {
    return seen_epoch_[at] == epoch && seen_certainty_[at] >= certainty;
  };
  // An item for a node outside the graph, or for one already taken at an equal or stronger
  // certainty, would be dropped when taken off the stack, so it is not pushed.
  auto& stack = mutate_stack_;
  stack.clear();
  std::size_t work = 0;
  const auto push_at = [&](std::uint32_t at, MutationCertainty certainty, bool transitive, bool forward) {
    ++work;
    if (!already(at, certainty) && !skip(at)) stack.push_back({at, certainty, transitive, forward});
  };
  // A source linked before its node existed is looked up by its identifier.
  const auto push = [&](IdentifierId id, MutationCertainty certainty, bool transitive, bool forward) {
    auto found = nodes_.find(id);
    if (found != nodes_.end()) push_at(position(found), certainty, transitive, forward);
  };
  push(start, certainty, transitive, false);
  while (!stack.empty()) {
    MutateItem item = stack.back();
    stack.pop_back();
    if (already(item.at, item.certainty)) continue;
    const bool first = seen_epoch_[item.at] != epoch;
    seen_epoch_[item.at] = epoch;
    seen_certainty_[item.at] = item.certainty;
    auto& node = (nodes_.begin() + item.at).value();
    if (auto r = take(item.at, node, item, first); !r) return r;

    for (const auto& edge : node.edges) {
      if (edge.index >= index) break;
      push_at(edge.at, edge.kind == EdgeKind::MaybeAlias ? MutationCertainty::Conditional : item.certainty,
              item.transitive, true);
    }
    const auto push_sources = [&](SourceKind kind, MutationCertainty certainty, bool transitive) {
      node.sources.for_each_before(kind, index, [&](const SourceLink& link) {
        if (link.at != no_position) push_at(link.at, certainty, transitive, false);
        else push(link.source, certainty, transitive, false);
      });
    };
    push_sources(SourceKind::CreatedFrom, item.certainty, true);
    if (!(item.forward && node.value.kind == NodeValue::Kind::Phi)) {
      push_sources(SourceKind::AliasedFrom, item.certainty, item.transitive);
      push_sources(SourceKind::MaybeAliasedFrom, MutationCertainty::Conditional, item.transitive);
    }
    if (item.transitive) push_sources(SourceKind::CapturedFrom, item.certainty, true);
  }
  walk_work_ = work;
  return {};
}

template <class F>
std::size_t AliasingGraph::for_each_reachable_step(std::uint32_t at, std::uint64_t index, F&& f) {
  std::size_t work = 0;
  const auto& node = (nodes_.begin() + at)->second;
  for (const auto& edge : node.edges) {
    if (edge.index >= index) break;
    ++work;
    f(edge.at);
  }
  for (SourceKind kind :
       {SourceKind::CreatedFrom, SourceKind::AliasedFrom, SourceKind::MaybeAliasedFrom, SourceKind::CapturedFrom}) {
    node.sources.for_each_before(kind, index, [&](const SourceLink& link) {
      ++work;
      if (link.at != no_position) {
        f(link.at);
      } else if (auto found = nodes_.find(link.source); found != nodes_.end()) {
        f(position(found));
      }
    });
  }
  return work;
}

hir::CompilerResult<void> AliasingGraph::mutate(hir::environment::Environment& env, std::uint64_t index,
                                                IdentifierId start, std::optional<hir::EvaluationOrder> end,
                                                bool transitive, MutationCertainty certainty, const Loc& loc,
                                                std::optional<hir::MutationReason> reason,
                                                bool record_nested_errors, std::vector<IdentifierId>* reached) {
  const auto never = [](std::uint32_t) { return false; };
  const auto take = [&](std::uint32_t, AliasingNode& node, const MutateItem& item,
                        bool) -> hir::CompilerResult<void> {
    if (reached) reached->push_back(node.id);
    if (!node.mutation_reason) node.mutation_reason = reason;
    node.last_mutated = std::max(node.last_mutated, index);
    if (end) {
      auto identifier = env.identifiers.get(node.id);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      auto& range = (*identifier)->mutable_range;
      range.end = std::max(range.end, *end);
    }
    if (node.value.kind == NodeValue::Kind::Function && record_nested_errors && !node.transitive_mutation &&
        !node.direct_mutation) {
      if (auto r = append_nested_function_errors(env, node.value.function); !r) return r;
    }
    auto& mark = item.transitive ? node.transitive_mutation : node.direct_mutation;
    if (!mark || mark->certainty < item.certainty) mark = MutationMark{item.certainty, loc};
    return {};
  };
  return walk(index, start, transitive, certainty, never, take);
}

// The walks of a run do not read what other walks write (marks only decide whether a nested
// function's violations are recorded), so they may run in any order if each write keeps what the
// first in the run's order would have left: the run replays latest first, a mark's place and a
// reason are overwritten, and the violations are recorded at the end, ordered by the mutation and
// the step that first reached each function.
//
// Replaying latest first lets a walk skip what a later one covered. After a walk stamped `i` with
// end `e`, a node it took is "covered below (i, e)" when every node reachable from it by links
// stamped before `i`, of any kind and whatever the walk's certainty, depth or direction, was taken
// by this or an earlier-replayed walk of stamp >= `i` and end >= `e`, and none of them is observed
// or a function whose violations are recorded. An earlier walk (stamp <= `i`, end <= `e`) leaves
// those nodes out: each write it would make there is a max already reached, or a mark where one
// is, on a node whose marks and reason nobody reads. Nodes outside that closed set are pushed only
// from outside it, so the walk takes them with the same items in the same order as without the skip.
// Finding the covered nodes looks at each taken node's links once; a walk where that would cost
// much more than the walk itself leaves it out, and while walks cover nothing only one in a
// growing number (up to 64) is looked at, so a run costs little more than its walks.
hir::CompilerResult<void> AliasingGraph::mutate_all(hir::environment::Environment& env,
                                                    std::span<const Mutation> mutations,
                                                    std::span<const IdentifierId> observed,
                                                    bool record_nested_errors) {
  // An identifier or function outside its arena is an internal error, reported by the first walk
  // that meets it: a graph with one replays in order, as `mutate` does.
  for (const auto& [id, node] : nodes_) {
    bool valid = static_cast<bool>(env.identifiers.get(id));
    if (valid && record_nested_errors && node.value.kind == NodeValue::Kind::Function)
      valid = static_cast<bool>(env.functions.get(node.value.function));
    if (!valid) {
      for (const auto& m : mutations) {
        if (auto r = mutate(env, m.index, m.start, m.end, m.transitive, m.certainty, m.loc, m.reason,
                            record_nested_errors);
            !r)
          return r;
      }
      return {};
    }
  }
  const std::size_t size = nodes_.size();
  // Nodes whose every write must stay exact: observed ones, and functions whose violations are
  // recorded (by the first mutation to reach them, when none marked them before the run).
  std::vector<char> exact(size, 0);
  std::vector<char> unmarked_function(size, 0);
  // What an observed node carried before the run is set aside and merged back at the end, as it
  // would win over the run's writes that are not stronger.
  struct Before {
    std::uint32_t at;
    std::optional<MutationMark> transitive, direct;
    std::optional<hir::MutationReason> reason;
  };
  std::vector<Before> before;
  for (IdentifierId id : observed) {
    auto found = nodes_.find(id);
    if (found == nodes_.end() || exact[position(found)]) continue;
    exact[position(found)] = 1;
    auto& node = found.value();
    if (node.transitive_mutation || node.direct_mutation || node.mutation_reason) {
      before.push_back({position(found), node.transitive_mutation, node.direct_mutation, node.mutation_reason});
      node.transitive_mutation.reset();
      node.direct_mutation.reset();
      node.mutation_reason.reset();
    }
  }
  for (std::size_t at = 0; at < size; ++at) {
    const auto& node = (nodes_.begin() + at)->second;
    if (record_nested_errors && node.value.kind == NodeValue::Kind::Function) {
      exact[at] = 1;
      unmarked_function[at] = !node.transitive_mutation && !node.direct_mutation;
    }
  }
  constexpr std::uint64_t not_reached = ~std::uint64_t(0);
  std::vector<std::uint64_t> first_mutation(size, not_reached);  // per function: run position, step
  std::vector<std::uint64_t> first_step(size, 0);
  // Covered below (`covered_below - 1`, `covered_end`); 0 when not covered.
  std::vector<std::uint64_t> covered_below(size, 0);
  std::vector<hir::EvaluationOrder> covered_end(size);
  std::vector<std::uint32_t> taken;
  std::vector<std::uint32_t> local(size, 0);
  std::vector<char> open;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;  // (taken child, taken parent), local
  std::vector<std::uint32_t> parents_from, parents, pending;
  std::size_t examine_every = 1, unexamined = 0;

  for (std::size_t k = mutations.size(); k-- > 0;) {
    const Mutation& m = mutations[k];
    const auto covered = [&](std::uint32_t at) { return covered_below[at] > m.index && covered_end[at] >= m.end; };
    taken.clear();
    const auto take = [&](std::uint32_t at, AliasingNode& node, const MutateItem& item,
                          bool first) -> hir::CompilerResult<void> {
      if (first) {
        local[at] = static_cast<std::uint32_t>(taken.size());
        taken.push_back(at);
        if (unmarked_function[at]) {
          first_mutation[at] = k;
          first_step[at] = taken.size();
        }
      }
      if (m.reason) node.mutation_reason = m.reason;
      node.last_mutated = std::max(node.last_mutated, m.index);
      auto identifier = env.identifiers.get(node.id);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      auto& range = (*identifier)->mutable_range;
      range.end = std::max(range.end, m.end);
      auto& mark = item.transitive ? node.transitive_mutation : node.direct_mutation;
      if (!mark || mark->certainty <= item.certainty) mark = MutationMark{item.certainty, m.loc};
      return {};
    };
    if (auto r = walk(m.index, m.start, m.transitive, m.certainty, covered, take); !r) return r;

    // The taken nodes covered below this walk: those from which no step leads to a node neither
    // taken nor covered, or to an exact one. A node that can reach such a step is open. Where
    // walks keep covering nothing (an exact node behind everything), they are looked at less often.
    if (taken.empty() || ++unexamined < examine_every) continue;
    unexamined = 0;
    const std::size_t budget = 4 * walk_work_ + 256;
    std::size_t work = 0;
    const std::uint32_t epoch = epoch_;
    open.assign(taken.size(), 0);
    steps.clear();
    for (std::uint32_t l = 0; l < taken.size() && work <= budget; ++l) {
      const std::uint32_t at = taken[l];
      if (exact[at]) open[l] = 1;
      work += for_each_reachable_step(at, m.index, [&](std::uint32_t to) {
        if (seen_epoch_[to] == epoch) steps.emplace_back(local[to], l);
        else if (!covered(to)) open[l] = 1;
      });
    }
    if (work > budget) {
      examine_every = std::min<std::size_t>(examine_every * 2, 64);
      continue;
    }
    parents_from.assign(taken.size() + 1, 0);
    for (const auto& step : steps) ++parents_from[step.first + 1];
    for (std::size_t l = 0; l < taken.size(); ++l) parents_from[l + 1] += parents_from[l];
    parents.resize(steps.size());
    {
      std::vector<std::uint32_t> fill(parents_from.begin(), parents_from.end() - 1);
      for (const auto& step : steps) parents[fill[step.first]++] = step.second;
    }
    pending.clear();
    for (std::uint32_t l = 0; l < taken.size(); ++l)
      if (open[l]) pending.push_back(l);
    while (!pending.empty()) {
      const std::uint32_t l = pending.back();
      pending.pop_back();
      for (std::uint32_t i = parents_from[l]; i < parents_from[l + 1]; ++i) {
        if (open[parents[i]]) continue;
        open[parents[i]] = 1;
        pending.push_back(parents[i]);
      }
    }
    bool covers = false;
    for (std::uint32_t l = 0; l < taken.size(); ++l) {
      const std::uint32_t at = taken[l];
      if (open[l]) continue;
      covers = true;
      if (covered_below[at] > m.index + 1 || covered_end[at] > m.end) continue;
      covered_below[at] = m.index + 1;
      covered_end[at] = m.end;
    }
    examine_every = covers ? 1 : std::min<std::size_t>(examine_every * 2, 64);
  }

  for (const Before& b : before) {
    auto& node = (nodes_.begin() + b.at).value();
    const auto merge = [](std::optional<MutationMark>& mark, const std::optional<MutationMark>& earlier) {
      if (earlier && (!mark || mark->certainty <= earlier->certainty)) mark = earlier;
    };
    merge(node.transitive_mutation, b.transitive);
    merge(node.direct_mutation, b.direct);
    if (b.reason) node.mutation_reason = b.reason;
  }

  std::vector<std::uint32_t> functions;
  for (std::uint32_t at = 0; at < size; ++at)
    if (first_mutation[at] != not_reached) functions.push_back(at);
  std::ranges::sort(functions, [&](std::uint32_t a, std::uint32_t b) {
    return std::pair(first_mutation[a], first_step[a]) < std::pair(first_mutation[b], first_step[b]);
  });
  for (std::uint32_t at : functions)
    if (auto r = append_nested_function_errors(env, (nodes_.begin() + at)->second.value.function); !r) return r;
  return {};
}

hir::CompilerResult<void> AliasingGraph::render(hir::environment::Environment& env, std::uint64_t index,
                                                IdentifierId start) {
  std::unordered_set<IdentifierId> seen;
  std::vector<IdentifierId> stack{start};
  while (!stack.empty()) {
    IdentifierId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    auto found = nodes_.find(id);
    if (found == nodes_.end()) continue;
    const auto& node = found->second;
    if (node.transitive_mutation || node.direct_mutation) continue;
    if (node.value.kind == NodeValue::Kind::Function) {
      if (auto r = append_nested_function_errors(env, node.value.function); !r) return r;
    }
    for (SourceKind kind : {SourceKind::CreatedFrom, SourceKind::AliasedFrom, SourceKind::CapturedFrom})
      node.sources.for_each_before(kind, index, [&](const SourceLink& link) { stack.push_back(link.source); });
  }
  return {};
}

}  // namespace zoruz_compiler_inference::aliasing_graph
