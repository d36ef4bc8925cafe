#include "zoruz_compiler/hir/cfg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/successors.h"
#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_hir {

namespace {

namespace t = terminals;
using zoruz_compiler_diagnostics::internal_failure;
using Blocks = BlockMap;

}  // namespace

Place create_temporary_place(environment::Environment& env, Loc loc) {
  const IdentifierId id = env.next_identifier_id();
  if (auto identifier = env.identifiers.get(id)) (*identifier)->loc = loc;
  return Place{id, Effect::Unknown, false, std::nullopt};
}

void promote_temporary(environment::Environment& env, IdentifierId id) {
  if (auto identifier = env.identifiers.get(id)) {
    (*identifier)->name =
        IdentifierName{IdentifierName::Kind::Promoted, fmt::format("#t{}", (*identifier)->declaration_id.value)};
  }
}

namespace {

// Block positions by id for one walk. Ids are small and dense within a body, so a flat table
// offset by the lowest id answers lookups; an entry counts only when the block at that position
// has the id, so the table (kept per thread) is never cleared between walks. A body whose ids are
// spread too thin for the table uses the map's own lookup.
class BlockIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit BlockIndex(const Blocks& blocks) : blocks_(blocks) {
    const std::size_t count = blocks.size();
    if (count == 0) return;
    std::uint32_t low = UINT32_MAX, high = 0;
    for (const auto& entry : blocks.values_container()) {
      low = std::min(low, entry.first.value);
      high = std::max(high, entry.first.value);
    }
    const std::size_t span = static_cast<std::size_t>(high - low) + 1;
    if (span > 4 * count + 256) return;
    auto& table = shared_table();
    if (table.size() < span) table.resize(span);
    std::uint32_t at = 0;
    for (const auto& entry : blocks.values_container()) table[entry.first.value - low] = at++;
    base_ = low;
    span_ = span;
    table_ = table.data();
  }

  // The position of `id` in the map, or `npos`.
  std::size_t find(BlockId id) const {
    if (table_ == nullptr) {
      auto it = blocks_.find(id);
      return it == blocks_.end() ? npos : static_cast<std::size_t>(it - blocks_.begin());
    }
    const std::uint32_t key = id.value - base_;
    if (key >= span_) return npos;
    const std::uint32_t at = table_[key];
    const auto& values = blocks_.values_container();
    return at < values.size() && values[at].first == id ? at : npos;
  }

 private:
  static std::vector<std::uint32_t>& shared_table() {
    thread_local std::vector<std::uint32_t> table;
    return table;
  }

  const Blocks& blocks_;
  const std::uint32_t* table_ = nullptr;
  std::uint32_t base_ = 0;
  std::size_t span_ = 0;
};

// The depth-first walk behind the orderings: every block found, in postorder, and which of them
// control reaches (`used`) or follows a reached block's structured terminal. Blocks are kept by
// their position in `body.blocks`, so the walk's marks are flat vectors; they and the walk's
// stacks are kept per thread, and a result is read before the next walk.
struct Walked {
  enum : std::uint8_t { Visited = 1, Used = 2, UsedFallthrough = 4 };
  std::vector<std::uint8_t> marks;     // by position
  std::vector<std::size_t> postorder;  // positions
  bool used(std::size_t at) const { return (marks[at] & Used) != 0; }
  bool used_fallthrough(std::size_t at) const { return (marks[at] & UsedFallthrough) != 0; }

  // One frame per active visit; its children still to visit (the fallthrough first, then the
  // successors last-first, as the recursive walk would take them) are `children[begin, end)`,
  // on top of those of the frames below it.
  struct Frame {
    std::uint32_t at;
    std::uint32_t begin, next, end;
    bool first_visit;
  };
  std::vector<Frame> stack;
  std::vector<std::pair<BlockId, bool>> children;
};

zoruz_compiler_diagnostics::CompilerResult<const Walked*> walk_postorder(const HIR& body) {
  thread_local Walked walked;
  auto& marks = walked.marks;
  auto& stack = walked.stack;
  auto& children = walked.children;
  marks.assign(body.blocks.size(), 0);
  walked.postorder.clear();
  stack.clear();
  children.clear();
  const BlockIndex index(body.blocks);
  const auto& values = body.blocks.values_container();
  // False when the block is missing.
  auto visit = [&](BlockId id, bool is_used) -> bool {
    const std::size_t at = index.find(id);
    if (at == BlockIndex::npos) return false;
    const std::uint8_t before = marks[at];
    marks[at] = static_cast<std::uint8_t>(before | Walked::Visited | (is_used ? Walked::Used : 0));
    const bool was_visited = (before & Walked::Visited) != 0;
    if (was_visited && !(is_used && (before & Walked::Used) == 0)) return true;
    const auto begin = static_cast<std::uint32_t>(children.size());
    // One dispatch on the terminal for its fallthrough and its successors.
    std::visit(
        [&](const auto& term) {
          if constexpr (requires { term.fallthrough; }) {
            if (is_used) {
              if (const std::size_t target = index.find(term.fallthrough); target != BlockIndex::npos)
                marks[target] |= Walked::UsedFallthrough;
            }
            children.emplace_back(term.fallthrough, false);
          }
          const auto successors_begin = children.size();
          successor_walk::successors_of(term, [&](BlockId s) { children.emplace_back(s, is_used); });
          std::reverse(children.begin() + static_cast<std::ptrdiff_t>(successors_begin), children.end());
        },
        values[at].second.terminal);
    stack.push_back(Walked::Frame{static_cast<std::uint32_t>(at), begin, begin,
                                  static_cast<std::uint32_t>(children.size()), !was_visited});
    return true;
  };
  auto missing = [](BlockId id) {
    return internal_failure(fmt::format("[HIRBuilder] expected block {} to exist", id.value));
  };
  if (!visit(body.entry, true)) return missing(body.entry);
  while (!stack.empty()) {
    Walked::Frame& top = stack.back();
    if (top.next < top.end) {
      const auto [child, flag] = children[top.next++];
      if (!visit(child, flag)) return missing(child);
      continue;
    }
    if (top.first_visit) walked.postorder.push_back(top.at);
    children.resize(top.begin);
    stack.pop_back();
  }
  return &walked;
}

