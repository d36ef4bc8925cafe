/*
 * Carries a visitor through a syntax tree, either to observe it together with its scopes or to
 * edit it in place. On the read-only side the public `walk_*` methods hand over to private
 * overloads that call one another recursively, and `finish` turns the last bool into a result. The
 * scope stack, loop-head count, depth and failure flag live in the walker and change as the
 * recursion goes down and comes back. On the rewriting side `run_mut` builds a short-lived
 * `MutWalk` whose steps pass a `Flow` upwards. A walk that ends early undoes nothing: hooks
 * already called and edits already made stand.
 */
#pragma once
// Walks over the compiler AST. `AstWalker` is the read-only depth-first walk: it keeps the stack
// of scopes the walk is inside (from the module's ScopeInfo) and the number of loop heads it is
// in, and calls a visitor's hooks at fixed points. The rewriting walk offers every statement and
// expression, pre-order, to a `MutVisitor`, which may replace it and may end the walk.
//
// Both walks are templates over the visitor type, so hook calls are static: a visitor derives
// from `Visitor` (or `MutVisitor`) and declares only the hooks it needs. Each union is taken
// apart by std::visit with one overload per kind and no catch-all, so a kind added to the AST
// does not compile until the walks handle it. Nesting deeper than the shared limit stops the
// walk with an error instead of exhausting the stack.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/ast/scope.h"

namespace zoruz_compiler_ast::visitor {

using ScopeStack = std::span<const AstScopeId>;

// The walk met nesting deeper than the shared limit.
struct WalkError {
  // Both walks return this default text, so the error does not tell which node was too deep.
  std::string message = "recursion limit exceeded";
};

// Hooks of the read-only walk; each does nothing until a visitor declares its own.
struct Visitor {
  // Fires for identifiers in expressions and in patterns alike, so a binding, an assignment target
  // and a read look the same here; a visitor tells them apart through the declarator, assignment
  // and function hooks. The hooks are not virtual: passing the visitor as a `Visitor&` makes the
  // walk use these empty versions.
  void enter_identifier(const expressions::Identifier&, ScopeStack) {}
  void enter_call_expression(const expressions::CallExpression&, ScopeStack) {}
  // Runs after the callee and the arguments have been walked. Leave hooks of calls, functions and
  // declarators are not reached when the walk fails below them, so a visitor that keeps its own
  // stack of open nodes must expect it to be unbalanced after an error.
  void leave_call_expression(const expressions::CallExpression&, ScopeStack) {}
  void enter_function_declaration(const statements::FunctionDeclaration&, ScopeStack) {}
  // Still runs when `skip_function_body` answered true, so state pushed in the enter hook can be
  // popped here in both cases.
  void leave_function_declaration(const statements::FunctionDeclaration&, ScopeStack) {}
  void enter_function_expression(const expressions::FunctionExpression&, ScopeStack) {}
  void leave_function_expression(const expressions::FunctionExpression&, ScopeStack) {}
  void enter_arrow_function_expression(const expressions::ArrowFunctionExpression&, ScopeStack) {}
  void leave_arrow_function_expression(const expressions::ArrowFunctionExpression&, ScopeStack) {}
  void enter_object_method(const expressions::ObjectMethod&, ScopeStack) {}
  void leave_object_method(const expressions::ObjectMethod&, ScopeStack) {}
  // Asked right after each function enter hook: true skips the function's parameters and body.
  bool skip_function_body() { return false; }
  // Runs before the declared pattern and the initializer are walked; the identifiers of both
  // arrive between this hook and the leave hook, those of the pattern first.
  void enter_variable_declarator(const statements::VariableDeclarator&, ScopeStack) {}
  void leave_variable_declarator(const statements::VariableDeclarator&, ScopeStack) {}
  // Called before either side is walked. Identifiers on the left side are reported through
  // `enter_identifier` afterwards, so a visitor that treats targets differently has to note them
  // here.
  void enter_assignment_expression(const expressions::AssignmentExpression&, ScopeStack) {}
  void enter_update_expression(const expressions::UpdateExpression&, ScopeStack) {}
  // The left side of a for-in or for-of loop, before it is walked.
  void enter_for_in_of_left(const statements::ForInOfLeft&, ScopeStack) {}
  void enter_loop_head(ScopeStack) {}
  // Paired with the enter hook even when the walk fails inside the loop head, unlike the other
  // leave hooks.
  void leave_loop_head(ScopeStack) {}
  // JSX hooks have no leave counterpart, so a visitor cannot learn from them where an element or
  // fragment ends.
  void enter_jsx_element(const jsx::JSXElement&, ScopeStack) {}
  void enter_jsx_fragment(const jsx::JSXFragment&, ScopeStack) {}
  // The read-only walk goes no further into a class than this hook; a visitor that cares about the
  // superclass or the members has to look at the node itself.
  void enter_class_declaration(const statements::ClassDeclaration&, ScopeStack) {}
  void enter_class_expression(const expressions::ClassExpression&, ScopeStack) {}
};

// The rewriting walk's visitor: each operation may change or replace the node it is given and
// answers true to end the whole walk at once.
struct MutVisitor {
  // Called before the statement's children are walked. After a false answer the walk descends into
  // whatever the reference holds by then, so the children of a replacement are offered too, but
  // the replacement itself is not offered again.
  bool visit_statement(statements::Statement&) { return false; }
  // A visitor that wraps what it is given needs a stop condition: if it turns `x` into `f(x)`, the
  // walk next offers `f` and then the inner `x`, and wrapping that one again goes on until the
  // depth limit fails the walk.
  bool visit_expression(expressions::Expression&) { return false; }
};

namespace detail {

// Lets the walks treat children stored directly and children stored in a `NodeBox` alike. For a
// box both overloads match and the more specialised one below wins. The result refers into the
// tree, so no node is copied and it must not outlive its node.
template <class T>
const T& unbox(const T& value) {
  return value;
}
template <class T>
const T& unbox(const NodeBox<T>& value) {
  // Dereferenced without a test, so a box in the tree has to hold a node.
  return *value;
}
// Mutable counterpart of `unbox`. It has to return a reference, because a visitor's replacement
// must land in the tree itself and not in a copy.
template <class T>
T& unbox_mut(T& value) {
  return value;
}
template <class T>
T& unbox_mut(NodeBox<T>& value) {
  return *value;
}

// Compares exact types, so a reference or const type does not match; the callers deduce the plain
// node type first.
template <class T, class... Kinds>
concept one_of = (std::is_same_v<T, Kinds> || ...);

// Statements neither walk descends into: the remaining module items and the TypeScript and Flow
// declarations.
template <class S>
concept opaque_statement =
    one_of<S, statements::ExportAllDeclaration, statements::TSTypeAliasDeclaration, statements::TSInterfaceDeclaration,
           statements::TSEnumDeclaration, statements::TSModuleDeclaration, statements::TSDeclareFunction,
           statements::TypeAlias, statements::OpaqueType, statements::InterfaceDeclaration, statements::DeclareVariable,
           statements::DeclareFunction, statements::DeclareClass, statements::DeclareModule,
           statements::DeclareModuleExports, statements::DeclareExportDeclaration,
           statements::DeclareExportAllDeclaration, statements::DeclareInterface, statements::DeclareTypeAlias,
           statements::DeclareOpaqueType, statements::EnumDeclaration>;

// Expressions without child expressions (Identifier has its own hook in the read-only walk).
template <class E>
concept leaf_expression =
    one_of<E, literals::StringLiteral, literals::NumericLiteral, literals::BooleanLiteral, literals::NullLiteral,
           literals::BigIntLiteral, literals::RegExpLiteral, expressions::MetaProperty, expressions::PrivateName,
           expressions::Super, expressions::Import, expressions::ThisExpression>;

// The type-cast kinds that are also patterns; each wraps one `expression`.
template <class E>
concept type_cast_pattern =
    one_of<E, expressions::TSAsExpression, expressions::TSSatisfiesExpression, expressions::TSNonNullExpression,
           expressions::TSTypeAssertion, expressions::TypeCastExpression>;

// Adds two kinds that wrap an expression but are not patterns. The expression overloads use this
// wider set, while `pat` accepts just `type_cast_pattern`.
template <class E>
concept wrapping_expression =
    type_cast_pattern<E> || one_of<E, expressions::TSInstantiationExpression, expressions::ParenthesizedExpression>;

}  // namespace detail

// Holds the state of one read-only walk at a time. The scope guards and `loop_head` undo their
// changes on failure as well as on success, so after a walk the scope stack and the loop-head
// count are back at their starting values and the walker can be used again.
class AstWalker {
 public:
  // `scope_stack` is the starting stack: empty for a whole program (whose walk enters the
  // program scope through try_push_scope), or the scope a walked function opens.
  explicit AstWalker(const scope::ScopeInfo& info, std::vector<AstScopeId> start = {})
      : scope_stack(std::move(start)), scope_info(&info) {}

