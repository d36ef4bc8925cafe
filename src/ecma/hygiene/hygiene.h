#pragma once
// Hygiene: the per-thread table of marks and syntax contexts, the scope resolver that gives
// every identifier the context of its binding, and the renamer that makes bindings sharing a
// name distinct before the contexts are dropped.
//
// Marks and contexts are numbers into the table installed on the calling thread. Install a
// fresh table around each unit of work with HygieneScope; nothing that is printed, hashed or
// cached may depend on the numbers themselves.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"

namespace ecma::hygiene {

struct HygieneData;

// Installs a fresh hygiene table on this thread for the guard's lifetime; the previously
// installed table (if any) is restored on destruction. Guards nest.
class HygieneScope {
 public:
  HygieneScope();
  ~HygieneScope();
  HygieneScope(const HygieneScope&) = delete;
  HygieneScope& operator=(const HygieneScope&) = delete;

 private:
  std::unique_ptr<HygieneData> data_;
  HygieneData* previous_;
};

// The empty context with `m` applied: the context that a resolver run with `m` as its
// unresolved mark gives to free names.
inline SyntaxContext context_of(Mark m) { return SyntaxContext::empty().apply_mark(m); }

// The names of a resolved program: every name it declares or refers to, and those it declares.
// Filled by `resolve`, for a later pass to tell whether a name it adds can meet one of the
// program's own.
class ResolvedNames {
 public:
  ResolvedNames();
  ~ResolvedNames();
  ResolvedNames(const ResolvedNames&) = delete;
  ResolvedNames& operator=(const ResolvedNames&) = delete;

  bool mentions(std::string_view name) const;
  bool declares(std::string_view name) const;

  struct Table;
  std::unique_ptr<Table> table;
};

// A pass that reads the nodes below rides on the resolver's walk instead of walking the program
// again: each hook is called before the node's children are walked. The walk skips what holds
// no name (property names, labels, and types unless `typescript`).
class ResolveObserver {
 public:
  virtual ~ResolveObserver() = default;
  virtual void on_script(Script&) {}
  virtual void on_var_decl(VarDecl&) {}
  virtual void on_assign_expr(AssignExpr&) {}
  virtual void on_update_expr(UpdateExpr&) {}
  virtual void on_for_in_stmt(ForInStmt&) {}
  virtual void on_for_of_stmt(ForOfStmt&) {}
  virtual void on_with_stmt(WithStmt&) {}
  virtual void on_call_expr(CallExpr&) {}
};

// A walk (`Walk`: the AST visitor or one derived from it) that calls `observer`, when set, at
// each node a ResolveObserver names, before walking the node's children.
template <class Walk>
class ObservedWalk : public Walk {
 public:
  using Walk::Walk;
  ResolveObserver* observer = nullptr;

#define SOLVANE_OBSERVED_VISIT(Node, visit, hook) \
  void visit(Node& n) override {                  \
    if (observer) observer->hook(n);              \
    Walk::visit(n);                               \
  }
  SOLVANE_OBSERVED_VISIT(Script, visit_mut_script, on_script)
  SOLVANE_OBSERVED_VISIT(VarDecl, visit_mut_var_decl, on_var_decl)
  SOLVANE_OBSERVED_VISIT(AssignExpr, visit_mut_assign_expr, on_assign_expr)
  SOLVANE_OBSERVED_VISIT(UpdateExpr, visit_mut_update_expr, on_update_expr)
  SOLVANE_OBSERVED_VISIT(ForInStmt, visit_mut_for_in_stmt, on_for_in_stmt)
  SOLVANE_OBSERVED_VISIT(ForOfStmt, visit_mut_for_of_stmt, on_for_of_stmt)
  SOLVANE_OBSERVED_VISIT(WithStmt, visit_mut_with_stmt, on_with_stmt)
  SOLVANE_OBSERVED_VISIT(CallExpr, visit_mut_call_expr, on_call_expr)
#undef SOLVANE_OBSERVED_VISIT
};

struct ResolverOptions {
  Mark unresolved_mark;
  Mark top_level_mark;
  // Type-level names (type references, type parameters, interfaces, aliases) are resolved too.
  bool typescript = false;
  // When set, receives the program's names.
  ResolvedNames* names = nullptr;
  // When set, called for the nodes it names as the walk meets them.
  ResolveObserver* observer = nullptr;
  // When set, receives the references that an ambient declaration (`declare`) of their name
  // would take, were it a binding: declared in a scope around the reference and no further out
  // than the binding the reference resolves to. TypeScript reads them as the declaration's; they
  // keep the context of the binding outside.
  std::vector<const Ident*>* ambient_reads = nullptr;
};

// Gives every identifier of the program the context of the binding it refers to; free names,
// lower-case JSX tag names included, get the unresolved context. A module is resolved in module
// mode (strict, with a module scope); a script's top-level bindings get the top-level context.
// Two linear walks: declarations are hoisted per scope, then references resolved.
void resolve(Program& program, const ResolverOptions& options);

// Renames bindings that share a name but not a binding (by syntax context), so that each
// reference keeps meaning the same binding once contexts are gone. Free names keep their
// names and no binding is renamed to a free name of the program. Deterministic: the names
// depend on the program's structure, never on mark numbers.
void rename_hygienic(Program& program, Arena& arena);

// Sets every syntax context in the program to the empty context.
void remove_syntax_contexts(Program& program);

// rename_hygienic, then remove_syntax_contexts.
inline void apply_hygiene(Program& program, Arena& arena) {
  rename_hygienic(program, arena);
  remove_syntax_contexts(program);
}

}  // namespace ecma::hygiene
