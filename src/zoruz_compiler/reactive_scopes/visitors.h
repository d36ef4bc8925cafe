#pragma once
// The two walks every pass over the reactive tree is written with, as CRTP bases: a pass derives
// from one, defines only the operations it cares about (same names and arguments) and calls the
// matching `walk_*` member where it wants the children visited. The walk orders live here alone.
//
//   struct Count : ReactiveFunctionVisitor<Count, int> {
//     using ReactiveFunctionVisitor::ReactiveFunctionVisitor;
//     void visit_scope(const ReactiveScopeBlock& scope, int& n) { ++n; walk_scope(scope, n); }
//   };
//   int n = 0;
//   Count(env.functions).visit_block(fn.body, n);
//
// Visitors read the tree and cannot fail; transforms may rewrite it and stop at the first error.
// Nested lowered functions are walked only by a visitor's own call of `visit_hir_function`.
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/reactive_scopes/reactive_function.h"

namespace zoruz_compiler_reactive_scopes::visitors {

using zoruz_compiler_diagnostics::CompilerResult;
using FunctionArena = zoruz_compiler_hir::visitors::FunctionArena;

namespace detail {

// Whether the pass `D` has its own `visit_place` (`visit_lvalue`) rather than `Base`'s no-op:
// without one, the walks skip listing an instruction value's operands (lvalues) only to hand
// each to the no-op. An overload set counts as its own.
template <class D, class Base>
constexpr bool overrides_visit_place() {
  if constexpr (requires { &D::visit_place; })
    return !std::is_same_v<decltype(&D::visit_place), decltype(&Base::visit_place)>;
  else
    return true;
}
template <class D, class Base>
constexpr bool overrides_visit_lvalue() {
  if constexpr (requires { &D::visit_lvalue; })
    return !std::is_same_v<decltype(&D::visit_lvalue), decltype(&Base::visit_lvalue)>;
  else
    return true;
}

template <class D, class Base>
constexpr bool overrides_visit_instruction() {
  if constexpr (requires { &D::visit_instruction; })
    return !std::is_same_v<decltype(&D::visit_instruction), decltype(&Base::visit_instruction)>;
  else
    return true;
}
template <class D, class Base>
constexpr bool overrides_visit_value() {
  if constexpr (requires { &D::visit_value; })
    return !std::is_same_v<decltype(&D::visit_value), decltype(&Base::visit_value)>;
  else
    return true;
}
template <class D, class Base>
constexpr bool overrides_transform_instruction() {
  if constexpr (requires { &D::transform_instruction; })
    return !std::is_same_v<decltype(&D::transform_instruction), decltype(&Base::transform_instruction)>;
  else
    return true;
}

// Whether the pass has an operation of its own that an instruction statement reaches. Without one
// the walks pass instruction statements over: an instruction holds no blocks, and its value nests
// instructions only, so every operation it would reach is a base no-op. (A transform would also
// list a nested function's operands only to find the function outside the arena; every function
// a tree refers to was made by lowering, in the arena.)
template <class D, class Base>
constexpr bool reaches_instructions() {
  return overrides_visit_instruction<D, Base>() || overrides_visit_value<D, Base>() ||
         overrides_visit_lvalue<D, Base>() || overrides_visit_place<D, Base>();
}

}  // namespace detail

template <class Derived, class State>
class ReactiveFunctionVisitor {
 public:
  explicit ReactiveFunctionVisitor(const FunctionArena& functions) : functions_(functions) {}