// The ordering; with `Take` the kept blocks are moved out of `body` (only once the walk has found
// every block, so a failed walk leaves the body whole).
template <bool Take, class Body>
zoruz_compiler_diagnostics::CompilerResult<Blocks> reverse_postordered_blocks(Body& body) {
  auto walk = walk_postorder(body);
  if (!walk) return std::unexpected(std::move(walk.error()));
  const Walked* walked = *walk;
  const auto& postorder = walked->postorder;
  if constexpr (Take) {
    // Already in reverse postorder with every block reached (what most passes leave): the map
    // moves whole instead of being rebuilt block by block.
    const std::size_t count = body.blocks.size();
    bool in_order = postorder.size() == count;
    for (std::size_t k = 0; in_order && k < count; ++k)
      in_order = postorder[k] == count - 1 - k && walked->used(postorder[k]);
    if (in_order) return std::exchange(body.blocks, Blocks{});
  }
  Blocks out;
  out.reserve(postorder.size());
  for (auto at = postorder.rbegin(); at != postorder.rend(); ++at) {
    auto entry = body.blocks.begin() + static_cast<std::ptrdiff_t>(*at);
    const BlockId id = entry->first;
    auto& block = entry.value();
    if (walked->used(*at)) {
      if constexpr (Take) {
        out.insert_or_assign(id, std::move(block));
      } else {
        out.insert_or_assign(id, block);
      }
    } else if (walked->used_fallthrough(*at)) {
      BasicBlock shell;
      shell.id = block.id;
      shell.kind = block.kind;
      if constexpr (Take) {
        shell.preds = std::move(block.preds);
      } else {
        shell.preds = block.preds;
      }
      shell.terminal = t::Unreachable{terminal_id(block.terminal), terminal_loc(block.terminal)};
      out.insert_or_assign(id, std::move(shell));
    }
  }
  return out;
}

}  // namespace

zoruz_compiler_diagnostics::CompilerResult<Blocks> get_reverse_postordered_blocks(const HIR& body) {
  return reverse_postordered_blocks<false>(body);
}

zoruz_compiler_diagnostics::CompilerResult<Blocks> take_reverse_postordered_blocks(HIR& body) {
  return reverse_postordered_blocks<true>(body);
}

zoruz_compiler_diagnostics::CompilerResult<std::vector<std::pair<BlockId, bool>>> reverse_postorder(const HIR& body) {
  auto walk = walk_postorder(body);
  if (!walk) return std::unexpected(std::move(walk.error()));
  const Walked* walked = *walk;
  std::vector<std::pair<BlockId, bool>> out;
  for (auto at = walked->postorder.rbegin(); at != walked->postorder.rend(); ++at) {
    const BlockId id = (body.blocks.begin() + static_cast<std::ptrdiff_t>(*at))->first;
    if (walked->used(*at)) {
      out.emplace_back(id, true);
    } else if (walked->used_fallthrough(*at)) {
      out.emplace_back(id, false);
    }
  }
  return out;
}

