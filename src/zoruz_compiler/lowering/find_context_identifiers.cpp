/*
 * Works out which bindings of a function are shared with its nested functions in a way that
 * involves a write: those a nested function reassigns, and those reassigned anywhere that a nested
 * function also refers to. Walk callbacks keep a stack of the nested functions being walked and
 * set flags per binding, while the first refused assignment target is held as an error. The walk
 * is either one a caller runs through `ContextCollector`, to be followed by `finish`, or one
 * `find_context_identifiers` runs itself. Both end in `collect`, which reports the held error or
 * adds references from the location index and turns the flags into the result.
 */
#include "zoruz_compiler/lowering/find_context_identifiers.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/ast/visitor.h"

namespace zoruz_compiler_lowering::find_context_identifiers {

namespace {

namespace ast = zoruz_compiler_ast;
namespace sc = zoruz_compiler_ast::scope;
namespace vis = zoruz_compiler_ast::visitor;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::ErrorCategory;

// Whether `target` is `from` or one of its ancestors.
bool is_self_or_ancestor(const sc::ScopeInfo& info, ast::AstScopeId from, ast::AstScopeId target) {
  // `from` itself is tested first. The step bound ends the loop even if the parent links formed a
  // cycle, and an id past the table ends it with false.
  std::optional<ast::AstScopeId> scope = from;
  for (std::size_t steps = 0; scope && scope->value < info.scopes.size() && steps <= info.scopes.size(); ++steps) {
    if (*scope == target) return true;
    scope = info.scopes[scope->value].parent;
  }
  return false;
}

// Whether a function-kind scope with a recorded range holds `p` and lies below `declaring`.
// Ranges nest like the scopes, so every scope holding `p` is on the parent chain of the scope
// that starts last at or before `p` (which may itself have ended before `p`): walk that chain up
// to `declaring` instead of testing every scope of the module.
bool inside_function_below(const sc::ScopeInfo& info, std::uint32_t p, ast::AstScopeId declaring) {
  // The scope is the one the range tables record at its start, and its range holds `p`.
  auto holds = [&](ast::AstScopeId id, std::uint32_t start) {
    // Both tables are keyed by start offset and the end is exclusive: a scope from 10 to 20 holds
    // 19 but not 20. The id is compared too, because the table keeps a single scope for each
    // start.
    auto recorded = info.scope_by_start.find(start);
    auto end = info.scope_end_by_start.find(start);
    return recorded != info.scope_by_start.end() && recorded->second == id && end != info.scope_end_by_start.end() &&
           start <= p && p < end->second;
  };
  // `upper_bound` finds the first start past `p`, so the entry before it is the last start at or
  // before `p`. With starts 0, 10 and 40 and `p` at 25 it finds 40, and the walk begins at the
  // scope starting at 10.
  auto after = info.scope_by_start.upper_bound(p);
  if (after == info.scope_by_start.begin()) return false;
  std::optional<ast::AstScopeId> scope = std::prev(after)->second;
  bool function_seen = false;
  for (std::size_t steps = 0; scope && scope->value < info.scopes.size() && steps <= info.scopes.size(); ++steps) {
    // Tested before the function check, so a function whose own scope is `declaring` does not
    // count as nested below it. A chain that ends without meeting `declaring` gives false, even if
    // it passed a function.
    if (*scope == declaring) return function_seen;
    const sc::ScopeData& s = info.scopes[scope->value];
    if (s.kind == sc::ScopeKind::Function && s.parent && s.node_start && holds(*scope, *s.node_start))
      function_seen = true;
    scope = s.parent;
  }
  return false;
}

}  // namespace

namespace detail {

// Flags are set and not cleared again, so the order in which reads and writes are met does not
// matter.
struct IdentifierInfo {
  bool reassigned = false;
  bool reassigned_by_inner_fn = false;
  bool referenced_by_inner_fn = false;
};

// Collects the flags during a walk. `current_fn` holds the scopes of the nested functions around
// the current node, innermost last, and is empty in code outside them. `info` is held by reference
// and must outlive the visitor.
struct ContextIdentifierVisitor : vis::Visitor {
  const sc::ScopeInfo& info;
  std::vector<ast::AstScopeId> current_fn;
  std::unordered_map<ast::BindingId, IdentifierInfo> identifiers;
  // The callbacks return nothing, so a failure waits here until `collect` hands it out.
  std::optional<CompilerError> error;

