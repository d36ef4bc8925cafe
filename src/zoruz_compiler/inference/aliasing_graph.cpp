// The aliasing graph's links and its two walks (see aliasing_graph.h). Links keep the stamp of
// the first effect that made them; the walks' stack order is fixed, so results never depend on
// hashing.
#include "zoruz_compiler/inference/aliasing_graph.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zoruz_compiler_inference::aliasing_graph {

namespace ae = zoruz_compiler_hir::aliasing;

namespace {
// Puts the kind in the bits above the 32-bit id, so one source linked under two kinds gives two
// keys: kind value 1 with id 5 gives 0x100000005.
std::uint64_t source_key(SourceKind kind, IdentifierId source) {
  return std::uint64_t(static_cast<std::uint8_t>(kind)) << 32 | source.value;
}
}  // namespace

// The index is owned through a unique_ptr, so it is cloned. try_emplace consults only the index
// once there is one, so a copy needs its own.
SourceLinks::SourceLinks(const SourceLinks& other)
    : links_(other.links_),
      index_(other.index_ ? std::make_unique<std::unordered_set<std::uint64_t>>(*other.index_) : nullptr) {}

// Assigning the temporary relies on the move assignment; with none declared, this operator would
// call itself.
SourceLinks& SourceLinks::operator=(const SourceLinks& other) {
  if (this != &other) *this = SourceLinks(other);
  return *this;
}

// A repeated kind and source is dropped, so the earliest stamp stays. Duplicates are found by a
// linear scan while the list is short and through the hash set after that.
void SourceLinks::try_emplace(SourceKind kind, IdentifierId source, std::uint64_t stamp) {
  if (index_) {
    if (!index_->insert(source_key(kind, source)).second) return;
  } else {
    for (const SourceLink& link : links_)
      if (link.kind == kind && link.source == source) return;
    // The new link is not in links_ yet, so its key is added separately; otherwise its next repeat
    // would be stored twice.
    if (links_.size() == index_from) {
      index_ = std::make_unique<std::unordered_set<std::uint64_t>>();
      for (const SourceLink& link : links_) index_->insert(source_key(link.kind, link.source));
      index_->insert(source_key(kind, source));
    }
  }
  links_.push_back(SourceLink{source, kind, stamp});
}

// Replaces an existing node of this id, dropping its edges, sources and mutation marks.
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

