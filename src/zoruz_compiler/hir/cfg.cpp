#include "zoruz_compiler/hir/cfg.h"

#include <fmt/format.h>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_hir {

namespace {

namespace t = terminals;
using visitors::each_terminal_successor;
using zoruz_compiler_diagnostics::internal_failure;
using Blocks = support::OrderedMap<BlockId, BasicBlock>;

std::unordered_set<BlockId> collect_block_id_set(const HIR& body) {
  std::unordered_set<BlockId> ids;
  for (const auto& [id, block] : body.blocks) ids.insert(id);
  return ids;
}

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
// control reaches (`used`) or follows a reached block's structured terminal.
struct Walked {
  std::unordered_set<BlockId> used, used_fallthroughs;
  std::vector<BlockId> postorder;
};

zoruz_compiler_diagnostics::CompilerResult<Walked> walk_postorder(const HIR& body) {
  std::unordered_set<BlockId> visited;
  Walked walked;
  auto& [used, used_fallthroughs, postorder] = walked;
  // One frame per active visit: the children still to visit (the fallthrough first, then the
  // successors last-first), as the recursive walk would take them.
  struct Frame {
    BlockId id;
    bool first_visit;
    std::vector<std::pair<BlockId, bool>> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto visit = [&](BlockId id, bool is_used) -> zoruz_compiler_diagnostics::CompilerResult<void> {
    const bool was_visited = !visited.insert(id).second;
    const bool was_used = used.contains(id);
    if (is_used) used.insert(id);
    if (was_visited && !(is_used && !was_used)) return {};
    auto it = body.blocks.find(id);
    if (it == body.blocks.end())
      return internal_failure(fmt::format("[HIRBuilder] expected block {} to exist", id.value));
    Frame frame{id, !was_visited, {}, 0};
    if (auto fallthrough = visitors::terminal_fallthrough(it->second.terminal)) {
      if (is_used) used_fallthroughs.insert(*fallthrough);
      frame.children.emplace_back(*fallthrough, false);
    }
    std::vector<BlockId> successors = each_terminal_successor(it->second.terminal);
    for (auto s = successors.rbegin(); s != successors.rend(); ++s) frame.children.emplace_back(*s, is_used);
    stack.push_back(std::move(frame));
    return {};
  };
  if (auto r = visit(body.entry, true); !r) return std::unexpected(std::move(r.error()));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const auto [child, flag] = top.children[top.next++];
      if (auto r = visit(child, flag); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (top.first_visit) postorder.push_back(top.id);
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
  const auto& [used, used_fallthroughs, postorder] = *walked;
  Blocks out;
  out.reserve(postorder.size());
  for (auto it = postorder.rbegin(); it != postorder.rend(); ++it) {
    auto& block = body.blocks.find(*it).value();
    if (used.contains(*it)) {
      if constexpr (Take) {
        out.insert_or_assign(*it, std::move(block));
      } else {
        out.insert_or_assign(*it, block);
      }
    } else if (used_fallthroughs.contains(*it)) {
      BasicBlock shell;
      shell.id = block.id;
      shell.kind = block.kind;
      if constexpr (Take) {
        shell.preds = std::move(block.preds);
      } else {
        shell.preds = block.preds;
      }
      shell.terminal = t::Unreachable{terminal_id(block.terminal), terminal_loc(block.terminal)};
      out.insert_or_assign(*it, std::move(shell));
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
  for (auto it = walked->postorder.rbegin(); it != walked->postorder.rend(); ++it) {
    if (walked->used.contains(*it)) {
      out.emplace_back(*it, true);
    } else if (walked->used_fallthroughs.contains(*it)) {
      out.emplace_back(*it, false);
    }
  }
  return out;
}

void mark_predecessors(HIR& body) {
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) it.value().preds.clear();
  std::unordered_set<BlockId> visited;
  struct Frame {
    std::vector<BlockId> successors;
    BlockId id;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto visit = [&](BlockId id, std::optional<BlockId> pred) {
    auto it = body.blocks.find(id);
    if (it == body.blocks.end()) return;
    if (pred) it.value().preds.insert(*pred);
    if (!visited.insert(id).second) return;
    stack.push_back(Frame{each_terminal_successor(it->second.terminal), id, 0});
  };
  visit(body.entry, std::nullopt);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.successors.size()) {
      const BlockId next = top.successors[top.next++];
      const BlockId pred = top.id;
      visit(next, pred);
      continue;
    }
    stack.pop_back();
  }
}

void remove_unreachable_for_updates(HIR& body) {
  const auto ids = collect_block_id_set(body);
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
    if (auto* term = std::get_if<t::For>(&it.value().terminal)) {
      if (term->update && !ids.contains(*term->update)) term->update.reset();
    }
  }
}

void remove_dead_do_while_statements(HIR& body) {
  const auto ids = collect_block_id_set(body);
  for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
    if (const auto* term = std::get_if<t::DoWhile>(&it.value().terminal)) {
      if (!ids.contains(term->test)) {
        it.value().terminal = t::Goto{term->loop_block, GotoVariant::Break, term->id, term->loc};
      }
    }
  }
}

void remove_unnecessary_try_catch(HIR& body) {
  const auto ids = collect_block_id_set(body);
  struct Found {
    BlockId block, body_block, handler, fallthrough;
    Loc loc;
  };
  std::vector<Found> found;
  for (const auto& [id, block] : body.blocks) {
    if (const auto* term = std::get_if<t::Try>(&block.terminal)) {
      if (!ids.contains(term->handler)) found.push_back({id, term->block, term->handler, term->fallthrough, term->loc});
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
