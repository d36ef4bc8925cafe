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
    : first_(other.first_),
      last_(other.last_),
      ordered_(other.ordered_),
      size_(other.size_),
      groups_(other.groups_),
      index_(other.index_ ? std::make_unique<std::unordered_set<std::uint64_t>>(*other.index_) : nullptr) {}

SourceLinks& SourceLinks::operator=(const SourceLinks& other) {
  if (this != &other) *this = SourceLinks(other);
  return *this;
}

void SourceLinks::append(LinkStore& store, std::size_t kind, const SourceLink& link) {
  const auto i = static_cast<std::uint32_t>(store.size());
  if (last_[kind] != no_link && store[last_[kind]].stamp > link.stamp) ordered_[kind] = false;
  store.push_back(link);
  if (last_[kind] == no_link)
    first_[kind] = i;
  else
    store[last_[kind]].next = i;
  last_[kind] = i;
  ++size_;
}

void SourceLinks::try_emplace(LinkStore& store, SourceKind kind, IdentifierId source, std::uint64_t stamp,
                              std::uint32_t at) {
  const auto k = static_cast<std::size_t>(kind);
  if (index_) {
    if (!index_->insert(source_key(kind, source)).second) return;
  } else {
    for (std::uint32_t i = first_[k]; i != no_link; i = store[i].next)
      if (store[i].group == no_group && store[i].source == source) return;
    if (size_ == index_from) {
      index_ = std::make_unique<std::unordered_set<std::uint64_t>>();
      for (std::uint32_t head : first_)
        for (std::uint32_t i = head; i != no_link; i = store[i].next)
          if (store[i].group == no_group) index_->insert(source_key(store[i].kind, store[i].source));
      index_->insert(source_key(kind, source));
    }
  }
  append(store, k, SourceLink{source, kind, stamp, at});
}

void SourceLinks::add_group(LinkStore& store, SourceKind kind, std::uint32_t list, std::uint32_t group,
                            std::uint64_t stamp) {
  append(store, static_cast<std::size_t>(kind), SourceLink{IdentifierId(list), kind, stamp, no_position, group});
  groups_ = true;
}

std::vector<std::unique_ptr<AliasingGraph::Scratch>>& AliasingGraph::scratch_pool() {
  thread_local std::vector<std::unique_ptr<Scratch>> pool;
  return pool;
}

AliasingGraph::AliasingGraph() {
  auto& pool = scratch_pool();
  if (pool.empty()) {
    sc_ = std::make_unique<Scratch>();
  } else {
    sc_ = std::move(pool.back());
    pool.pop_back();
  }
}

AliasingGraph::~AliasingGraph() {
  sc_->nodes_.clear();
  sc_->edges_.clear();
  sc_->links_.clear();
  sc_->groups_.clear();
  scratch_pool().push_back(std::move(sc_));
}

void AliasingGraph::create(IdentifierId id, NodeValue value) {
  // Built in place: most identifiers get one node.
  const auto [at, fresh] = positions_.insert(id.value, static_cast<std::uint32_t>(sc_->nodes_.size()));
  if (fresh)
    sc_->nodes_.emplace_back(id, value);
  else
    sc_->nodes_[at] = AliasingNode(id, value);
}

void AliasingGraph::link(std::uint64_t index, IdentifierId from, IdentifierId into, EdgeKind kind) {
  const std::uint32_t source = positions_.find(from.value);
  const std::uint32_t target = positions_.find(into.value);
  if (source == no_position || target == no_position) return;
  add_edge(sc_->nodes_[source], AliasEdge{index, into, kind, target});
  auto& target_node = sc_->nodes_[target];
  const SourceKind source_kind = kind == EdgeKind::Capture ? SourceKind::CapturedFrom
                                 : kind == EdgeKind::Alias ? SourceKind::AliasedFrom
                                                           : SourceKind::MaybeAliasedFrom;
  if (target_node.sources.has_groups() && linked_by_group(target_node, source_kind, from)) return;
  target_node.sources.try_emplace(sc_->links_, source_kind, from, index, source);
}

