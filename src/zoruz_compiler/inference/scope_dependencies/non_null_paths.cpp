// Non-null property paths per block: each block's own evidence (property loads, loads and
// destructurings of known temporaries, optional-chain objects, manual memo dependency lists,
// loads inside invoked nested functions), then propagated forwards and backwards over the block
// graph. A block's set only grows, apart from optional steps settling into plain ones.
#include "zoruz_compiler/inference/scope_dependencies/non_null_paths.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "zoruz_compiler/ast/depth.h"

namespace zoruz_compiler_inference {

namespace non_null_paths {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;
using hir::HirFunction;
using hir::ReactiveScopeDependency;
using hir::environment::Environment;

// Rounds of forward and backward passes before the sets are taken as they are.
constexpr int max_propagation_rounds = 100;

enum class Direction : std::uint8_t { Forward, Backward };

struct Collection {
  const Environment& env;
  PathTable& table;
  std::uint32_t depth = 0;

  CompilerResult<BlockSetList> collect(const HirFunction& fn, const NonNullContext& context);

  // The path the instruction reads through, when it proves that path's object non-null.
  const ReactiveScopeDependency* temporary(const NonNullContext& context, hir::IdentifierId id) const {
    auto it = context.temporaries.find(id);
    return it == context.temporaries.end() ? nullptr : &it->second;
  }
  CompilerResult<void> add_memo_dependencies(const v::StartMemoize& memo, hir::EvaluationOrder at,
                                             const NonNullContext& context, PathNodeSet& set);
  CompilerResult<void> add_invoked_function(const v::FunctionExpression& expression, hir::EvaluationOrder at,
                                            const NonNullContext& context, PathNodeSet& set);
};

CompilerResult<void> Collection::add_memo_dependencies(const v::StartMemoize& memo, hir::EvaluationOrder at,
                                                       const NonNullContext& context, PathNodeSet& set) {
  for (const auto& dependency : *memo.deps) {
    const auto* local = std::get_if<hir::ManualMemoNamedLocal>(&dependency.root);
    if (local == nullptr) continue;
    auto immutable =
        is_immutable_at(local->value.identifier, at, env, context.immutable_params, context.captured_immutables);
    if (!immutable) return std::unexpected(std::move(immutable.error()));
    if (!*immutable) continue;
    // Every proper prefix up to the first optional step: a.b.c gives a and a.b.
    PathNodeId node = 0;
    for (std::size_t i = 0; i < dependency.path.size() && !dependency.path[i].optional; ++i) {
      node = i == 0 ? intern_root_path(table, local->value.identifier, local->value.reactive, dependency.loc)
                    : intern_child_path(table, node, dependency.path[i - 1]);
      set.insert(node);
    }
  }
  return {};
}

CompilerResult<void> Collection::add_invoked_function(const v::FunctionExpression& expression, hir::EvaluationOrder at,
                                                      const NonNullContext& context, PathNodeSet& set) {
  auto lowered = env.functions.get(expression.lowered_func);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  const HirFunction& inner = **lowered;

  IdentifierIdSet captured;
  if (context.captured_immutables) {
    captured = *context.captured_immutables;
  } else {
    for (const auto& place : inner.context) {
      auto immutable = is_immutable_at(place.identifier, at, env, context.immutable_params, std::nullopt);
      if (!immutable) return std::unexpected(std::move(immutable.error()));
      if (*immutable) captured.insert(place.identifier);
    }
  }
  // A set the pass has cached is read in place: the set of a function holds every function nested
  // in it that it may call, so a copy per level of functions nested N deep would cost N^2.
  const FunctionIdSet* invoked = nullptr;
  FunctionIdSet searched;
  if (context.invoked_cache != nullptr)
    if (auto found = context.invoked_cache->find(&inner); found != context.invoked_cache->end())
      invoked = &found->second;
  if (invoked == nullptr) {
    FunctionTemporaries function_temporaries;
    auto result = find_invoked_functions(inner, env, function_temporaries, context.invoked_cache);
    if (!result) return std::unexpected(std::move(result.error()));
    searched = std::move(*result);
    invoked = &searched;
  }

  IdentifierIdSet no_params;
  NonNullContext inner_context{context.temporaries,  no_params, context.optional_objects, *invoked, std::move(captured),
                               context.invoked_cache};
  auto collected = collect(inner, inner_context);
  if (!collected) return std::unexpected(std::move(collected.error()));
  const BlockSetList propagated = propagate_block_non_null_sets(inner, std::move(*collected), table);
  if (const PathNodeSet* entry = find_block_set(inner, propagated, inner.body.entry)) set.insert_all(*entry);
  return {};
}

CompilerResult<BlockSetList> Collection::collect(const HirFunction& fn, const NonNullContext& context) {
  zoruz_compiler_ast::DepthGuard guard(depth);
  if (!guard) return diag::internal_failure("Functions nest too deeply to collect their non-null paths", fn.loc);

  // A component's props are non-null everywhere in it.
  std::optional<PathNodeId> known_root;
  if (fn.fn_type == hir::ZoruzFunctionType::Component && !fn.params.empty())
    if (const auto* props = std::get_if<hir::Place>(&fn.params.front()))
      known_root = intern_root_path(table, props->identifier, true, props->loc);

  BlockSetList sets;
  sets.reserve(fn.body.blocks.size());
  for (const auto& [block_id, block] : fn.body.blocks) {
    PathNodeSet set;
    if (known_root) set.insert(*known_root);
    if (auto object = context.optional_objects.find(block_id); object != context.optional_objects.end())
      set.insert(intern_dependency_path(table, object->second));

    for (auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto& value = (*instruction)->value;
      const hir::EvaluationOrder at = (*instruction)->id;

      // The path read through, as the temporary's own entry where there is one (not a copy).
      const ReactiveScopeDependency* candidate = nullptr;
      ReactiveScopeDependency object;
      if (const auto* load = std::get_if<v::PropertyLoad>(&value)) {
        candidate = temporary(context, load->object.identifier);
        if (candidate == nullptr) {
          object = ReactiveScopeDependency{load->object.identifier, load->object.reactive, {}, load->object.loc};
          candidate = &object;
        }
      } else if (const auto* computed = std::get_if<v::ComputedLoad>(&value)) {
        candidate = temporary(context, computed->object.identifier);
      } else if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
        candidate = temporary(context, destructure->value.identifier);
      }
      if (candidate != nullptr) {
        auto immutable =
            is_immutable_at(candidate->identifier, at, env, context.immutable_params, context.captured_immutables);
        if (!immutable) return std::unexpected(std::move(immutable.error()));
        if (*immutable) set.insert(intern_dependency_path(table, *candidate));
      }

      if (const auto* memo = std::get_if<v::StartMemoize>(&value)) {
        if (env.enable_preserve_existing_memoization_guarantees && memo->deps) {
          auto added = add_memo_dependencies(*memo, at, context, set);
          if (!added) return std::unexpected(std::move(added.error()));
        }
      } else if (const auto* expression = std::get_if<v::FunctionExpression>(&value)) {
        if (context.invoked_functions.contains(expression->lowered_func)) {
          auto added = add_invoked_function(*expression, at, context, set);
          if (!added) return std::unexpected(std::move(added.error()));
        }
      }
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

// Rewrites x?.y to x.y wherever x is in the set, until nothing more settles.
void settle_optional_paths(PathNodeSet& set, PathTable& table) {
  // Most sets hold no optional path: told without a copy of the set.
  if (!set.intersects(table.crossing_optional)) return;
  PathNodeSet optional = set;
  optional.intersect(table.crossing_optional);
  if (optional.empty()) return;

  for (bool changed = true; changed;) {
    changed = false;
    const std::vector<PathNodeId> snapshot(optional.begin(), optional.end());
    for (auto member : snapshot) {
      // Interning may grow the node list, so the path is copied out first.
      const ReactiveScopeDependency path = table.nodes[member].path;
      PathNodeId current = intern_root_path(table, path.identifier, path.reactive, path.loc);
      for (const auto& entry : path.path) {
        if (entry.optional && set.contains(current)) {
          auto plain = entry;
          plain.optional = false;
          current = intern_child_path(table, current, plain);
        } else {
          current = intern_child_path(table, current, entry);
        }
      }
      if (current == member) continue;
      optional.erase(member);
      set.erase(member);
      optional.insert(current);
      set.insert(current);
      changed = true;
    }
  }
}

// The function's own blocks by id, open-addressed over their ids (linear probing, at most half
// full): the block graph looks up every predecessor, and the block map's own look-up cost more
// than the rest of the graph.
class BlockIndex {
 public:
  explicit BlockIndex(const hir::BlockMap& own) {
    std::size_t capacity = 16;
    while (capacity < 2 * own.size()) capacity *= 2;
    if (capacity > inline_slots) {
      heap_.assign(capacity, empty);
      slots_ = heap_.data();
    } else {
      std::fill(inline_, inline_ + capacity, empty);
    }
    mask_ = capacity - 1;
    std::uint32_t index = 0;
    for (const auto& [id, block] : own) {
      std::size_t slot = slot_of(id.value);
      while (slots_[slot] != empty) slot = (slot + 1) & mask_;
      slots_[slot] = std::uint64_t{id.value} << 32 | index++;
    }
  }
  // The slots may point into the index itself: it is neither copied nor moved.
  BlockIndex(const BlockIndex&) = delete;
  BlockIndex& operator=(const BlockIndex&) = delete;
  // The position of block `id` in the function's map, or `absent`.
  std::uint32_t find(BlockId id) const {
    for (std::size_t slot = slot_of(id.value);; slot = (slot + 1) & mask_) {
      const std::uint64_t entry = slots_[slot];
      if (entry == empty) return absent;
      if (static_cast<std::uint32_t>(entry >> 32) == id.value) return static_cast<std::uint32_t>(entry);
    }
  }
  static constexpr std::uint32_t absent = UINT32_MAX;

 private:
  static constexpr std::uint64_t empty = UINT64_MAX;
  std::size_t slot_of(std::uint32_t value) const {
    return static_cast<std::size_t>((std::uint64_t{value} * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  // A function of up to 32 blocks keeps its slots here.
  static constexpr std::size_t inline_slots = 64;
  std::uint64_t inline_[inline_slots];
  std::vector<std::uint64_t> heap_;
  std::uint64_t* slots_ = inline_;
  std::size_t mask_ = 0;
};

// The block graph of one function by dense index (the function's blocks in order, then any
// predecessor outside them), with each block's predecessors in their order and its successors
// in id order, flat: the propagation below walks it many times and looks nothing up by id.
struct BlockGraph {
  std::vector<BlockId> ids;
  std::vector<std::uint32_t> pred_start, preds, succ_start, succs;
  std::size_t blocks = 0;  // the function's own blocks: indices below this

  explicit BlockGraph(const HirFunction& fn) {
    blocks = fn.body.blocks.size();
    const auto& own = fn.body.blocks;
    const BlockIndex index_of(own);
    // Each predecessor looked up once; one outside the function's blocks (none in a well-formed
    // function) is numbered after its blocks, in id order, once they are all known.
    std::size_t edges = 0;
    for (const auto& [id, block] : own) edges += block.preds.size();
    preds.reserve(edges);
    ids.reserve(blocks);
    pred_start.reserve(blocks + 1);
    std::vector<std::uint32_t> outside;
    for (const auto& [id, block] : own) {
      ids.push_back(id);
      pred_start.push_back(static_cast<std::uint32_t>(preds.size()));
      for (auto pred : block.preds) {
        const std::uint32_t from = index_of.find(pred);
        if (from == BlockIndex::absent) outside.push_back(pred.value);
        preds.push_back(from);
      }
    }
    if (!outside.empty()) {
      std::sort(outside.begin(), outside.end());
      outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
      for (auto value : outside) ids.emplace_back(value);
      std::size_t k = 0;
      for (const auto& [id, block] : own)
        for (auto pred : block.preds) {
          if (preds[k] == BlockIndex::absent) {
            const auto at = std::lower_bound(outside.begin(), outside.end(), pred.value);
            preds[k] = static_cast<std::uint32_t>(blocks + static_cast<std::size_t>(at - outside.begin()));
          }
          ++k;
        }
    }
    pred_start.resize(ids.size() + 1, static_cast<std::uint32_t>(preds.size()));
    succ_start.assign(ids.size() + 1, 0);
    for (const std::uint32_t from : preds) ++succ_start[from + 1];
    // Successors by counting, then each block's list in id order with repeats dropped; the
    // function's block ids are distinct, so ordering by the block's id orders by index the same
    // way the id order does.
    for (std::size_t k = 1; k <= ids.size(); ++k) succ_start[k] += succ_start[k - 1];
    // Each block's start serves as its fill cursor, which leaves it at the next block's start:
    // the starts are then shifted back by one.
    succs.resize(preds.size());
    for (std::uint32_t to = 0; to < blocks; ++to)
      for (std::uint32_t k = pred_start[to]; k < pred_start[to + 1]; ++k) succs[succ_start[preds[k]]++] = to;
    for (std::size_t k = ids.size(); k > 0; --k) succ_start[k] = succ_start[k - 1];
    succ_start[0] = 0;
    std::uint32_t kept = 0;
    for (std::size_t from = 0; from < ids.size(); ++from) {
      const std::uint32_t first = succ_start[from];
      const std::uint32_t last = succ_start[from + 1];
      succ_start[from] = kept;
      auto begin = succs.begin() + first;
      auto end = succs.begin() + last;
      if (last - first > 1) {
        std::sort(begin, end, [&](std::uint32_t a, std::uint32_t b) { return ids[a] < ids[b]; });
        end = std::unique(begin, end);
      }
      for (auto it = begin; it != end; ++it) succs[kept++] = *it;
    }
    succ_start[ids.size()] = kept;
    succs.resize(kept);
  }
};

// The order of one direction's pass and what each merge reads. A pass is a depth-first visit
// from each block in turn (forwards from the first, backwards from the last) of the neighbours
// not visited yet, merging a block once its visit ends with the neighbours whose merges are done
// by then. Which blocks those are depends on the graph alone, so every round makes the same
// merges from the same neighbours: the visit is made once and its merges listed.
// When every edge leads from a lower index to a higher one (no loops, and no predecessor outside
// the function), each block's neighbours in a pass's direction are all merged before it, in
// block order forwards and in reverse backwards: the pass reads the graph's own lists.
struct Schedule {
  bool in_block_order = false;
  std::vector<std::uint32_t> order;        // blocks in the order they are merged
  std::vector<std::uint32_t> input_start;  // by merge: its inputs in `inputs`
  std::vector<std::uint32_t> inputs;       // neighbours already merged, in neighbour order

  Schedule(const BlockGraph& graph, Direction direction, bool edges_ascend) {
    if (edges_ascend) {
      in_block_order = true;
      return;
    }
    const bool forward = direction == Direction::Forward;
    const std::uint32_t* around = forward ? graph.preds.data() : graph.succs.data();
    const std::vector<std::uint32_t>& start = forward ? graph.pred_start : graph.succ_start;
    enum : std::uint8_t { Absent, Active, Done };
    std::vector<std::uint8_t> states(graph.ids.size(), Absent);
    struct Frame {
      std::uint32_t index;
      std::uint32_t next;
    };
    std::vector<Frame> stack;
    order.reserve(graph.ids.size());
    input_start.reserve(graph.ids.size() + 1);
    auto visit = [&](std::uint32_t root) {
      if (states[root] != Absent) return;
      states[root] = Active;
      stack.push_back(Frame{root, start[root]});
      while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < start[frame.index + 1]) {
          const std::uint32_t neighbour = around[frame.next++];
          if (states[neighbour] != Absent) continue;
          states[neighbour] = Active;
          stack.push_back(Frame{neighbour, start[neighbour]});
          continue;
        }
        const std::uint32_t index = frame.index;
        stack.pop_back();
        input_start.push_back(static_cast<std::uint32_t>(inputs.size()));
        for (auto k = start[index]; k < start[index + 1]; ++k)
          if (states[around[k]] == Done) inputs.push_back(around[k]);
        order.push_back(index);
        states[index] = Done;
      }
    };
    const auto blocks = static_cast<std::uint32_t>(graph.blocks);
    if (forward) {
      for (std::uint32_t k = 0; k < blocks; ++k) visit(k);
    } else {
      for (std::uint32_t k = blocks; k-- > 0;) visit(k);
    }
    input_start.push_back(static_cast<std::uint32_t>(inputs.size()));
  }
};

struct Propagation {
  PathTable& table;
  std::vector<PathNodeSet>& working;
  // By block: the merge step that last changed its set (0: not since the start), and per
  // direction the step of its last merge (0: none yet). A merge whose block and inputs have not
  // changed since its last merge in that direction would find what it found then and change
  // nothing, so it is left out. The three lists share one allocation.
  std::vector<std::uint32_t> steps;
  std::uint32_t* changed_at;
  std::uint32_t* merged_at[2];
  std::uint32_t step = 0;
  PathNodeSet meet{};
  PathNodeSet before{};

  Propagation(PathTable& table, std::vector<PathNodeSet>& working)
      : table(table),
        working(working),
        steps(3 * working.size(), 0),
        changed_at(steps.data()),
        merged_at{steps.data() + working.size(), steps.data() + 2 * working.size()} {}

  // What holds on every input, joined into the block's set; whether the set changed. The meet is
  // the one input's set itself, or a copy of the first intersected with the others, in a buffer
  // reused from block to block.
  [[gnu::noinline]] bool merge(std::uint32_t index, const std::uint32_t* first, const std::uint32_t* last) {
    const PathNodeSet* joined = nullptr;
    for (const std::uint32_t* input = first; input != last; ++input) {
      const PathNodeSet* set = &working[*input];
      if (joined == nullptr) {
        joined = set;
        continue;
      }
      if (joined != &meet) {
        meet = *joined;
        joined = &meet;
      }
      meet.intersect(*set);
    }
    auto& current = working[index];
    // Without an optional path on either side nothing settles: the join alone tells the change.
    if (!current.intersects(table.crossing_optional) &&
        (joined == nullptr || !joined->intersects(table.crossing_optional)))
      return joined != nullptr && current.insert_all(*joined);
    before = current;
    if (joined != nullptr) current.insert_all(*joined);
    settle_optional_paths(current, table);
    return current != before;
  }

  // The merge of the block at `index` from `first` to `last`, unless it is known to change
  // nothing. Inlined into the passes: most calls of a settled round end at the check.
  [[gnu::always_inline]] bool merge_once(std::uint32_t* merged, std::uint32_t index, const std::uint32_t* first,
                                         const std::uint32_t* last) {
    if (const std::uint32_t previous = merged[index];
        previous != 0 && changed_at[index] <= previous &&
        std::all_of(first, last, [&](std::uint32_t input) { return changed_at[input] < previous; }))
      return false;
    merged[index] = ++step;
    // Without an optional path anywhere, a block of one input (most are) or none only joins that
    // input's set: done here rather than in the general merge's call.
    const bool changed = table.crossing_optional.empty() && last - first <= 1
                             ? first != last && working[index].insert_all(working[*first])
                             : merge(index, first, last);
    if (!changed) return false;
    changed_at[index] = step;
    return true;
  }

  // One direction's pass; whether some set changed.
  bool pass(const BlockGraph& graph, const Schedule& schedule, Direction direction) {
    const bool forward = direction == Direction::Forward;
    std::uint32_t* merged = merged_at[forward ? 0 : 1];
    bool changed = false;
    if (schedule.in_block_order) {
      const std::uint32_t* around = forward ? graph.preds.data() : graph.succs.data();
      const std::vector<std::uint32_t>& start = forward ? graph.pred_start : graph.succ_start;
      const auto blocks = static_cast<std::uint32_t>(graph.blocks);
      for (std::uint32_t k = 0; k < blocks; ++k) {
        const std::uint32_t index = forward ? k : blocks - 1 - k;
        changed = merge_once(merged, index, around + start[index], around + start[index + 1]) || changed;
      }
      return changed;
    }
    const std::uint32_t* inputs = schedule.inputs.data();
    for (std::size_t k = 0; k < schedule.order.size(); ++k)
      changed = merge_once(merged, schedule.order[k], inputs + schedule.input_start[k],
                           inputs + schedule.input_start[k + 1]) ||
                changed;
    return changed;
  }
};

// Propagates `working` (a set per block of `graph`, by index) in place.
void propagate(const BlockGraph& graph, std::vector<PathNodeSet>& working, PathTable& table) {
  bool edges_ascend = graph.ids.size() == graph.blocks;
  for (std::uint32_t to = 0; edges_ascend && to < graph.blocks; ++to)
    for (auto k = graph.pred_start[to]; k < graph.pred_start[to + 1]; ++k)
      if (graph.preds[k] >= to) {
        edges_ascend = false;
        break;
      }
  const Schedule forward(graph, Direction::Forward, edges_ascend);
  const Schedule backward(graph, Direction::Backward, edges_ascend);
  Propagation propagation{table, working};
  for (int round = 0; round < max_propagation_rounds; ++round) {
    bool changed = propagation.pass(graph, forward, Direction::Forward);
    changed = propagation.pass(graph, backward, Direction::Backward) || changed;
    if (!changed) break;
  }
}

}  // namespace non_null_paths

PathNodeId intern_root_path(PathTable& table, zoruz_compiler_hir::IdentifierId identifier, bool reactive,
                            zoruz_compiler_hir::Loc loc) {
  if (auto found = table.roots.find(identifier); found != table.roots.end()) return found->second;
  PathNodeId id = table.nodes.size();
  PathNode node;
  node.path = {identifier, reactive, {}, std::move(loc)};
  node.root = identifier;
  table.nodes.push_back(std::move(node));
  table.roots.emplace(identifier, id);
  return id;
}

PathNodeId intern_child_path(PathTable& table, PathNodeId parent,
                             const zoruz_compiler_hir::DependencyPathEntry& entry) {
  {
    const PathNode& node = table.nodes[parent];
    const PathChildren& steps = entry.optional ? node.optional_children : node.children;
    if (auto found = steps.find(entry.property); found != steps.end()) return found->second;
  }
  PathNodeId id = table.nodes.size();
  PathNode child;
  {
    const PathNode& node = table.nodes[parent];
    child.parent = parent;
    child.path = node.path;
    child.path.path.push_back(entry);
    child.crosses_optional = node.crosses_optional || entry.optional;
  }
  if (child.crosses_optional) table.crossing_optional.insert(id);
  table.nodes.push_back(std::move(child));
  PathNode& node = table.nodes[parent];
  (entry.optional ? node.optional_children : node.children).emplace(entry.property, id);
  return id;
}

PathNodeId intern_dependency_path(PathTable& table, const zoruz_compiler_hir::ReactiveScopeDependency& dependency) {
  PathNodeId node = intern_root_path(table, dependency.identifier, dependency.reactive, dependency.loc);
  for (const auto& entry : dependency.path) node = intern_child_path(table, node, entry);
  return node;
}

CompilerResult<bool> is_immutable_at(zoruz_compiler_hir::IdentifierId identifier,
                                     zoruz_compiler_hir::EvaluationOrder at,
                                     const zoruz_compiler_hir::environment::Environment& env,
                                     const IdentifierIdSet& immutable_params,
                                     const std::optional<IdentifierIdSet>& captured_immutables) {
  if (captured_immutables) return captured_immutables->contains(identifier);
  auto record = env.identifiers.get(identifier);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto& range = (*record)->mutable_range;
  if (std::uint64_t{range.end.value} <= std::uint64_t{range.start.value} + 1 || !(*record)->scope) return true;
  auto scope = env.scopes.get(*(*record)->scope);
  if (!scope) return std::unexpected(std::move(scope.error()));
  const auto& scope_range = (*scope)->range;
  if (at < scope_range.start || at >= scope_range.end) return true;
  return immutable_params.contains(identifier);
}

CompilerResult<BlockNonNullSets> collect_block_non_null_paths(const zoruz_compiler_hir::HirFunction& fn,
                                                              const zoruz_compiler_hir::environment::Environment& env,
                                                              const NonNullContext& context, PathTable& table) {
  auto sets = collect_block_non_null_sets(fn, env, context, table);
  if (!sets) return std::unexpected(std::move(sets.error()));
  BlockNonNullSets out;
  std::size_t position = 0;
  for (const auto& [id, block] : fn.body.blocks) out.insert_or_assign(id, std::move((*sets)[position++]));
  return out;
}

CompilerResult<BlockSetList> collect_block_non_null_sets(const zoruz_compiler_hir::HirFunction& fn,
                                                         const zoruz_compiler_hir::environment::Environment& env,
                                                         const NonNullContext& context, PathTable& table) {
  non_null_paths::Collection collection{env, table};
  return collection.collect(fn, context);
}

BlockNonNullSets propagate_non_null_paths(const zoruz_compiler_hir::HirFunction& fn, BlockNonNullSets sets,
                                          PathTable& table) {
  using namespace non_null_paths;
  const BlockGraph graph(fn);
  std::vector<PathNodeSet> working(graph.ids.size());
  for (std::size_t k = 0; k < graph.ids.size(); ++k)
    if (auto found = sets.find(graph.ids[k]); found != sets.end()) working[k] = std::move(found->second);
  propagate(graph, working, table);
  for (std::size_t k = 0; k < graph.ids.size(); ++k) sets.insert_or_assign(graph.ids[k], std::move(working[k]));
  return sets;
}

BlockSetList propagate_block_non_null_sets(const zoruz_compiler_hir::HirFunction& fn, BlockSetList sets,
                                           PathTable& table) {
  using namespace non_null_paths;
  const BlockGraph graph(fn);
  sets.resize(graph.ids.size());
  propagate(graph, sets, table);
  return sets;
}

const PathNodeSet* find_block_set(const zoruz_compiler_hir::HirFunction& fn, const BlockSetList& sets,
                                  zoruz_compiler_hir::BlockId id) {
  const auto& own = fn.body.blocks;
  if (auto found = own.find(id); found != own.end()) {
    const auto position = static_cast<std::size_t>(found - own.begin());
    return position < sets.size() ? &sets[position] : nullptr;
  }
  // A predecessor outside the function's blocks (none in a well-formed function), numbered as
  // the block graph numbers them.
  std::vector<std::uint32_t> outside;
  for (const auto& [block_id, block] : own)
    for (auto pred : block.preds)
      if (own.find(pred) == own.end()) outside.push_back(pred.value);
  std::sort(outside.begin(), outside.end());
  outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
  const auto at = std::lower_bound(outside.begin(), outside.end(), id.value);
  if (at == outside.end() || *at != id.value) return nullptr;
  const auto before = static_cast<std::size_t>(at - outside.begin());
  const std::size_t position = own.size() + before;
  return position < sets.size() ? &sets[position] : nullptr;
}

}  // namespace zoruz_compiler_inference