  // Outermost scope first, innermost last. Starting with scope 0 and entering a function that
  // opens scope 3 gives {0, 3}.
  std::vector<AstScopeId> scope_stack;
  // Kept as a pointer and not owned: the ScopeInfo passed to the constructor must outlive the
  // walker, so a temporary must not be passed.
  const scope::ScopeInfo* scope_info;
  // Counts nested loop heads: the tests of while and do-while, and the right side of for-in and
  // for-of. A function expression inside a while test that has its own while loop brings it to 2
  // during the inner test. The parts of a plain `for` are not counted.
  std::uint32_t loop_head_depth = 0;

  // Enters the scope that the node with this identity opens, if any.
  bool try_push_scope(std::optional<std::uint32_t> node_id) {
    // The scope is pushed without looking at what is already on the stack. A walker started with
    // {5} that then enters the node opening scope 5 holds {5, 5}.
    auto scope = scope_info->resolve_scope_for_node(node_id);
    // False means that nothing was pushed, so the caller must not call `pop_scope` for this node;
    // otherwise it would remove the scope of an enclosing node.
    if (!scope) return false;
    scope_stack.push_back(*scope);
    return true;
  }
  void pop_scope() {
    // Popping an empty stack is tolerated and does nothing.
    if (!scope_stack.empty()) scope_stack.pop_back();
  }

  template <class V>
  std::expected<void, WalkError> walk_statement(V& v, const statements::Statement& s) {
    return finish(statement(v, s));
  }
  template <class V>
  std::expected<void, WalkError> walk_expression(V& v, const expressions::Expression& e) {
    return finish(expression(v, e));
  }
  template <class V>
  std::expected<void, WalkError> walk_pattern(V& v, const patterns::PatternLike& p) {
    return finish(pattern(v, p));
  }
  // Enters the block's own scope first, if it has one. The block itself takes no depth level; its
  // statements do.
  template <class V>
  std::expected<void, WalkError> walk_block_statement(V& v, const statements::BlockStatement& b) {
    return finish(block(v, b));
  }
  // Goes straight to the declaration's overload, so its enter and leave hooks fire and its scope
  // is pushed just as when it is met inside a program.
  template <class V>
  std::expected<void, WalkError> walk_function_declaration(V& v, const statements::FunctionDeclaration& f) {
    return finish(node(v, f));
  }

 private:
  std::uint32_t depth_ = 0;
  // Set when a depth check fails and kept until `finish`, so that no further level can be entered
  // while the recursion unwinds.
  bool failed_ = false;

  std::expected<void, WalkError> finish(bool ok) {
    if (ok && !failed_) return {};
    // Cleared here so that the next walk on the same walker does not fail at its first node.
    failed_ = false;
    return std::unexpected(WalkError{});
  }

  // A view into the vector, not a copy. Entering another scope may reallocate the vector, so a
  // visitor must copy the ids if it wants to keep them beyond the hook call.
  ScopeStack stack() const { return ScopeStack(scope_stack); }

  // Enters the node's scope for its lifetime.
  class ScopeGuard {
   public:
    ScopeGuard(AstWalker& w, const common::BaseNode& base) : w_(w), pushed_(w.try_push_scope(base.node_id)) {}
    ~ScopeGuard() {
      // Pops just what this guard pushed. With {0} on the stack and a block that opens no scope,
      // an unconditional pop would drop scope 0 while the walk is still inside it.
      if (pushed_) w_.pop_scope();
    }
    // A copy would pop the same scope a second time.
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

   private:
    AstWalker& w_;
    bool pushed_;
  };