  explicit ContextIdentifierVisitor(const sc::ScopeInfo& i) : info(i) {}

  ast::AstScopeId current_scope(vis::ScopeStack stack) const {
    return stack.empty() ? info.program_scope : stack.back();
  }

  // Whether the binding is declared outside the innermost nested function being walked.
  bool declared_outside_inner_fn(ast::BindingId binding) const {
    if (current_fn.empty()) return false;
    const auto& f = info.scopes[current_fn.back().value];
    if (!f.parent) return false;
    // Starts at the parent of the innermost function's scope, so that function's own bindings do
    // not count. If scope 1 holds function scope 2, which holds block 3, then code in 2 or 3 gets
    // true for a binding of 1 and false for one of 2 or 3.
    return is_self_or_ancestor(info, *f.parent, info.bindings[binding.value].scope);
  }

  // Resolves by node id, and a node without a recorded binding is ignored. An entry is created
  // just when there is a flag to set, so a read in the function's own code leaves no trace.
  void handle_reference(std::optional<std::uint32_t> node_id) {
    if (!node_id) return;
    auto it = info.reference_to_binding.find(*node_id);
    if (it == info.reference_to_binding.end()) return;
    if (declared_outside_inner_fn(it->second)) identifiers[it->second].referenced_by_inner_fn = true;
  }

  // Resolves by name instead, climbing from `scope` to the nearest scope that declares it, so a
  // shadowing declaration wins over an outer one. A name no scope on the chain declares is
  // ignored.
  void handle_reassignment(const std::string& name, ast::AstScopeId scope) {
    std::optional<ast::BindingId> binding;
    std::optional<ast::AstScopeId> s = scope;
    for (std::size_t steps = 0; s && s->value < info.scopes.size() && steps <= info.scopes.size(); ++steps) {
      const auto& table = info.scopes[s->value].bindings;
      if (auto found = table.find(name); found != table.end()) {
        binding = found->second;
        break;
      }
      s = info.scopes[s->value].parent;
    }
    if (!binding) return;
    // A write outside nested functions is recorded as well: it does not qualify the binding alone,
    // but a reference from a nested function completes the pair.
    IdentifierInfo& entry = identifiers[*binding];
    entry.reassigned = true;
    if (declared_outside_inner_fn(*binding)) entry.reassigned_by_inner_fn = true;
  }

  // Defined before the generic lambda that calls it, which clang otherwise leaves without an
  // instantiation.
  template <class T>
  static std::string_view type_name() {
    if constexpr (std::is_same_v<T, ast::TSAsExpression>) return "TSAsExpression";
    if constexpr (std::is_same_v<T, ast::TSSatisfiesExpression>) return "TSSatisfiesExpression";
    if constexpr (std::is_same_v<T, ast::TSNonNullExpression>) return "TSNonNullExpression";
    if constexpr (std::is_same_v<T, ast::TSTypeAssertion>) return "TSTypeAssertion";
    return "TypeCastExpression";
  }

  std::optional<CompilerError> cast_error(std::string_view type, const ast::BaseNode& base) {
    CompilerErrorDetail detail;
    detail.category = ErrorCategory::Todo;
    detail.reason =
        fmt::format("[FindContextIdentifiers] Cannot handle Object destructuring assignment target {}", type);
    detail.loc = identifier_loc_index::to_hir_loc(base.loc);
    CompilerError e;
    e.push_error_detail(std::move(detail));
    return e;
  }