// A source a group's entry already holds is held once, as the links of the rows were.
bool AliasingGraph::linked_by_group(const AliasingNode& target, SourceKind kind, IdentifierId source) const {
  if (source == target.id) return false;
  for (std::uint32_t i = target.sources.first(kind); i != no_link; i = sc_->links_[i].next) {
    const SourceLink& link = sc_->links_[i];
    if (link.group == no_group) continue;
    const NodeGroup& group = sc_->groups_[link.group];
    const hir::ValueKind* kind_of = group.source_kind(source);
    if (kind_of == nullptr) continue;
    const std::uint32_t list = link.source.value;
    if (list == NodeGroup::all_rows || (list == NodeGroup::mutable_rows) == (*kind_of == hir::ValueKind::Mutable))
      return true;
  }
  return false;
}

std::optional<std::uint32_t> AliasingGraph::open_group(
    const std::vector<std::pair<IdentifierId, hir::ValueKind>>& members, std::uint64_t next_index) {
  using hir::ValueKind;
  const auto destination = [](ValueKind k) {
    return k == ValueKind::Mutable || k == ValueKind::MaybeFrozen || k == ValueKind::Context;
  };
  const auto row_source = [](ValueKind k) { return k == ValueKind::Mutable || k == ValueKind::Context; };
  // Built in place, and dropped again when the captures are to be linked one by one.
  const auto g = static_cast<std::uint32_t>(sc_->groups_.size());
  NodeGroup& group = sc_->groups_.emplace_back();
  const auto one_by_one = [&] {
    sc_->groups_.pop_back();
    return std::nullopt;
  };
  if (sc_->member_mark_.size() < sc_->nodes_.size()) sc_->member_mark_.resize(sc_->nodes_.size(), 0);
  if (++sc_->open_calls_ == 0) {
    std::ranges::fill(sc_->member_mark_, 0);
    sc_->open_calls_ = 1;
  }
  const std::uint32_t mark = sc_->open_calls_;
  group.member_at.reserve(members.size());
  group.kinds.reserve(members.size());
  bool mutable_rows = false, context_rows = false;
  for (const auto& [id, kind] : members) {
    const std::uint32_t at = positions_.find(id.value);
    group.member_at.push_back(at);
    group.kinds.push_back(kind);
    if (at == no_position || !destination(kind)) continue;
    if (sc_->member_mark_[at] == mark) return one_by_one();
    sc_->member_mark_[at] = mark;
    if (sc_->nodes_[at].sources.has_groups()) return one_by_one();
    if (row_source(kind)) {
      group.sources.emplace_back(id, kind);
      (kind == ValueKind::Mutable ? mutable_rows : context_rows) = true;
    }
  }
  std::ranges::sort(group.sources, {}, [](const auto& s) { return s.first.value; });
  // A link between members made before would keep its place, where the group's entry would hold it.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::uint32_t at = group.member_at[i];
    if (at == no_position || sc_->member_mark_[at] != mark) continue;
    const IdentifierId id = members[i].first;
    const AliasingNode& node = sc_->nodes_[at];
    for (SourceKind k : {SourceKind::CapturedFrom, SourceKind::MaybeAliasedFrom})
      for (std::uint32_t l = node.sources.first(k); l != no_link; l = sc_->links_[l].next)
        if (sc_->links_[l].source != id && group.source_kind(sc_->links_[l].source) != nullptr) return one_by_one();
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::uint32_t at = group.member_at[i];
    const ValueKind kind = group.kinds[i];
    if (at == no_position || !destination(kind)) continue;
    auto& list = group.lists[NodeGroup::destinations];
    list.at.push_back(at);
    list.weak.push_back(kind == ValueKind::Context ? 1 : 0);
    auto& sources = sc_->nodes_[at].sources;
    if (kind == ValueKind::Context) {
      if (mutable_rows || context_rows)
        sources.add_group(sc_->links_, SourceKind::MaybeAliasedFrom, NodeGroup::all_rows, g, next_index);
    } else {
      if (mutable_rows)
        sources.add_group(sc_->links_, SourceKind::CapturedFrom, NodeGroup::mutable_rows, g, next_index);
      if (context_rows)
        sources.add_group(sc_->links_, SourceKind::MaybeAliasedFrom, NodeGroup::context_rows, g, next_index);
    }
  }
  return g;
}