  void visit_block(const ReactiveBlock& block, State& state) { walk_block(block, state); }
  void visit_instruction(const ReactiveInstruction& instruction, State& state) { walk_instruction(instruction, state); }
  void visit_lvalue(hir::EvaluationOrder, const hir::Place&, State&) {}
  void visit_value(hir::EvaluationOrder id, const ReactiveValue& value, State& state) { walk_value(id, value, state); }
  void visit_terminal(const ReactiveTerminalStatement& stmt, State& state) { walk_terminal(stmt, state); }
  void visit_scope(const ReactiveScopeBlock& scope, State& state) { walk_scope(scope, state); }
  void visit_pruned_scope(const PrunedReactiveScopeBlock& scope, State& state) { walk_pruned_scope(scope, state); }
  void visit_place(hir::EvaluationOrder, const hir::Place&, State&) {}
  void visit_param(const hir::Place&, State&) {}
  void visit_hir_function(hir::FunctionId id, State& state) { walk_hir_function(id, state); }

  void walk_block(const ReactiveBlock& block, State& state) {
    for (const auto& stmt : block) {
      std::visit(
          [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, ReactiveInstruction>) {
              if constexpr (detail::reaches_instructions<Derived, ReactiveFunctionVisitor>())
                self().visit_instruction(node, state);
            } else if constexpr (std::is_same_v<T, ReactiveTerminalStatement>) {
              self().visit_terminal(node, state);
            } else if constexpr (std::is_same_v<T, ReactiveScopeBlock>) {
              self().visit_scope(node, state);
            } else {
              self().visit_pruned_scope(node, state);
            }
          },
          static_cast<const ReactiveStatement::variant&>(stmt));
    }
  }

  void walk_instruction(const ReactiveInstruction& instruction, State& state) {
    if (instruction.lvalue) self().visit_lvalue(instruction.id, *instruction.lvalue, state);
    if constexpr (detail::overrides_visit_lvalue<Derived, ReactiveFunctionVisitor>()) {
      if (const auto* plain = std::get_if<hir::InstructionValue>(&instruction.value)) {
        hir::visitors::for_each_instruction_value_lvalue(
            *plain, [&](const hir::Place& place) { self().visit_lvalue(instruction.id, place, state); });
      }
    }
    self().visit_value(instruction.id, instruction.value, state);
  }