  // The pattern's written names; a type cast anywhere in it is refused. Iterative: patterns nest
  // as deep as the source.
  std::optional<CompilerError> handle_assignment_target(const ast::PatternLike& root, ast::AstScopeId scope) {
    // The stack borrows pointers into the pattern, which must stay in place during the loop.
    std::vector<const ast::PatternLike*> stack{&root};
    while (!stack.empty()) {
      const ast::PatternLike* p = stack.back();
      stack.pop_back();
      std::optional<CompilerError> failed = ast::visit_node(
          [&](const auto& node) -> std::optional<CompilerError> {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, ast::Identifier>) {
              handle_reassignment(node.name, scope);
            } else if constexpr (std::is_same_v<T, ast::ObjectPattern>) {
              // Pushed in reverse so that targets pop in source order, which makes the first cast
              // in the source the one reported.
              for (auto it = node.properties.rbegin(); it != node.properties.rend(); ++it) {
                if (const auto* prop = std::get_if<ast::ObjectPatternProp>(&*it)) {
                  // The value is the target, not the key: `{a: b}` writes `b`.
                  stack.push_back(&*prop->value);
                } else {
                  stack.push_back(&*std::get<ast::RestElement>(*it).argument);
                }
              }
            } else if constexpr (std::is_same_v<T, ast::ArrayPattern>) {
              for (auto it = node.elements.rbegin(); it != node.elements.rend(); ++it) {
                // Holes, as in `[a, , b]`, hold no pattern and are skipped.
                if (*it) stack.push_back(&***it);
              }
            } else if constexpr (std::is_same_v<T, ast::AssignmentPattern>) {
              // In `x = 1` inside a pattern the left side is written; the default is an ordinary
              // expression and no target.
              stack.push_back(&*node.left);
            } else if constexpr (std::is_same_v<T, ast::RestElement>) {
              stack.push_back(&*node.argument);
            } else if constexpr (std::is_same_v<T, ast::MemberExpression>) {
            } else {
              // Reached by node types without a branch above. A member target such as `a.b` has an
              // empty branch there: it writes a property and reassigns no name.
              return cast_error(type_name<T>(), node.base);
            }
            return std::nullopt;
          },
          *p);
      if (failed) return failed;
    }
    return std::nullopt;
  }

  template <class F>
  void enter_fn(const F& f) {
    // A function whose scope does not resolve is not pushed. `leave_fn` repeats the same lookup
    // before popping, so pushes and pops stay paired.
    if (auto scope = info.resolve_scope_for_node(f.base.node_id)) current_fn.push_back(*scope);
  }
  template <class F>
  void leave_fn(const F& f) {
    if (info.resolve_scope_for_node(f.base.node_id) && !current_fn.empty()) current_fn.pop_back();
  }
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack) { enter_fn(f); }
  void leave_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack) { leave_fn(f); }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack) { enter_fn(f); }
  void leave_function_expression(const ast::FunctionExpression& f, vis::ScopeStack) { leave_fn(f); }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack) { enter_fn(f); }
  void leave_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack) { leave_fn(f); }
  void enter_object_method(const ast::ObjectMethod& f, vis::ScopeStack) { enter_fn(f); }
  void leave_object_method(const ast::ObjectMethod& f, vis::ScopeStack) { leave_fn(f); }

  // The lookup table decides whether an identifier is a reference, not its place in the tree.
  void enter_identifier(const ast::Identifier& id, vis::ScopeStack) { handle_reference(id.base.node_id); }
  void enter_jsx_element(const ast::JSXElement& e, vis::ScopeStack) {
    const ast::JSXElementName& name = e.opening_element.name;
    if (const auto* id = std::get_if<ast::JSXIdentifier>(&name)) {
      handle_reference(id->base.node_id);
      return;
    }
    // A dotted tag nests to the left, so `A.B.C` is gathered as C, B, A and then handled in
    // reverse, object first.
    const auto* member = std::get_if<ast::JSXMemberExpression>(&name);
    std::vector<std::optional<std::uint32_t>> parts;
    while (member != nullptr) {
      parts.push_back(member->property.base.node_id);
      if (const auto* object = std::get_if<ast::JSXIdentifier>(&member->object)) {
        parts.push_back(object->base.node_id);
        member = nullptr;
      } else {
        member = &*std::get<ast::NodeBox<ast::JSXMemberExpression>>(member->object);
      }
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) handle_reference(*it);
  }
  void enter_update_expression(const ast::UpdateExpression& u, vis::ScopeStack stack) {
    // `x++` reassigns `x`, while `a.b++` changes a property and is not counted.
    if (const auto* id = std::get_if<ast::Identifier>(&*u.argument))
      handle_reassignment(id->name, current_scope(stack));
  }
  void enter_assignment_expression(const ast::AssignmentExpression& a, vis::ScopeStack stack) {
    // Once an error is held the result is lost, so later targets are not looked at and the first
    // error is kept.
    if (error) return;
    error = handle_assignment_target(*a.left, current_scope(stack));
  }
  // `for (x of xs)` writes `x` on every iteration, like an assignment.
  void enter_for_in_of_left(const ast::ForInOfLeft& left, vis::ScopeStack stack) {
    if (error) return;
    // Anything other than a pattern on the left is not treated as a write here.
    if (const auto* pattern = std::get_if<ast::NodeBox<ast::PatternLike>>(&left)) {
      error = handle_assignment_target(**pattern, current_scope(stack));
    }
  }
};

}  // namespace detail