  // Each recursive step returns false once the walk has failed; callers stop at once.
  template <class V, class T>
  bool each_statement(V& v, const std::vector<T>& list) {
    // The element type is a template parameter because some lists hold nodes directly and others
    // hold boxes. The loop ends at the first failure, so later elements get no hooks.
    for (const auto& s : list)
      if (!statement(v, detail::unbox(s))) return false;
    return true;
  }
  template <class V, class T>
  bool each_expression(V& v, const std::vector<T>& list) {
    for (const auto& e : list)
      if (!expression(v, detail::unbox(e))) return false;
    return true;
  }
  template <class V, class T>
  bool each_pattern(V& v, const std::vector<T>& list) {
    for (const auto& p : list)
      if (!pattern(v, detail::unbox(p))) return false;
    return true;
  }
  template <class V, class T>
  bool optional_expression(V& v, const std::optional<T>& e) {
    // An absent expression counts as success. This covers `return;`, a missing `for` test, the
    // `default` case of a switch and the holes in an array literal.
    return !e || expression(v, detail::unbox(*e));
  }

  // Must be called right after the guard is made and before any hook, so that a node beyond the
  // limit is not reported to the visitor. It records the failure as well as returning false.
  bool enter_level(DepthGuard& guard) {
    if (guard.ok() && !failed_) return true;
    failed_ = true;
    return false;
  }

  // The count goes up before the enter hook and down after the leave hook, so both hooks run with
  // this head included. The result is stored rather than returned at once, so that the leave hook
  // and the decrement also happen on failure.
  template <class V>
  bool loop_head(V& v, const expressions::Expression& e) {
    ++loop_head_depth;
    v.enter_loop_head(stack());
    const bool ok = expression(v, e);
    v.leave_loop_head(stack());
    --loop_head_depth;
    return ok;
  }

  template <class V>
  bool statement(V& v, const statements::Statement& s) {
    // Has to be a named local: it covers the level until the whole subtree is done, whereas a
    // temporary would end before the children are walked.
    DepthGuard guard(depth_);
    if (!enter_level(guard)) return false;
    return std::visit([&](const auto& alt) { return this->node(v, detail::unbox(alt)); }, s);
  }

  // A known statement is a union inside the statement union, so it is taken apart a second time.
  // This is the same node, hence no second depth level.
  template <class V>
  bool node(V& v, const statements::KnownStatement& s) {
    return std::visit([&](const auto& alt) { return this->node(v, detail::unbox(alt)); }, s);
  }
  // There is no hook for an unknown statement, so a visitor does not notice that one was passed
  // over.
  template <class V>
  bool node(V&, const statements::UnknownStatement&) {
    return true;
  }

  // Shared by block statements, function bodies and the parts of `try`. Function bodies and try
  // parts come here without passing through `statement`, so they add no level of their own.
  template <class V>
  bool block(V& v, const statements::BlockStatement& b) {
    ScopeGuard scope(*this, b.base);
    return each_statement(v, b.body);
  }
  template <class V>
  bool node(V& v, const statements::BlockStatement& b) {
    return block(v, b);
  }
  template <class V>
  bool node(V& v, const statements::ReturnStatement& s) {
    return optional_expression(v, s.argument);
  }
  template <class V>
  bool node(V& v, const statements::IfStatement& s) {
    if (!expression(v, *s.test) || !statement(v, *s.consequent)) return false;
    return !s.alternate || statement(v, detail::unbox(*s.alternate));
  }
  template <class V>
  bool node(V& v, const statements::ForStatement& s) {
    // Entered before the initializer, so that variables declared in the loop head are seen inside
    // the loop's scope.
    ScopeGuard scope(*this, s.base);
    if (s.init && !for_init(v, *s.init)) return false;
    // Parts are walked in source order, which puts the update before the body although it runs
    // after it.
    if (!optional_expression(v, s.test) || !optional_expression(v, s.update)) return false;
    return statement(v, *s.body);
  }
  template <class V>
  bool node(V& v, const statements::WhileStatement& s) {
    return loop_head(v, *s.test) && statement(v, *s.body);
  }
  template <class V>
  bool node(V& v, const statements::DoWhileStatement& s) {
    // The body comes before the test, in source order, and it is not part of the loop head.
    return statement(v, *s.body) && loop_head(v, *s.test);
  }
  // Common walk of for-in and for-of: the loop's scope, then the hook for the left side, the left
  // side itself, the right side as a loop head, and the body. The right side is therefore walked
  // with the loop's scope already on the stack.
  template <class V, class S>
  bool for_in_of(V& v, const S& s) {
    ScopeGuard scope(*this, s.base);
    v.enter_for_in_of_left(s.left, stack());
    return for_left(v, s.left) && loop_head(v, *s.right) && statement(v, *s.body);
  }
  template <class V>
  bool node(V& v, const statements::ForInStatement& s) {
    return for_in_of(v, s);
  }
  template <class V>
  bool node(V& v, const statements::ForOfStatement& s) {
    return for_in_of(v, s);
  }
  template <class V>
  bool node(V& v, const statements::SwitchStatement& s) {
    // One scope for the whole switch: the cases do not open their own, and the discriminant is
    // walked inside it too.
    ScopeGuard scope(*this, s.base);
    if (!expression(v, *s.discriminant)) return false;
    for (const auto& c : s.cases)
      if (!optional_expression(v, c.test) || !each_statement(v, c.consequent)) return false;
    return true;
  }
  template <class V>
  bool node(V& v, const statements::ThrowStatement& s) {
    return expression(v, *s.argument);
  }
  template <class V>
  bool node(V& v, const statements::TryStatement& s) {
    if (!block(v, s.block)) return false;
    if (s.handler) {
      // Covers the catch parameter and the handler body and ends with this `if`, so the finalizer
      // is walked outside the catch scope.
      ScopeGuard scope(*this, s.handler->base);
      if (s.handler->param && !pattern(v, detail::unbox(*s.handler->param))) return false;
      if (!block(v, s.handler->body)) return false;
    }
    return !s.finalizer || block(v, *s.finalizer);
  }
  template <class V>
  bool node(V&, const statements::BreakStatement&) {
    return true;
  }
  template <class V>
  bool node(V&, const statements::ContinueStatement&) {
    return true;
  }
  template <class V>
  bool node(V& v, const statements::LabeledStatement& s) {
    // The label is not reported; the body is walked like an ordinary statement.
    return statement(v, *s.body);
  }
  template <class V>
  bool node(V& v, const statements::ExpressionStatement& s) {
    return expression(v, *s.expression);
  }
  template <class V>
  bool node(V&, const statements::EmptyStatement&) {
    return true;
  }
  template <class V>
  bool node(V&, const statements::DebuggerStatement&) {
    return true;
  }
  template <class V>
  bool node(V& v, const statements::WithStatement& s) {
    return expression(v, *s.object) && statement(v, *s.body);
  }
  template <class V>
  bool node(V& v, const statements::VariableDeclaration& s) {
    for (const auto& d : s.declarations) {
      v.enter_variable_declarator(d, stack());
      if (!pattern(v, d.id) || !optional_expression(v, d.init)) return false;
      v.leave_variable_declarator(d, stack());
    }
    return true;
  }
  template <class V>
  bool node(V& v, const statements::FunctionDeclaration& f) {
    // Made before the enter hook so that the stack given to the hook already ends with the
    // function's scope, if it has one. It is destroyed after the leave hook, which sees the same
    // stack.
    ScopeGuard scope(*this, f.base);
    v.enter_function_declaration(f, stack());
    // When the visitor asks to skip, the second half is not evaluated and control falls through to
    // the leave hook. Otherwise parameters come before the body, and a failure returns without the
    // leave hook.
    if (!v.skip_function_body() && !(each_pattern(v, f.params) && block(v, f.body))) return false;
    v.leave_function_declaration(f, stack());
    return true;
  }
  template <class V>
  bool node(V& v, const statements::ClassDeclaration& c) {
    v.enter_class_declaration(c, stack());
    return true;
  }
  template <class V>
  bool node(V&, const statements::ImportDeclaration&) {
    return true;
  }
  template <class V>
  bool node(V& v, const statements::ExportNamedDeclaration& s) {
    // An export without a declaration, such as `export { a }`, has nothing to walk.
    if (!s.declaration) return true;
    return std::visit(
        [&](const auto& alt) {
          const auto& d = detail::unbox(alt);
          using D = std::decay_t<decltype(d)>;
          // Decided at compile time for each kind in the union. Kinds other than functions and
          // variable declarations answer true, so the walk goes on with the next statement.
          if constexpr (std::is_same_v<D, statements::FunctionDeclaration> ||
                        std::is_same_v<D, statements::VariableDeclaration>)
            return this->node(v, d);
          else
            return true;
        },
        detail::unbox(*s.declaration));
  }
  template <class V>
  bool node(V& v, const statements::ExportDefaultDeclaration& s) {
    return std::visit([&](const auto& alt) { return this->export_default(v, detail::unbox(alt)); },
                      detail::unbox(s.declaration));
  }
  template <class V>
  bool export_default(V& v, const statements::FunctionDeclaration& f) {
    return node(v, f);
  }
  template <class V>
  bool export_default(V& v, const statements::ClassDeclaration& c) {
    return node(v, c);
  }
  template <class V>
  bool export_default(V&, const statements::EnumDeclaration&) {
    return true;
  }
  template <class V>
  bool export_default(V& v, const expressions::Expression& e) {
    return expression(v, e);
  }
  // Module items, TypeScript and Flow declarations: nothing to walk.
  template <class V, class S>
  requires detail::opaque_statement<S>
  bool node(V&, const S&) { return true; }