// Records the flow on both ends: an edge on `from` for the forward walk and a source on `into` for
// the backward one. If either node is missing, neither end is recorded.
void AliasingGraph::link(std::uint64_t index, IdentifierId from, IdentifierId into, EdgeKind kind) {
  auto source = nodes_.find(from);
  auto target = nodes_.find(into);
  if (source == nodes_.end() || target == nodes_.end()) return;
  source.value().edges.push_back(AliasEdge{index, into, kind});
  auto& target_node = target.value();
  const SourceKind source_kind = kind == EdgeKind::Capture ? SourceKind::CapturedFrom
                                : kind == EdgeKind::Alias   ? SourceKind::AliasedFrom
                                                            : SourceKind::MaybeAliasedFrom;
  target_node.sources.try_emplace(source_kind, from, index);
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

// `into` starts afresh, so its earlier links are lost. `from` is looked up only after the
// insertion, which may move nodes. The source link is kept even when `from` has no node; the walks
// skip such ids.
void AliasingGraph::create_from(std::uint64_t index, IdentifierId from, IdentifierId into) {
  create(into, NodeValue{});
  if (auto source = nodes_.find(from); source != nodes_.end())
    source.value().edges.push_back(AliasEdge{index, into, EdgeKind::Alias});
  nodes_.find(into).value().sources.try_emplace(SourceKind::CreatedFrom, from, index);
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

// Spreads one mutation from `start` over links made before `index`, forwards and backwards.
// Without `end` the ranges stay as they are.
hir::CompilerResult<void> AliasingGraph::mutate(hir::environment::Environment& env, std::uint64_t index,
                                                IdentifierId start, std::optional<hir::EvaluationOrder> end,
                                                bool transitive, MutationCertainty certainty, const Loc& loc,
                                                std::optional<hir::MutationReason> reason,
                                                bool record_nested_errors, std::vector<IdentifierId>* reached) {
  struct Item {
    IdentifierId id;
    MutationCertainty certainty;
    bool transitive;
    bool forward;
  };
  std::unordered_map<IdentifierId, MutationCertainty> seen;
  std::vector<Item> stack{{start, certainty, transitive, false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    // A node is walked again only for a strictly stronger certainty, which also ends cycles. The
    // other flags are not compared, so at equal certainty the first arrival decides.
    auto [previous, inserted] = seen.try_emplace(item.id, item.certainty);
    if (!inserted) {
      if (previous->second >= item.certainty) continue;
      previous->second = item.certainty;
    }
    auto found = nodes_.find(item.id);
    if (found == nodes_.end()) continue;
    auto& node = found.value();
    // An id walked again at a stronger certainty is listed twice.
    if (reached) reached->push_back(item.id);
    if (!node.mutation_reason) node.mutation_reason = reason;
    node.last_mutated = std::max(node.last_mutated, index);
    if (end) {
      auto identifier = env.identifiers.get(item.id);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      auto& range = (*identifier)->mutable_range;
      range.end = std::max(range.end, *end);
    }
    // Must precede the marking below: the absent marks show that this is the function's first
    // mutation, so its errors are recorded once.
    if (node.value.kind == NodeValue::Kind::Function && record_nested_errors && !node.transitive_mutation &&
        !node.direct_mutation) {
      if (auto r = append_nested_function_errors(env, node.value.function); !r) return r;
    }
    auto& mark = item.transitive ? node.transitive_mutation : node.direct_mutation;
    // A weaker or equal mutation keeps the earlier mark and its location.
    if (!mark || mark->certainty < item.certainty) mark = MutationMark{item.certainty, loc};

    for (const auto& edge : node.edges) {
      // Stopping here needs edges in ascending index order. For a mutation at 5, edges stamped 2
      // and 4 are followed, while 5 and 9 are not.
      if (edge.index >= index) break;
      stack.push_back({edge.target, edge.kind == EdgeKind::MaybeAlias ? MutationCertainty::Conditional : item.certainty,
                       item.transitive, true});
    }
    // The two parameters are captured by value because they are gone once push returns, before the
    // inner lambda runs.
    const auto push = [&](MutationCertainty certainty, bool transitive) {
      return [&, certainty, transitive](IdentifierId source, std::uint64_t stamp) {
        if (stamp < index) stack.push_back({source, certainty, transitive, false});
      };
    };
    // The source is mutated transitively even when this mutation is direct.
    node.sources.for_each(SourceKind::CreatedFrom, push(item.certainty, true));
    // A phi reached from one operand does not pass the mutation back to its other operands: with
    // phi(x, y), mutating x reaches the phi but not y.
    if (!(item.forward && node.value.kind == NodeValue::Kind::Phi)) {
      node.sources.for_each(SourceKind::AliasedFrom, push(item.certainty, item.transitive));
      node.sources.for_each(SourceKind::MaybeAliasedFrom, push(MutationCertainty::Conditional, item.transitive));
    }
    // A direct mutation of a container leaves the values captured in it alone.
    if (item.transitive) node.sources.for_each(SourceKind::CapturedFrom, push(item.certainty, true));
  }
  return {};
}

// Walks backwards only, recording the errors of the functions that flow into `start`.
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
    // A mutated node ends the walk along its path, so the result depends on which mutations were
    // applied before.
    if (node.transitive_mutation || node.direct_mutation) continue;
    if (node.value.kind == NodeValue::Kind::Function) {
      if (auto r = append_nested_function_errors(env, node.value.function); !r) return r;
    }
    // Maybe-aliased sources are not followed. The stack is last in, first out, so captured sources
    // are visited before the other two kinds, which sets the order of the diagnostics.
    for (SourceKind kind : {SourceKind::CreatedFrom, SourceKind::AliasedFrom, SourceKind::CapturedFrom})
      node.sources.for_each(kind, [&](IdentifierId source, std::uint64_t stamp) {
        if (stamp < index) stack.push_back(source);
      });
  }
  return {};
}

}  // namespace zoruz_compiler_inference::aliasing_graph
