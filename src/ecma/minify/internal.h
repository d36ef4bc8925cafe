#pragma once
// The minifier's passes, shared between its files.

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/scope_walker.h"

namespace ecma::minify::detail {

// What turning `const`s into `let`s reads, noted on a walk (the minifier's own, or the resolver's
// just before): the `const` declarations, the identifiers written (their contexts are read only
// when the notes are used) and whether a `with` or a call of `eval` was met.
class ConstantNotes final : public hygiene::ResolveObserver {
 public:
  std::vector<VarDecl*> constants;
  std::vector<const Ident*> written;
  bool opaque = false;

  void on_script(Script& n) override;
  void on_var_decl(VarDecl& n) override;
  void on_assign_expr(AssignExpr& n) override;
  void on_update_expr(UpdateExpr& n) override;
  void on_for_in_stmt(ForInStmt& n) override;
  void on_for_of_stmt(ForOfStmt& n) override;
  void on_with_stmt(WithStmt& n) override;
  void on_call_expr(CallExpr& n) override;

 private:
  void write(const Ident& id) { written.push_back(&id); }
  void write_pat(const Pat& p);
  void write_array(const ArrayPat& a);
  void write_object(const ObjectPat& o);
  std::unordered_set<const VarDecl*> script_level_;
};

struct PassContext {
  SyntaxContext unresolved;
  Arena& arena;
  bool module;
  // The program's source text when known: the mangler orders its name alphabet by how often
  // each character occurs in the output, which helps gzip.
  std::string_view text;
  // Its comments (their text is no part of the output), when known.
  const Comments* comments = nullptr;
  // The notes the resolver's walk took for relaxing constants, when nothing changed the program since.
  const ConstantNotes* constant_notes = nullptr;
};

// Compression: folds, drops and merges, several rounds until nothing changes (bounded); last,
// unless `spell` is false, writes each literal in its shortest form.
void compress(Program& program, const PassContext& cx, bool spell = true);

// Turns the `const` declarations nothing writes into `let`s; without notes, walks the program
// to take them.
void relax_constants(Program& program, const ConstantNotes* notes = nullptr);

// Gives bindings (told apart by name and context) the shortest names, by frequency.
void mangle(Program& program, const PassContext& cx);

// The scope walk both the mangler and the unused-binding pass build on: it notes the scopes
// that hold a `with` or a direct `eval` (and, when asked, a use of `arguments`), and whether the
// declaration being walked is an exported top-level one.
class BindingWalker : public hygiene::ScopeWalker {
 public:
  BindingWalker(bool strict, bool arguments_opaque) : ScopeWalker(false, strict), arguments_opaque_(arguments_opaque) {}

  // Per scope: 1 when it or a scope inside it holds an opaque construct; with
  // `include_arguments` false, only a `with` or a direct `eval` counts (what can write any
  // binding it sees), not a use of `arguments` (which reaches its own function's parameters).
  std::vector<char> opaque_flags(bool include_arguments = true) const {
    const auto& sc = scopes();
    std::vector<char> opaque(sc.size(), 0);
    auto mark = [&](const std::vector<std::uint32_t>& from) {
      for (std::uint32_t s : from)
        for (; s != no_scope && !opaque[s]; s = sc[s].parent) opaque[s] = 1;
    };
    mark(opaque_scopes_);
    if (include_arguments) mark(arguments_scopes_);
    return opaque;
  }

  void visit_mut_with_stmt(WithStmt& n) override {
    opaque_scopes_.push_back(current_scope());
    ScopeWalker::visit_mut_with_stmt(n);
  }
  void visit_mut_export_decl(ExportDecl& n) override {
    exporting_ = true;
    ScopeWalker::visit_mut_export_decl(n);
    exporting_ = false;
  }
  void visit_mut_function(Function& n) override {
    not_exporting([&] { ScopeWalker::visit_mut_function(n); });
  }
  void visit_mut_class(Class& n) override {
    not_exporting([&] { ScopeWalker::visit_mut_class(n); });
  }
  void visit_mut_expr(Expr& n) override {
    not_exporting([&] { ScopeWalker::visit_mut_expr(n); });
  }

 protected:
  bool exporting() const { return exporting_; }
  void note_reference(const Ident& id, std::uint32_t scope) { note_name(id.sym.view(), scope); }
  // The same for a reference by its name, read from `scope`.
  void note_name(std::string_view n, std::uint32_t scope) {
    if (n == "eval")
      opaque_scopes_.push_back(scope);
    else if (arguments_opaque_ && n == "arguments")
      arguments_scopes_.push_back(scope);
  }

 private:
  template <class F>
  void not_exporting(F&& walk) {
    bool saved = exporting_;
    exporting_ = false;
    walk();
    exporting_ = saved;
  }
  std::vector<std::uint32_t> opaque_scopes_;
  std::vector<std::uint32_t> arguments_scopes_;
  bool exporting_ = false;
  bool arguments_opaque_;
};

// A rewriting walk that leaves alone the operands whose identity matters: the target of `++`,
// the operand of `delete` and `typeof`, and expressions used as patterns (their children are
// still walked).
class OperandGuard : public VisitMut {
 public:
  void visit_mut_update_expr(UpdateExpr& n) override { VisitMut::visit_mut_expr(n.arg); }
  void visit_mut_unary_expr(UnaryExpr& n) override {
    if (n.op == UnaryOp::Delete || n.op == UnaryOp::TypeOf)
      VisitMut::visit_mut_expr(n.arg);
    else
      visit_mut_expr(n.arg);
  }
  void visit_mut_pat(Pat& p) override {
    if (auto* e = p.sub<Expr>())
      VisitMut::visit_mut_expr(*e);
    else
      VisitMut::visit_mut_pat(p);
  }
};

}  // namespace ecma::minify::detail
