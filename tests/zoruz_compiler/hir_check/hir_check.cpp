/*
 * Checks the structural rules of a function's HIR and returns a text for each problem found; an
 * empty list means that none was found. `check_hir` runs `check_one` on the function and then on
 * each nested function it can reach. `check_one` tests block order, ids, edges and temporaries,
 * then calls the two helpers for named locals and for hoisted declarations. The checks add to one
 * list and carry on after a problem, so later ones skip bad indices that an earlier one has
 * reported.
 */
#include "hir_check.h"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/lowering/hir_builder.h"

namespace hir_check {

namespace hir = zoruz_compiler_hir;
using hir::environment::Environment;

// A named identifier prints as `x$12`; one without a name, or without a record in the environment,
// prints as `$12`.
std::string identifier_text(const Environment& env, hir::IdentifierId id) {
  auto rec = env.identifiers.get(id);
  if (!rec || !(*rec)->name) return fmt::format("${}", id.value);
  return fmt::format("{}${}", (*rec)->name->value, id.value);
}

std::string block_text(hir::BlockId id) { return fmt::format("bb{}", id.value); }

namespace {

// Named locals an instruction reads must be declared on every path from the entry: a forward
// must-analysis over the blocks (parameters and context places hold at the entry; the captures
// of nested functions are exempt). Every hoisted declaration is stored later, and every nested
// function id names a function of the environment.
void check_declared_before_read(const Environment& env, const hir::HirFunction& fn,
                                std::vector<std::string>& problems) {
  namespace v = hir::values;
  // An id with no record counts as unnamed, so it is not reported by this check.
  auto is_named = [&](hir::IdentifierId id) {
    auto rec = env.identifiers.get(id);
    return rec && (*rec)->name.has_value();
  };
  // Immediate dominators over the blocks, which are in reverse postorder (iterative, after Cooper,
  // Harvey and Kennedy); a write dominating a read holds on every path to it.
  std::vector<hir::BlockId> order;
  // Maps a block id to its index in the order. The dominator work below uses indices, where a
  // smaller number means earlier in reverse postorder.
  std::unordered_map<hir::BlockId, std::size_t> position;
  for (const auto& [id, block] : fn.body.blocks) {
    position.emplace(id, order.size());
    order.push_back(id);
  }
  // Marks a block that no processed edge has reached yet.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> idom(order.size(), none);
  // The algorithm needs the entry at index 0. Bodies that return here have already been reported
  // by `check_one`, as a missing entry or a wrong order.
  if (order.empty() || order.front() != fn.body.entry) return;
  // The entry is its own dominator, which gives the upward walks a place to stop.
  idom[0] = 0;
  // Finds the nearest common dominator by moving the larger index up until both meet. In a diamond
  // 0 to 1 and 2, both to 3, the call for 1 and 2 moves each up to 0, so 0 dominates block 3. This
  // ends because a dominator's index is smaller than that of the block it dominates.
  auto intersect = [&](std::size_t a, std::size_t b) {
    while (a != b) {
      while (a > b) a = idom[a];
      while (b > a) b = idom[b];
    }
    return a;
  };
  // Loops need more than one pass: the source of a back edge has no dominator yet when its header
  // is first visited, and takes part only in the next pass.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
      std::size_t next = none;
      for (auto pred : fn.body.blocks.find(order[i])->second.preds) {
        auto at = position.find(pred);
        // Skips predecessors that are not in the body or not reached so far; they have no
        // dominator to walk up from.
        if (at == position.end() || idom[at->second] == none) continue;
        next = next == none ? at->second : intersect(at->second, next);
      }
      if (next != none && idom[i] != next) {
        idom[i] = next;
        changed = true;
      }
    }
  }
  // Turns the parent links into child lists. A block still marked `none` joins no list, so the
  // walk below does not visit it.
  std::vector<std::vector<std::size_t>> children(order.size());
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (idom[i] != none) children[idom[i]].push_back(i);
  }
  // Counts writes instead of keeping a set, because an identifier can be written more than once
  // along a path. If a parameter is also written in a block, its count goes from 1 to 2, and
  // leaving that block takes it back to 1, still declared.
  std::unordered_map<hir::IdentifierId, std::uint32_t> declared;
  // Parameters and context places belong to no frame, so their counts are not taken back during
  // the walk.
  for (const auto& p : fn.params) {
    ++declared[std::holds_alternative<hir::Place>(p) ? std::get<hir::Place>(p).identifier
                                                    : std::get<hir::SpreadPlace>(p).place.identifier];
  }
  for (const auto& p : fn.context) ++declared[p.identifier];
  // Depth-first over the dominator tree: a block's writes hold in the blocks it dominates.
  struct Frame {
    std::size_t block;
    // Holds one entry per increment, duplicates included, so that leaving the block undoes exactly
    // what it added.
    std::vector<hir::IdentifierId> added;
    std::size_t next_child = 0;
  };
  // An explicit stack keeps a deep dominator tree from using up the call stack.
  std::vector<Frame> stack;
  // Checks the block's reads in instruction order while adding its writes, then pushes its frame,
  // so the writes stay in force for the dominated blocks.
  auto enter = [&](std::size_t i) {
    Frame frame{i, {}, 0};
    const auto& block = fn.body.blocks.find(order[i])->second;
    // After SSA a block's phis write at its start.
    for (const auto& phi : block.phis) {
      // Only the phi's own place is counted; its operands are not checked here.
      ++declared[phi.place.identifier];
      frame.added.push_back(phi.place.identifier);
    }
    for (auto index : block.instructions) {
      // `check_one` has already reported an index out of range.
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      const std::vector<hir::Place> writes = hir::visitors::each_instruction_lvalue(instruction);
      // A context declaration's place is also one of its operands.
      if (const auto* st = std::get_if<v::StoreContext>(&instruction.value);
          st && st->lvalue.kind != hir::InstructionKind::Reassign) {
        ++declared[st->lvalue.place.identifier];
        frame.added.push_back(st->lvalue.place.identifier);
      }
      // A function's captures need not be declared when it is created, only when it runs, so they
      // are not treated as reads at this point.
      const bool nested = std::holds_alternative<v::FunctionExpression>(instruction.value) ||
                          std::holds_alternative<v::ObjectMethod>(instruction.value);
      if (!nested) {
        auto operands = hir::visitors::each_instruction_value_operand_with_functions(instruction.value, env.functions);
        if (operands) {
          for (const auto& p : *operands) {
            if (is_named(p.identifier) && !declared.contains(p.identifier)) {
              problems.push_back(fmt::format("{} reads {} where it is not declared on every path", block_text(order[i]),
                                             identifier_text(env, p.identifier)));
            }
          }
        }
      }
      // Added after the operands were checked, so an instruction cannot satisfy its own read.
      for (const auto& p : writes) {
        ++declared[p.identifier];
        frame.added.push_back(p.identifier);
      }
    }
    stack.push_back(std::move(frame));
  };
  enter(0);
  while (!stack.empty()) {
    // `enter` pushes onto `stack` and may move its storage, so `top` must not be used after that
    // call; the `continue` fetches it afresh.
    Frame& top = stack.back();
    if (top.next_child < children[top.block].size()) {
      enter(children[top.block][top.next_child++]);
      continue;
    }
    for (auto id : top.added) {
      // An entry must be erased at zero, since the read check asks only whether the key is
      // present.
      if (--declared[id] == 0) declared.erase(id);
    }
    stack.pop_back();
  }
}

