#include "zoruz_compiler/hir/verify.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_hir::verify {

namespace hir = zoruz_compiler_hir;
using hir::environment::Environment;

std::string identifier_text(const Environment& env, hir::IdentifierId id) {
  auto rec = env.identifiers.get(id);
  if (!rec || !(*rec)->name) return fmt::format("${}", id.value);
  return fmt::format("{}${}", (*rec)->name->value, id.value);
}

std::string block_text(hir::BlockId id) { return fmt::format("bb{}", id.value); }

namespace {

// Immediate dominators over the blocks, which are in reverse postorder (iterative, after Cooper,
// Harvey and Kennedy), the dominator tree's children, and each block's interval in a depth-first
// walk of that tree: a block dominates another when its interval holds the other's.
struct DominatorTree {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<hir::BlockId> order;
  std::unordered_map<hir::BlockId, std::size_t> position;
  std::vector<std::size_t> idom;
  std::vector<std::vector<std::size_t>> children;
  std::vector<std::size_t> enter, leave;

  // Empty when the blocks do not start at the entry.
  explicit DominatorTree(const hir::HirFunction& fn) {
    for (const auto& [id, block] : fn.body.blocks) {
      position.emplace(id, order.size());
      order.push_back(id);
    }
    if (order.empty() || order.front() != fn.body.entry) {
      order.clear();
      position.clear();
      return;
    }
    idom.assign(order.size(), none);
    idom[0] = 0;
    auto intersect = [&](std::size_t a, std::size_t b) {
      while (a != b) {
        while (a > b) a = idom[a];
        while (b > a) b = idom[b];
      }
      return a;
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 1; i < order.size(); ++i) {
        std::size_t next = none;
        for (auto pred : fn.body.blocks.find(order[i])->second.preds) {
          auto at = position.find(pred);
          if (at == position.end() || idom[at->second] == none) continue;
          next = next == none ? at->second : intersect(at->second, next);
        }
        if (next != none && idom[i] != next) {
          idom[i] = next;
          changed = true;
        }
      }
    }
    children.resize(order.size());
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (idom[i] != none) children[idom[i]].push_back(i);
    }
    enter.assign(order.size(), none);
    leave.assign(order.size(), none);
    std::size_t clock = 0;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};
    enter[0] = clock++;
    while (!stack.empty()) {
      auto& [block, next] = stack.back();
      if (next < children[block].size()) {
        const std::size_t child = children[block][next++];
        enter[child] = clock++;
        stack.emplace_back(child, 0);
        continue;
      }
      leave[block] = clock++;
      stack.pop_back();
    }
  }

  // Whether block `a` dominates block `b` (both positions; a block dominates itself).
  bool dominates(std::size_t a, std::size_t b) const {
    if (enter[a] == none || enter[b] == none) return false;
    return enter[a] <= enter[b] && leave[b] <= leave[a];
  }
};