  template <class V>
  bool for_init(V& v, const statements::ForInit& init) {
    return std::visit([&](const auto& alt) { return this->for_part(v, detail::unbox(alt)); }, init);
  }
  template <class V>
  bool for_left(V& v, const statements::ForInOfLeft& left) {
    return std::visit([&](const auto& alt) { return this->for_part(v, detail::unbox(alt)); }, left);
  }
  // These overloads serve both the initializer of a `for` and the left side of for-in and for-of;
  // the kind held by the union decides which one runs.
  template <class V>
  bool for_part(V& v, const statements::VariableDeclaration& d) {
    return node(v, d);
  }
  template <class V>
  bool for_part(V& v, const expressions::Expression& e) {
    return expression(v, e);
  }
  template <class V>
  bool for_part(V& v, const patterns::PatternLike& p) {
    return pattern(v, p);
  }

  // ---- expressions

  template <class V>
  bool expression(V& v, const expressions::Expression& e) {
    DepthGuard guard(depth_);
    if (!enter_level(guard)) return false;
    return std::visit([&](const auto& alt) { return this->expr(v, detail::unbox(alt)); }, e);
  }

  // Kept apart from the leaf kinds because it reports to the visitor. `pat` has a matching
  // overload for identifiers in pattern position.
  template <class V>
  bool expr(V& v, const expressions::Identifier& id) {
    v.enter_identifier(id, stack());
    return true;
  }
  template <class V, class E>
  requires detail::leaf_expression<E>
  bool expr(V&, const E&) { return true; }
  template <class V>
  bool expr(V& v, const expressions::CallExpression& c) {
    v.enter_call_expression(c, stack());
    if (!expression(v, *c.callee) || !each_expression(v, c.arguments)) return false;
    v.leave_call_expression(c, stack());
    return true;
  }
  // Walks its children like a plain call but fires no call hook, and the same holds for `new`.
  template <class V>
  bool expr(V& v, const expressions::OptionalCallExpression& c) {
    return expression(v, *c.callee) && each_expression(v, c.arguments);
  }
  template <class V>
  bool expr(V& v, const expressions::NewExpression& c) {
    return expression(v, *c.callee) && each_expression(v, c.arguments);
  }
  // The property is walked if it is computed, because otherwise it is a name and not a reference.
  // `a.b` reports just `a`, while `a[b]` reports `a` and then `b`.
  template <class V, class M>
  bool member(V& v, const M& m) {
    return expression(v, *m.object) && (!m.computed || expression(v, *m.property));
  }
  template <class V>
  bool expr(V& v, const expressions::MemberExpression& m) {
    return member(v, m);
  }
  template <class V>
  bool expr(V& v, const expressions::OptionalMemberExpression& m) {
    return member(v, m);
  }
  template <class V>
  bool expr(V& v, const expressions::BinaryExpression& b) {
    return expression(v, *b.left) && expression(v, *b.right);
  }
  // Both sides are walked, whether or not the right one would run after short-circuiting.
  template <class V>
  bool expr(V& v, const expressions::LogicalExpression& b) {
    return expression(v, *b.left) && expression(v, *b.right);
  }
  template <class V>
  bool expr(V& v, const expressions::UnaryExpression& u) {
    return expression(v, *u.argument);
  }
  template <class V>
  bool expr(V& v, const expressions::AwaitExpression& u) {
    return expression(v, *u.argument);
  }
  template <class V>
  bool expr(V& v, const expressions::SpreadElement& u) {
    return expression(v, *u.argument);
  }
  template <class V>
  bool expr(V& v, const expressions::UpdateExpression& u) {
    v.enter_update_expression(u, stack());
    return expression(v, *u.argument);
  }
  // The target goes through the pattern walk, so `a.b = c` walks `a` as an expression, and a
  // destructuring target is taken apart into its bindings.
  template <class V>
  bool expr(V& v, const expressions::AssignmentExpression& a) {
    v.enter_assignment_expression(a, stack());
    return pattern(v, *a.left) && expression(v, *a.right);
  }
  template <class V>
  bool expr(V& v, const expressions::ConditionalExpression& c) {
    return expression(v, *c.test) && expression(v, *c.consequent) && expression(v, *c.alternate);
  }
  template <class V>
  bool expr(V& v, const expressions::SequenceExpression& s) {
    return each_expression(v, s.expressions);
  }
  template <class V>
  bool expr(V& v, const expressions::ArrowFunctionExpression& f) {
    ScopeGuard scope(*this, f.base);
    v.enter_arrow_function_expression(f, stack());
    if (!v.skip_function_body()) {
      if (!each_pattern(v, f.params)) return false;
      // An arrow body is a block or a single expression. The first may open a further scope of its
      // own, while the second is walked directly in the arrow's scope.
      const bool ok =
          std::visit([&](const auto& alt) { return this->arrow_body(v, detail::unbox(alt)); }, detail::unbox(f.body));
      if (!ok) return false;
    }
    v.leave_arrow_function_expression(f, stack());
    return true;
  }
  template <class V>
  bool arrow_body(V& v, const statements::BlockStatement& b) {
    return block(v, b);
  }
  template <class V>
  bool arrow_body(V& v, const expressions::Expression& e) {
    return expression(v, e);
  }
  template <class V>
  bool expr(V& v, const expressions::FunctionExpression& f) {
    ScopeGuard scope(*this, f.base);
    v.enter_function_expression(f, stack());
    if (!v.skip_function_body() && !(each_pattern(v, f.params) && block(v, f.body))) return false;
    v.leave_function_expression(f, stack());
    return true;
  }
  template <class V>
  bool expr(V& v, const expressions::ObjectExpression& o) {
    for (const auto& p : o.properties)
      if (!std::visit([&](const auto& alt) { return this->property(v, detail::unbox(alt)); }, p)) return false;
    return true;
  }
  template <class V>
  bool property(V& v, const expressions::ObjectProperty& p) {
    // As with member access, the key counts as an expression when computed: `{a: b}` reports `b`,
    // and `{[a]: b}` reports `a` and then `b`.
    return (!p.computed || expression(v, *p.key)) && expression(v, *p.value);
  }
  template <class V>
  bool property(V& v, const expressions::SpreadElement& s) {
    return expression(v, *s.argument);
  }
  template <class V>
  bool property(V& v, const expressions::ObjectMethod& m) {
    ScopeGuard scope(*this, m.base);
    v.enter_object_method(m, stack());
    if (m.computed && !expression(v, *m.key)) return false;
    if (!each_pattern(v, m.params) || !block(v, m.body)) return false;
    v.leave_object_method(m, stack());
    return true;
  }
  template <class V>
  bool expr(V& v, const expressions::ArrayExpression& a) {
    // Elements are optional because of holes: in `[a, , b]` the middle one is empty and is passed
    // over.
    for (const auto& e : a.elements)
      if (!optional_expression(v, e)) return false;
    return true;
  }
  template <class V>
  bool expr(V& v, const literals::TemplateLiteral& t) {
    return each_expression(v, t.expressions);
  }
  template <class V>
  bool expr(V& v, const expressions::TaggedTemplateExpression& t) {
    // The tag comes first, then the expressions between the text parts; the text itself is not
    // reported.
    return expression(v, *t.tag) && each_expression(v, t.quasi.expressions);
  }
  template <class V>
  bool expr(V& v, const expressions::YieldExpression& y) {
    return optional_expression(v, y.argument);
  }
  template <class V>
  bool expr(V& v, const expressions::ClassExpression& c) {
    v.enter_class_expression(c, stack());
    return true;
  }
  template <class V>
  bool expr(V& v, const jsx::JSXElement& e) {
    return jsx_element(v, e);
  }
  template <class V>
  bool expr(V& v, const jsx::JSXFragment& f) {
    // `expression` has already taken a level for this node, so the hook and the children are
    // handled here directly. Fragments nested in JSX arrive through `jsx_fragment` instead.
    v.enter_jsx_fragment(f, stack());
    return jsx_children(v, f.children);
  }
  // An assignment pattern can also stand in expression position; its left side is still walked as
  // a pattern.
  template <class V>
  bool expr(V& v, const patterns::AssignmentPattern& a) {
    return pattern(v, *a.left) && expression(v, *a.right);
  }
  template <class V, class E>
  requires detail::wrapping_expression<E>
  bool expr(V& v, const E& e) { return expression(v, *e.expression); }