  void walk_value(hir::EvaluationOrder id, const ReactiveValue& value, State& state) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, hir::InstructionValue>) {
            // A lowered function outside the arena has no operands to show; earlier passes rule it out.
            if constexpr (detail::overrides_visit_place<Derived, ReactiveFunctionVisitor>())
              (void)hir::visitors::for_each_instruction_value_operand(
                  v, functions_, [&](const hir::Place& place) { self().visit_place(id, place, state); });
          } else if constexpr (std::is_same_v<T, values::LogicalExpression>) {
            self().visit_value(id, *v.left, state);
            self().visit_value(id, *v.right, state);
          } else if constexpr (std::is_same_v<T, values::ConditionalExpression>) {
            self().visit_value(id, *v.test, state);
            self().visit_value(id, *v.consequent, state);
            self().visit_value(id, *v.alternate, state);
          } else if constexpr (std::is_same_v<T, values::SequenceExpression>) {
            for (const auto& instruction : v.instructions) self().visit_instruction(instruction, state);
            self().visit_value(v.id, *v.value, state);
          } else {
            self().visit_value(id, *v.value, state);
          }
        },
        static_cast<const ReactiveValue::variant&>(value));
  }

  void walk_terminal(const ReactiveTerminalStatement& stmt, State& state) {
    const auto id = terminal_id(stmt.terminal);
    std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          namespace k = terminals;
          if constexpr (std::is_same_v<T, k::Return> || std::is_same_v<T, k::Throw>) {
            self().visit_place(id, t.value, state);
          } else if constexpr (std::is_same_v<T, k::Switch>) {
            self().visit_place(id, t.test, state);
            for (const auto& c : t.cases) {
              if (c.test) self().visit_place(id, *c.test, state);
              if (c.block) self().visit_block(*c.block, state);
            }
          } else if constexpr (std::is_same_v<T, k::DoWhile>) {
            self().visit_block(t.loop, state);
            self().visit_value(id, *t.test, state);
          } else if constexpr (std::is_same_v<T, k::While>) {
            self().visit_value(id, *t.test, state);
            self().visit_block(t.loop, state);
          } else if constexpr (std::is_same_v<T, k::For>) {
            // The body before the update (the transform walks the update first).
            self().visit_value(id, *t.init, state);
            self().visit_value(id, *t.test, state);
            self().visit_block(t.loop, state);
            if (t.update) self().visit_value(id, **t.update, state);
          } else if constexpr (std::is_same_v<T, k::ForOf>) {
            self().visit_value(id, *t.init, state);
            self().visit_value(id, *t.test, state);
            self().visit_block(t.loop, state);
          } else if constexpr (std::is_same_v<T, k::ForIn>) {
            self().visit_value(id, *t.init, state);
            self().visit_block(t.loop, state);
          } else if constexpr (std::is_same_v<T, k::If>) {
            self().visit_place(id, t.test, state);
            self().visit_block(t.consequent, state);
            if (t.alternate) self().visit_block(*t.alternate, state);
          } else if constexpr (std::is_same_v<T, k::Label>) {
            self().visit_block(t.block, state);
          } else if constexpr (std::is_same_v<T, k::Try>) {
            self().visit_block(t.block, state);
            if (t.handler_binding) self().visit_place(id, *t.handler_binding, state);
            self().visit_block(t.handler, state);
          }
        },
        stmt.terminal);
  }

  void walk_scope(const ReactiveScopeBlock& scope, State& state) { self().visit_block(scope.instructions, state); }
  void walk_pruned_scope(const PrunedReactiveScopeBlock& scope, State& state) {
    self().visit_block(scope.instructions, state);
  }

  // The lowered function's parameters, then per block its instructions (each as a temporary
  // reactive instruction, nested functions after the instruction that makes them) and its
  // terminal's operands.
  void walk_hir_function(hir::FunctionId fn_id, State& state) {
    auto found = functions_.get(fn_id);
    if (!found) return;
    const hir::HirFunction& fn = **found;
    for (const auto& param : fn.params) {
      if (const auto* place = std::get_if<hir::Place>(&param)) {
        self().visit_param(*place, state);
      } else {
        self().visit_param(std::get<hir::SpreadPlace>(param).place, state);
      }
    }
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (auto index : block.instructions) {
        if (index.value >= fn.instructions.size()) continue;
        const hir::Instruction& instr = fn.instructions[index.value];
        const ReactiveInstruction temporary{instr.id, instr.lvalue, ReactiveValue(instr.value), std::nullopt,
                                            instr.loc};
        self().visit_instruction(temporary, state);
        if (const auto* f = std::get_if<hir::values::FunctionExpression>(&instr.value)) {
          self().visit_hir_function(f->lowered_func, state);
        } else if (const auto* m = std::get_if<hir::values::ObjectMethod>(&instr.value)) {
          self().visit_hir_function(m->lowered_func, state);
        }
      }
      const auto terminal = hir::terminal_id(block.terminal);
      hir::visitors::for_each_terminal_operand(
          block.terminal, [&](const hir::Place& place) { self().visit_place(terminal, place, state); });
    }
  }

 protected:
  const FunctionArena& functions() const { return functions_; }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const FunctionArena& functions_;
};

// The outcome of a transform operation for one statement.
namespace transform_results {
struct Keep {};
struct Remove {};
struct Replace {
  ReactiveStatement value;
};
// An empty list has the effect of `Remove`.
struct ReplaceMany {
  std::vector<ReactiveStatement> values;
};
}  // namespace transform_results
using TransformResult = std::variant<transform_results::Keep, transform_results::Remove, transform_results::Replace,
                                     transform_results::ReplaceMany>;

template <class Derived, class State>
class ReactiveFunctionTransform {
 public:
  explicit ReactiveFunctionTransform(const FunctionArena& functions) : functions_(functions) {}