// After SSA every read of an identifier the function writes names a parameter, a phi or a write
// that dominates the read: a write earlier in the same block or in a dominating block; a phi
// operand is read at the end of its predecessor. Context variables are never versioned, and reads
// of captures by nested functions are the nested functions' own, so neither is checked here.
void check_ssa(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  namespace v = hir::values;
  // As for lowering's own checks: what lowering skipped with an error (a `var`, an inline class)
  // leaves reads that nothing writes, and such a function fails anyway.
  if (!env.errors.details.empty()) return;
  const DominatorTree tree(fn);
  if (tree.order.empty()) return;
  struct Site {
    std::size_t block;
    std::size_t at;  // 0 at the block's start, k + 1 after its k-th instruction
  };
  constexpr std::size_t end_of_block = std::numeric_limits<std::size_t>::max();
  std::unordered_map<hir::IdentifierId, std::vector<Site>> writes;
  std::unordered_set<hir::IdentifierId> context;
  for (const auto& p : fn.context) context.insert(p.identifier);
  for (const auto& p : fn.params) {
    writes[std::holds_alternative<hir::Place>(p) ? std::get<hir::Place>(p).identifier
                                                 : std::get<hir::SpreadPlace>(p).place.identifier]
        .push_back({0, 0});
  }
  for (std::size_t b = 0; b < tree.order.size(); ++b) {
    const auto& block = fn.body.blocks.find(tree.order[b])->second;
    for (const auto& phi : block.phis) writes[phi.place.identifier].push_back({b, 0});
    for (std::size_t k = 0; k < block.instructions.size(); ++k) {
      const auto index = block.instructions[k];
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      if (const auto* st = std::get_if<v::StoreContext>(&instruction.value))
        context.insert(st->lvalue.place.identifier);
      if (const auto* decl = std::get_if<v::DeclareContext>(&instruction.value))
        context.insert(decl->lvalue.place.identifier);
      if (const auto* load = std::get_if<v::LoadContext>(&instruction.value)) context.insert(load->place.identifier);
      // What a nested function captures is a context variable here too.
      std::optional<hir::FunctionId> nested;
      if (const auto* f = std::get_if<v::FunctionExpression>(&instruction.value)) nested = f->lowered_func;
      if (const auto* m = std::get_if<v::ObjectMethod>(&instruction.value)) nested = m->lowered_func;
      if (nested) {
        if (auto inner = env.functions.get(*nested)) {
          for (const auto& p : (*inner)->context) context.insert(p.identifier);
        }
      }
      for (const auto& p : hir::visitors::each_instruction_lvalue(instruction))
        writes[p.identifier].push_back({b, k + 1});
    }
    if (const auto* term = std::get_if<hir::terminals::Try>(&block.terminal); term && term->handler_binding) {
      if (auto handler = tree.position.find(term->handler); handler != tree.position.end()) {
        writes[term->handler_binding->identifier].push_back({handler->second, 0});
      }
    }
  }
  auto read = [&](hir::IdentifierId id, std::size_t block, std::size_t at) {
    if (context.contains(id)) return;
    // An identifier nothing here writes comes from outside the function (lowering and SSA
    // construction report the undeclared ones themselves).
    auto found = writes.find(id);
    if (found == writes.end()) return;
    const bool reaches = std::any_of(found->second.begin(), found->second.end(), [&](Site w) {
      return w.block == block ? w.at <= at : tree.dominates(w.block, block);
    });
    if (!reaches) {
      problems.push_back(fmt::format("{} reads {}, which no parameter, phi or dominating write defines",
                                     block_text(tree.order[block]), identifier_text(env, id)));
    }
  };
  for (std::size_t b = 0; b < tree.order.size(); ++b) {
    const auto& block = fn.body.blocks.find(tree.order[b])->second;
    for (const auto& phi : block.phis) {
      for (const auto& [pred, operand] : phi.operands) {
        if (auto at = tree.position.find(pred); at != tree.position.end())
          read(operand.identifier, at->second, end_of_block);
      }
    }
    for (std::size_t k = 0; k < block.instructions.size(); ++k) {
      const auto index = block.instructions[k];
      if (index.value >= fn.instructions.size()) continue;
      const auto& value = fn.instructions[index.value].value;
      if (std::holds_alternative<v::FunctionExpression>(value) || std::holds_alternative<v::ObjectMethod>(value))
        continue;
      auto operands = hir::visitors::each_instruction_value_operand_with_functions(value, env.functions);
      if (!operands) continue;
      for (const auto& p : *operands) read(p.identifier, b, k);
    }
    for (const auto& p : hir::visitors::each_terminal_operand(block.terminal))
      read(p.identifier, b, block.instructions.size());
  }
}