namespace {

using detail::ContextIdentifierVisitor;
using detail::IdentifierInfo;

// What the walk found, with the references of the location index it does not reach.
zoruz_compiler_diagnostics::CompilerResult<std::unordered_set<ast::BindingId>> collect(
    ContextIdentifierVisitor& visitor, const sc::ScopeInfo& info, const identifier_loc_index::IdentifierLocIndex& index);

}  // namespace

ContextCollector::ContextCollector(const sc::ScopeInfo& scope_info)
    : visitor_(std::make_unique<ContextIdentifierVisitor>(scope_info)) {}
// Defined where the visitor's type is complete, as `unique_ptr` needs that to delete it.
ContextCollector::~ContextCollector() = default;
// The callbacks from here on pass straight to the visitor. One added to the visitor needs a
// forwarder here too, or a collector's walk would miss what `find_context_identifiers` sees.
void ContextCollector::enter_identifier(const ast::Identifier& id, ScopeStack stack) { visitor_->enter_identifier(id, stack); }
void ContextCollector::enter_function_declaration(const ast::FunctionDeclaration& f, ScopeStack stack) { visitor_->enter_function_declaration(f, stack); }
void ContextCollector::leave_function_declaration(const ast::FunctionDeclaration& f, ScopeStack stack) { visitor_->leave_function_declaration(f, stack); }
void ContextCollector::enter_function_expression(const ast::FunctionExpression& f, ScopeStack stack) { visitor_->enter_function_expression(f, stack); }
void ContextCollector::leave_function_expression(const ast::FunctionExpression& f, ScopeStack stack) { visitor_->leave_function_expression(f, stack); }
void ContextCollector::enter_arrow_function_expression(const ast::ArrowFunctionExpression& f, ScopeStack stack) { visitor_->enter_arrow_function_expression(f, stack); }
void ContextCollector::leave_arrow_function_expression(const ast::ArrowFunctionExpression& f, ScopeStack stack) { visitor_->leave_arrow_function_expression(f, stack); }
void ContextCollector::enter_object_method(const ast::ObjectMethod& f, ScopeStack stack) { visitor_->enter_object_method(f, stack); }
void ContextCollector::leave_object_method(const ast::ObjectMethod& f, ScopeStack stack) { visitor_->leave_object_method(f, stack); }
void ContextCollector::enter_jsx_element(const ast::JSXElement& e, ScopeStack stack) { visitor_->enter_jsx_element(e, stack); }
void ContextCollector::enter_update_expression(const ast::UpdateExpression& u, ScopeStack stack) { visitor_->enter_update_expression(u, stack); }
void ContextCollector::enter_assignment_expression(const ast::AssignmentExpression& a, ScopeStack stack) { visitor_->enter_assignment_expression(a, stack); }
void ContextCollector::enter_for_in_of_left(const ast::ForInOfLeft& left, ScopeStack stack) { visitor_->enter_for_in_of_left(left, stack); }

