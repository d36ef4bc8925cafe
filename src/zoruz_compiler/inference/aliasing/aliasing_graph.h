#pragma once
// The value graph behind mutable ranges: one node per identifier, directed edges stamped with the
// position of the data flow that made them, and mutation and render walks that follow only edges
// older than the walk's own stamp. A walk widens the ranges it reaches, marks how strongly and how
// deeply each node was mutated, and records the rule violations of nested functions it meets.
// Both walks use an explicit stack, so graph depth never reaches the call stack. A run of
// mutations replays latest first and skips the parts of the graph a later mutation already
// covered (see `mutate_all`).
//
// The captures of a call's operands into each other (a row per operand, see CaptureRow) are held
// as a group: each operand's row is one edge naming the group, each destination holds one source
// entry naming it, and a walk pushes a group's members as one stack entry that hands them out
// last first, skipping those the walk has already taken, as the N edges would have been pushed
// and popped one by one. So a walk costs what it reaches, not N^2 per group.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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

// The two row kinds stand for a group member's captures of every other member: as captures
// (a mutable member's: a context destination gets a MaybeAlias) or all as MaybeAlias (a context's).
enum class EdgeKind : std::uint8_t { Capture, Alias, MaybeAlias, CaptureRow, MaybeAliasRow };

inline constexpr std::uint32_t no_position = ~std::uint32_t(0);
inline constexpr std::uint32_t no_group = ~std::uint32_t(0);
inline constexpr std::uint32_t no_link = ~std::uint32_t(0);

// Edges and source links sit in the graph's two stores, each node's chained in insertion order
// (`next`), so a node costs no allocation of its own.
struct AliasEdge {
  std::uint64_t index = 0;
  IdentifierId target{};
  EdgeKind kind = EdgeKind::Alias;
  std::uint32_t at = 0;  // the target's position in the graph; a row's group
  std::uint32_t next = no_link;
};

// An object, a phi, or a nested function (with the function it names).
struct NodeValue {
  enum class Kind : std::uint8_t { Object, Phi, Function } kind = Kind::Object;
  FunctionId function{};
};

enum class SourceKind : std::uint8_t { CreatedFrom, CapturedFrom, AliasedFrom, MaybeAliasedFrom };

// A source, or a group's entry: the sources of every row of the group's list `source` but the
// node's own (rows stamped `stamp` and later).
struct SourceLink {
  IdentifierId source{};
  SourceKind kind = SourceKind::CreatedFrom;
  std::uint64_t stamp = 0;
  // The source's position in the graph, or `no_position` when it had no node when linked.
  std::uint32_t at = no_position;
  std::uint32_t group = no_group;
  std::uint32_t next = no_link;
};
using LinkStore = std::vector<SourceLink>;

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

  void try_emplace(LinkStore& store, SourceKind kind, IdentifierId source, std::uint64_t stamp,
                   std::uint32_t at = no_position);
  // A group's entry (see SourceLink), after every source linked so far.
  void add_group(LinkStore& store, SourceKind kind, std::uint32_t list, std::uint32_t group, std::uint64_t stamp);
  bool has_groups() const { return groups_; }
  // The first link of one kind in `store`, followed by `next`.
  std::uint32_t first(SourceKind kind) const { return first_[static_cast<std::size_t>(kind)]; }
  // Calls `f(link)` for the sources of one kind stamped before `index`, in insertion order. A list
  // whose stamps never decrease (the usual case) ends at its first later stamp.
  template <class F>
  void for_each_before(const LinkStore& store, SourceKind kind, std::uint64_t index, F&& f) const {
    const auto at = static_cast<std::size_t>(kind);
    for (std::uint32_t i = first_[at]; i != no_link;) {
      const SourceLink& link = store[i];
      i = link.next;
      if (link.stamp >= index) {
        if (ordered_[at]) break;
        continue;
      }
      f(link);
    }
  }

 private:
  void append(LinkStore& store, std::size_t kind, const SourceLink& link);
  static constexpr std::size_t index_from = 16;
  std::array<std::uint32_t, 4> first_{no_link, no_link, no_link, no_link};
  std::array<std::uint32_t, 4> last_{no_link, no_link, no_link, no_link};
  std::array<bool, 4> ordered_{true, true, true, true};  // the list's stamps never decrease
  std::size_t size_ = 0;
  bool groups_ = false;
  std::unique_ptr<std::unordered_set<std::uint64_t>> index_;  // of the sources, not the groups' entries
};