void mark_predecessors(HIR& body) {
  // The walk records each edge (target position, predecessor) in the order the sets would take
  // them, checking it against the target's present set as it goes: most calls find every set
  // already right and change nothing, and only the sets that differ are cleared and refilled from
  // the edges. Each frame's successors still to follow are `successors[next, end)`, positions on
  // top of those of the frames below it; a block naming the same successor twice adds one edge, at
  // the first, as a set would.
  static constexpr std::uint32_t Stale = UINT32_MAX;
  struct Frame {
    BlockId id;
    std::size_t begin, next, end;
  };
  // By position: the serial of the last expanded block that named it, its preds confirmed in order
  // (or `Stale`), and whether it has been expanded.
  struct Mark {
    std::uint32_t named = 0;
    std::uint32_t matched = 0;
    bool visited = false;
  };
  struct Scratch {
    std::vector<Mark> marks;
    std::vector<Frame> stack;
    std::vector<std::uint32_t> successors;
    std::vector<std::pair<std::uint32_t, BlockId>> edges;
  };
  thread_local Scratch scratch;
  auto& [marks, stack, successors, edges] = scratch;
  const std::size_t count = body.blocks.size();
  marks.assign(count, Mark{});
  stack.clear();
  successors.clear();
  edges.clear();
  const BlockIndex index(body.blocks);
  auto first = body.blocks.begin();
  auto block_at = [&](std::size_t at) -> BasicBlock& { return (first + static_cast<std::ptrdiff_t>(at)).value(); };
  std::uint32_t serial = 0;
  auto expand = [&](std::size_t at) {
    marks[at].visited = true;
    const std::uint32_t mark = ++serial;
    const std::size_t begin = successors.size();
    successor_walk::each_successor(block_at(at).terminal, [&](BlockId s) {
      const std::size_t target = index.find(s);
      if (target == BlockIndex::npos || marks[target].named == mark) return;
      marks[target].named = mark;
      successors.push_back(static_cast<std::uint32_t>(target));
    });
    stack.push_back(Frame{(first + static_cast<std::ptrdiff_t>(at))->first, begin, begin, successors.size()});
  };
  if (const std::size_t entry = index.find(body.entry); entry != BlockIndex::npos) expand(entry);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.end) {
      const std::uint32_t target = successors[top.next++];
      const BlockId pred = top.id;
      edges.emplace_back(target, pred);
      if (std::uint32_t& done = marks[target].matched; done != Stale) {
        const auto& preds = block_at(target).preds;
        done = done < preds.size() && *(preds.begin() + done) == pred ? done + 1 : Stale;
      }
      if (!marks[target].visited) expand(target);
      continue;
    }
    successors.resize(top.begin);
    stack.pop_back();
  }
  bool stale = false;
  for (std::size_t at = 0; at < count; ++at) {
    auto& preds = block_at(at).preds;
    if (marks[at].matched != Stale && marks[at].matched == preds.size()) continue;
    marks[at].matched = Stale;
    preds.clear();
    stale = true;
  }
  if (!stale) return;
  for (const auto& [target, pred] : edges) {
    if (marks[target].matched == Stale) block_at(target).preds.insert(pred);
  }
}

void remove_unreachable_for_updates(HIR& body) {
  // The block map answers membership itself; the loops below change terminals only.
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
    if (auto* term = std::get_if<t::For>(&it.value().terminal)) {
      if (term->update && !body.blocks.contains(*term->update)) term->update.reset();
    }
  }
}

void remove_dead_do_while_statements(HIR& body) {
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
    if (const auto* term = std::get_if<t::DoWhile>(&it.value().terminal)) {
      if (!body.blocks.contains(term->test)) {
        it.value().terminal = t::Goto{term->loop_block, GotoVariant::Break, term->id, term->loc};
      }
    }
  }
}

void remove_unnecessary_try_catch(HIR& body) {
  struct Found {
    BlockId block, body_block, handler, fallthrough;
    Loc loc;
  };
  std::vector<Found> found;
  for (const auto& [id, block] : body.blocks) {
    if (const auto* term = std::get_if<t::Try>(&block.terminal)) {
      if (!body.blocks.contains(term->handler))
        found.push_back({id, term->block, term->handler, term->fallthrough, term->loc});
    }
  }
  for (const Found& f : found) {
    if (auto it = body.blocks.find(f.block); it != body.blocks.end()) {
      it.value().terminal = t::Goto{f.body_block, GotoVariant::Break, EvaluationOrder(0), f.loc};
    }
    auto ft = body.blocks.find(f.fallthrough);
    if (ft == body.blocks.end()) continue;
    auto& preds = ft.value().preds;
    if (preds.size() == 1 && *preds.begin() == f.handler) {
      body.blocks.erase(ft);
    } else {
      preds.erase(f.handler);
    }
  }
  if (found.empty()) return;
  // The try block's closing jump to the fallthrough is a `Try` goto, which the tree builder leaves
  // to the `Try` terminal. With that terminal gone it becomes a plain break: merged away when the
  // fallthrough joins the block before it, and a clear failure (never a silently dropped rest of
  // the function) when it does not.
  std::unordered_set<BlockId> fallthroughs;
  for (const Found& f : found) fallthroughs.insert(f.fallthrough);
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
    auto* jump = std::get_if<t::Goto>(&it.value().terminal);
    if (jump != nullptr && jump->variant == GotoVariant::Try && fallthroughs.contains(jump->block))
      jump->variant = GotoVariant::Break;
  }
}

void renumber_instructions(HIR& body, InstructionTable& instructions) {
  std::uint32_t next = 0;
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
    for (const InstructionId index : it.value().instructions) {
      if (index.value < instructions.size()) instructions[index.value].id = EvaluationOrder(++next);
    }
    set_terminal_id(it.value().terminal, EvaluationOrder(++next));
  }
}

}  // namespace zoruz_compiler_hir