  CompilerResult<void> visit_block(ReactiveBlock& block, State& state) { return walk_block(block, state); }
  CompilerResult<void> visit_instruction(ReactiveInstruction& instruction, State& state) {
    return walk_instruction(instruction, state);
  }
  CompilerResult<void> visit_lvalue(hir::EvaluationOrder, const hir::Place&, State&) { return {}; }
  CompilerResult<void> visit_value(hir::EvaluationOrder id, ReactiveValue& value, State& state) {
    return walk_value(id, value, state);
  }
  CompilerResult<void> visit_terminal(ReactiveTerminalStatement& stmt, State& state) {
    return walk_terminal(stmt, state);
  }
  CompilerResult<void> visit_scope(ReactiveScopeBlock& scope, State& state) {
    return self().visit_block(scope.instructions, state);
  }
  CompilerResult<void> visit_place(hir::EvaluationOrder, const hir::Place&, State&) { return {}; }
  CompilerResult<TransformResult> transform_instruction(ReactiveInstruction& instruction, State& state) {
    if (auto r = self().visit_instruction(instruction, state); !r) return std::unexpected(std::move(r.error()));
    return TransformResult{transform_results::Keep{}};
  }
  CompilerResult<TransformResult> transform_terminal(ReactiveTerminalStatement& stmt, State& state) {
    if (auto r = self().visit_terminal(stmt, state); !r) return std::unexpected(std::move(r.error()));
    return TransformResult{transform_results::Keep{}};
  }
  CompilerResult<TransformResult> transform_scope(ReactiveScopeBlock& scope, State& state) {
    if (auto r = self().visit_scope(scope, state); !r) return std::unexpected(std::move(r.error()));
    return TransformResult{transform_results::Keep{}};
  }