struct AliasingNode {
  // Each member set by its own initialiser, not the whole record zeroed first (as value-initialising
  // a record without a constructor of its own would): a graph makes one per identifier.
  AliasingNode(IdentifierId id, NodeValue value) : id(id), value(value) {}
  IdentifierId id{};
  SourceLinks sources;
  // Targets derived from this node, in insertion order (not necessarily by stamp): the first and
  // last in the graph's edge store.
  std::uint32_t first_edge = no_link;
  std::uint32_t last_edge = no_link;
  NodeValue value{};
  std::uint64_t last_mutated = 0;
  std::optional<MutationMark> transitive_mutation;
  std::optional<MutationMark> direct_mutation;
  std::optional<hir::MutationReason> mutation_reason;
};

// A call's operands as the graph holds them (see CaptureRow): the destinations in member order
// and the rows' sources in row order, each a list of node positions.
struct GroupList {
  std::vector<std::uint32_t> at;
  std::vector<std::uint64_t> stamps;  // the rows' stamps (source lists)
  std::vector<std::uint8_t> weak;     // a context destination: a MaybeAlias (destination list)
  // Per walk and certainty: the members found taken, each linked to an earlier one that may not
  // be (valid where the epoch is the walk's), so that a member is skipped once per walk.
  std::array<std::vector<std::int32_t>, 3> skip;
  std::array<std::vector<std::uint32_t>, 3> skip_epoch;
};
struct NodeGroup {
  // destinations, sources of mutable rows, of context rows, of all rows
  static constexpr std::uint32_t destinations = 0, mutable_rows = 1, context_rows = 2, all_rows = 3;
  std::array<GroupList, 4> lists;
  std::vector<std::uint32_t> member_at;  // each member's position, `no_position` without a node
  std::vector<hir::ValueKind> kinds;
  // The sources (members of mutable or context kind with a node) with their kind, sorted by
  // identifier (each once).
  std::vector<std::pair<IdentifierId, hir::ValueKind>> sources;
  const hir::ValueKind* source_kind(IdentifierId id) const {
    auto it = std::ranges::lower_bound(sources, id.value, {}, [](const auto& s) { return s.first.value; });
    return it == sources.end() || it->first != id ? nullptr : &it->second;
  }
};

// The graph's groups. A dropped group stays as storage: the next group made in its place clears
// its lists, so a group costs no allocation once an earlier graph made one as large.
class GroupStore {
 public:
  std::size_t size() const { return size_; }
  NodeGroup& operator[](std::size_t i) { return groups_[i]; }
  const NodeGroup& operator[](std::size_t i) const { return groups_[i]; }
  NodeGroup& emplace_back() {
    if (size_ == groups_.size()) {
      groups_.emplace_back();
    } else {
      NodeGroup& group = groups_[size_];
      for (GroupList& list : group.lists) {
        list.at.clear();
        list.stamps.clear();
        list.weak.clear();
        for (auto& skip : list.skip) skip.clear();
        for (auto& epochs : list.skip_epoch) epochs.clear();
      }
      group.member_at.clear();
      group.kinds.clear();
      group.sources.clear();
    }
    return groups_[size_++];
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  std::span<NodeGroup> live() { return {groups_.data(), size_}; }

 private:
  std::vector<NodeGroup> groups_;
  std::size_t size_ = 0;
};

// One mutation of a run given to `mutate_all`: what `mutate` takes, with a range end.
struct Mutation {
  std::uint64_t index = 0;
  IdentifierId start{};
  hir::EvaluationOrder end{};
  bool transitive = false;
  MutationCertainty certainty = MutationCertainty::Definite;
  Loc loc{};
  std::optional<hir::MutationReason> reason;
};

// Positions by id (an identifier's or a block's value), open-addressed over the ids held and sized
// by their count, so a nested function's graph costs its own size, not the file's.
class NodePositions {
 public:
  // Room for `count` entries without growing.
  void reserve(std::size_t count) {
    if (count * 2 > slots_.size()) rehash(count * 2);
  }
  // The position of `id`, or `no_position`.
  std::uint32_t find(std::uint32_t id) const {
    if (slots_.empty()) return no_position;
    for (std::size_t i = slot(id);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.at == no_position || s.key == id) return s.at;
    }
  }
  // The position of `id`, set to `next` when it had none (then `true`).
  std::pair<std::uint32_t, bool> insert(std::uint32_t id, std::uint32_t next) {
    if ((size_ + 1) * 2 > slots_.size()) rehash((size_ + 1) * 2);
    for (std::size_t i = slot(id);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.at == no_position) {
        s = Slot{id, next};
        ++size_;
        return {next, true};
      }
      if (s.key == id) return {s.at, false};
    }
  }

 private:
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t at = no_position;
  };
  std::size_t slot(std::uint32_t id) const { return (id * 0x9E3779B9u >> shift_) & mask_; }
  void rehash(std::size_t want) {
    std::size_t capacity = 16;
    unsigned bits = 4;
    while (capacity < want) capacity <<= 1, ++bits;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 32 - bits;
    for (const Slot& s : old)
      if (s.at != no_position)
        for (std::size_t i = slot(s.key);; i = (i + 1) & mask_)
          if (slots_[i].at == no_position) {
            slots_[i] = s;
            break;
          }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 28;
  std::size_t size_ = 0;
};