  // ---- JSX

  template <class V>
  bool jsx_element(V& v, const jsx::JSXElement& e) {
    // Nested elements arrive from `jsx_child` or `jsx_value` without passing through `expression`,
    // so without this guard deep JSX would escape the limit. An element reached as an expression
    // takes two levels, one there and one here.
    DepthGuard guard(depth_);
    if (!enter_level(guard)) return false;
    // The tag name is not walked, so `<Foo/>` gives no identifier hook; a visitor reads the name
    // from the node passed here.
    v.enter_jsx_element(e, stack());
    for (const auto& item : e.opening_element.attributes)
      if (!std::visit([&](const auto& alt) { return this->jsx_attribute(v, detail::unbox(alt)); }, item)) return false;
    return jsx_children(v, e.children);
  }
  template <class V>
  bool jsx_attribute(V& v, const jsx::JSXSpreadAttribute& a) {
    return expression(v, *a.argument);
  }
  template <class V>
  bool jsx_attribute(V& v, const jsx::JSXAttribute& a) {
    // An attribute without a value, as in `<a disabled/>`, has nothing to walk.
    if (!a.value) return true;
    return std::visit([&](const auto& alt) { return this->jsx_value(v, detail::unbox(alt)); }, *a.value);
  }
  template <class V>
  bool jsx_value(V&, const literals::StringLiteral&) {
    return true;
  }
  template <class V>
  bool jsx_value(V& v, const jsx::JSXExpressionContainer& c) {
    return jsx_container(v, c);
  }
  template <class V>
  bool jsx_value(V& v, const jsx::JSXElement& e) {
    return jsx_element(v, e);
  }
  template <class V>
  bool jsx_value(V& v, const jsx::JSXFragment& f) {
    return jsx_fragment(v, f);
  }
  template <class V>
  bool jsx_fragment(V& v, const jsx::JSXFragment& f) {
    DepthGuard guard(depth_);
    if (!enter_level(guard)) return false;
    v.enter_jsx_fragment(f, stack());
    return jsx_children(v, f.children);
  }
  template <class V>
  bool jsx_container(V& v, const jsx::JSXExpressionContainer& c) {
    return std::visit([&](const auto& alt) { return this->jsx_contained(v, detail::unbox(alt)); }, c.expression);
  }
  // An empty container such as `{}` between tags holds no expression and succeeds.
  template <class V>
  bool jsx_contained(V&, const jsx::JSXEmptyExpression&) {
    return true;
  }
  template <class V>
  bool jsx_contained(V& v, const expressions::Expression& e) {
    return expression(v, e);
  }
  template <class V, class T>
  bool jsx_children(V& v, const std::vector<T>& children) {
    for (const auto& child : children)
      if (!std::visit([&](const auto& alt) { return this->jsx_child(v, detail::unbox(alt)); }, child)) return false;
    return true;
  }
  template <class V>
  bool jsx_child(V& v, const jsx::JSXElement& e) {
    return jsx_element(v, e);
  }
  template <class V>
  bool jsx_child(V& v, const jsx::JSXFragment& f) {
    return jsx_fragment(v, f);
  }
  template <class V>
  bool jsx_child(V& v, const jsx::JSXExpressionContainer& c) {
    return jsx_container(v, c);
  }
  template <class V>
  bool jsx_child(V& v, const jsx::JSXSpreadChild& c) {
    return expression(v, *c.expression);
  }
  template <class V>
  bool jsx_child(V&, const jsx::JSXText&) {
    return true;
  }