// Named locals an instruction reads must be declared on every path from the entry: a forward
// must-analysis over the blocks (parameters and context places hold at the entry; the captures
// of nested functions are exempt). Every hoisted declaration is stored later, and every nested
// function id names a function of the environment.
void check_declared_before_read(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  namespace v = hir::values;
  auto is_named = [&](hir::IdentifierId id) {
    auto rec = env.identifiers.get(id);
    return rec && (*rec)->name.has_value();
  };
  // A write dominating a read holds on every path to it.
  const DominatorTree tree(fn);
  if (tree.order.empty()) return;
  const auto& order = tree.order;
  const auto& children = tree.children;
  std::unordered_map<hir::IdentifierId, std::uint32_t> declared;
  for (const auto& p : fn.params) {
    ++declared[std::holds_alternative<hir::Place>(p) ? std::get<hir::Place>(p).identifier
                                                     : std::get<hir::SpreadPlace>(p).place.identifier];
  }
  for (const auto& p : fn.context) ++declared[p.identifier];
  // Depth-first over the dominator tree: a block's writes hold in the blocks it dominates.
  struct Frame {
    std::size_t block;
    std::vector<hir::IdentifierId> added;
    std::size_t next_child = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](std::size_t i) {
    Frame frame{i, {}, 0};
    const auto& block = fn.body.blocks.find(order[i])->second;
    // After SSA a block's phis write at its start.
    for (const auto& phi : block.phis) {
      ++declared[phi.place.identifier];
      frame.added.push_back(phi.place.identifier);
    }
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      const auto writes = hir::visitors::each_instruction_lvalue(instruction);
      // A context declaration's place is also one of its operands.
      if (const auto* st = std::get_if<v::StoreContext>(&instruction.value);
          st && st->lvalue.kind != hir::InstructionKind::Reassign) {
        ++declared[st->lvalue.place.identifier];
        frame.added.push_back(st->lvalue.place.identifier);
      }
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
      for (const auto& p : writes) {
        ++declared[p.identifier];
        frame.added.push_back(p.identifier);
      }
    }
    stack.push_back(std::move(frame));
  };
  enter(0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_child < children[top.block].size()) {
      enter(children[top.block][top.next_child++]);
      continue;
    }
    for (auto id : top.added) {
      if (--declared[id] == 0) declared.erase(id);
    }
    stack.pop_back();
  }
}

void check_hoisted(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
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
          hoisted.emplace_back(d->lvalue.place.identifier, instruction.id.value);
        }
      } else if (const auto* st = std::get_if<v::StoreContext>(&instruction.value)) {
        last_store[st->lvalue.place.identifier] = instruction.id.value;
      }
    }
  }
  for (const auto& [identifier, at] : hoisted) {
    auto it = last_store.find(identifier);
    if (it == last_store.end() || it->second < at) {
      problems.push_back(
          fmt::format("hoisted {} is never stored after its declaration", identifier_text(env, identifier)));
    }
  }
}

std::optional<hir::FunctionId> nested_function(const hir::Instruction& instruction) {
  if (const auto* f = std::get_if<hir::values::FunctionExpression>(&instruction.value)) return f->lowered_func;
  if (const auto* m = std::get_if<hir::values::ObjectMethod>(&instruction.value)) return m->lowered_func;
  return std::nullopt;
}

// Blocks in exactly the reverse postorder from the entry, as building the body orders them: a
// depth-first walk that visits a block's fallthrough first and then its successors last-first,
// keeping the blocks reached by a successor edge and those only reached as a kept block's
// fallthrough. A block first reached as a fallthrough is walked again when an edge reaches it.
void check_order(const Environment&, const hir::HirFunction& fn, Problems& problems) {
  const auto& blocks = fn.body.blocks;
  std::unordered_set<hir::BlockId> visited, used, used_fallthroughs;
  std::vector<hir::BlockId> postorder;
  struct Frame {
    hir::BlockId id;
    bool first_visit;
    std::vector<std::pair<hir::BlockId, bool>> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  bool missing = false;
  auto visit = [&](hir::BlockId id, bool is_used) {
    const bool was_visited = !visited.insert(id).second;
    const bool was_used = used.contains(id);
    if (is_used) used.insert(id);
    if (was_visited && !(is_used && !was_used)) return;
    auto it = blocks.find(id);
    if (it == blocks.end()) {
      missing = true;
      return;
    }
    Frame frame{id, !was_visited, {}, 0};
    if (auto fallthrough = hir::visitors::terminal_fallthrough(it->second.terminal)) {
      if (is_used) used_fallthroughs.insert(*fallthrough);
      frame.children.emplace_back(*fallthrough, false);
    }
    const auto successors = hir::visitors::each_terminal_successor(it->second.terminal);
    for (auto s = successors.rbegin(); s != successors.rend(); ++s) frame.children.emplace_back(*s, is_used);
    stack.push_back(std::move(frame));
  };
  visit(fn.body.entry, true);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const auto [child, flag] = top.children[top.next++];
      visit(child, flag);
      continue;
    }
    if (top.first_visit) postorder.push_back(top.id);
    stack.pop_back();
  }
  if (missing) {
    problems.push_back("reverse postorder failed");
    return;
  }
  std::vector<hir::BlockId> expected;
  for (auto it = postorder.rbegin(); it != postorder.rend(); ++it)
    if (used.contains(*it) || used_fallthroughs.contains(*it)) expected.push_back(*it);
  std::vector<hir::BlockId> have;
  have.reserve(blocks.size());
  for (const auto& [id, block] : blocks) have.push_back(id);
  if (have != expected) problems.push_back("blocks are not exactly the reverse postorder from the entry");
}