class AliasingGraph {
 public:
  AliasingGraph();
  ~AliasingGraph();
  AliasingGraph(const AliasingGraph&) = delete;
  AliasingGraph& operator=(const AliasingGraph&) = delete;
  // Room for `count` nodes, so that building the graph moves none of them.
  void reserve(std::size_t count) {
    sc_->nodes_.reserve(count);
    positions_.reserve(count);
    sc_->edges_.reserve(count);
    sc_->links_.reserve(count);
  }
  // A fresh node; an existing node of `id` is replaced, keeping its position.
  void create(IdentifierId id, NodeValue value);
  void assign(std::uint64_t index, IdentifierId from, IdentifierId into) { link(index, from, into, EdgeKind::Alias); }
  void capture(std::uint64_t index, IdentifierId from, IdentifierId into) { link(index, from, into, EdgeKind::Capture); }
  void maybe_alias(std::uint64_t index, IdentifierId from, IdentifierId into) {
    link(index, from, into, EdgeKind::MaybeAlias);
  }
  void create_from(std::uint64_t index, IdentifierId from, IdentifierId into);
  // Opens a group for a call's operands, given with their kinds; none when its captures are to be
  // linked one by one (members of one identifier, or links between members there already).
  std::optional<std::uint32_t> open_group(const std::vector<std::pair<IdentifierId, hir::ValueKind>>& members,
                                          std::uint64_t next_index);
  // The row of the group's member `member`, stamped `index`.
  void add_row(std::uint64_t index, std::uint32_t group, std::uint32_t member);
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
  // follows, so where it starts matters. Linear in the reached nodes and their links (a group's
  // list counts once).
  std::optional<std::vector<IdentifierId>> reaching(std::uint64_t index, IdentifierId start,
                                                    const std::vector<IdentifierId>& reached);
  // Replays the mutations as calling `mutate` on each in turn (with its `end` and
  // `record_nested_errors`) would: the same ranges, last-mutated stamps and recorded violations (in
  // the same order), the same marks and reason on each node of `observed`, and a mark on every
  // node `mutate` marks. On other nodes a mark's certainty and place and the reason may come from
  // a later mutation than the first to reach them; the pass reads those only for parameters and
  // context places, which it passes as `observed`.
  hir::CompilerResult<void> mutate_all(hir::environment::Environment& env, std::span<const Mutation> mutations,
                                       std::span<const IdentifierId> observed, bool record_nested_errors);
  // Records the violations of the nested functions a render of `start` reaches through values
  // not yet mutated.
  hir::CompilerResult<void> render(hir::environment::Environment& env, std::uint64_t index, IdentifierId start);

  // Inline: the pass asks before most creations and for every tracked place.
  const AliasingNode* node(IdentifierId id) const {
    const std::uint32_t at = positions_.find(id.value);
    return at == no_position ? nullptr : &sc_->nodes_[at];
  }
  // In creation order.
  const std::vector<AliasingNode>& nodes() const { return sc_->nodes_; }

