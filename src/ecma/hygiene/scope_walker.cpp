/*
 * Walks a syntax tree with a table of scopes and a current scope, sorting the names it meets into
 * declarations and references. The shared mode_ decides which a pattern's names are: declaring
 * visits set it to Lex or Var around the pattern and then return it to Ref. Declarations pass
 * through declare(), which picks the scope and either records them for a later pass or hands them
 * to on_declare at once. A function whose parameters hold expressions gets a second scope for its
 * body, through begin_params, begin_body and end_body in that order.
 */
#include "ecma/hygiene/scope_walker.h"

#include <algorithm>
#include <cstddef>

#include "ecma/ast/expr_index.h"

namespace ecma::hygiene {

namespace {
// Whether parameter patterns hold an expression: a default or a computed key.
bool has_param_expressions(std::vector<Pat*>& stack) {
  // The order of opening does not matter, since the answer is only yes or no. An early return
  // leaves patterns on the stack, and param_stack() drops them before the next use.
  while (!stack.empty()) {
    Pat& p = *stack.back();
    stack.pop_back();
    if (p.is<BindingIdent>() || p.is<Invalid>()) continue;
    if (auto* r = p.get<RestPat>()) {
      stack.push_back(&r->arg);
    } else if (auto* a = p.get<ArrayPat>()) {
      for (auto& e : a->elems)
        if (e) stack.push_back(&*e);
    } else if (auto* o = p.get<ObjectPat>()) {
      for (auto& prop : o->props) {
        // In `{[k]: v}` the computed key settles the answer. In `{a: p}` only p is opened further,
        // and a shorthand `{a}` without a default adds nothing.
        if (auto* kv = prop.get<KeyValuePatProp>()) {
          if (kv->key.is<ComputedPropName>()) return true;
          stack.push_back(&kv->value);
        } else if (auto* ap = prop.get<AssignPatProp>()) {
          if (ap->value) return true;
        } else if (auto* rest = prop.get<RestPat>()) {
          stack.push_back(&rest->arg);
        }
      }
    } else {
      return true;  // a default, or an expression in a parameter's place
    }
  }
  return false;
}

// The patterns still to open, kept from one function to the next: the test runs for every
// function and allocates nothing once the stack has grown. It never runs inside itself.
std::vector<Pat*>& param_stack() {
  thread_local std::vector<Pat*> stack;
  stack.clear();
  return stack;
}

// Most parameters are plain names: nothing to open.
bool is_plain(const Pat& p) { return p.is<BindingIdent>() || p.is<Invalid>(); }

// For `(a, {b = 1})` the plain test fails at the second parameter and both are pushed. The object
// pattern is popped first, its default returns true, and `a` is never opened.
bool has_param_expressions(Vec<Param>& params) {
  if (std::all_of(params.begin(), params.end(), [](const Param& p) { return is_plain(p.pat); })) return false;
  std::vector<Pat*>& stack = param_stack();
  for (auto& p : params) stack.push_back(&p.pat);
  return has_param_expressions(stack);
}
bool has_param_expressions(Vec<Pat>& params) {
  if (std::all_of(params.begin(), params.end(), is_plain)) return false;
  std::vector<Pat*>& stack = param_stack();
  for (auto& p : params) stack.push_back(&p);
  return has_param_expressions(stack);
}
bool has_param_expressions(Vec<ParamOrTsParamProp>& params) {
  std::vector<Pat*>& stack = param_stack();
  for (auto& p : params) {
    // A parameter property is either a default, as in `private x = 1`, which answers at once, or a
    // plain name with nothing to open.
    if (auto* param = p.get<Param>())
      stack.push_back(&param->pat);
    else if (p.get<TsParamProp>()->param.is<AssignPat>())
      return true;
  }
  return has_param_expressions(stack);
}
// A JSX tag name that names a host element rather than a binding.
bool is_intrinsic_tag(std::string_view s) {
  // front() needs a character, so the empty name is settled first. `div` and `My-tag` are
  // intrinsic; `Foo`, `_x` and `$x` are references.
  if (s.empty()) return false;
  if (s.front() >= 'a' && s.front() <= 'z') return true;
  return s.find('-') != std::string_view::npos;
}
}  // namespace

// A scope's number is its index in scopes_, so a parent's number is lower than its children's.
// Recorded entries refer to scopes by that number after the walk, so entries must keep their
// places.
void ScopeWalker::push(bool is_function) {
  scopes_.push_back({cur_, is_function});
  cur_ = static_cast<std::uint32_t>(scopes_.size() - 1);
  if (!refs_) on_scope(cur_);
}

// The climb has no test for running out of parents: it relies on the outermost scope being a
// function scope.
std::uint32_t ScopeWalker::function_scope() const {
  std::uint32_t s = cur_;
  while (!scopes_[s].is_function) s = scopes_[s].parent;
  return s;
}

void ScopeWalker::declare(Ident& id, Mode m) {
  // A `this` parameter only carries a type; it binds no name.
  if (id.sym.view() == "this") return;
  if (ambient_) return declare_ambient(id, m);
  std::uint32_t scope = m == Mode::Var ? function_scope() : cur_;
  if (!param_bodies_.empty()) {
    ParamBody& pb = param_bodies_.back();
    // The last record may belong to an outer function when the current one was not split.
    // Comparing scope numbers keeps an inner function's names out of it. While body is still
    // no_scope the parameters are being walked and their names gathered; afterwards the names are
    // only searched.
    if (pb.body == no_scope) {
      if (scope == pb.params) pb.names.push_back(id.sym.view());
    } else if (m == Mode::Var && scope == pb.body &&
               std::binary_search(pb.names.begin(), pb.names.end(), id.sym.view())) {
      // A body `var` that repeats a parameter is the same binding. In `function f(a, b = () => a)
      // { var a; }` the names are a and b, so the `var` moves from the body's scope to the
      // parameters' and no second `a` arises.
      scope = pb.params;
    }
  }
  // A recorded entry holds the identifier's address, through which the resolver later writes the
  // context, so the tree must stay in place until then.
  if (decls_)
    decls_->push_back({&id, atoms_->intern(id.sym.view()), id.ctxt.id, scope});
  else
    on_declare(id, scope);
}

// Walks a body in the scope its owner has already pushed. The flag serves just the next block
// visited, so it must be set immediately before that visit.
void ScopeWalker::walk_body(BlockStmt& body) {
  reuse_block_ = true;
  visit_mut_block_stmt(body);
}

// Call it once the function's own scope is current, as cur_ is stored as the parameters' scope.
// When split is false this and the two calls below do nothing, and the body shares the parameters'
// scope.
void ScopeWalker::begin_params(bool split) {
  if (split) param_bodies_.push_back({cur_, no_scope, {}});
}

void ScopeWalker::begin_body(bool split) {
  if (!split) return;
  push(true);
  scopes_[cur_].param_body = true;
  ParamBody& pb = param_bodies_.back();
  // Setting body switches declare() from gathering parameter names to searching them. No name is
  // added after this, so one sort is enough for its binary search.
  pb.body = cur_;
  std::sort(pb.names.begin(), pb.names.end());
}

void ScopeWalker::end_body(bool split) {
  if (!split) return;
  // Functions nested in the body have removed their own records by now, so the last one is this
  // function's.
  param_bodies_.pop_back();
  pop();
}

void ScopeWalker::visit_mut_expr(Expr& n) {
  // Taken in place, a name is read here and a literal holds none: no dispatch for either.
  if (in_place_) {
    if (Ident* id = n.get<Ident>()) return reference(*id);
    if (is_literal(n)) return;
  }
  VisitMut::visit_mut_expr(n);
}

void ScopeWalker::visit_mut_ident(Ident& n) { reference(n); }

// The same node declares in `let [a] = x` and reads in `[a] = x`; mode_ tells them apart. The
// annotation is type-level in both cases.
void ScopeWalker::visit_mut_binding_ident(BindingIdent& n) {
  if (mode_ == Mode::Ref)
    reference(n.id);
  else
    declare(n.id, mode_);
  if (n.type_ann) visit_mut_ts_type_ann(**n.type_ann);
}

void ScopeWalker::visit_mut_pat(Pat& n) {
  if (auto* b = n.get<BindingIdent>()) return visit_mut_binding_ident(*b);
  // An expression standing where a pattern could be is read, even while the pattern around it
  // declares.
  if (mode_ != Mode::Ref)
    if (auto* e = n.sub<Expr>()) return visit_as_ref(*e);
  VisitMut::visit_mut_pat(n);
}

void ScopeWalker::visit_mut_member_expr(MemberExpr& n) {
  if (!in_place_) return VisitMut::visit_mut_member_expr(n);
  // Only a computed property holds names.
  visit_mut_expr(n.obj);
  if (auto* c = n.prop.get<ComputedPropName>()) visit_mut_expr(c->expr);
}

void ScopeWalker::visit_mut_call_expr(CallExpr& n) {
  // The direct path skips the visits in between, so it must reach the same names as the generic
  // visit. A walker that may override those visits takes the generic one.
  if (!in_place_) return VisitMut::visit_mut_call_expr(n);
  if (auto* e = n.callee.sub<Expr>())
    visit_mut_expr(*e);
  else
    visit_mut_callee(n.callee);
  for (auto& a : n.args) visit_mut_expr(a.expr);
  if (n.type_args) visit_mut_ts_type_param_instantiation(**n.type_args);
}

void ScopeWalker::visit_mut_key_value_prop(KeyValueProp& n) {
  if (!in_place_) return VisitMut::visit_mut_key_value_prop(n);
  // A plain key is a property name, not a reference: `{a: b}` reads only b.
  if (auto* c = n.key.get<ComputedPropName>()) visit_mut_expr(c->expr);
  visit_mut_expr(n.value);
}

// The left side keeps the current mode and the default is read: in `let {[k]: v = d} = o`, v is
// declared while k, d and o are references.
void ScopeWalker::visit_mut_assign_pat(AssignPat& n) {
  visit_mut_pat(n.left);
  visit_as_ref(n.right);
}

void ScopeWalker::visit_mut_assign_pat_prop(AssignPatProp& n) {
  // In a shorthand the key is the binding itself, so it follows the current mode.
  visit_mut_binding_ident(n.key);
  if (n.value) visit_as_ref(*n.value);
}

void ScopeWalker::visit_mut_key_value_pat_prop(KeyValuePatProp& n) {
  if (auto* c = n.key.get<ComputedPropName>()) visit_as_ref(c->expr);
  visit_mut_pat(n.value);
}

void ScopeWalker::visit_mut_block_stmt(BlockStmt& n) {
  if (reuse_block_) {
    // Cleared before the statements, or the first block nested in this body would lose its own
    // scope.
    reuse_block_ = false;
    for (auto& s : n.stmts) visit_mut_stmt(s);
    return;
  }
  push(false);
  for (auto& s : n.stmts) visit_mut_stmt(s);
  pop();
}

void ScopeWalker::visit_mut_for_stmt(ForStmt& n) {
  // This scope holds what the loop head declares. A block body pushes another inside it, so `for
  // (let i;;) { let i; }` has two bindings.
  push(false);
  VisitMut::visit_mut_for_stmt(n);
  pop();
}
void ScopeWalker::visit_mut_for_in_stmt(ForInStmt& n) {
  push(false);
  VisitMut::visit_mut_for_in_stmt(n);
  pop();
}
void ScopeWalker::visit_mut_for_of_stmt(ForOfStmt& n) {
  push(false);
  VisitMut::visit_mut_for_of_stmt(n);
  pop();
}

void ScopeWalker::visit_mut_switch_stmt(SwitchStmt& n) {
  // The discriminant is read outside the scope shared by the cases: in `switch (x) { case 0: let
  // x; }` the first x is an outer one.
  visit_mut_expr(n.discriminant);
  push(false);
  for (auto& c : n.cases) visit_mut_switch_case(c);
  pop();
}

void ScopeWalker::visit_mut_catch_clause(CatchClause& n) {
  push(false);
  if (n.param) {
    mode_ = Mode::Lex;
    visit_mut_pat(*n.param);
    mode_ = Mode::Ref;
  }
  // The body shares the parameter's scope, while a `var` in it still goes up to the enclosing
  // function, as this scope is not a function's.
  walk_body(n.body);
  pop();
}

// Labels are not bindings, so neither a label nor a jump to one is reported.
void ScopeWalker::visit_mut_labeled_stmt(LabeledStmt& n) { visit_mut_stmt(n.body); }
void ScopeWalker::visit_mut_break_stmt(BreakStmt&) {}
void ScopeWalker::visit_mut_continue_stmt(ContinueStmt&) {}

void ScopeWalker::visit_mut_var_decl(VarDecl& n) {
  Mode m = n.kind == VarDeclKind::Var ? Mode::Var : Mode::Lex;
  for (auto& d : n.decls) {
    mode_ = m;
    // Both ambient_ and the mode cover the pattern alone and are reset before the initializer,
    // whose names are read. Each declarator sets them afresh for that reason.
    ambient_ = n.declare;
    visit_mut_pat(d.name);
    ambient_ = false;
    mode_ = Mode::Ref;
    if (d.init) visit_mut_expr(*d.init);
  }
  mode_ = Mode::Ref;
}

void ScopeWalker::visit_mut_using_decl(UsingDecl& n) {
  for (auto& d : n.decls) {
    mode_ = Mode::Lex;
    visit_mut_pat(d.name);
    mode_ = Mode::Ref;
    if (d.init) visit_mut_expr(*d.init);
  }
}

void ScopeWalker::visit_mut_fn_decl(FnDecl& n) {
  // At a function's top a function binds like a `var` (in that same scope).
  bool in_function_scope = scopes_[cur_].is_function;
  // In `{ function f() {} }` strict code binds f in the block, other code in the enclosing
  // function. At a function's top, Var gives the current scope as Lex would, but also lets
  // declare() join f to a parameter of the same name.
  const Mode m = !in_function_scope && strict_ ? Mode::Lex : Mode::Var;
  if (!n.declare)
    declare(n.ident, m);
  else
    declare_ambient(n.ident, m);
  visit_mut_function(*n.function);
}

void ScopeWalker::visit_mut_class_decl(ClassDecl& n) {
  if (!n.declare)
    declare(n.ident, Mode::Lex);
  else
    declare_ambient(n.ident, Mode::Lex);
  visit_mut_class(*n.class_);
}

void ScopeWalker::visit_mut_fn_expr(FnExpr& n) {
  if (n.ident) {
    // The name gets a scope of its own around the function's, so it is visible only inside, and a
    // parameter or `var` of the same name shadows it rather than sharing its scope.
    push(false);
    declare(*n.ident, Mode::Lex);
    visit_mut_function(*n.function);
    pop();
  } else {
    visit_mut_function(*n.function);
  }
}

void ScopeWalker::visit_mut_class_expr(ClassExpr& n) {
  if (n.ident) {
    push(false);
    declare(*n.ident, Mode::Lex);
    visit_mut_class(*n.class_);
    pop();
  } else {
    visit_mut_class(*n.class_);
  }
}

void ScopeWalker::visit_mut_function(Function& n) {
  // Decorators are read in the scope around the function, so they come before the push.
  for (auto& d : n.decorators) visit_mut_decorator(d);
  push(true);
  // In `function f(g = () => x) { var x; }` the default must not see the body's x, hence the
  // separate body scope. A signature without a body has nothing to separate.
  const bool split = n.body && has_param_expressions(n.params);
  begin_params(split);
  if (n.type_params) visit_mut_ts_type_param_decl(**n.type_params);
  for (auto& p : n.params) visit_mut_param(p);
  // Walked before begin_body, so the return type sees the parameters and type parameters but not
  // the body's declarations.
  if (n.return_type) visit_mut_ts_type_ann(**n.return_type);
  begin_body(split);
  if (n.body) walk_body(*n.body);
  end_body(split);
  pop();
}

void ScopeWalker::visit_mut_param(Param& n) {
  for (auto& d : n.decorators) visit_mut_decorator(d);
  mode_ = Mode::Lex;
  visit_mut_pat(n.pat);
  // The mode is set to Ref rather than to a saved value, so this visit expects to be entered with
  // Ref.
  mode_ = Mode::Ref;
}

void ScopeWalker::visit_mut_ts_param_prop(TsParamProp& n) {
  for (auto& d : n.decorators) visit_mut_decorator(d);
  mode_ = Mode::Lex;
  visit_mut_ts_param_prop_param(n.param);
  mode_ = Mode::Ref;
}

void ScopeWalker::visit_mut_arrow_expr(ArrowExpr& n) {
  push(true);
  auto* block = n.body.get<BlockStmt>();
  // An expression body declares nothing directly in the arrow's scope, so only a block body can
  // need a scope of its own.
  const bool split = block && has_param_expressions(n.params);
  begin_params(split);
  if (n.type_params) visit_mut_ts_type_param_decl(**n.type_params);
  for (auto& p : n.params) {
    mode_ = Mode::Lex;
    visit_mut_pat(p);
    mode_ = Mode::Ref;
  }
  if (n.return_type) visit_mut_ts_type_ann(**n.return_type);
  begin_body(split);
  if (block)
    walk_body(*block);
  else
    visit_mut_block_stmt_or_expr(n.body);
  end_body(split);
  pop();
}

void ScopeWalker::visit_mut_getter_prop(GetterProp& n) {
  // A computed key belongs to the surrounding scope and is read before the accessor's own is
  // pushed.
  visit_mut_prop_name(n.key);
  push(true);
  if (n.type_ann) visit_mut_ts_type_ann(**n.type_ann);
  if (n.body) walk_body(*n.body);
  pop();
}

void ScopeWalker::visit_mut_setter_prop(SetterProp& n) {
  visit_mut_prop_name(n.key);
  push(true);
  // With a single parameter the plain test comes first and leaves the shared stack alone in the
  // common case.
  const bool split = n.body && !is_plain(n.param) && [&] {
    std::vector<Pat*>& pats = param_stack();
    pats.push_back(&n.param);
    return has_param_expressions(pats);
  }();
  begin_params(split);
  mode_ = Mode::Lex;
  if (n.this_param) visit_mut_pat(*n.this_param);
  visit_mut_pat(n.param);
  mode_ = Mode::Ref;
  begin_body(split);
  if (n.body) walk_body(*n.body);
  end_body(split);
  pop();
}

void ScopeWalker::visit_mut_constructor(Constructor& n) {
  visit_mut_prop_name(n.key);
  push(true);
  const bool split = n.body && has_param_expressions(n.params);
  begin_params(split);
  for (auto& p : n.params) visit_mut_param_or_ts_param_prop(p);
  begin_body(split);
  if (n.body) walk_body(*n.body);
  end_body(split);
  pop();
}

void ScopeWalker::visit_mut_static_block(StaticBlock& n) {
  // A static block is a function scope, so a `var` in it stays there.
  push(true);
  walk_body(n.body);
  pop();
}

void ScopeWalker::visit_mut_class(Class& n) {
  for (auto& d : n.decorators) visit_mut_decorator(d);
  // This scope holds the type parameters, and the members and the `extends` and `implements` parts
  // are all walked within it. Being no function scope, it never receives a `var`.
  push(false);
  if (n.type_params) visit_mut_ts_type_param_decl(**n.type_params);
  for (auto& m : n.body) visit_mut_class_member(m);
  if (n.super_class) visit_mut_expr(*n.super_class);
  if (n.super_type_params) visit_mut_ts_type_param_instantiation(**n.super_type_params);
  for (auto& i : n.implements) visit_mut_ts_expr_with_type_args(i);
  pop();
}

void ScopeWalker::visit_mut_import_decl(ImportDecl& n) {
  for (auto& s : n.specifiers) visit_mut_import_specifier(s);
}
// Only the local name is bound: `import {a as b}` declares b and does not report a.
void ScopeWalker::visit_mut_import_named_specifier(ImportNamedSpecifier& n) { declare(n.local, Mode::Lex); }
void ScopeWalker::visit_mut_import_default_specifier(ImportDefaultSpecifier& n) { declare(n.local, Mode::Lex); }
void ScopeWalker::visit_mut_import_star_as_specifier(ImportStarAsSpecifier& n) { declare(n.local, Mode::Lex); }

void ScopeWalker::visit_mut_named_export(NamedExport& n) {
  if (n.src) return;  // a re-export names no local binding
  // In `export {a as b}` a is read and b is only an outside name. A string in a's place names no
  // binding.
  for (auto& s : n.specifiers)
    if (auto* named = s.get<ExportNamedSpecifier>())
      if (auto* id = named->orig.get<Ident>()) reference(*id);
}
void ScopeWalker::visit_mut_export_all(ExportAll&) {}

void ScopeWalker::visit_mut_export_default_decl(ExportDefaultDecl& n) {
  // The parser's node is a function or class expression, but the name is bound in the surrounding
  // scope like a declaration's, so the visits that add a scope for the name are bypassed.
  if (auto* f = n.decl.get<FnExpr>()) {
    if (f->ident) declare(*f->ident, Mode::Lex);
    visit_mut_function(*f->function);
  } else if (auto* c = n.decl.get<ClassExpr>()) {
    if (c->ident) declare(*c->ident, Mode::Lex);
    visit_mut_class(*c->class_);
  } else {
    VisitMut::visit_mut_export_default_decl(n);
  }
}

void ScopeWalker::visit_mut_jsx_element_name(JSXElementName& n) {
  // An intrinsic tag goes to the hook alone and is never recorded as a reference.
  if (auto* id = n.get<Ident>()) {
    if (is_intrinsic_tag(id->sym.view()))
      on_intrinsic_tag(*id);
    else
      reference(*id);
    return;
  }
  VisitMut::visit_mut_jsx_element_name(n);
}

// ---- TypeScript

void ScopeWalker::visit_mut_ts_type(TsType& n) {
  if (!typescript_) return;
  // The commonest types taken in place: a recording walker overrides none of the visits passed
  // over, so this is the walk the generic visit would make.
  if (in_place_) {
    if (n.is<TsKeywordType>()) return;
    if (auto* r = n.get<TsTypeRef>()) {
      if (auto* id = r->type_name.get<Ident>())
        reference(*id);
      else
        visit_mut_ts_entity_name(r->type_name);
      if (r->type_params) visit_mut_ts_type_param_instantiation(**r->type_params);
      return;
    }
  }
  // A type can be reached from the middle of a declaring pattern, so its names are read under Ref
  // and the pattern's mode is then put back.
  Mode saved = mode_;
  mode_ = Mode::Ref;
  VisitMut::visit_mut_ts_type(n);
  mode_ = saved;
}
void ScopeWalker::visit_mut_ts_type_ann(TsTypeAnn& n) {
  if (typescript_) visit_mut_ts_type(n.type_ann);
}
void ScopeWalker::visit_mut_ts_type_param_decl(TsTypeParamDecl& n) {
  if (typescript_) VisitMut::visit_mut_ts_type_param_decl(n);
}
void ScopeWalker::visit_mut_ts_type_param(TsTypeParam& n) {
  // The name goes into the current scope, so the owner of the list must have pushed one. In a
  // recorded walk `T extends U<T>` finds T whatever the order.
  declare(n.name, Mode::Lex);
  if (n.constraint) visit_mut_ts_type(*n.constraint);
  if (n.default_) visit_mut_ts_type(*n.default_);
}
void ScopeWalker::visit_mut_ts_type_param_instantiation(TsTypeParamInstantiation& n) {
  if (typescript_) VisitMut::visit_mut_ts_type_param_instantiation(n);
}
void ScopeWalker::visit_mut_ts_expr_with_type_args(TsExprWithTypeArgs& n) {
  // `implements` lists and interface `extends` are type-level.
  if (typescript_) VisitMut::visit_mut_ts_expr_with_type_args(n);
}
void ScopeWalker::visit_mut_ts_interface_decl(TsInterfaceDecl& n) {
  if (!typescript_) return;
  declare(n.id, Mode::Lex);
  // The interface's name is bound outside and its type parameters inside, so they end with the
  // declaration.
  push(false);
  if (n.type_params) visit_mut_ts_type_param_decl(**n.type_params);
  for (auto& e : n.extends) visit_mut_ts_expr_with_type_args(e);
  visit_mut_ts_interface_body(n.body);
  pop();
}
void ScopeWalker::visit_mut_ts_type_alias_decl(TsTypeAliasDecl& n) {
  if (!typescript_) return;
  declare(n.id, Mode::Lex);
  push(false);
  if (n.type_params) visit_mut_ts_type_param_decl(**n.type_params);
  visit_mut_ts_type(n.type_ann);
  pop();
}
void ScopeWalker::visit_mut_ts_enum_decl(TsEnumDecl& n) {
  // An enum is declared even when types are not walked. Its members bind nothing here, and their
  // initializers are read in the surrounding scope.
  if (!n.declare)
    declare(n.id, Mode::Lex);
  else
    declare_ambient(n.id, Mode::Lex);
  for (auto& m : n.members)
    if (m.init) visit_mut_expr(*m.init);
}
bool ScopeWalker::binds_namespace(const TsNamespaceBody* body) {
  // Walking values only, a namespace of types alone is erased and binds nothing: its name
  // reads whatever binds it outside.
  return typescript_ || (body && erasure_.instantiated(*body));
}

void ScopeWalker::visit_mut_ts_module_decl(TsModuleDecl& n) {
  // A string-named module and a `global` block bind no name, but their bodies are still walked.
  if (auto* id = n.id.get<Ident>(); id && !n.global) {
    if (!n.declare && binds_namespace(n.body ? &*n.body : nullptr))
      declare(*id, Mode::Lex);
    else if (ambient_decls_ && n.declare && n.body && erasure_.instantiated(*n.body))
      declare_ambient(*id, Mode::Lex);  // an ambient namespace of types alone is no value
  }
  if (n.body) visit_mut_ts_namespace_body(*n.body);
}
void ScopeWalker::visit_mut_ts_namespace_decl(TsNamespaceDecl& n) {
  // `namespace A.B {}`: B is bound inside A's body.
  push(true);
  // For `namespace A.B.C {}` A is bound where the statement stands, B in a new function scope, and
  // C in another inside that one.
  if (binds_namespace(&n.body)) declare(n.id, Mode::Lex);
  visit_mut_ts_namespace_body(n.body);
  pop();
}
void ScopeWalker::visit_mut_ts_module_block(TsModuleBlock& n) {
  // A function scope, so a `var` in a namespace stays in it.
  push(true);
  for (auto& it : n.body) visit_mut_module_item(it);
  pop();
}
void ScopeWalker::visit_mut_ts_import_equals_decl(TsImportEqualsDecl& n) {
  declare(n.id, Mode::Lex);
  visit_mut_ts_module_ref(n.module_ref);
}
void ScopeWalker::visit_mut_ts_namespace_export_decl(TsNamespaceExportDecl&) {}

void ScopeWalker::visit_mut_ts_fn_param(TsFnParam& n) {
  Mode saved = mode_;
  // Parameter names in a signature are declared in the scope its owner pushed, so `(a: T) => void`
  // leaks no `a`.
  mode_ = Mode::Lex;
  VisitMut::visit_mut_ts_fn_param(n);
  mode_ = saved;
}
void ScopeWalker::visit_mut_ts_fn_type(TsFnType& n) {
  push(true);
  VisitMut::visit_mut_ts_fn_type(n);
  pop();
}
void ScopeWalker::visit_mut_ts_constructor_type(TsConstructorType& n) {
  push(true);
  VisitMut::visit_mut_ts_constructor_type(n);
  pop();
}
void ScopeWalker::visit_mut_ts_call_signature_decl(TsCallSignatureDecl& n) {
  push(true);
  VisitMut::visit_mut_ts_call_signature_decl(n);
  pop();
}
void ScopeWalker::visit_mut_ts_construct_signature_decl(TsConstructSignatureDecl& n) {
  push(true);
  VisitMut::visit_mut_ts_construct_signature_decl(n);
  pop();
}
void ScopeWalker::visit_mut_ts_method_signature(TsMethodSignature& n) {
  // The computed key is read outside the signature's scope; any other key is only a property name.
  if (n.computed) visit_mut_expr(n.key);
  push(true);
  if (n.type_params) visit_mut_ts_type_param_decl(**n.type_params);
  for (auto& p : n.params) visit_mut_ts_fn_param(p);
  if (n.type_ann) visit_mut_ts_type_ann(**n.type_ann);
  pop();
}
void ScopeWalker::visit_mut_ts_property_signature(TsPropertySignature& n) {
  if (n.computed) visit_mut_expr(n.key);
  if (n.type_ann) visit_mut_ts_type_ann(**n.type_ann);
}
void ScopeWalker::visit_mut_ts_getter_signature(TsGetterSignature& n) {
  if (n.computed) visit_mut_expr(n.key);
  if (n.type_ann) visit_mut_ts_type_ann(**n.type_ann);
}
void ScopeWalker::visit_mut_ts_setter_signature(TsSetterSignature& n) {
  if (n.computed) visit_mut_expr(n.key);
  push(true);
  visit_mut_ts_fn_param(n.param);
  pop();
}
void ScopeWalker::visit_mut_ts_index_signature(TsIndexSignature& n) {
  // A class body can hold an index signature too, so this visit may be reached with types switched
  // off.
  if (!typescript_) return;
  push(true);
  VisitMut::visit_mut_ts_index_signature(n);
  pop();
}
void ScopeWalker::visit_mut_ts_mapped_type(TsMappedType& n) {
  // Holds the mapped type's own parameter: in `{[K in T]: K}` K is bound here and T is read.
  push(false);
  VisitMut::visit_mut_ts_mapped_type(n);
  pop();
}
void ScopeWalker::visit_mut_ts_import_type(TsImportType& n) {
  // Only the type arguments name anything local: `import("m").A<T>` reads T, while A belongs to
  // the other module.
  if (n.type_args) visit_mut_ts_type_param_instantiation(**n.type_args);
}
// A label, as in `[a: T]`, binds nothing, so just the type is walked.
void ScopeWalker::visit_mut_ts_tuple_element(TsTupleElement& n) { visit_mut_ts_type(n.ty); }
void ScopeWalker::visit_mut_flow_opaque_type(FlowOpaqueType& n) {
  if (typescript_) VisitMut::visit_mut_flow_opaque_type(n);
}

}  // namespace ecma::hygiene