void AliasingGraph::add_row(std::uint64_t index, std::uint32_t g, std::uint32_t member) {
  NodeGroup& group = sc_->groups_[g];
  const std::uint32_t at = group.member_at[member];
  const hir::ValueKind kind = group.kinds[member];
  if (at == no_position || (kind != hir::ValueKind::Mutable && kind != hir::ValueKind::Context)) return;
  auto& node = sc_->nodes_[at];
  const bool is_mutable = kind == hir::ValueKind::Mutable;
  add_edge(node, AliasEdge{index, node.id, is_mutable ? EdgeKind::CaptureRow : EdgeKind::MaybeAliasRow, g});
  for (std::uint32_t l : {is_mutable ? NodeGroup::mutable_rows : NodeGroup::context_rows, NodeGroup::all_rows}) {
    group.lists[l].at.push_back(at);
    group.lists[l].stamps.push_back(index);
  }
}

std::uint32_t AliasingGraph::rows_before(const GroupList& list, std::uint64_t index) const {
  // Most walks come after the whole call.
  if (list.stamps.empty() || list.stamps.back() < index) return static_cast<std::uint32_t>(list.stamps.size());
  return static_cast<std::uint32_t>(std::ranges::lower_bound(list.stamps, index) - list.stamps.begin());
}

// A member left out stays left out for the whole walk, as a taken one stays taken, so both are
// passed over through the same links.
template <class Skip>
std::int32_t AliasingGraph::live_member(const MutateItem& item, std::int32_t end, Skip&& left_out) {
  GroupList& list = sc_->groups_[item.group].lists[item.list - 1];
  const auto c = static_cast<std::size_t>(item.certainty);
  auto& skip = list.skip[c];
  auto& skip_epoch = list.skip_epoch[c];
  if (skip.size() < list.at.size()) {
    skip.resize(list.at.size(), -1);
    skip_epoch.resize(list.at.size(), 0);
  }
  const std::uint32_t epoch = sc_->epoch_;
  const auto taken = [&](std::int32_t i) {
    const std::uint32_t at = list.at[i];
    const MutationCertainty certainty =
        !list.weak.empty() && list.weak[i] ? MutationCertainty::Conditional : item.certainty;
    return (sc_->seen_epoch_[at] == epoch && sc_->seen_certainty_[at] >= certainty) || left_out(at);
  };
  auto& path = sc_->skip_path_;
  path.clear();
  std::int32_t i = end - 1;
  while (i >= 0) {
    if (skip_epoch[i] == epoch) {
      path.push_back(i);
      i = skip[i];
      continue;
    }
    if (!taken(i)) break;
    skip_epoch[i] = epoch;
    path.push_back(i);
    --i;
  }
  for (std::int32_t p : path) skip[p] = i;
  return i;
}

void AliasingGraph::create_from(std::uint64_t index, IdentifierId from, IdentifierId into) {
  create(into, NodeValue{});
  const std::uint32_t target = positions_.find(into.value);
  const std::uint32_t from_at = positions_.find(from.value);
  if (from_at != no_position) add_edge(sc_->nodes_[from_at], AliasEdge{index, into, EdgeKind::Alias, target});
  sc_->nodes_[target].sources.try_emplace(sc_->links_, SourceKind::CreatedFrom, from, index, from_at);
}

hir::CompilerResult<void> append_nested_function_errors(hir::environment::Environment& env, FunctionId function) {
  auto fn = env.functions.get(function);
  if (!fn) return std::unexpected(std::move(fn.error()));
  if (!(*fn)->aliasing_effects) return {};
  for (const auto& effect : (*fn)->aliasing_effects->effects) {
    if (const auto* e = std::get_if<ae::MutateFrozen>(&effect))
      env.record_diagnostic(*e->error);
    else if (const auto* g = std::get_if<ae::MutateGlobal>(&effect))
      env.record_diagnostic(*g->error);
    else if (const auto* i = std::get_if<ae::Impure>(&effect))
      env.record_diagnostic(*i->error);
  }
  return {};
}