// Instruction and terminal ids dense from 1 in block order. Block merging keeps the ids it finds
// (its joining loads repeat a terminal's id) and dead-code elimination removes instructions
// without renumbering, so only lowering promises this.
void check_dense_ids(const Environment&, const hir::HirFunction& fn, Problems& problems) {
  const auto& blocks = fn.body.blocks;
  std::uint32_t counter = 0;
  for (const auto& [id, block] : blocks) {
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      if (fn.instructions[index.value].id.value != ++counter)
        problems.push_back(fmt::format("instruction id gap in {}", block_text(id)));
    }
    if (hir::terminal_id(block.terminal).value != ++counter)
      problems.push_back(fmt::format("terminal id gap in {}", block_text(id)));
  }
}

// Temporaries written before they are read in block order, named locals declared on every path
// to a read, hoisted declarations stored later.
void check_lowering(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  const auto& blocks = fn.body.blocks;
  std::unordered_set<hir::IdentifierId> written;
  auto is_temporary = [&](hir::IdentifierId id) {
    auto rec = env.identifiers.get(id);
    return rec && !(*rec)->name;
  };
  auto read = [&](const hir::Place& p, hir::BlockId where) {
    if (is_temporary(p.identifier) && !written.contains(p.identifier)) {
      problems.push_back(fmt::format("{} reads ${} before any write", block_text(where), p.identifier.value));
    }
  };
  for (const auto& p : fn.params) {
    if (const auto* place = std::get_if<hir::Place>(&p))
      written.insert(place->identifier);
    else
      written.insert(std::get<hir::SpreadPlace>(p).place.identifier);
  }
  for (const auto& [id, block] : blocks) {
    for (const auto& phi : block.phis) written.insert(phi.place.identifier);
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      auto operands = hir::visitors::each_instruction_value_operand_with_functions(instruction.value, env.functions);
      if (operands) {
        for (const auto& p : *operands) read(p, id);
      }
      for (const auto& p : hir::visitors::each_instruction_lvalue(instruction)) written.insert(p.identifier);
    }
    if (const auto* term = std::get_if<hir::terminals::Try>(&block.terminal); term && term->handler_binding) {
      written.insert(term->handler_binding->identifier);
    }
    for (const auto& p : hir::visitors::each_terminal_operand(block.terminal)) read(p, id);
  }
  // A function lowering recorded an error for fails anyway: what it skipped (an inline class, a
  // `var` after its Todo) may leave reads where no path declares them.
  if (!env.errors.details.empty()) return;
  check_declared_before_read(env, fn, problems);
  check_hoisted(env, fn, problems);
}

void check_levels(std::string_view step, bool every_level, const Environment& env, const hir::HirFunction& fn,
                  Problems& problems, bool nested) {
  check_structure(env, fn, problems);
  for (const auto& level : levels()) {
    if (nested && !level.of_nested) continue;
    if ((every_level && level.of_lowering) ||
        std::find(level.steps.begin(), level.steps.end(), step) != level.steps.end()) {
      level.check(env, fn, problems);
    }
  }
}

Problems check_with_nested(std::string_view step, bool every_level, const Environment& env,
                           const hir::HirFunction& fn) {
  Problems problems;
  check_levels(step, every_level, env, fn, problems, false);
  // Nested functions, each once, through the instructions of blocks that refer to them (a pass
  // may leave an instruction it took out of every block in the table, such as the definition of a
  // function whose body it inlined).
  std::vector<const hir::HirFunction*> stack{&fn};
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::optional<hir::FunctionId>> referenced;
  while (!stack.empty()) {
    const hir::HirFunction* current = stack.back();
    stack.pop_back();
    referenced.clear();
    for (const auto& [id, block] : current->body.blocks) {
      for (const auto index : block.instructions) {
        if (index.value < current->instructions.size())
          referenced.push_back(nested_function(current->instructions[index.value]));
      }
    }
    for (const auto& nested : referenced) {
      if (!nested || !seen.insert(nested->value).second) continue;
      auto inner = env.functions.get(*nested);
      if (!inner) continue;
      Problems own;
      check_levels(step, every_level, env, **inner, own, true);
      for (auto& problem : own) problems.push_back(fmt::format("@{}: {}", nested->value, problem));
      stack.push_back(*inner);
    }
  }
  return problems;
}