// To be called once, after the walk has ended: `collect` moves a held error out of the visitor and
// updates its flags in place.
zoruz_compiler_diagnostics::CompilerResult<std::unordered_set<ast::BindingId>> ContextCollector::finish(
    const identifier_loc_index::IdentifierLocIndex& index) {
  return collect(*visitor_, visitor_->info, index);
}

zoruz_compiler_diagnostics::CompilerResult<std::unordered_set<ast::BindingId>> find_context_identifiers(
    identifier_loc_index::FunctionNode function, const sc::ScopeInfo& info,
    zoruz_compiler_hir::environment::Environment&, const identifier_loc_index::IdentifierLocIndex& index) {
  // The walker starts with the function's own scope, from which names assigned at the top of the
  // body are resolved.
  vis::AstWalker walker(info, {identifier_loc_index::scope_of_function(function, info)});
  ContextIdentifierVisitor visitor(info);
  auto walk_params = [&](const std::vector<ast::PatternLike>& params) {
    for (const auto& p : params) (void)walker.walk_pattern(visitor, p);
  };
  // The parameters and body are walked, not the function node, so the function does not enter
  // `current_fn` and its own code is not taken for nested code.
  ast::visit_node(
      [&](const auto* f) {
        using F = std::decay_t<decltype(*f)>;
        walk_params(f->params);
        if constexpr (std::is_same_v<F, ast::ArrowFunctionExpression>) {
          if (const auto* block = std::get_if<ast::BlockStatement>(&*f->body)) {
            (void)walker.walk_block_statement(visitor, *block);
          } else {
            (void)walker.walk_expression(visitor, *std::get<ast::NodeBox<ast::Expression>>(*f->body));
          }
        } else {
          (void)walker.walk_block_statement(visitor, f->body);
        }
      },
      function);
  return collect(visitor, info, index);
}

namespace {

zoruz_compiler_diagnostics::CompilerResult<std::unordered_set<ast::BindingId>> collect(
    ContextIdentifierVisitor& visitor, const sc::ScopeInfo& info, const identifier_loc_index::IdentifierLocIndex& index) {
  // A refused target outranks whatever flags were gathered, since the walk stopped recording
  // assignment targets at that point.
  if (visitor.error) return std::unexpected(std::move(*visitor.error));

  // A write whose read sits where the walk does not go (a class body) still counts when the read
  // lies inside a function nested below the binding's scope. Only references the location index
  // holds count, so the function's own index is walked, not the module's table.
  if (!visitor.identifiers.empty()) {
    for (const auto& [node_id, at] : index) {
      auto reference = info.reference_to_binding.find(node_id);
      if (reference == info.reference_to_binding.end()) continue;
      const ast::BindingId binding = reference->second;
      auto found = visitor.identifiers.find(binding);
      if (found == visitor.identifiers.end()) continue;
      IdentifierInfo& entry = found->second;
      // A reference matters here just for a binding that is reassigned and not yet known to be
      // used by a nested function; others cannot change the outcome.
      if (!entry.reassigned || entry.referenced_by_inner_fn) continue;
      const sc::BindingData& data = info.bindings[binding.value];
      // A declaring identifier is listed as a reference to its own binding, but it is not a read.
      if (data.declaration_start && node_id == *data.declaration_start) continue;
      if (inside_function_below(info, at.start, data.scope)) entry.referenced_by_inner_fn = true;
    }
  }
  std::unordered_set<ast::BindingId> result;
  for (const auto& [binding, entry] : visitor.identifiers) {
    // With `let x = 0; x = 1;`, a nested `() => x` puts `x` in the result. Without the second
    // write it stays out, as a closure that merely reads an unchanging binding does not qualify. A
    // nested `() => { x = 2; }` is enough by itself.
    if (entry.reassigned_by_inner_fn || (entry.reassigned && entry.referenced_by_inner_fn)) result.insert(binding);
  }
  return result;
}

}  // namespace

}  // namespace zoruz_compiler_lowering::find_context_identifiers