// Gathers hoisted declarations and context stores in one pass and compares them afterwards,
// because the store normally comes later. Missing nested functions are reported during the pass,
// so that check also runs for a function that has errors.
void check_hoisted_and_functions(const Environment& env, const hir::HirFunction& fn, std::vector<std::string>& problems) {
  namespace v = hir::values;
  std::vector<std::pair<hir::IdentifierId, std::uint32_t>> hoisted;
  std::unordered_map<hir::IdentifierId, std::uint32_t> last_store;
  for (const auto& [id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      if (const auto* d = std::get_if<v::DeclareContext>(&instruction.value)) {
        const auto kind = d->lvalue.kind;
        if (kind == hir::InstructionKind::HoistedConst || kind == hir::InstructionKind::HoistedLet ||
            kind == hir::InstructionKind::HoistedFunction) {
          // Keeps the instruction id as the position to compare with the store.
          hoisted.emplace_back(d->lvalue.place.identifier, instruction.id.value);
        }
      } else if (const auto* st = std::get_if<v::StoreContext>(&instruction.value)) {
        // Later stores overwrite earlier ones. Ids rise in block order, so the value left is the
        // last store.
        last_store[st->lvalue.place.identifier] = instruction.id.value;
      }
      hir::FunctionId nested{0};
      bool has_nested = false;
      if (const auto* f = std::get_if<v::FunctionExpression>(&instruction.value)) nested = f->lowered_func, has_nested = true;
      if (const auto* m = std::get_if<v::ObjectMethod>(&instruction.value)) nested = m->lowered_func, has_nested = true;
      if (has_nested && !env.functions.contains(nested)) problems.push_back(fmt::format("function @{} out of range", nested.value));
    }
  }
  // A function that already failed may lose a definition with a dropped block.
  if (!env.errors.details.empty()) return;
  for (const auto& [identifier, at] : hoisted) {
    auto it = last_store.find(identifier);
    // A declaration at id 4 with its last store at id 9 passes; with only a store at id 3, or
    // none, it is reported.
    if (it == last_store.end() || it->second < at) {
      problems.push_back(fmt::format("hoisted {} is never stored after its declaration", identifier_text(env, identifier)));
    }
  }
}