// Each place of the function's own blocks (phis, lvalues, operands, terminal operands) in order.
template <class F>
void for_each_block_place(const Environment& env, const hir::HirFunction& fn, F&& f) {
  for (const auto& [id, block] : fn.body.blocks) {
    for (const auto& phi : block.phis) {
      f(phi.place);
      for (const auto& [pred, operand] : phi.operands) f(operand);
    }
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      for (const auto& place : hir::visitors::each_instruction_lvalue(instruction)) f(place);
      if (auto operands =
              hir::visitors::each_instruction_value_operand_with_functions(instruction.value, env.functions))
        for (const auto& place : *operands) f(place);
    }
    for (const auto& place : hir::visitors::each_terminal_operand(block.terminal)) f(place);
  }
}

// Mutable ranges: every range reached from the function's places has start <= end.
void check_ranges(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  for_each_block_place(env, fn, [&](const hir::Place& place) {
    auto identifier = env.identifiers.get(place.identifier);
    if (!identifier) return;
    const auto& range = (*identifier)->mutable_range;
    if (range.start > range.end)
      problems.push_back(fmt::format("{} has range [{}:{}]", identifier_text(env, place.identifier), range.start.value,
                                     range.end.value));
  });
}

// Place effects: once ranges are inferred, no place of the function's own blocks is `Unknown`.
void check_place_effects(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  for_each_block_place(env, fn, [&](const hir::Place& place) {
    if (place.effect == hir::Effect::Unknown)
      problems.push_back(fmt::format("{} keeps effect <unknown>", identifier_text(env, place.identifier)));
  });
}

// Scopes: every identifier the function's places reach that has a scope holds that scope's range
// and identity, and the scope lies within [1:max id + 1]. A nested function's captured identifiers
// belong to the enclosing function's scopes and are not checked against the nested ids. After the
// scope alignments (`aligned`) an identifier moved to another scope keeps a range of its own, so
// only one that still holds its scope's range identity must hold its bounds.
void check_scope_members(const Environment& env, const hir::HirFunction& fn, Problems& problems, bool aligned) {
  std::unordered_set<hir::IdentifierId> captured;
  for (const auto& place : fn.context) captured.insert(place.identifier);
  std::uint32_t max = 0;
  for (const auto& [id, block] : fn.body.blocks) {
    for (auto index : block.instructions)
      if (index.value < fn.instructions.size()) max = std::max(max, fn.instructions[index.value].id.value);
    max = std::max(max, hir::terminal_id(block.terminal).value);
  }
  for_each_block_place(env, fn, [&](const hir::Place& place) {
    if (captured.contains(place.identifier)) return;
    auto identifier = env.identifiers.get(place.identifier);
    if (!identifier || !(*identifier)->scope) return;
    auto scope = env.scopes.get(*(*identifier)->scope);
    if (!scope) {
      problems.push_back(fmt::format("{} names a missing scope", identifier_text(env, place.identifier)));
      return;
    }
    const auto& range = (*scope)->range;
    const bool bound = !aligned || (*identifier)->mutable_range.range_id == range.range_id;
    if (bound && (*identifier)->mutable_range != range)
      problems.push_back(fmt::format("{} has another range than its scope @{}", identifier_text(env, place.identifier),
                                     (*scope)->id.value));
    if ((*scope)->id != *(*identifier)->scope)
      problems.push_back(fmt::format("scope @{} filed under another id", (*scope)->id.value));
    if (range.start.value == 0 || range.end.value == 0 || range.start > range.end || range.end.value > max + 1)
      problems.push_back(fmt::format("scope @{} of {} has range [{}:{}] outside [1:{}]", (*scope)->id.value,
                                     identifier_text(env, place.identifier), range.start.value, range.end.value,
                                     max + 1));
  });
}

void check_scopes(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  check_scope_members(env, fn, problems, false);
}

void check_aligned_scopes(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  check_scope_members(env, fn, problems, true);
}

// A scope's instruction range [start, end), with its id for the message.
struct Span {
  std::uint32_t start, end, scope;
};