 private:
  void link(std::uint64_t index, IdentifierId from, IdentifierId into, EdgeKind kind);
  NodePositions positions_;
  void add_edge(AliasingNode& node, const AliasEdge& edge) {
    const auto e = static_cast<std::uint32_t>(sc_->edges_.size());
    sc_->edges_.push_back(edge);
    if (node.last_edge == no_link)
      node.first_edge = e;
    else
      sc_->edges_[node.last_edge].next = e;
    node.last_edge = e;
  }
  // Scratch of the mutation walk, reused from walk to walk; nodes are found by their position.
  // A node, or (`list` set) the members of a group's list before `at`, last first.
  struct MutateItem {
    std::uint32_t at;
    MutationCertainty certainty;
    bool transitive;
    bool forward;
    std::uint8_t list = 0;  // 1 + the list
    std::uint32_t group = 0;
  };
  // The last member of the list before `end` the walk has neither taken at the certainty the item
  // gives it nor leaves out (`left_out`), or -1.
  template <class Skip>
  std::int32_t live_member(const MutateItem& item, std::int32_t end, Skip&& left_out);
  std::uint32_t rows_before(const GroupList& list, std::uint64_t index) const;
  bool linked_by_group(const AliasingNode& target, SourceKind kind, IdentifierId source) const;
  // One walk: `skip(at)` leaves a node out as if it were not in the graph; `take(at, node, item,
  // first)` is called each time a node is taken off the stack, `first` on its first time in the walk.
  template <class Skip, class Take>
  hir::CompilerResult<void> walk(std::uint64_t index, IdentifierId start, bool transitive, MutationCertainty certainty,
                                 Skip&& skip, Take&& take);
  // Calls `f(at)` for every node a walk stamped `index` could push from the node at `at`, whatever
  // the certainty, depth and direction it came with, and `g(group, list, count)` for every group
  // list whose first `count` members it could push (the walk may go on to each of them); returns
  // the number of links looked at.
  template <class F, class G>
  std::size_t for_each_reachable_step(std::uint32_t at, std::uint64_t index, F&& f, G&& g);
  std::size_t walk_work_ = 0;  // links and group members the last walk looked at

  // The walks' scratch tables, sized by the graph's nodes and groups. A graph leases them from a
  // per-thread pool and hands them back when dropped, so the next graph reuses their storage; the
  // epochs run on from graph to graph, so an entry left by an earlier graph is never current.
  struct Scratch {
    // The graph itself, emptied when the graph is dropped. The nodes are in a vector: they are
    // found by position on every step of a walk, and no reference to one is held while another is
    // created.
    std::vector<AliasingNode> nodes_;
    std::vector<AliasEdge> edges_;
    LinkStore links_;
    GroupStore groups_;
    // `open_group`: the destinations met so far, by node position, valid where the mark is the call's.
    std::vector<std::uint32_t> member_mark_;
    std::uint32_t open_calls_ = 0;
    std::vector<std::int32_t> skip_path_;
    std::vector<MutateItem> mutate_stack_;
    std::vector<std::uint32_t> seen_epoch_;
    std::vector<MutationCertainty> seen_certainty_;
    std::uint32_t epoch_ = 0;
    // `reaching`: a reached node's place in the walk's list, valid where the epoch is the call's.
    std::vector<std::uint32_t> reach_epoch_;
    std::vector<std::uint32_t> reach_local_;
    // ... and a group list's place there (by group * 4 + list), and the walk's tables.
    std::vector<std::uint32_t> reach_list_epoch_;
    std::vector<std::uint32_t> reach_list_local_;
    std::vector<std::uint32_t> reach_at_, reach_first_, reach_from_, reach_fill_, reach_stack_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reach_steps_;
    std::vector<std::array<std::uint32_t, 3>> reach_lists_;
    std::vector<char> reach_seen_;
    std::uint32_t reach_calls_ = 0;
    // `render`: a node's epoch once visited, and the walk's stack.
    std::vector<std::uint32_t> render_epoch_;
    std::vector<IdentifierId> render_stack_;
    std::uint32_t render_calls_ = 0;
    // `mutate_all`'s tables (see there), each filled afresh by the run.
    std::vector<char> exact_, unmarked_function_, open_;
    std::vector<std::uint64_t> first_mutation_, first_step_, covered_below_;
    std::vector<hir::EvaluationOrder> covered_end_;
    std::vector<std::uint32_t> taken_, local_, parents_from_, parents_, pending_, fill_, list_search_, list_local_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> steps_;
    std::vector<std::array<std::uint32_t, 3>> lists_;
  };
  static std::vector<std::unique_ptr<Scratch>>& scratch_pool();
  std::unique_ptr<Scratch> sc_;
};

// Records each MutateFrozen, MutateGlobal and Impure diagnostic among the nested function's own
// aliasing effects.
hir::CompilerResult<void> append_nested_function_errors(hir::environment::Environment& env, FunctionId function);

}  // namespace zoruz_compiler_inference::aliasing_graph
