#pragma once
// ES2015 block scoping: `let` and `const` become `var`. A loop whose closures capture one of
// the loop's per-iteration bindings (its head's or its body's `let`/`const`) gets its body
// moved into an arrow function called once per iteration with the head bindings as arguments,
// so that every iteration keeps its own binding; `break`, `continue` and `return` inside such a
// body become returns from the arrow that the loop then acts on.
//
// Run after the scope resolver: bindings are told apart by their syntax contexts, and the
// hygiene renamer later separates bindings that now share a function scope. A loop whose body
// cannot move into a function (it yields or awaits, declares `var`s, assigns a head binding,
// or jumps to a label outside the loop) keeps its `let`/`const` declarations.

#include <cstdint>

#include "ecma/ast/ast.h"

namespace ecma::transforms {

// Read-only: finds a function, arrow, method, getter or setter anywhere inside a `for`,
// `for-in` or `for-of` statement (head or body), which is when block scoping has loops to look
// at (`while` and `do-while` do not count), and notes whether the program holds an async
// generator function or method.
class LoopClosureScan : public Visit {
 public:
  std::uint32_t loop_depth = 0;
  bool found = false;
  bool async_generator = false;

  void visit_for_stmt(const ForStmt& n) override;
  void visit_for_in_stmt(const ForInStmt& n) override;
  void visit_for_of_stmt(const ForOfStmt& n) override;
  void visit_function(const Function& n) override;
  void visit_arrow_expr(const ArrowExpr& n) override;
  void visit_getter_prop(const GetterProp& n) override;
  void visit_setter_prop(const SetterProp& n) override;
};

void block_scoping(Program& program, Arena& arena, Mark unresolved_mark);

}  // namespace ecma::transforms