  // ---- patterns

  template <class V>
  bool pattern(V& v, const patterns::PatternLike& p) {
    // Patterns share the depth counter with statements and expressions, so deep destructuring is
    // limited together with the code around it.
    DepthGuard guard(depth_);
    if (!enter_level(guard)) return false;
    return std::visit([&](const auto& alt) { return this->pat(v, detail::unbox(alt)); }, p);
  }
  template <class V>
  bool pat(V& v, const expressions::Identifier& id) {
    v.enter_identifier(id, stack());
    return true;
  }
  template <class V>
  bool pat(V& v, const patterns::ObjectPattern& o) {
    for (const auto& p : o.properties)
      if (!std::visit([&](const auto& alt) { return this->pattern_property(v, detail::unbox(alt)); }, p)) return false;
    return true;
  }
  // A property name is walked when computed, and the value is a pattern: `{a: b}` as a target
  // reports just `b`.
  template <class V>
  bool pattern_property(V& v, const patterns::ObjectPatternProp& p) {
    return (!p.computed || expression(v, *p.key)) && pattern(v, *p.value);
  }
  template <class V>
  bool pattern_property(V& v, const patterns::RestElement& r) {
    return pattern(v, *r.argument);
  }
  template <class V>
  bool pat(V& v, const patterns::ArrayPattern& a) {
    for (const auto& e : a.elements)
      if (e && !pattern(v, detail::unbox(*e))) return false;
    return true;
  }
  // The target is walked before its default, so for `b = c` the identifier `b` is reported before
  // `c`.
  template <class V>
  bool pat(V& v, const patterns::AssignmentPattern& a) {
    return pattern(v, *a.left) && expression(v, *a.right);
  }
  template <class V>
  bool pat(V& v, const patterns::RestElement& r) {
    return pattern(v, *r.argument);
  }
  // A member expression as a target binds nothing; its object and computed property are ordinary
  // expressions.
  template <class V>
  bool pat(V& v, const expressions::MemberExpression& m) {
    return member(v, m);
  }
  // What a cast wraps is walked as an expression, so `(a as T) = b` reports `a` through the
  // expression overload.
  template <class V, class E>
  requires detail::type_cast_pattern<E>
  bool pat(V& v, const E& e) { return expression(v, *e.expression); }
};

// ---- the rewriting walk

namespace detail {

// `Stop` means the visitor asked to end the walk, `Fail` that the depth limit was met. Both unwind
// the recursion in the same way and are told apart in `run_mut`.
enum class Flow { Continue, Stop, Fail };

// Keeps no scopes and no loop-head count; its state is the visitor and the depth. Binding
// positions such as parameters, catch parameters, declared names and assignment targets are not
// offered to the visitor.
template <class V>
class MutWalk {
 public:
  explicit MutWalk(V& v) : v_(v) {}

  Flow statement(statements::Statement& s) {
    DepthGuard guard(depth_);
    // Checked before the visitor is called, so a statement beyond the limit is neither offered nor
    // changed.
    if (!guard) return Flow::Fail;
    if (v_.visit_statement(s)) return Flow::Stop;
    // Must come after the visitor call: the union is read again here, so a replacement of another
    // kind is dispatched by its new kind.
    return std::visit([&](auto& alt) { return this->node(unbox_mut(alt)); }, s);
  }

  Flow expression(expressions::Expression& e) {
    DepthGuard guard(depth_);
    if (!guard) return Flow::Fail;
    if (v_.visit_expression(e)) return Flow::Stop;
    return std::visit([&](auto& alt) { return this->expr(unbox_mut(alt)); }, e);
  }

 private:
  V& v_;
  std::uint32_t depth_ = 0;

  // Runs the steps in order until one does not continue.
  template <class... Steps>
  static Flow seq(Steps&&... steps) {
    // The fold runs a step while the flow is still `Continue`. If the test of an `if` gives
    // `Stop`, the steps for both branches are skipped and `Stop` is returned. Steps are passed as
    // lambdas because plain arguments would all be walked before the call.
    Flow flow = Flow::Continue;
    ((flow == Flow::Continue ? (flow = steps(), 0) : 0), ...);
    return flow;
  }

