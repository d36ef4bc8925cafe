/*
 * Makes a scope table for a function tree by walking it once, numbering the identifiers it meets
 * and linking uses to bindings. outlined_scope_info binds the parameters, then takes the body's
 * top-level statements in order; bind handles patterns and resolve handles expressions, both
 * drawing on one position counter and one function scope. A name has to be bound before the walk
 * reaches its use, or that use gets a position but no reference. The numbers are written into the
 * tree itself, so lowering must be given the same nodes together with the table.
 */
#include "zoruz_compiler/entrypoint/outlined_scopes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/entrypoint/ast_support.h"

namespace zoruz_compiler::entrypoint::pipeline {

namespace ast = zoruz_compiler_ast;
namespace sc = zoruz_compiler_ast::scope;
using zoruz_compiler_reactive_scopes::CodegenFunction;

namespace {

// Positions, bindings and references of an outlined function, in walk order.
class OutlinedScopes {
 public:
  OutlinedScopes() {
    info.add_scope(std::nullopt, sc::ScopeKind::Program, std::nullopt);
    function_scope = info.add_scope(info.program_scope, sc::ScopeKind::Function, 0u, 1u);
  }

  sc::ScopeInfo info;
  ast::AstScopeId function_scope;

  void bind(ast::PatternLike& pattern, sc::BindingKind kind) {
    // Past the shared nesting limit the walk stops; lowering meets the same depth and fails.
    ast::DepthGuard guard(depth_);
    if (!guard) return;
    ast::visit_node([&](auto& p) { bind_node(p, kind); }, static_cast<ast::PatternLike::variant&>(pattern));
  }

  // Only identifiers, JSX elements and fragments are followed. An identifier inside another kind
  // of expression keeps the position it had and gets no reference.
  void resolve(ast::Expression& expression) {
    ast::DepthGuard guard(depth_);
    if (!guard) return;
    if (auto* id = std::get_if<ast::Identifier>(&expression)) {
      reference(id->base, id->name);
    } else if (auto* element = std::get_if<ast::NodeBox<ast::JSXElement>>(&expression)) {
      element_(**element);
    } else if (auto* fragment = std::get_if<ast::JSXFragment>(&expression)) {
      children(fragment->children);
    }
  }

 private:
  std::uint32_t next_ = 1;
  // Shared by bind, resolve, element_ and children, so nesting that alternates between them counts
  // towards one limit.
  std::uint32_t depth_ = 0;

  // Each call uses up one number, so no two placed nodes share a position and a reference recorded
  // under it means one node.
  std::uint32_t place(ast::BaseNode& base) {
    const auto position = next_++;
    base.start = position;
    base.end = position;
    base.node_id = position;
    return position;
  }

  void reference(ast::BaseNode& base, const std::string& name) {
    const auto position = place(base);
    const auto& bindings = info.scopes[function_scope.value].bindings;
    // A name the function does not bind, such as a global, keeps its new position but is not
    // recorded as a reference.
    if (auto found = bindings.find(name); found != bindings.end()) info.add_reference(position, found->second);
  }

  void bind_node(ast::Identifier& id, sc::BindingKind kind) {
    const auto position = place(id.base);
    const auto& bindings = info.scopes[function_scope.value].bindings;
    // A name met again, as in a repeated declaration, refers to the first binding, which keeps its
    // kind.
    if (auto found = bindings.find(id.name); found != bindings.end()) {
      info.add_reference(position, found->second);
      return;
    }
    auto binding = info.add_binding(function_scope, id.name, kind, "VariableDeclarator", position);
    // The declaring identifier is recorded as a reference to its own binding, so looking up its
    // position finds the binding just as for a use.
    info.add_reference(position, binding);
  }
  void bind_node(ast::RestElement& rest, sc::BindingKind kind) { bind(*rest.argument, kind); }
  // Only the target is bound; the default value is not walked.
  void bind_node(ast::AssignmentPattern& pattern, sc::BindingKind kind) { bind(*pattern.left, kind); }
  // Keys get no position, only the bound values do: as the first parameter, { a: b, ...c } gives b
  // position 1 and c position 2.
  void bind_node(ast::ObjectPattern& pattern, sc::BindingKind kind) {
    for (auto& property : pattern.properties) {
      if (auto* prop = std::get_if<ast::ObjectPatternProp>(&property))
        bind(*prop->value, kind);
      else
        bind(*std::get<ast::RestElement>(property).argument, kind);
    }
  }
  void bind_node(ast::ArrayPattern& pattern, sc::BindingKind kind) {
    // Holes in the pattern have no element and use up no number.
    for (auto& element : pattern.elements)
      if (element) bind(**element, kind);
  }
  // Other pattern alternatives end here, with neither a position nor a binding.
  template <class P>
  void bind_node(P&, sc::BindingKind) {}