  // Each statement's operation runs on it in its slot, and the outcome is written back in place:
  // the block's own slots up to the one just read are free, so kept, replaced and removed
  // statements never need a second list, and a statement kept where it stands is not moved. Replacements that outgrow
  // the free slots wait in order in `pending` and take the slots freed by the next reads; what is left at the end is
  // appended. A replacement larger than the rest of the block while nothing changed before it (a label dissolving into
  // a whole body) becomes the list itself, with the statements around it moved in.
  CompilerResult<void> walk_block(ReactiveBlock& block, State& state) {
    constexpr bool walks_instructions =
        detail::reaches_instructions<Derived, ReactiveFunctionTransform>() ||
        detail::overrides_transform_instruction<Derived, ReactiveFunctionTransform>();
    std::size_t write = 0;
    // A queue in a vector: taken from `head`, its taken front dropped once it is half the vector.
    std::vector<ReactiveStatement> pending;
    std::size_t head = 0;
    const auto waiting = [&] { return head < pending.size(); };
    std::optional<ReactiveBlock> adopted;
    const auto emit = [&](ReactiveStatement&& stmt, std::size_t read) {
      if (adopted) {
        adopted->push_back(std::move(stmt));
      } else if (!waiting() && write <= read) {
        if (&block[write] != &stmt) block[write] = std::move(stmt);
        ++write;
      } else {
        pending.push_back(std::move(stmt));
      }
    };
    for (std::size_t i = 0; i < block.size(); ++i) {
      ReactiveStatement& stmt = block[i];
      if constexpr (!walks_instructions) {
        // Kept where it stands, as `Keep` would keep it.
        if (std::holds_alternative<ReactiveInstruction>(stmt) && !adopted && !waiting() && write == i) {
          ++write;
          continue;
        }
      } else if constexpr (!detail::overrides_transform_instruction<Derived, ReactiveFunctionTransform>()) {
        // The base `transform_instruction` visits and keeps: an instruction kept where it stands
        // needs no outcome built.
        if (auto* instruction = std::get_if<ReactiveInstruction>(&stmt);
            instruction != nullptr && !adopted && !waiting() && write == i) {
          if (auto r = self().visit_instruction(*instruction, state); !r) return r;
          ++write;
          continue;
        }
      }
      auto outcome = std::visit(
          [&](auto& node) -> CompilerResult<TransformResult> {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, ReactiveInstruction>) {
              if constexpr (walks_instructions)
                return self().transform_instruction(node, state);
              else
                return TransformResult{transform_results::Keep{}};
            } else if constexpr (std::is_same_v<T, ReactiveTerminalStatement>) {
              return self().transform_terminal(node, state);
            } else if constexpr (std::is_same_v<T, ReactiveScopeBlock>) {
              return self().transform_scope(node, state);
            } else {
              if (auto r = self().visit_block(node.instructions, state); !r)
                return std::unexpected(std::move(r.error()));
              return TransformResult{transform_results::Keep{}};
            }
          },
          static_cast<ReactiveStatement::variant&>(stmt));
      if (!outcome) {
        // The statements not yet written back are dropped with the block on the error path.
        return std::unexpected(std::move(outcome.error()));
      }
      if (std::holds_alternative<transform_results::Keep>(*outcome)) {
        emit(std::move(stmt), i);
      } else if (auto* one = std::get_if<transform_results::Replace>(&*outcome)) {
        emit(std::move(one->value), i);
      } else if (auto* many = std::get_if<transform_results::ReplaceMany>(&*outcome)) {
        const std::size_t rest = block.size() - i - 1;
        if (!adopted && !waiting() && write == i && many->values.size() > rest) {
          adopted.emplace(std::move(many->values));
          adopted->reserve(i + adopted->size() + rest);
          adopted->insert(adopted->begin(), std::make_move_iterator(block.begin()),
                          std::make_move_iterator(block.begin() + static_cast<std::ptrdiff_t>(i)));
        } else {
          for (auto& replacement : many->values) emit(std::move(replacement), i);
        }
      }
      while (waiting() && write <= i) block[write++] = std::move(pending[head++]);
      if (head == pending.size()) {
        pending.clear();
        head = 0;
      } else if (head >= 64 && 2 * head >= pending.size()) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
      }
    }
    if (adopted) {
      block = std::move(*adopted);
      return {};
    }
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(write), block.end());
    if (waiting()) {
      block.reserve(block.size() + pending.size() - head);
      for (std::size_t j = head; j < pending.size(); ++j) block.push_back(std::move(pending[j]));
    }
    return {};
  }

  CompilerResult<void> walk_instruction(ReactiveInstruction& instruction, State& state) {
    if (instruction.lvalue) {
      if (auto r = self().visit_lvalue(instruction.id, *instruction.lvalue, state); !r) return r;
    }
    if constexpr (detail::overrides_visit_lvalue<Derived, ReactiveFunctionTransform>()) {
      if (const auto* plain = std::get_if<hir::InstructionValue>(&instruction.value)) {
        CompilerResult<void> visited;
        hir::visitors::for_each_instruction_value_lvalue(*plain, [&](const hir::Place& place) {
          if (visited) visited = self().visit_lvalue(instruction.id, place, state);
        });
        if (!visited) return visited;
      }
    }
    return self().visit_value(instruction.id, instruction.value, state);
  }

  CompilerResult<void> walk_value(hir::EvaluationOrder id, ReactiveValue& value, State& state) {
    return std::visit(
        [&](auto& v) -> CompilerResult<void> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, hir::InstructionValue>) {
            // Without a `visit_place` of the pass's own only a nested function's operands are
            // listed: theirs are the values whose listing can fail (a lowered function outside
            // the arena), and the failure still ends the walk.
            if constexpr (!detail::overrides_visit_place<Derived, ReactiveFunctionTransform>()) {
              if (!std::holds_alternative<hir::values::FunctionExpression>(v) &&
                  !std::holds_alternative<hir::values::ObjectMethod>(v))
                return {};
            }
            // The first failing place stops the visit: the places after it are not shown.
            CompilerResult<void> visited;
            if (auto r = hir::visitors::for_each_instruction_value_operand(v, functions_,
                                                                           [&](const hir::Place& place) {
                                                                             if (visited)
                                                                               visited =
                                                                                   self().visit_place(id, place, state);
                                                                           });
                !r)
              return r;
            return visited;
          } else if constexpr (std::is_same_v<T, values::LogicalExpression>) {
            if (auto r = self().visit_value(id, *v.left, state); !r) return r;
            return self().visit_value(id, *v.right, state);
          } else if constexpr (std::is_same_v<T, values::ConditionalExpression>) {
            if (auto r = self().visit_value(id, *v.test, state); !r) return r;
            if (auto r = self().visit_value(id, *v.consequent, state); !r) return r;
            return self().visit_value(id, *v.alternate, state);
          } else if constexpr (std::is_same_v<T, values::SequenceExpression>) {
            for (auto& instruction : v.instructions) {
              if (auto r = self().visit_instruction(instruction, state); !r) return r;
            }
            return self().visit_value(v.id, *v.value, state);
          } else {
            return self().visit_value(id, *v.value, state);
          }
        },
        static_cast<ReactiveValue::variant&>(value));
  }

  CompilerResult<void> walk_terminal(ReactiveTerminalStatement& stmt, State& state) {
    const auto id = terminal_id(stmt.terminal);
    return std::visit(
        [&](auto& t) -> CompilerResult<void> {
          using T = std::decay_t<decltype(t)>;
          namespace k = terminals;
          if constexpr (std::is_same_v<T, k::Return> || std::is_same_v<T, k::Throw>) {
            return self().visit_place(id, t.value, state);
          } else if constexpr (std::is_same_v<T, k::Switch>) {
            if (auto r = self().visit_place(id, t.test, state); !r) return r;
            for (auto& c : t.cases) {
              if (c.test) {
                if (auto r = self().visit_place(id, *c.test, state); !r) return r;
              }
              if (c.block) {
                if (auto r = self().visit_block(*c.block, state); !r) return r;
              }
            }
            return {};
          } else if constexpr (std::is_same_v<T, k::DoWhile>) {
            if (auto r = self().visit_block(t.loop, state); !r) return r;
            return self().visit_value(id, *t.test, state);
          } else if constexpr (std::is_same_v<T, k::While>) {
            if (auto r = self().visit_value(id, *t.test, state); !r) return r;
            return self().visit_block(t.loop, state);
          } else if constexpr (std::is_same_v<T, k::For>) {
            // The update before the body (the visitor walks the body first).
            if (auto r = self().visit_value(id, *t.init, state); !r) return r;
            if (auto r = self().visit_value(id, *t.test, state); !r) return r;
            if (t.update) {
              if (auto r = self().visit_value(id, **t.update, state); !r) return r;
            }
            return self().visit_block(t.loop, state);
          } else if constexpr (std::is_same_v<T, k::ForOf>) {
            if (auto r = self().visit_value(id, *t.init, state); !r) return r;
            if (auto r = self().visit_value(id, *t.test, state); !r) return r;
            return self().visit_block(t.loop, state);
          } else if constexpr (std::is_same_v<T, k::ForIn>) {
            if (auto r = self().visit_value(id, *t.init, state); !r) return r;
            return self().visit_block(t.loop, state);
          } else if constexpr (std::is_same_v<T, k::If>) {
            if (auto r = self().visit_place(id, t.test, state); !r) return r;
            if (auto r = self().visit_block(t.consequent, state); !r) return r;
            if (t.alternate) return self().visit_block(*t.alternate, state);
            return {};
          } else if constexpr (std::is_same_v<T, k::Label>) {
            return self().visit_block(t.block, state);
          } else if constexpr (std::is_same_v<T, k::Try>) {
            if (auto r = self().visit_block(t.block, state); !r) return r;
            if (t.handler_binding) {
              if (auto r = self().visit_place(id, *t.handler_binding, state); !r) return r;
            }
            return self().visit_block(t.handler, state);
          } else {
            return {};  // Break, Continue
          }
        },
        stmt.terminal);
  }

 protected:
  const FunctionArena& functions() const { return functions_; }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const FunctionArena& functions_;
};

}  // namespace zoruz_compiler_reactive_scopes::visitors