  template <class T>
  Flow each_statement(std::vector<T>& list) {
    // Iterates the list in place. Replacing the current element through its reference is fine, but
    // a visitor that reaches the list by another way and changes its length would invalidate the
    // loop.
    for (auto& s : list)
      if (Flow f = statement(unbox_mut(s)); f != Flow::Continue) return f;
    return Flow::Continue;
  }
  template <class T>
  Flow each_expression(std::vector<T>& list) {
    for (auto& e : list)
      if (Flow f = expression(unbox_mut(e)); f != Flow::Continue) return f;
    return Flow::Continue;
  }
  template <class T>
  Flow optional_expression(std::optional<T>& e) {
    return e ? expression(unbox_mut(*e)) : Flow::Continue;
  }
  // A block held directly by its parent, such as a function body, is not offered as a statement;
  // its statements are. A block standing as a statement of its own is offered first.
  Flow block(statements::BlockStatement& b) { return each_statement(b.body); }

  Flow node(statements::KnownStatement& s) {
    return std::visit([&](auto& alt) { return this->node(unbox_mut(alt)); }, s);
  }
  Flow node(statements::UnknownStatement&) { return Flow::Continue; }
  Flow node(statements::BlockStatement& b) { return block(b); }
  Flow node(statements::ReturnStatement& s) { return optional_expression(s.argument); }
  Flow node(statements::IfStatement& s) {
    return seq([&] { return expression(*s.test); }, [&] { return statement(*s.consequent); },
               [&] { return s.alternate ? statement(unbox_mut(*s.alternate)) : Flow::Continue; });
  }
  Flow node(statements::ForStatement& s) {
    return seq(
        [&] {
          if (!s.init) return Flow::Continue;
          return std::visit([&](auto& alt) { return this->for_init(unbox_mut(alt)); }, *s.init);
        },
        [&] { return optional_expression(s.test); }, [&] { return optional_expression(s.update); },
        [&] { return statement(*s.body); });
  }
  Flow for_init(statements::VariableDeclaration& d) { return node(d); }
  Flow for_init(expressions::Expression& e) { return expression(e); }
  Flow node(statements::WhileStatement& s) {
    return seq([&] { return expression(*s.test); }, [&] { return statement(*s.body); });
  }
  Flow node(statements::DoWhileStatement& s) {
    return seq([&] { return statement(*s.body); }, [&] { return expression(*s.test); });
  }
  // The left side is passed over here, so just the iterated expression and the body can be
  // rewritten.
  Flow node(statements::ForInStatement& s) {
    return seq([&] { return expression(*s.right); }, [&] { return statement(*s.body); });
  }
  Flow node(statements::ForOfStatement& s) {
    return seq([&] { return expression(*s.right); }, [&] { return statement(*s.body); });
  }
  Flow node(statements::SwitchStatement& s) {
    if (Flow f = expression(*s.discriminant); f != Flow::Continue) return f;
    for (auto& c : s.cases)
      if (Flow f = seq([&] { return optional_expression(c.test); }, [&] { return each_statement(c.consequent); });
          f != Flow::Continue)
        return f;
    return Flow::Continue;
  }
  Flow node(statements::ThrowStatement& s) { return expression(*s.argument); }
  Flow node(statements::TryStatement& s) {
    // The handler contributes its body alone; an absent handler or finalizer counts as `Continue`.
    return seq([&] { return block(s.block); }, [&] { return s.handler ? block(s.handler->body) : Flow::Continue; },
               [&] { return s.finalizer ? block(*s.finalizer) : Flow::Continue; });
  }
  Flow node(statements::BreakStatement&) { return Flow::Continue; }
  Flow node(statements::ContinueStatement&) { return Flow::Continue; }
  Flow node(statements::LabeledStatement& s) { return statement(*s.body); }
  Flow node(statements::ExpressionStatement& s) { return expression(*s.expression); }
  Flow node(statements::EmptyStatement&) { return Flow::Continue; }
  Flow node(statements::DebuggerStatement&) { return Flow::Continue; }
  Flow node(statements::WithStatement& s) {
    return seq([&] { return expression(*s.object); }, [&] { return statement(*s.body); });
  }
  Flow node(statements::VariableDeclaration& s) {
    // Initializers are offered, the declared patterns are not. This leaves out default values
    // inside a destructuring pattern as well.
    for (auto& d : s.declarations)
      if (Flow f = optional_expression(d.init); f != Flow::Continue) return f;
    return Flow::Continue;
  }
  Flow node(statements::FunctionDeclaration& f) { return block(f.body); }
  // Offers the superclass expression if there is one; the class members are left alone.
  Flow node(statements::ClassDeclaration& c) { return optional_expression(c.super_class); }
  Flow node(statements::ImportDeclaration&) { return Flow::Continue; }
  Flow node(statements::ExportNamedDeclaration& s) {
    if (!s.declaration) return Flow::Continue;
    return std::visit([&](auto& alt) { return this->node(unbox_mut(alt)); }, unbox_mut(*s.declaration));
  }
  Flow node(statements::ExportDefaultDeclaration& s) {
    return std::visit([&](auto& alt) { return this->export_default(unbox_mut(alt)); }, unbox_mut(s.declaration));
  }
  Flow export_default(statements::FunctionDeclaration& f) { return node(f); }
  Flow export_default(statements::ClassDeclaration& c) { return node(c); }
  Flow export_default(statements::EnumDeclaration&) { return Flow::Continue; }
  Flow export_default(expressions::Expression& e) { return expression(e); }
  template <class S>
  requires detail::opaque_statement<S> Flow node(S&) { return Flow::Continue; }

