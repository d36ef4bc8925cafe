#pragma once
// The value graph behind mutable ranges: one node per identifier, directed edges stamped with the
// position of the data flow that made them, and mutation and render walks that follow only edges
// older than the walk's own stamp. A walk widens the ranges it reaches, marks how strongly and how
// deeply each node was mutated, and records the rule violations of nested functions it meets.
// Both walks use an explicit stack, so graph depth never reaches the call stack.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <tsl/ordered_map.h>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler_inference::aliasing_graph {

namespace hir = zoruz_compiler_hir;
using hir::FunctionId;
using hir::IdentifierId;
using hir::Loc;

enum class MutationCertainty : std::uint8_t { None, Conditional, Definite };

struct MutationMark {
  MutationCertainty certainty = MutationCertainty::None;
  Loc loc{};
};

enum class EdgeKind : std::uint8_t { Capture, Alias, MaybeAlias };

struct AliasEdge {
  std::uint64_t index = 0;
  IdentifierId target{};
  EdgeKind kind = EdgeKind::Alias;
  std::uint32_t at = 0;  // the target's position in the graph
};

// An object, a phi, or a nested function (with the function it names).
struct NodeValue {
  enum class Kind : std::uint8_t { Object, Phi, Function } kind = Kind::Object;
  FunctionId function{};
};

enum class SourceKind : std::uint8_t { CreatedFrom, CapturedFrom, AliasedFrom, MaybeAliasedFrom };

inline constexpr std::uint32_t no_position = ~std::uint32_t(0);

struct SourceLink {
  IdentifierId source{};
  SourceKind kind = SourceKind::CreatedFrom;
  std::uint64_t stamp = 0;
  // The source's position in the graph, or `no_position` when it had no node when linked.
  std::uint32_t at = no_position;
};

// A node's sources, a list per kind in insertion order, each source once per kind with the stamp
// of the first effect that linked it. Most nodes have one source or none, so the lists are
// scanned; long ones get an index.
class SourceLinks {
 public:
  SourceLinks() = default;
  SourceLinks(const SourceLinks& other);
  SourceLinks(SourceLinks&&) noexcept = default;
  SourceLinks& operator=(const SourceLinks& other);
  SourceLinks& operator=(SourceLinks&&) noexcept = default;
  ~SourceLinks() = default;

  void try_emplace(SourceKind kind, IdentifierId source, std::uint64_t stamp, std::uint32_t at = no_position);
  // Calls `f(link)` for the sources of one kind stamped before `index`, in insertion order. A list
  // whose stamps never decrease (the usual case) ends at its first later stamp.
  template <class F>
  void for_each_before(SourceKind kind, std::uint64_t index, F&& f) const {
    const auto at = static_cast<std::size_t>(kind);
    for (const SourceLink& link : links_[at]) {
      if (link.stamp >= index) {
        if (ordered_[at]) break;
        continue;
      }
      f(link);
    }
  }

 private:
  static constexpr std::size_t index_from = 16;
  std::array<std::vector<SourceLink>, 4> links_;
  std::array<bool, 4> ordered_{true, true, true, true};  // the list's stamps never decrease
  std::size_t size_ = 0;
  std::unique_ptr<std::unordered_set<std::uint64_t>> index_;
};

struct AliasingNode {
  IdentifierId id{};
  SourceLinks sources;
  // Targets derived from this node, in insertion order (not necessarily by stamp).
  std::vector<AliasEdge> edges;
  NodeValue value{};
  std::uint64_t last_mutated = 0;
  std::optional<MutationMark> transitive_mutation;
  std::optional<MutationMark> direct_mutation;
  std::optional<hir::MutationReason> mutation_reason;
};

class AliasingGraph {
 public:
  // A fresh node; an existing node of `id` is replaced, keeping its position.
  void create(IdentifierId id, NodeValue value);
  void assign(std::uint64_t index, IdentifierId from, IdentifierId into);
  void capture(std::uint64_t index, IdentifierId from, IdentifierId into);
  void maybe_alias(std::uint64_t index, IdentifierId from, IdentifierId into);
  void create_from(std::uint64_t index, IdentifierId from, IdentifierId into);
  // Replays a mutation of `start` stamped `index`; `end`, when given, is the least range end of
  // every identifier reached. An identifier outside the arena is an internal error. `reached`, when
  // given, receives each node the walk marks (a node once or more).
  hir::CompilerResult<void> mutate(hir::environment::Environment& env, std::uint64_t index, IdentifierId start,
                                   std::optional<hir::EvaluationOrder> end, bool transitive,
                                   MutationCertainty certainty, const Loc& loc,
                                   std::optional<hir::MutationReason> reason, bool record_nested_errors,
                                   std::vector<IdentifierId>* reached = nullptr);
  // After a transitive walk stamped `index` from `start` that reached `reached` (a closed set):
  // the nodes among them from which the same walk reaches `start`, and so exactly `reached`.
  // Nothing when a phi is among them, as a walk's path into a phi decides which of its sources it
  // follows, so where it starts matters. Linear in the reached nodes and their links.
  std::optional<std::vector<IdentifierId>> reaching(std::uint64_t index, IdentifierId start,
                                                    const std::vector<IdentifierId>& reached);
  // Records the violations of the nested functions a render of `start` reaches through values
  // not yet mutated.
  hir::CompilerResult<void> render(hir::environment::Environment& env, std::uint64_t index, IdentifierId start);

  const AliasingNode* node(IdentifierId id) const;
  const support::OrderedMap<IdentifierId, AliasingNode>& nodes() const { return nodes_; }

 private:
  void link(std::uint64_t index, IdentifierId from, IdentifierId into, EdgeKind kind);
  template <class Iterator>
  std::uint32_t position(Iterator it) {
    return static_cast<std::uint32_t>(it - nodes_.begin());
  }
  support::OrderedMap<IdentifierId, AliasingNode> nodes_;
  // Scratch of the mutation walk, reused from walk to walk; nodes are found by their position.
  struct MutateItem {
    std::uint32_t at;
    MutationCertainty certainty;
    bool transitive;
    bool forward;
  };
  std::vector<MutateItem> mutate_stack_;
  std::vector<std::uint32_t> seen_epoch_;
  std::vector<MutationCertainty> seen_certainty_;
  std::uint32_t epoch_ = 0;
  // Scratch of `reaching`: a reached node's place in the walk's list, valid where the epoch is
  // the call's.
  std::vector<std::uint32_t> reach_epoch_;
  std::vector<std::uint32_t> reach_local_;
  std::uint32_t reach_calls_ = 0;
};

// Records each MutateFrozen, MutateGlobal and Impure diagnostic among the nested function's own
// aliasing effects.
hir::CompilerResult<void> append_nested_function_errors(hir::environment::Environment& env, FunctionId function);

}  // namespace zoruz_compiler_inference::aliasing_graph