std::vector<std::string> check_one(const Environment& env, const hir::HirFunction& fn);

}  // namespace

// Problems in nested functions carry the function's id in front, as in `@7: bb2 reads $5 before
// any write`; those of `fn` itself have no prefix.
std::vector<std::string> check_hir(const Environment& env, const hir::HirFunction& fn) {
  std::vector<std::string> problems = check_one(env, fn);
  // Nested functions, each once, through the instructions that refer to them.
  std::vector<const hir::HirFunction*> stack{&fn};
  // A function referred to twice is checked once, and functions that refer to each other cannot
  // keep the loop going.
  std::unordered_set<std::uint32_t> seen;
  while (!stack.empty()) {
    const hir::HirFunction* current = stack.back();
    stack.pop_back();
    // Goes over the whole instruction table, so functions named by instructions that are in no
    // block are checked too.
    for (const auto& instruction : current->instructions) {
      std::optional<hir::FunctionId> nested;
      if (const auto* f = std::get_if<hir::values::FunctionExpression>(&instruction.value)) nested = f->lowered_func;
      if (const auto* m = std::get_if<hir::values::ObjectMethod>(&instruction.value)) nested = m->lowered_func;
      if (!nested || !seen.insert(nested->value).second) continue;
      auto inner = env.functions.get(*nested);
      // There is nothing to check without a function; `check_hoisted_and_functions` reports the id
      // when its instruction is in a block.
      if (!inner) continue;
      for (auto& problem : check_one(env, **inner)) problems.push_back(fmt::format("@{}: {}", nested->value, problem));
      stack.push_back(*inner);
    }
  }
  return problems;
}