  template <class E>
  requires leaf_expression<E> || std::is_same_v<E, expressions::Identifier> Flow expr(E&) { return Flow::Continue; }
  template <class E>
  requires one_of<E, expressions::CallExpression, expressions::OptionalCallExpression, expressions::NewExpression> Flow
  expr(E& c) {
    return seq([&] { return expression(*c.callee); }, [&] { return each_expression(c.arguments); });
  }
  template <class E>
  requires one_of<E, expressions::MemberExpression, expressions::OptionalMemberExpression> Flow expr(E& m) {
    return seq([&] { return expression(*m.object); },
               [&] { return m.computed ? expression(*m.property) : Flow::Continue; });
  }
  template <class E>
  requires one_of<E, expressions::BinaryExpression, expressions::LogicalExpression> Flow expr(E& b) {
    return seq([&] { return expression(*b.left); }, [&] { return expression(*b.right); });
  }
  // The operand of an update is offered, so a visitor can be handed the `x` of `x++`, whereas the
  // target of an assignment is not.
  template <class E>
  requires one_of<E, expressions::UnaryExpression, expressions::UpdateExpression, expressions::AwaitExpression,
                  expressions::SpreadElement>
      Flow expr(E& u) {
    return expression(*u.argument);
  }
  template <class E>
  requires detail::wrapping_expression<E> Flow expr(E& e) { return expression(*e.expression); }
  // Just the right side is offered, which keeps a visitor from replacing a target with an
  // expression that cannot be assigned to.
  Flow expr(expressions::AssignmentExpression& a) { return expression(*a.right); }
  Flow expr(patterns::AssignmentPattern& a) { return expression(*a.right); }
  Flow expr(expressions::ConditionalExpression& c) {
    return seq([&] { return expression(*c.test); }, [&] { return expression(*c.consequent); },
               [&] { return expression(*c.alternate); });
  }
  Flow expr(expressions::SequenceExpression& s) { return each_expression(s.expressions); }
  Flow expr(expressions::ArrowFunctionExpression& f) {
    // An expression body is offered to the visitor as a whole, while for a block body the offering
    // begins with its statements.
    return std::visit([&](auto& alt) { return this->arrow_body(unbox_mut(alt)); }, unbox_mut(f.body));
  }
  Flow arrow_body(statements::BlockStatement& b) { return block(b); }
  Flow arrow_body(expressions::Expression& e) { return expression(e); }
  Flow expr(expressions::FunctionExpression& f) { return block(f.body); }
  Flow expr(expressions::ObjectExpression& o) {
    for (auto& p : o.properties)
      if (Flow f = std::visit([&](auto& alt) { return this->property(unbox_mut(alt)); }, p); f != Flow::Continue)
        return f;
    return Flow::Continue;
  }
  Flow property(expressions::ObjectProperty& p) {
    // A key that is not computed is a plain name and is not offered, so a visitor that renames or
    // replaces identifiers leaves `a` in `{a: b}` untouched.
    return seq([&] { return p.computed ? expression(*p.key) : Flow::Continue; }, [&] { return expression(*p.value); });
  }
  Flow property(expressions::ObjectMethod& m) { return block(m.body); }
  Flow property(expressions::SpreadElement& s) { return expression(*s.argument); }
  Flow expr(expressions::ArrayExpression& a) {
    for (auto& e : a.elements)
      if (Flow f = optional_expression(e); f != Flow::Continue) return f;
    return Flow::Continue;
  }
  Flow expr(literals::TemplateLiteral& t) { return each_expression(t.expressions); }
  Flow expr(expressions::TaggedTemplateExpression& t) {
    return seq([&] { return expression(*t.tag); }, [&] { return each_expression(t.quasi.expressions); });
  }
  Flow expr(expressions::YieldExpression& y) { return optional_expression(y.argument); }
  Flow expr(expressions::ClassExpression& c) { return optional_expression(c.super_class); }
  Flow expr(jsx::JSXElement& e) { return jsx_element(e); }
  Flow expr(jsx::JSXFragment& f) { return jsx_children(f.children); }

  // Nested elements come here directly and are not offered as expressions. For `<a><b>{x}</b></a>`
  // as an expression the visitor gets the outer element and then `x`, but not the inner `<b>`.
  Flow jsx_element(jsx::JSXElement& e) {
    DepthGuard guard(depth_);
    if (!guard) return Flow::Fail;
    for (auto& item : e.opening_element.attributes)
      if (Flow f = std::visit([&](auto& alt) { return this->jsx_attribute(unbox_mut(alt)); }, item);
          f != Flow::Continue)
        return f;
    return jsx_children(e.children);
  }
  Flow jsx_attribute(jsx::JSXSpreadAttribute& a) { return expression(*a.argument); }
  Flow jsx_attribute(jsx::JSXAttribute& a) {
    if (!a.value) return Flow::Continue;
    return std::visit([&](auto& alt) { return this->jsx_value(unbox_mut(alt)); }, *a.value);
  }
  Flow jsx_value(literals::StringLiteral&) { return Flow::Continue; }
  Flow jsx_value(jsx::JSXExpressionContainer& c) { return jsx_container(c); }
  Flow jsx_value(jsx::JSXElement&) { return Flow::Continue; }
  Flow jsx_value(jsx::JSXFragment&) { return Flow::Continue; }
  Flow jsx_container(jsx::JSXExpressionContainer& c) {
    return std::visit([&](auto& alt) { return this->jsx_contained(unbox_mut(alt)); }, c.expression);
  }
  Flow jsx_contained(jsx::JSXEmptyExpression&) { return Flow::Continue; }
  Flow jsx_contained(expressions::Expression& e) { return expression(e); }
  template <class T>
  Flow jsx_children(std::vector<T>& children) {
    for (auto& child : children)
      if (Flow f = std::visit([&](auto& alt) { return this->jsx_child(unbox_mut(alt)); }, child); f != Flow::Continue)
        return f;
    return Flow::Continue;
  }
  Flow jsx_child(jsx::JSXElement& e) { return jsx_element(e); }
  Flow jsx_child(jsx::JSXFragment& f) {
    // A fragment nested in JSX has not passed through `expression`, so it takes its level here.
    DepthGuard guard(depth_);
    if (!guard) return Flow::Fail;
    return jsx_children(f.children);
  }
  Flow jsx_child(jsx::JSXExpressionContainer& c) { return jsx_container(c); }
  Flow jsx_child(jsx::JSXSpreadChild& c) { return expression(*c.expression); }
  Flow jsx_child(jsx::JSXText&) { return Flow::Continue; }
};

// Common entry of both public functions. Each call builds a new walk, so the depth starts at zero
// even when a visitor starts another walk from inside one of its operations.
template <class V, class N>
std::expected<bool, WalkError> run_mut(V& v, N& node) {
  MutWalk<V> walk(v);
  Flow flow;
  // Chosen at compile time: a node type other than `Statement` is treated as an expression.
  if constexpr (std::is_same_v<N, statements::Statement>)
    flow = walk.statement(node);
  else
    flow = walk.expression(node);
  // `Fail` becomes the error, `Stop` becomes true and `Continue` becomes false. On an error,
  // replacements made before the limit was met remain in the tree.
  if (flow == Flow::Fail) return std::unexpected(WalkError{});
  return flow == Flow::Stop;
}

}  // namespace detail

// The rewriting walk: true when the visitor ended it.
template <class V>
std::expected<bool, WalkError> walk_statement_mut(V& v, statements::Statement& s) {
  return detail::run_mut(v, s);
}
template <class V>
std::expected<bool, WalkError> walk_expression_mut(V& v, expressions::Expression& e) {
  return detail::run_mut(v, e);
}

}  // namespace zoruz_compiler_ast::visitor