template <class Skip, class Take>
hir::CompilerResult<void> AliasingGraph::walk(std::uint64_t index, IdentifierId start, bool transitive,
                                              MutationCertainty certainty, Skip&& skip, Take&& take) {
  // The strongest certainty each node was taken off the stack with in this walk, by the node's
  // position and valid where its epoch is this walk's; kept across walks, so a walk allocates nothing.
  if (sc_->seen_epoch_.size() < sc_->nodes_.size()) {
    sc_->seen_epoch_.resize(sc_->nodes_.size(), 0);
    sc_->seen_certainty_.resize(sc_->nodes_.size(), MutationCertainty::None);
  }
  if (++sc_->epoch_ == 0) {
    std::ranges::fill(sc_->seen_epoch_, 0);
    for (auto& group : sc_->groups_.live())
      for (auto& list : group.lists)
        for (auto& epochs : list.skip_epoch) std::ranges::fill(epochs, 0);
    sc_->epoch_ = 1;
  }
  const std::uint32_t epoch = sc_->epoch_;
  const auto already = [&](std::size_t at, MutationCertainty certainty) {
    return sc_->seen_epoch_[at] == epoch && sc_->seen_certainty_[at] >= certainty;
  };
  // An item for a node outside the graph, or for one already taken at an equal or stronger
  // certainty, would be dropped when taken off the stack, so it is not pushed.
  auto& stack = sc_->mutate_stack_;
  stack.clear();
  std::size_t work = 0;
  const auto push_at = [&](std::uint32_t at, MutationCertainty certainty, bool transitive, bool forward) {
    ++work;
    if (!already(at, certainty) && !skip(at)) stack.push_back({at, certainty, transitive, forward});
  };
  // A source linked before its node existed is looked up by its identifier.
  const auto push = [&](IdentifierId id, MutationCertainty certainty, bool transitive, bool forward) {
    const std::uint32_t at = positions_.find(id.value);
    if (at != no_position) push_at(at, certainty, transitive, forward);
  };
  push(start, certainty, transitive, false);
  while (!stack.empty()) {
    MutateItem item = stack.back();
    if (item.list != 0) {
      // A group's members: the last one not taken yet, the rest staying below what it pushes.
      ++work;
      const std::int32_t member = live_member(item, static_cast<std::int32_t>(item.at), skip);
      if (member < 0) {
        stack.pop_back();
        continue;
      }
      stack.back().at = static_cast<std::uint32_t>(member);
      const GroupList& list = sc_->groups_[item.group].lists[item.list - 1];
      const MutationCertainty member_certainty =
          !list.weak.empty() && list.weak[member] ? MutationCertainty::Conditional : item.certainty;
      item = MutateItem{list.at[member], member_certainty, item.transitive, item.forward};
    } else {
      stack.pop_back();
    }
    if (already(item.at, item.certainty)) continue;
    const bool first = sc_->seen_epoch_[item.at] != epoch;
    sc_->seen_epoch_[item.at] = epoch;
    sc_->seen_certainty_[item.at] = item.certainty;
    auto& node = sc_->nodes_[item.at];
    if (auto r = take(item.at, node, item, first); !r) return r;

    for (std::uint32_t e = node.first_edge; e != no_link; e = sc_->edges_[e].next) {
      const AliasEdge& edge = sc_->edges_[e];
      if (edge.index >= index) break;
      if (edge.kind == EdgeKind::CaptureRow || edge.kind == EdgeKind::MaybeAliasRow) {
        const auto size = static_cast<std::uint32_t>(sc_->groups_[edge.at].lists[NodeGroup::destinations].at.size());
        const MutationCertainty row_certainty =
            edge.kind == EdgeKind::MaybeAliasRow ? MutationCertainty::Conditional : item.certainty;
        ++work;
        if (size != 0)
          stack.push_back({size, row_certainty, item.transitive, true, NodeGroup::destinations + 1, edge.at});
        continue;
      }
      push_at(edge.at, edge.kind == EdgeKind::MaybeAlias ? MutationCertainty::Conditional : item.certainty,
              item.transitive, true);
    }
    const auto push_sources = [&](SourceKind kind, MutationCertainty certainty, bool transitive) {
      node.sources.for_each_before(sc_->links_, kind, index, [&](const SourceLink& link) {
        if (link.group != no_group) {
          ++work;
          const std::uint32_t rows = rows_before(sc_->groups_[link.group].lists[link.source.value], index);
          if (rows != 0)
            stack.push_back(
                {rows, certainty, transitive, false, static_cast<std::uint8_t>(link.source.value + 1), link.group});
        } else if (link.at != no_position) {
          push_at(link.at, certainty, transitive, false);
        } else {
          push(link.source, certainty, transitive, false);
        }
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

template <class F, class G>
std::size_t AliasingGraph::for_each_reachable_step(std::uint32_t at, std::uint64_t index, F&& f, G&& g) {
  std::size_t work = 0;
  const auto& node = sc_->nodes_[at];
  for (std::uint32_t e = node.first_edge; e != no_link; e = sc_->edges_[e].next) {
    const AliasEdge& edge = sc_->edges_[e];
    if (edge.index >= index) break;
    ++work;
    if (edge.kind == EdgeKind::CaptureRow || edge.kind == EdgeKind::MaybeAliasRow) {
      const auto size = static_cast<std::uint32_t>(sc_->groups_[edge.at].lists[NodeGroup::destinations].at.size());
      if (size != 0) g(edge.at, NodeGroup::destinations, size);
      continue;
    }
    f(edge.at);
  }
  for (SourceKind kind :
       {SourceKind::CreatedFrom, SourceKind::AliasedFrom, SourceKind::MaybeAliasedFrom, SourceKind::CapturedFrom}) {
    node.sources.for_each_before(sc_->links_, kind, index, [&](const SourceLink& link) {
      ++work;
      if (link.group != no_group) {
        const std::uint32_t list = link.source.value;
        const std::uint32_t rows = rows_before(sc_->groups_[link.group].lists[list], index);
        if (rows != 0) g(link.group, list, rows);
      } else if (link.at != no_position) {
        f(link.at);
      } else if (const std::uint32_t found = positions_.find(link.source.value); found != no_position) {
        f(found);
      }
    });
  }
  return work;
}

hir::CompilerResult<void> AliasingGraph::mutate(hir::environment::Environment& env, std::uint64_t index,
                                                IdentifierId start, std::optional<hir::EvaluationOrder> end,
                                                bool transitive, MutationCertainty certainty, const Loc& loc,
                                                std::optional<hir::MutationReason> reason, bool record_nested_errors,
                                                std::vector<IdentifierId>* reached) {
  const auto never = [](std::uint32_t) { return false; };
  const auto take = [&](std::uint32_t, AliasingNode& node, const MutateItem& item, bool) -> hir::CompilerResult<void> {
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
// A group's members count as reachable from every node whose row or entry the walk would push, and
// a left-out member is passed over where the group hands out its members, as a taken one is.
// Finding the covered nodes looks at each taken node's links once, and at each group list they
// step to once (the list stands as one node there); a walk where that would cost much more than
// the walk itself leaves it out, and while walks cover nothing only one in a growing number (up
// to 64) is looked at, so a run costs little more than its walks.
hir::CompilerResult<void> AliasingGraph::mutate_all(hir::environment::Environment& env,
                                                    std::span<const Mutation> mutations,
                                                    std::span<const IdentifierId> observed, bool record_nested_errors) {
  // No walk writes nothing: the observed nodes' marks set aside below would come back unchanged.
  if (mutations.empty()) return {};
  // An identifier or function outside its arena is an internal error, reported by the first walk
  // that meets it: a graph with one replays in order, as `mutate` does.
  for (const auto& node : sc_->nodes_) {
    bool valid = static_cast<bool>(env.identifiers.get(node.id));
    if (valid && record_nested_errors && node.value.kind == NodeValue::Kind::Function)
      valid = static_cast<bool>(env.functions.get(node.value.function));
    if (!valid) {
      for (const auto& m : mutations) {
        if (auto r =
                mutate(env, m.index, m.start, m.end, m.transitive, m.certainty, m.loc, m.reason, record_nested_errors);
            !r)
          return r;
      }
      return {};
    }
  }
  const std::size_t size = sc_->nodes_.size();
  // Nodes whose every write must stay exact: observed ones, and functions whose violations are
  // recorded (by the first mutation to reach them, when none marked them before the run).
  Scratch& sc = *sc_;
  auto& exact = sc.exact_;
  exact.assign(size, 0);
  auto& unmarked_function = sc.unmarked_function_;
  unmarked_function.assign(size, 0);
  // What an observed node carried before the run is set aside and merged back at the end, as it
  // would win over the run's writes that are not stronger.
  struct Before {
    std::uint32_t at;
    std::optional<MutationMark> transitive, direct;
    std::optional<hir::MutationReason> reason;
  };
  std::vector<Before> before;
  for (IdentifierId id : observed) {
    const std::uint32_t found = positions_.find(id.value);
    if (found == no_position || exact[found]) continue;
    exact[found] = 1;
    auto& node = sc_->nodes_[found];
    if (node.transitive_mutation || node.direct_mutation || node.mutation_reason) {
      before.push_back({found, node.transitive_mutation, node.direct_mutation, node.mutation_reason});
      node.transitive_mutation.reset();
      node.direct_mutation.reset();
      node.mutation_reason.reset();
    }
  }
  for (std::size_t at = 0; at < size; ++at) {
    const auto& node = sc_->nodes_[at];
    if (record_nested_errors && node.value.kind == NodeValue::Kind::Function) {
      exact[at] = 1;
      unmarked_function[at] = !node.transitive_mutation && !node.direct_mutation;
    }
  }
  constexpr std::uint64_t not_reached = ~std::uint64_t(0);
  auto& first_mutation = sc.first_mutation_;  // per function: run position, step
  first_mutation.assign(size, not_reached);
  auto& first_step = sc.first_step_;
  first_step.assign(size, 0);
  // Covered below (`covered_below - 1`, `covered_end`); 0 when not covered.
  auto& covered_below = sc.covered_below_;
  covered_below.assign(size, 0);
  auto& covered_end = sc.covered_end_;
  covered_end.assign(size, hir::EvaluationOrder{});
  auto& taken = sc.taken_;
  taken.clear();
  auto& local = sc.local_;
  local.assign(size, 0);
  auto& open = sc.open_;
  auto& steps = sc.steps_;  // (taken child, taken parent), local
  auto& parents_from = sc.parents_from_;
  auto& parents = sc.parents_;
  auto& pending = sc.pending_;
  // The group lists a search steps to: (group, list, members stepped to), and per group list the
  // search that last met it and its place there.
  auto& lists = sc.lists_;
  auto& list_search = sc.list_search_;
  list_search.assign(sc_->groups_.size() * 4, 0);
  auto& list_local = sc.list_local_;
  list_local.assign(sc_->groups_.size() * 4, 0);
  std::uint32_t search = 0;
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
    const std::uint32_t epoch = sc_->epoch_;
    open.assign(taken.size(), 0);
    steps.clear();
    lists.clear();
    if (++search == 0) {
      std::ranges::fill(list_search, 0);
      search = 1;
    }
    const auto step_to = [&](std::uint32_t to, std::uint32_t from) {
      if (sc_->seen_epoch_[to] == epoch)
        steps.emplace_back(local[to], from);
      else if (!covered(to))
        open[from] = 1;
    };
    for (std::uint32_t l = 0; l < taken.size() && work <= budget; ++l) {
      const std::uint32_t at = taken[l];
      if (exact[at]) open[l] = 1;
      work += for_each_reachable_step(
          at, m.index, [&](std::uint32_t to) { step_to(to, l); },
          [&](std::uint32_t group, std::uint32_t list, std::uint32_t count) {
            const std::size_t key = std::size_t(group) * 4 + list;
            if (list_search[key] != search) {
              list_search[key] = search;
              list_local[key] = static_cast<std::uint32_t>(taken.size() + lists.size());
              lists.push_back({group, list, count});
            }
            steps.emplace_back(list_local[key], l);
          });
    }
    // A group list the taken nodes step to is one more node, stepping to its members: a group
    // costs its size once per search, not once per member that reaches it.
    open.resize(taken.size() + lists.size(), 0);
    for (std::size_t v = 0; v < lists.size() && work <= budget; ++v) {
      const auto& [group, list, count] = lists[v];
      const std::vector<std::uint32_t>& members = sc_->groups_[group].lists[list].at;
      work += count;
      for (std::uint32_t r = 0; r < count; ++r) step_to(members[r], static_cast<std::uint32_t>(taken.size() + v));
    }
    if (work > budget) {
      examine_every = std::min<std::size_t>(examine_every * 2, 64);
      continue;
    }
    const std::size_t searched = open.size();
    parents_from.assign(searched + 1, 0);
    for (const auto& step : steps) ++parents_from[step.first + 1];
    for (std::size_t l = 0; l < searched; ++l) parents_from[l + 1] += parents_from[l];
    parents.resize(steps.size());
    {
      auto& fill = sc.fill_;
      fill.assign(parents_from.begin(), parents_from.end() - 1);
      for (const auto& step : steps) parents[fill[step.first]++] = step.second;
    }
    pending.clear();
    for (std::uint32_t l = 0; l < searched; ++l)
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
    auto& node = sc_->nodes_[b.at];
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
    if (auto r = append_nested_function_errors(env, sc_->nodes_[at].value.function); !r) return r;
  return {};
}

std::optional<std::vector<IdentifierId>> AliasingGraph::reaching(std::uint64_t index, IdentifierId start,
                                                                 const std::vector<IdentifierId>& reached) {
  if (sc_->reach_epoch_.size() < sc_->nodes_.size()) {
    sc_->reach_epoch_.resize(sc_->nodes_.size(), 0);
    sc_->reach_local_.resize(sc_->nodes_.size(), 0);
  }
  if (++sc_->reach_calls_ == 0) {
    std::ranges::fill(sc_->reach_epoch_, 0);
    std::ranges::fill(sc_->reach_list_epoch_, 0);
    sc_->reach_calls_ = 1;
  }
  const std::uint32_t epoch = sc_->reach_calls_;
  if (sc_->reach_list_epoch_.size() < sc_->groups_.size() * 4) {
    sc_->reach_list_epoch_.resize(sc_->groups_.size() * 4, 0);
    sc_->reach_list_local_.resize(sc_->groups_.size() * 4, 0);
  }
  // The walk's tables are kept from call to call: the summary asks once per tracked place.
  auto& at_of = sc_->reach_at_;  // the reached nodes' positions
  at_of.clear();
  for (IdentifierId id : reached) {
    const std::uint32_t at = positions_.find(id.value);
    if (at == no_position) return std::nullopt;
    if (sc_->reach_epoch_[at] == epoch) continue;
    if (sc_->nodes_[at].value.kind == NodeValue::Kind::Phi) return std::nullopt;
    sc_->reach_epoch_[at] = epoch;
    sc_->reach_local_[at] = static_cast<std::uint32_t>(at_of.size());
    at_of.push_back(at);
  }
  const std::uint32_t start_at = positions_.find(start.value);
  if (start_at == no_position || sc_->reach_epoch_[start_at] != epoch) return std::nullopt;
  // The steps a transitive walk takes from each reached node (those `mutate` pushes), reversed:
  // `into[k]` lists the nodes that step to the k-th one. A group list a node steps to is one more
  // node after the reached ones, stepping to its members, so a group costs its size once.
  auto& steps = sc_->reach_steps_;  // (to, from), by place in `at_of`
  auto& lists = sc_->reach_lists_;  // (group, list, members stepped to)
  steps.clear();
  lists.clear();
  const auto reached_count = static_cast<std::uint32_t>(at_of.size());
  const auto step = [&](std::uint32_t at, std::uint32_t from) {
    if (sc_->reach_epoch_[at] == epoch) steps.emplace_back(sc_->reach_local_[at], from);
  };
  for (std::uint32_t k = 0; k < reached_count; ++k) {
    for_each_reachable_step(
        at_of[k], index, [&](std::uint32_t at) { step(at, k); },
        [&](std::uint32_t group, std::uint32_t list, std::uint32_t count) {
          const std::size_t key = std::size_t(group) * 4 + list;
          if (sc_->reach_list_epoch_[key] != epoch) {
            sc_->reach_list_epoch_[key] = epoch;
            sc_->reach_list_local_[key] = reached_count + static_cast<std::uint32_t>(lists.size());
            lists.push_back({group, list, count});
          }
          steps.emplace_back(sc_->reach_list_local_[key], k);
        });
  }
  for (std::uint32_t v = 0; v < lists.size(); ++v) {
    const auto& [group, list, count] = lists[v];
    const std::vector<std::uint32_t>& members = sc_->groups_[group].lists[list].at;
    for (std::uint32_t r = 0; r < count; ++r) step(members[r], reached_count + v);
  }
  const std::size_t size = reached_count + lists.size();
  auto& first = sc_->reach_first_;
  first.assign(size + 1, 0);
  for (const auto& [to, from] : steps) ++first[to + 1];
  for (std::size_t k = 0; k < size; ++k) first[k + 1] += first[k];
  auto& from_of = sc_->reach_from_;
  from_of.resize(steps.size());
  {
    auto& fill = sc_->reach_fill_;
    fill.assign(first.begin(), first.end() - 1);
    for (const auto& [to, from] : steps) from_of[fill[to]++] = from;
  }
  auto& seen = sc_->reach_seen_;
  seen.assign(size, 0);
  auto& stack = sc_->reach_stack_;
  stack.assign(1, sc_->reach_local_[start_at]);
  seen[stack.back()] = 1;
  std::vector<IdentifierId> out;
  while (!stack.empty()) {
    const std::uint32_t k = stack.back();
    stack.pop_back();
    if (k < reached_count) out.push_back(sc_->nodes_[at_of[k]].id);
    for (std::uint32_t i = first[k]; i < first[k + 1]; ++i)
      if (!seen[from_of[i]]) {
        seen[from_of[i]] = 1;
        stack.push_back(from_of[i]);
      }
  }
  return out;
}

hir::CompilerResult<void> AliasingGraph::render(hir::environment::Environment& env, std::uint64_t index,
                                                IdentifierId start) {
  // A node is visited once per render: marked by position with the call's epoch (an identifier
  // without a node is only looked up again).
  if (sc_->render_epoch_.size() < sc_->nodes_.size()) sc_->render_epoch_.resize(sc_->nodes_.size(), 0);
  if (++sc_->render_calls_ == 0) {
    std::ranges::fill(sc_->render_epoch_, 0);
    sc_->render_calls_ = 1;
  }
  const std::uint32_t epoch = sc_->render_calls_;
  auto& stack = sc_->render_stack_;
  stack.assign(1, start);
  while (!stack.empty()) {
    IdentifierId id = stack.back();
    stack.pop_back();
    const std::uint32_t at = positions_.find(id.value);
    if (at == no_position) continue;
    if (sc_->render_epoch_[at] == epoch) continue;
    sc_->render_epoch_[at] = epoch;
    const auto& node = sc_->nodes_[at];
    if (node.transitive_mutation || node.direct_mutation) continue;
    if (node.value.kind == NodeValue::Kind::Function) {
      if (auto r = append_nested_function_errors(env, node.value.function); !r) return r;
    }
    for (SourceKind kind : {SourceKind::CreatedFrom, SourceKind::AliasedFrom, SourceKind::CapturedFrom})
      node.sources.for_each_before(sc_->links_, kind, index, [&](const SourceLink& link) {
        if (link.group == no_group) {
          stack.push_back(link.source);
          return;
        }
        // A group's entry: its rows' sources but this node, as the rows' links would have held them.
        const GroupList& list = sc_->groups_[link.group].lists[link.source.value];
        const std::uint32_t rows = rows_before(list, index);
        for (std::uint32_t r = 0; r < rows; ++r) {
          const IdentifierId source = sc_->nodes_[list.at[r]].id;
          if (source != node.id) stack.push_back(source);
        }
      });
  }
  return {};
}

}  // namespace zoruz_compiler_inference::aliasing_graph
