#include "zoruz_compiler/hir/cfg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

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

// The depth-first walk behind the orderings: every block found, in postorder, and which of them
// control reaches (`used`) or follows a reached block's structured terminal. Blocks are kept by
// their position in `body.blocks`, so the walk's marks are flat vectors.
struct Walked {
  enum : std::uint8_t { Visited = 1, Used = 2, UsedFallthrough = 4 };
  std::vector<std::uint8_t> marks;     // by position
  std::vector<std::size_t> postorder;  // positions
  bool used(std::size_t at) const { return (marks[at] & Used) != 0; }
  bool used_fallthrough(std::size_t at) const { return (marks[at] & UsedFallthrough) != 0; }
};

zoruz_compiler_diagnostics::CompilerResult<Walked> walk_postorder(const HIR& body) {
  Walked walked;
  auto& marks = walked.marks;
  marks.assign(body.blocks.size(), 0);
  // One frame per active visit; its children still to visit (the fallthrough first, then the
  // successors last-first, as the recursive walk would take them) are `children[begin, end)`,
  // on top of those of the frames below it.
  struct Frame {
    std::size_t at;
    bool first_visit;
    std::size_t begin, next, end;
  };
  std::vector<Frame> stack;
  std::vector<std::pair<BlockId, bool>> children;
  auto visit = [&](BlockId id, bool is_used) -> zoruz_compiler_diagnostics::CompilerResult<void> {
    auto it = body.blocks.find(id);
    if (it == body.blocks.end())
      return internal_failure(fmt::format("[HIRBuilder] expected block {} to exist", id.value));
    const auto at = static_cast<std::size_t>(it - body.blocks.begin());
    const bool was_visited = (marks[at] & Walked::Visited) != 0;
    const bool was_used = (marks[at] & Walked::Used) != 0;
    marks[at] |= Walked::Visited;
    if (is_used) marks[at] |= Walked::Used;
    if (was_visited && !(is_used && !was_used)) return {};
    const std::size_t begin = children.size();
    if (auto fallthrough = visitors::terminal_fallthrough(it->second.terminal)) {
      if (is_used) {
        auto target = body.blocks.find(*fallthrough);
        if (target != body.blocks.end())
          marks[static_cast<std::size_t>(target - body.blocks.begin())] |= Walked::UsedFallthrough;
      }
      children.emplace_back(*fallthrough, false);
    }
    const auto successors_begin = children.size();
    visitors::for_each_terminal_successor(it->second.terminal, [&](BlockId s) { children.emplace_back(s, is_used); });
    std::reverse(children.begin() + static_cast<std::ptrdiff_t>(successors_begin), children.end());
    stack.push_back(Frame{at, !was_visited, begin, begin, children.size()});
    return {};
  };
  if (auto r = visit(body.entry, true); !r) return std::unexpected(std::move(r.error()));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.end) {
      const auto [child, flag] = children[top.next++];
      if (auto r = visit(child, flag); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (top.first_visit) walked.postorder.push_back(top.at);
    children.resize(top.begin);
    stack.pop_back();
  }
  return walked;
}

// The ordering; with `Take` the kept blocks are moved out of `body` (only once the walk has found
// every block, so a failed walk leaves the body whole).
template <bool Take, class Body>
zoruz_compiler_diagnostics::CompilerResult<Blocks> reverse_postordered_blocks(Body& body) {
  auto walked = walk_postorder(body);
  if (!walked) return std::unexpected(std::move(walked.error()));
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
  auto walked = walk_postorder(body);
  if (!walked) return std::unexpected(std::move(walked.error()));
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
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) it.value().preds.clear();
  // Visited blocks by position in the block map; each frame's successors still to follow are
  // `successors[next, end)`, on top of those of the frames below it.
  std::vector<std::uint8_t> visited(body.blocks.size(), 0);
  struct Frame {
    BlockId id;
    std::size_t begin, next, end;
  };
  std::vector<Frame> stack;
  std::vector<BlockId> successors;
  auto visit = [&](BlockId id, std::optional<BlockId> pred) {
    auto it = body.blocks.find(id);
    if (it == body.blocks.end()) return;
    if (pred) it.value().preds.insert(*pred);
    auto& seen = visited[static_cast<std::size_t>(it - body.blocks.begin())];
    if (seen) return;
    seen = 1;
    const std::size_t begin = successors.size();
    visitors::for_each_terminal_successor(it->second.terminal, [&](BlockId s) { successors.push_back(s); });
    stack.push_back(Frame{id, begin, begin, successors.size()});
  };
  visit(body.entry, std::nullopt);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.end) {
      const BlockId next = successors[top.next++];
      const BlockId pred = top.id;
      visit(next, pred);
      continue;
    }
    successors.resize(top.begin);
    stack.pop_back();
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