// Ranges are nested or apart, never overlapping in part: sorted by start (the wider first), each
// must end within the innermost range still open where it starts.
void check_spans_nest(std::vector<Span>& spans, Problems& problems) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
  std::vector<Span> open;
  for (const auto& span : spans) {
    while (!open.empty() && open.back().end <= span.start) open.pop_back();
    if (!open.empty() && span.end > open.back().end)
      problems.push_back(fmt::format("scopes @{} and @{} overlap without nesting", open.back().scope, span.scope));
    open.push_back(span);
  }
}

// Scope terminals: ids dense from 1, each `Scope` or `PrunedScope` range exactly [its terminal's
// id : the first id of its fallthrough), the ranges nested, and every identifier sharing a
// terminal scope's range identity holding that range.
void check_scope_terminals(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  check_dense_ids(env, fn, problems);
  std::vector<Span> spans;
  std::unordered_map<std::uint32_t, const hir::ReactiveScope*> by_identity;
  for (const auto& [id, block] : fn.body.blocks) {
    std::optional<hir::ScopeId> scope_id;
    hir::BlockId fallthrough;
    if (const auto* t = std::get_if<hir::terminals::Scope>(&block.terminal))
      scope_id = t->scope, fallthrough = t->fallthrough;
    if (const auto* t = std::get_if<hir::terminals::PrunedScope>(&block.terminal))
      scope_id = t->scope, fallthrough = t->fallthrough;
    if (!scope_id) continue;
    auto scope = env.scopes.get(*scope_id);
    auto after = fn.body.blocks.find(fallthrough);
    if (!scope || after == fn.body.blocks.end()) continue;
    const auto& next = after->second;
    std::uint32_t first = hir::terminal_id(next.terminal).value;
    if (!next.instructions.empty() && next.instructions.front().value < fn.instructions.size())
      first = fn.instructions[next.instructions.front().value].id.value;
    const auto& range = (*scope)->range;
    if (range.start != hir::terminal_id(block.terminal) || range.end.value != first)
      problems.push_back(fmt::format("scope @{} has range [{}:{}] but its terminal spans [{}:{}]", scope_id->value,
                                     range.start.value, range.end.value, hir::terminal_id(block.terminal).value,
                                     first));
    spans.push_back({range.start.value, range.end.value, scope_id->value});
    by_identity.emplace(range.range_id, *scope);
  }
  check_spans_nest(spans, problems);
  if (by_identity.empty()) return;
  for (const auto& identifier : env.identifiers) {
    auto it = by_identity.find(identifier.mutable_range.range_id);
    if (it == by_identity.end() || identifier.mutable_range == it->second->range) continue;
    problems.push_back(fmt::format("{} shares the range of scope @{} but has [{}:{}]",
                                   identifier_text(env, identifier.id), it->second->id.value,
                                   identifier.mutable_range.start.value, identifier.mutable_range.end.value));
  }
}

// Identifiers: every place of the function's own blocks names an identifier of the environment,
// and no two instructions write the same lvalue.
void check_identifiers(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  for_each_block_place(env, fn, [&](const hir::Place& place) {
    if (!env.identifiers.get(place.identifier))
      problems.push_back(fmt::format("{} names no identifier", identifier_text(env, place.identifier)));
  });
  std::unordered_set<hir::IdentifierId> assigned;
  for (const auto& [id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& lvalue = fn.instructions[index.value].lvalue;
      if (!assigned.insert(lvalue.identifier).second)
        problems.push_back(
            fmt::format("{} is the lvalue of more than one instruction", identifier_text(env, lvalue.identifier)));
    }
  }
}

// Scope nesting: the scopes the function's places reach (not those of its captures) are nested
// or apart, never overlapping in part.
void check_scope_nesting(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  std::unordered_set<hir::IdentifierId> captured;
  for (const auto& place : fn.context) captured.insert(place.identifier);
  std::vector<Span> spans;
  std::unordered_set<std::uint32_t> seen;
  for_each_block_place(env, fn, [&](const hir::Place& place) {
    if (captured.contains(place.identifier)) return;
    auto identifier = env.identifiers.get(place.identifier);
    if (!identifier || !(*identifier)->scope || !seen.insert((*identifier)->scope->value).second) return;
    auto scope = env.scopes.get(*(*identifier)->scope);
    if (!scope) return;
    spans.push_back({(*scope)->range.start.value, (*scope)->range.end.value, (*scope)->id.value});
  });
  check_spans_nest(spans, problems);
}