  void element_(ast::JSXElement& element) {
    ast::DepthGuard guard(depth_);
    if (!guard) return;
    // The tag's root identifier, if there is one, is numbered before the attributes, and the
    // children come last. The closing tag is not visited.
    if (auto* root = jsx_root_identifier(element.opening_element.name)) reference(root->base, root->name);
    for (auto& attribute : element.opening_element.attributes) {
      if (auto* spread = std::get_if<ast::JSXSpreadAttribute>(&attribute)) {
        resolve(*spread->argument);
        continue;
      }
      auto& value = std::get<ast::JSXAttribute>(attribute).value;
      // An attribute written without a value has nothing to resolve.
      if (!value) continue;
      if (auto* container = std::get_if<ast::JSXExpressionContainer>(&*value)) {
        if (auto* e = std::get_if<ast::NodeBox<ast::Expression>>(&container->expression)) resolve(**e);
      } else if (auto* nested = std::get_if<ast::NodeBox<ast::JSXElement>>(&*value)) {
        element_(**nested);
      }
    }
    children(element.children);
  }

  void children(std::vector<ast::JSXChild>& list) {
    ast::DepthGuard guard(depth_);
    if (!guard) return;
    // Text and other children that hold no element, fragment or expression are passed over.
    for (auto& child : list) {
      if (auto* element = std::get_if<ast::NodeBox<ast::JSXElement>>(&child)) {
        element_(**element);
      } else if (auto* fragment = std::get_if<ast::NodeBox<ast::JSXFragment>>(&child)) {
        children((*fragment)->children);
      } else if (auto* container = std::get_if<ast::JSXExpressionContainer>(&child)) {
        if (auto* e = std::get_if<ast::NodeBox<ast::Expression>>(&container->expression)) resolve(**e);
      }
    }
  }
};

}  // namespace

sc::ScopeInfo outlined_scope_info(CodegenFunction& outlined) {
  OutlinedScopes scopes;
  for (auto& param : outlined.params) scopes.bind(param, sc::BindingKind::Param);
  for (auto& statement : outlined.body.body) {
    auto* known = std::get_if<ast::KnownStatement>(&statement);
    if (!known) continue;
    if (auto* ret = std::get_if<ast::ReturnStatement>(known)) {
      if (ret->argument) scopes.resolve(**ret->argument);
    } else if (auto* expression = std::get_if<ast::ExpressionStatement>(known)) {
      scopes.resolve(*expression->expression);
    } else if (auto* declaration = std::get_if<ast::VariableDeclaration>(known)) {
      for (auto& declarator : declaration->declarations) {
        // The initialiser is resolved before its pattern is bound, so it sees only earlier names.
        // With a parameter t0 at 1, const { a } = t0 gives t0 position 2 and a position 3, and a
        // following return of a gives 4.
        if (declarator.init) scopes.resolve(**declarator.init);
        // Declarations are recorded as Let whatever keyword the statement has.
        scopes.bind(declarator.id, sc::BindingKind::Let);
      }
    }
  }
  // The explicit move is needed because info is a member of a local object, which a plain return
  // would copy.
  return std::move(scopes.info);
}

}  // namespace zoruz_compiler::entrypoint::pipeline
