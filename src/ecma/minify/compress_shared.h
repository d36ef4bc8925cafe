#pragma once
// What the compressor's walks share: compress.cpp runs the rounds, unused.cpp drops unused
// bindings, literals.cpp rewrites literal spellings. Private to src/ecma/minify.

#include <string>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/minify/internal.h"

namespace ecma::minify::detail {

Expr make_num(Arena& a, double v, Span span = {});
Expr make_void0(Arena& a, Span span = {});
// Evaluating the expression has no effect and cannot throw.
bool is_pure(const Expr& e, SyntaxContext unresolved, int depth = 0);
// The shortest source text of a non-negative finite number.
std::string shortest_number(double v);
// A plain ASCII identifier name (reserved words allowed: it is used as a property name).
bool is_ident_name(std::string_view s);
bool is_directive(const Stmt& s);

// A walk that hands every statement list (blocks, switch cases, a script's body) to `on_list`
// after walking its statements.
class ListWalker : public OperandGuard {
 public:
  void visit_mut_block_stmt(BlockStmt& b) override {
    VisitMut::visit_mut_block_stmt(b);
    on_list(b.stmts);
  }
  void visit_mut_switch_case(SwitchCase& c) override {
    VisitMut::visit_mut_switch_case(c);
    on_list(c.cons);
  }
  void visit_mut_script(Script& s) override {
    VisitMut::visit_mut_script(s);
    on_list(s.body);
  }

 protected:
  virtual void on_list(Vec<Stmt>& stmts) = 0;
};

// Drops unused side-effect-free local functions and variables and writes bindings read once
// where they are read; true when it changed anything. Every function (a `Function` or an
// `ArrowExpr`) holding a change, or moved, is added to `touched`. `bindings` is the number of
// bindings the last call met (0 before the first), which the tables reserve; it is set to this
// call's number.
bool remove_unused(Program& program, const PassContext& cx, std::vector<const void*>& touched, std::size_t& bindings);

// Rewrites literals into their shortest spellings (the last walk, once the rounds are done).
void spell_literals(Program& program, const PassContext& cx);
// The same, in one walk with the parenthesis fixer (after the mangler, which reads no literal
// and makes nothing to spell or to parenthesise).
void spell_literals_and_fix_parens(Program& program, const PassContext& cx);

}  // namespace ecma::minify::detail