// Reactive places: every parameter of the compiled function is reactive (nested functions'
// parameters are left as they were).
void check_reactive_params(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  for (const auto& param : fn.params) {
    const auto& place = std::holds_alternative<hir::Place>(param) ? std::get<hir::Place>(param)
                                                                  : std::get<hir::SpreadPlace>(param).place;
    if (!place.reactive)
      problems.push_back(fmt::format("parameter {} is not reactive", identifier_text(env, place.identifier)));
  }
}

}  // namespace

const std::vector<Level>& levels() {
  static const std::vector<Level> table{
      // The steps that build the block order afresh.
      {"order",
       check_order,
       {"HIR", "PruneMaybeThrows", "InlineImmediatelyInvokedFunctionExpressions", "MergeConsecutiveBlocks",
        "ConstantPropagation", "DeadCodeElimination"}},
      {"dense ids", check_dense_ids, {"HIR"}},
      // Where the pipeline asserts consistent identifiers.
      {"identifiers", check_identifiers, {"HIR", "MergeConsecutiveBlocks", "EliminateRedundantPhi"}},
      {"lowering", check_lowering, {"HIR"}},
      {"ssa", check_ssa, {"SSA", "EliminateRedundantPhi"}, false},
      {"ranges",
       check_ranges,
       {"InferMutationAliasingRanges", "InferReactivePlaces", "InferReactiveScopeVariables", "AlignMethodCallScopes",
        "AlignObjectMethodScopes"}},
      {"place effects", check_place_effects, {"InferMutationAliasingRanges"}, false},
      {"scopes", check_scopes, {"InferReactiveScopeVariables"}, false},
      {"scope nesting", check_scope_nesting, {"MergeOverlappingReactiveScopesHIR"}, false, false},
      {"scope terminals", check_scope_terminals, {"BuildReactiveScopeTerminalsHIR"}, false, false},
      {"aligned scopes", check_aligned_scopes, {"AlignMethodCallScopes", "AlignObjectMethodScopes"}, false},
      {"reactive parameters", check_reactive_params, {"InferReactivePlaces"}, false, false},
  };
  return table;
}

void check_structure(const Environment& env, const hir::HirFunction& fn, Problems& problems) {
  const auto& blocks = fn.body.blocks;
  if (blocks.find(fn.body.entry) == blocks.end()) problems.push_back("entry block missing");
  std::unordered_map<hir::BlockId, std::unordered_set<hir::BlockId>> preds;
  for (const auto& [id, block] : blocks) {
    for (auto target : hir::visitors::each_terminal_all_successors(block.terminal)) {
      if (blocks.find(target) == blocks.end())
        problems.push_back(fmt::format("{} names missing {}", block_text(id), block_text(target)));
    }
    for (auto s : hir::visitors::each_terminal_successor(block.terminal)) preds[s].insert(id);
    for (auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) {
        problems.push_back(fmt::format("instruction index {} out of range in {}", index.value, block_text(id)));
        continue;
      }
      auto nested = nested_function(fn.instructions[index.value]);
      if (nested && !env.functions.contains(*nested))
        problems.push_back(fmt::format("function @{} out of range", nested->value));
    }
  }
  for (const auto& [id, block] : blocks) {
    const auto& expected = preds[id];
    std::unordered_set<hir::BlockId> have(block.preds.begin(), block.preds.end());
    if (have != expected) problems.push_back(fmt::format("predecessors of {} differ from the edges", block_text(id)));
    for (const auto& phi : block.phis) {
      std::unordered_set<hir::BlockId> keys;
      for (const auto& [from, place] : phi.operands) keys.insert(from);
      if (keys != have) {
        problems.push_back(fmt::format("phi for {} in {} has operands for other blocks than its predecessors",
                                       identifier_text(env, phi.place.identifier), block_text(id)));
      }
    }
  }
}

Problems check_after_step(std::string_view step, const Environment& env, const hir::HirFunction& fn) {
  return check_with_nested(step, false, env, fn);
}

Problems check_hir(const Environment& env, const hir::HirFunction& fn) { return check_with_nested({}, true, env, fn); }

}  // namespace zoruz_compiler_hir::verify