namespace {

// The order matters: block order and indices are tested first, since the later checks rely on
// them.
std::vector<std::string> check_one(const Environment& env, const hir::HirFunction& fn) {
  std::vector<std::string> problems;
  const auto& blocks = fn.body.blocks;
  if (blocks.find(fn.body.entry) == blocks.end()) problems.push_back("entry block missing");
  // Reverse postorder: ordering the body again changes nothing and drops nothing.
  auto ordered = zoruz_compiler_lowering::hir_builder::get_reverse_postordered_blocks(fn.body);
  if (!ordered) {
    problems.push_back("reverse postorder failed");
  } else {
    std::vector<hir::BlockId> a, b;
    for (const auto& [id, block] : blocks) a.push_back(id);
    for (const auto& [id, block] : *ordered) b.push_back(id);
    // Compares the id sequences, so a moved block and one that the reordering drops as unreachable
    // both show up here.
    if (a != b) problems.push_back("blocks are not exactly the reverse postorder from the entry");
  }
  std::unordered_map<hir::BlockId, std::unordered_set<hir::BlockId>> preds;
  // Instructions and terminals share one numbering from 1 through the whole body. A first block
  // with two instructions uses 1 and 2, its terminal 3, and the next block starts at 4. A skipped
  // number shifts the later comparisons as well.
  std::uint32_t counter = 0;
  for (const auto& [id, block] : blocks) {
    for (auto target : hir::visitors::each_terminal_all_successors(block.terminal)) {
      if (blocks.find(target) == blocks.end()) problems.push_back(fmt::format("{} names missing {}", block_text(id), block_text(target)));
    }
    // Only these successors count as edges for the predecessor check; the wider list above just
    // has to name blocks that exist.
    for (auto s : hir::visitors::each_terminal_successor(block.terminal)) preds[s].insert(id);
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) {
        problems.push_back("instruction index out of range");
        continue;
      }
      if (fn.instructions[index.value].id.value != ++counter) problems.push_back(fmt::format("instruction id gap in {}", block_text(id)));
    }
    if (hir::terminal_id(block.terminal).value != ++counter) problems.push_back(fmt::format("terminal id gap in {}", block_text(id)));
  }
  for (const auto& [id, block] : blocks) {
    // Compared as sets, so two edges from the same block count once. A block that no edge enters
    // must have no predecessors.
    std::unordered_set<hir::BlockId> have(block.preds.begin(), block.preds.end());
    if (have != preds[id]) problems.push_back(fmt::format("predecessors of {} differ from the edges", block_text(id)));
  }
  // Temporaries: written before read, in block order.
  std::unordered_set<hir::IdentifierId> written;
  auto is_temporary = [&](hir::IdentifierId id) {
    auto rec = env.identifiers.get(id);
    return rec && !(*rec)->name;
  };
  // Named identifiers and ids without a record pass here.
  auto read = [&](const hir::Place& p, hir::BlockId where) {
    if (is_temporary(p.identifier) && !written.contains(p.identifier)) {
      problems.push_back(fmt::format("{} reads ${} before any write", block_text(where), p.identifier.value));
    }
  };
  for (const auto& p : fn.params) {
    if (const auto* place = std::get_if<hir::Place>(&p)) written.insert(place->identifier);
    else written.insert(std::get<hir::SpreadPlace>(p).place.identifier);
  }
  for (const auto& [id, block] : blocks) {
    // Phi operands are not read here, since one that arrives over a back edge is written in a
    // later block.
    for (const auto& phi : block.phis) written.insert(phi.place.identifier);
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      auto operands = hir::visitors::each_instruction_value_operand_with_functions(instruction.value, env.functions);
      if (operands) {
        // Operands are read before the instruction's own results are added, so it cannot count as
        // its own source.
        for (const auto& p : *operands) read(p, id);
      }
      for (const auto& p : hir::visitors::each_instruction_lvalue(instruction)) written.insert(p.identifier);
    }
    // The catch binding is written by the terminal, not by an instruction, so it has to be added
    // here before the handler's block reads it.
    if (const auto* term = std::get_if<hir::terminals::Try>(&block.terminal); term && term->handler_binding) {
      written.insert(term->handler_binding->identifier);
    }
    for (const auto& p : hir::visitors::each_terminal_operand(block.terminal)) read(p, id);
  }
  check_declared_before_read(env, fn, problems);
  check_hoisted_and_functions(env, fn, problems);
  return problems;
}

}  // namespace

}  // namespace hir_check
