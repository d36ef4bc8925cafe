// Nested functions: their parts, the outer bindings they capture, and their lowering with a
// builder of their own; function expressions, object methods and function declarations.
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/lowering/lowerer.h"

namespace zoruz_compiler_lowering::build_hir::detail {

// Flattens the three function node kinds into one record whose params, body and base are pointers
// into the AST, so the node has to outlive the result. Exactly one of `block_body` and
// `expression_body` ends up non-null, and `lower_function` relies on that when it picks which body
// to walk.
FunctionParts parts_of(FunctionNode node) {
  FunctionParts parts;
  ast::visit_node(support::Overloaded{
                      [&](const ast::FunctionDeclaration* f) {
                        parts = {&f->params,   &f->body,    nullptr, f->id ? std::optional(f->id->name) : std::nullopt,
                                 f->generator, f->is_async, &f->base};
                      },
                      [&](const ast::FunctionExpression* f) {
                        parts = {&f->params,   &f->body,    nullptr, f->id ? std::optional(f->id->name) : std::nullopt,
                                 f->generator, f->is_async, &f->base};
                      },
                      [&](const ast::ArrowFunctionExpression* f) {
                        // Both body pointers start null because an arrow's body can be a block or
                        // a bare expression; the branch below fills in one of them. `x => x + 1`
                        // sets `expression_body`, `x => { return x; }` sets `block_body`.
                        parts = {&f->params, nullptr, nullptr, std::nullopt, f->generator, f->is_async, &f->base};
                        if (const auto* block = std::get_if<ast::BlockStatement>(&*f->body)) {
                          parts.block_body = block;
                        } else {
                          parts.expression_body = &*std::get<ast::NodeBox<ast::Expression>>(*f->body);
                        }
                      },
                  },
                  node);
  return parts;
}

namespace {

// The scopes a function in `function_scope` captures from: from its parent scope up to the
// compiled function's scope, or to the root when that is not on the way. A nested function
// walks only up to the function it is made in, whose chain the lowering keeps in `shared`;
// functions nested N deep would otherwise each walk N scopes. Made for one nested function's
// lowering: its scopes are on the chain until it ends.
class CaptureScopes {
 public:
  CaptureScopes(Shared& shared, const ScopeInfo& info, AstScopeId function_scope, AstScopeId enclosing_scope,
                AstScopeId component_scope)
      : shared_(shared), previous_of_(shared.chain_of) {
    // An unknown scope leaves `on_chain_` false and `fallback_` empty, so `contains` answers false
    // for every scope and the shared chain is not touched.
    if (function_scope.value >= info.scopes.size()) return;
    std::optional<AstScopeId> scope = info.scopes[function_scope.value].parent;
    bool reached = false;
    std::vector<AstScopeId> walked;
    // The step limit ends the walk even if the parent links formed a cycle; an unset or
    // out-of-range parent ends it too.
    for (std::size_t steps = 0; scope && scope->value < info.scopes.size() && steps <= info.scopes.size(); ++steps) {
      // The shared chain can be reused when it currently describes the enclosing function and the
      // walk arrives at that function's scope. That scope and those above it are then taken from
      // the chain, so the walk stops before recording it. With parents 3 -> 2 -> 1 and a chain
      // kept for 1, function scope 3 records just 2.
      if (shared.chain_of && *scope == enclosing_scope && *shared.chain_of == enclosing_scope) {
        reached = true;
        break;
      }
      // The scope is recorded before the component test, so bindings of the component's own scope
      // count as captured while those further out do not.
      walked.push_back(*scope);
      if (*scope == component_scope) break;
      scope = info.scopes[scope->value].parent;
    }
    if (reached) {
      // Remembers just the scopes this object really inserted. A scope that an outer function's
      // object had already put on the chain must survive this one's destructor.
      for (auto id : walked)
        if (shared.chain.insert(id).second) added_.push_back(id);
      // The function's own scope goes on the chain for the sake of functions nested inside it:
      // they stop their walk at this scope and expect to find it there. After scope 3 is added, a
      // function with scope 4 directly inside it walks nothing, yet sees 3 as captured from
      // outside.
      if (shared.chain.insert(function_scope).second) own_added_ = true;
      // The chain now holds the function's own scope too, which its own capture test leaves out.
      own_ = function_scope;
      shared.chain_of = function_scope;
    } else {
      // The walk never met a usable chain, so this function keeps a private set of its ancestors.
      // Clearing `chain_of` makes functions nested in it take this path as well, since the shared
      // chain does not describe them.
      fallback_.insert(walked.begin(), walked.end());
      shared.chain_of = std::nullopt;
    }
    on_chain_ = reached;
  }
  // Puts the chain back as the constructor found it. Objects for nested functions have to end in
  // the reverse order of their creation, which scoping them to `lower_nested` ensures.
  ~CaptureScopes() {
    for (auto id : added_) shared_.chain.erase(id);
    if (own_added_) shared_.chain.erase(*own_);
    shared_.chain_of = previous_of_;
  }
  CaptureScopes(const CaptureScopes&) = delete;
  CaptureScopes& operator=(const CaptureScopes&) = delete;

  // Whether a binding of `scope` is captured from outside the function.
  bool contains(AstScopeId scope) const {
    if (!on_chain_) return fallback_.contains(scope);
    // The own scope is on the chain for deeper functions but is not outside this one, so it is
    // masked here. The mask applies just when this object added the scope.
    return shared_.chain.contains(scope) && !(own_added_ && scope == *own_);
  }

 private:
  Shared& shared_;
  std::optional<AstScopeId> previous_of_;
  std::vector<AstScopeId> added_;
  std::optional<AstScopeId> own_;
  bool own_added_ = false;
  bool on_chain_ = false;
  std::unordered_set<AstScopeId> fallback_;
};

// The outer bindings the function in [start, end) (or holding the given reference keys) reads,
// each once with its earliest reference, in order of those references.
CapturedContext gather_captured_context(const Shared& shared, const ScopeInfo& info, AstScopeId function_scope,
                                        const CaptureScopes& pure_scopes, std::uint32_t start, std::uint32_t end,
                                        const std::unordered_set<std::uint32_t>* keys) {
  CapturedContext captured;
  if (function_scope.value >= info.scopes.size()) return captured;
  // A scope without a parent has nothing around it to capture from.
  if (!info.scopes[function_scope.value].parent) return captured;
  // Decides whether one reference record is a captured read. The declaring identifier, names in
  // type annotations, type declarations and bindings outside the capture scopes are all turned
  // down; a missing index entry merely skips the tests that need one.
  auto counts = [&](std::uint32_t node_id, BindingId binding, std::uint32_t entry_start,
                    const identifier_loc_index::IdentifierLocEntry* entry) {
    const auto& data = info.bindings[binding.value];
    if (data.declaration_start && node_id == *data.declaration_start) return false;
    if (entry != nullptr && (entry->is_declaration_name || entry->in_type_annotation)) return false;
    if (is_type_declaration(data.declaration_type)) return false;
    // A named function expression's own name is loaded by name, never captured (see
    // HirBuilder::resolve_identifier).
    if (data.declaration_type == "FunctionExpression") return false;
    // This drops the function's own locals and those of functions inside it, whose references lie
    // in the same range or key set as the captured ones.
    if (!pure_scopes.contains(data.scope)) return false;
    return !(data.declaration_start && entry_start == *data.declaration_start);
  };
  auto location = [](const identifier_loc_index::IdentifierLocEntry* entry) -> Loc {
    if (entry == nullptr) return std::nullopt;
    // The location of the opening element, where the entry has one, is preferred to that of the
    // identifier itself.
    return entry->opening_element_loc ? Loc(entry->opening_element_loc) : Loc(entry->loc);
  };
  auto lookup = [&](std::uint32_t node_id) -> const identifier_loc_index::IdentifierLocEntry* {
    if (shared.index == nullptr) return nullptr;
    auto it = shared.index->find(node_id);
    return it == shared.index->end() ? nullptr : &it->second;
  };
  // Without keys, the function's source range selects the references. If `x` is read at 40 and 55
  // and `y` at 48, the result is `x` with the location at 40, then `y`.
  if (keys == nullptr) {
    // Records in start order: the first counted reference of a binding is its earliest.
    auto [first, last] = shared.in_range(start, end);
    for (auto it = first; it != last; ++it) {
      const auto* entry = lookup(it->node_id);
      if (!counts(it->node_id, it->binding, it->start, entry)) continue;
      if (!captured.contains(it->binding)) captured.insert_or_assign(it->binding, location(entry));
    }
    return captured;
  }
  struct Earliest {
    std::uint32_t start;
    Loc loc;
  };
  // The reference map is not walked in source order here, so the smallest start seen so far is
  // kept per binding and the order is settled afterwards. Reads of `x` at 30, `y` at 20 and `x` at
  // 10 leave `x` at 10 and `y` at 20, so `x` comes first.
  support::OrderedMap<BindingId, Earliest> found;
  for (const auto& [node_id, binding] : info.reference_to_binding) {
    if (!keys->contains(node_id)) continue;
    const auto* entry = lookup(node_id);
    // A reference with no index entry counts as starting at 0, which places it ahead of those with
    // a later start.
    const std::uint32_t entry_start = entry ? entry->start : 0;
    if (!counts(node_id, binding, entry_start, entry)) continue;
    auto it = found.find(binding);
    if (it == found.end()) {
      found.insert_or_assign(binding, Earliest{entry_start, location(entry)});
    } else if (entry_start < it->second.start) {
      it.value() = Earliest{entry_start, location(entry)};
    }
  }
  std::vector<std::pair<BindingId, Earliest>> sorted(found.begin(), found.end());
  // Stability matters when several bindings share a start, as happens when generated nodes have no
  // index entries: they then keep the order in which they were found.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& c) { return a.second.start < c.second.start; });
  for (auto& [binding, earliest] : sorted) captured.insert_or_assign(binding, earliest.loc);
  return captured;
}

// Reference keys inside a function without positions (generated code): the identifiers at the
// positions a read can take. Iterative, since generated code can nest deeply too.
using KeyItem =
    std::variant<const ast::Expression*, const ast::Statement*, const ast::JSXElement*, const ast::JSXFragment*>;

// Walks the tree with an explicit stack of node pointers and adds the ids of the identifiers it
// meets. The stack reverses the visiting order, which is harmless because the result is a set and
// `gather_captured_context` does the ordering.
void collect_reference_keys(KeyItem root, std::unordered_set<std::uint32_t>& keys) {
  std::vector<KeyItem> stack{root};
  auto push = [&](const ast::Expression& e) { stack.emplace_back(&e); };
  auto push_container = [&](const ast::JSXExpressionContainer& c) {
    // A container that holds no expression adds nothing.
    if (const auto* inner = std::get_if<ast::NodeBox<ast::Expression>>(&c.expression)) push(**inner);
  };
  while (!stack.empty()) {
    const KeyItem item = stack.back();
    stack.pop_back();
    if (const auto* const* sp = std::get_if<const ast::Statement*>(&item)) {
      const auto* known = known_of(**sp);
      // A statement that `known_of` gives no node for is passed over, as are the kinds that reach
      // the empty last case below.
      if (known == nullptr) continue;
      ast::visit_node(support::Overloaded{
                          [&](const ast::BlockStatement& s) {
                            for (const auto& inner : s.body) stack.emplace_back(&inner);
                          },
                          [&](const ast::ReturnStatement& s) {
                            if (s.argument) push(**s.argument);
                          },
                          [&](const ast::IfStatement& s) {
                            push(*s.test);
                            stack.emplace_back(&*s.consequent);
                            if (s.alternate) stack.emplace_back(&**s.alternate);
                          },
                          [&](const ast::ThrowStatement& s) { push(*s.argument); },
                          [&](const ast::ExpressionStatement& s) { push(*s.expression); },
                          [&](const ast::VariableDeclaration& s) {
                            // The initializer is a read while the declared name is not, so just
                            // the initializer is followed.
                            for (const auto& d : s.declarations)
                              if (d.init) push(**d.init);
                          },
                          [&](const auto&) {},
                      },
                      *known);
      continue;
    }
    if (const auto* const* ep = std::get_if<const ast::JSXElement*>(&item)) {
      const ast::JSXElement& el = **ep;
      // The tag name can be a reference to a component binding. A host tag such as `div` may be
      // added too without effect, because the keys merely filter entries of
      // `reference_to_binding`.
      if (const auto* tag = std::get_if<ast::JSXIdentifier>(&el.opening_element.name); tag && tag->base.node_id) {
        keys.insert(*tag->base.node_id);
      }
      for (const auto& attribute : el.opening_element.attributes) {
        if (const auto* spread = std::get_if<ast::JSXSpreadAttribute>(&attribute)) {
          push(*spread->argument);
        } else if (const auto& a = std::get<ast::JSXAttribute>(attribute); a.value) {
          // A string value reads no binding, so it is skipped; an attribute without a value never
          // gets this far.
          if (const auto* c = std::get_if<ast::JSXExpressionContainer>(&*a.value)) push_container(*c);
        }
      }
      for (const auto& child : el.children) {
        if (const auto* inner = std::get_if<ast::NodeBox<ast::JSXElement>>(&child)) stack.emplace_back(&**inner);
        if (const auto* c = std::get_if<ast::JSXExpressionContainer>(&child)) push_container(*c);
        if (const auto* spread = std::get_if<ast::JSXSpreadChild>(&child)) push(*spread->expression);
      }
      continue;
    }
    if (const auto* const* fp = std::get_if<const ast::JSXFragment*>(&item)) {
      for (const auto& child : (*fp)->children) {
        if (const auto* inner = std::get_if<ast::NodeBox<ast::JSXElement>>(&child)) stack.emplace_back(&**inner);
        if (const auto* c = std::get_if<ast::JSXExpressionContainer>(&child)) push_container(*c);
      }
      continue;
    }
    const ast::Expression* e = std::get<const ast::Expression*>(item);
    ast::visit_node(support::Overloaded{
                        [&](const ast::Identifier& id) {
                          // An identifier without a node id cannot be matched to a binding and is
                          // left out.
                          if (id.base.node_id) keys.insert(*id.base.node_id);
                        },
                        [&](const ast::CallExpression& c) {
                          push(*c.callee);
                          for (const auto& a : c.arguments) push(a);
                        },
                        [&](const ast::OptionalCallExpression& c) {
                          push(*c.callee);
                          for (const auto& a : c.arguments) push(a);
                        },
                        [&](const ast::NewExpression& c) {
                          push(*c.callee);
                          for (const auto& a : c.arguments) push(a);
                        },
                        [&](const ast::MemberExpression& m) { push(*m.object); },
                        [&](const ast::OptionalMemberExpression& m) { push(*m.object); },
                        [&](const ast::UnaryExpression& u) { push(*u.argument); },
                        [&](const ast::UpdateExpression& u) { push(*u.argument); },
                        [&](const ast::SpreadElement& u) { push(*u.argument); },
                        [&](const ast::ParenthesizedExpression& u) { push(*u.expression); },
                        [&](const ast::TypeCastExpression& u) { push(*u.expression); },
                        [&](const ast::BinaryExpression& x) {
                          push(*x.left);
                          push(*x.right);
                        },
                        [&](const ast::LogicalExpression& x) {
                          push(*x.left);
                          push(*x.right);
                        },
                        [&](const ast::ConditionalExpression& c) {
                          push(*c.test);
                          push(*c.consequent);
                          push(*c.alternate);
                        },
                        [&](const ast::AssignmentExpression& a) { push(*a.right); },
                        [&](const ast::SequenceExpression& s) {
                          for (const auto& x : s.expressions) push(x);
                        },
                        [&](const ast::TemplateLiteral& s) {
                          for (const auto& x : s.expressions) push(x);
                        },
                        [&](const ast::ArrayExpression& a) {
                          for (const auto& x : a.elements)
                            if (x) push(**x);
                        },
                        [&](const ast::ObjectExpression& o) {
                          for (const auto& p : o.properties) {
                            if (const auto* prop = std::get_if<ast::ObjectProperty>(&p)) push(*prop->value);
                            if (const auto* spread = std::get_if<ast::SpreadElement>(&p)) push(*spread->argument);
                          }
                        },
                        [&](const ast::ArrowFunctionExpression& f) {
                          // Nested functions are entered because the outer function must also
                          // capture what they read: in `() => () => x` the outer arrow has to
                          // supply `x` to the inner one. Names bound inside them are collected as
                          // well and fall away later at the scope test in
                          // `gather_captured_context`.
                          if (const auto* block = std::get_if<ast::BlockStatement>(&*f.body)) {
                            for (const auto& s : block->body) stack.emplace_back(&s);
                          } else {
                            push(*std::get<ast::NodeBox<ast::Expression>>(*f.body));
                          }
                        },
                        [&](const ast::FunctionExpression& f) {
                          for (const auto& s : f.body.body) stack.emplace_back(&s);
                        },
                        [&](const ast::JSXElement& el) { stack.emplace_back(&el); },
                        [&](const ast::JSXFragment& f) { stack.emplace_back(&f); },
                        [&](const auto&) {},
                    },
                    *e);
  }
}

void collect_expression_reference_keys(const ast::Expression& root, std::unordered_set<std::uint32_t>& keys) {
  collect_reference_keys(&root, keys);
}
void collect_statement_reference_keys(const ast::Statement& root, std::unordered_set<std::uint32_t>& keys) {
  collect_reference_keys(&root, keys);
}

// The function's own scope; for a function without positions, the first unclaimed function scope
// below the enclosing one that declares its parameter names.
AstScopeId function_scope_of(HirBuilder& b, const ast::BaseNode& base, const std::vector<ast::PatternLike>& params,
                             bool search) {
  const ScopeInfo& info = b.scope_info;
  // A scope recorded for the node itself takes precedence over any search.
  if (auto scope = info.resolve_scope_for_node(base.node_id)) return *scope;
  // A non-empty source range means the node has a real position, so no guess by parameter names is
  // made. Missing positions read as 0 and 0, which fails `0 < 0` and lets the search go on.
  if (!search || base.start.value_or(0) < base.end.value_or(0)) return info.program_scope;
  std::unordered_set<AstScopeId> owned;
  // Scopes that some node already maps to belong to that node and cannot be candidates.
  for (const auto& [node, scope] : info.node_to_scope) owned.insert(scope);
  std::vector<std::string_view> names;
  for (const auto& p : params) {
    // Just plain identifier parameters are compared. With none of them, the name test below passes
    // for any free function scope.
    if (const auto* id = std::get_if<ast::Identifier>(&p)) names.push_back(id->name);
  }
  std::vector<bool> below(info.scopes.size(), false);
  if (b.function_scope().value < below.size()) below[b.function_scope().value] = true;
  // One forward pass marks all descendants provided parents come before their children in
  // `scopes`. Starting from scope 2, with 3 under 2 and 4 under 3, it marks 3 and then 4.
  for (const auto& scope : info.scopes) {
    if (scope.parent && scope.parent->value < below.size() && below[scope.parent->value]) below[scope.id.value] = true;
  }
  for (const auto& scope : info.scopes) {
    if (!below[scope.id.value] || scope.kind != ast::scope::ScopeKind::Function) continue;
    if (owned.contains(scope.id) || b.claimed_function_scopes().contains(scope.id)) continue;
    bool all = true;
    for (auto name : names) all = all && scope.bindings.contains(name);
    if (!all) continue;
    // Claiming the scope keeps siblings apart: of two generated arrows that both take `e`, the
    // first gets the first matching scope and the second gets the next one.
    b.claimed_function_scopes().insert(scope.id);
    return scope.id;
  }
  return info.program_scope;
}

// Lowers a nested function with a builder of its own on the shared tables: the context identifiers
// it adds go when it ends, and all it added goes when it fails.
CompilerResult<hir::FunctionId> lower_nested(Lowerer& l, const FunctionParts& parts, AstScopeId scope,
                                             const std::unordered_set<std::uint32_t>* keys) {
  HirBuilder& b = l.b;
  const std::uint32_t start = parts.base->start.value_or(0);
  const std::uint32_t end = parts.base->end.value_or(0);
  // Starts from the enclosing function's context, so bindings captured further out stay available
  // here. The loop below adds this function's own captures and, for a binding already present,
  // replaces the location with the one found here.
  CapturedContext captured = b.context();
  // Has to stay alive across `lower_inner`, since functions nested deeper extend the chain it sets
  // up. It also has to exist before the captures are gathered, because they are tested against it.
  const CaptureScopes capture_scopes(l.shared, b.scope_info, scope, b.function_scope(), b.component_scope());
  for (const auto& [binding, loc] :
       gather_captured_context(l.shared, b.scope_info, scope, capture_scopes, start, end, keys)) {
    captured.insert_or_assign(binding, loc);
  }
  NameTables& tables = b.tables();
  // Taken before the inner builder can touch the shared tables, so that both exits below can tell
  // its additions from the enclosing function's.
  const NameTables::Mark mark = tables.mark();
  InnerInputs inputs{tables, std::move(captured), scope, b.component_scope(), false};
  auto inner = lower_inner(l.shared, parts, b.scope_info, b.env, std::move(inputs));
  if (!inner) {
    tables.undo_to(mark);
    return std::unexpected(std::move(inner.error()));
  }
  // On success just the context identifiers go; other additions to the tables remain for the
  // enclosing function.
  tables.drop_context_since(mark);
  return b.env.functions.push(std::move(*inner));
}

}  // namespace

// Turns an arrow or function expression into a value that refers to the separately lowered
// function by id. Any other expression is reported as an invariant error.
ValueResult Lowerer::lower_function(const ast::Expression& expression) {
  FunctionParts parts;
  hir::FunctionExpressionType type = hir::FunctionExpressionType::ArrowFunctionExpression;
  if (const auto* arrow = ast::node_if<ast::ArrowFunctionExpression>(&expression)) {
    parts = parts_of(arrow);
  } else if (const auto* fn = ast::node_if<ast::FunctionExpression>(&expression)) {
    parts = parts_of(fn);
    type = hir::FunctionExpressionType::FunctionExpression;
  } else {
    CompilerDiagnostic d;
    d.category = ErrorCategory::Invariant;
    d.reason = "lower_function called with non-function expression";
    return std::unexpected(to_error(std::move(d)));
  }
  const AstScopeId scope = function_scope_of(b, *parts.base, *parts.params, true);
  std::optional<std::unordered_set<std::uint32_t>> keys;
  // The same test as in `function_scope_of`: without a non-empty range, references cannot be
  // selected by position, so their node ids are collected from the body instead.
  if (!(parts.base->start.value_or(0) < parts.base->end.value_or(0))) {
    keys.emplace();
    if (parts.expression_body) {
      collect_expression_reference_keys(*parts.expression_body, *keys);
    } else {
      for (const auto& s : parts.block_body->body) collect_statement_reference_keys(s, *keys);
    }
  }
  // A null key set tells the capture step to go by source range.
  auto id = lower_nested(*this, parts, scope, keys ? &*keys : nullptr);
  if (!id) {
    // Only the nested function's first error is kept.
    CompilerError first;
    if (!id.error().details.empty()) first.details.push_back(id.error().details.front());
    return std::unexpected(std::move(first));
  }
  return v::FunctionExpression{parts.id, std::nullopt, type, *id, convert_loc(parts.base->loc)};
}

CompilerResult<std::optional<hir::ObjectProperty>> Lowerer::lower_object_method(const ast::ObjectMethod& method) {
  using Out = std::optional<hir::ObjectProperty>;
  const Loc loc = convert_loc(method.base.loc);
  if (method.kind != ast::ObjectMethodKind::Method) {
    const char* which = method.kind == ast::ObjectMethodKind::Get ? "get" : "set";
    if (auto r = record(b, ErrorCategory::Todo,
                        fmt::format("(BuildHIR::lowerExpression) Handle {} functions in ObjectExpression", which), loc);
        !r)
      return std::unexpected(std::move(r.error()));
    return Out();
  }
  // The key is lowered before the function value, so the instructions of a computed key precede
  // the `ObjectMethod` instruction, in line with JavaScript's evaluation order.
  auto key = lower_property_key(*method.key, method.computed);
  if (!key) return std::unexpected(std::move(key.error()));
  hir::ObjectPropertyKey property_key =
      *key ? std::move(**key) : hir::ObjectPropertyKey(hir::ObjectPropertyKeyString{""});
  // The name is left empty because a method's key creates no binding inside its body.
  FunctionParts parts{&method.params,   &method.body,    nullptr,     std::nullopt,
                      method.generator, method.is_async, &method.base};
  const AstScopeId scope =
      b.scope_info.resolve_scope_for_node(method.base.node_id).value_or(b.scope_info.program_scope);
  // Methods are handled by source range alone: there is neither a scope search nor a key set here.
  auto id = lower_nested(*this, parts, scope, nullptr);
  if (!id) return std::unexpected(std::move(id.error()));
  const Place place = lower_value_to_temporary(b, v::ObjectMethod{*id, loc});
  return Out(hir::ObjectProperty{std::move(property_key), hir::ObjectPropertyType::Method, place});
}

// Lowers the function to a temporary first, then finds the binding its name declares and stores
// the temporary there.
Result Lowerer::lower_function_declaration(const ast::FunctionDeclaration& declaration) {
  const Loc loc = convert_loc(declaration.base.loc);
  const FunctionParts parts = parts_of(&declaration);
  const AstScopeId scope =
      b.scope_info.resolve_scope_for_node(declaration.base.node_id).value_or(b.scope_info.program_scope);
  auto id = lower_nested(*this, parts, scope, nullptr);
  if (!id) return std::unexpected(std::move(id.error()));
  const Place function = lower_value_to_temporary(
      b, v::FunctionExpression{parts.id, std::nullopt, hir::FunctionExpressionType::FunctionDeclaration, *id, loc});
  // An anonymous declaration, as in `export default function () {}`, has no name to store to, so
  // the temporary is all it leaves.
  if (!declaration.id) return {};
  const ast::Identifier& name = *declaration.id;
  const Loc name_loc = name.base.loc ? convert_loc(name.base.loc) : loc;
  // The name belongs to the scope around the function: its own scope holds its parameters and
  // var declarations, one of which may share the name (`function e(e) {}`) and is not it.
  AstScopeId name_scope = scope;
  // Without a valid parent, the name is looked up in `scope` itself.
  if (scope.value < b.scope_info.scopes.size() && b.scope_info.scopes[scope.value].parent)
    name_scope = *b.scope_info.scopes[scope.value].parent;
  std::optional<Place> target;
  bool context = false;
  // The direct lookup by scope and name comes first; resolving through the identifier's node id is
  // the fallback when it finds nothing.
  if (auto binding = b.get_function_declaration_binding(name_scope, name.name)) {
    context = b.is_context_binding(*binding);
    auto identifier = b.resolve_binding_with_loc(name.name, *binding, name_loc);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    target = place_of(*identifier, name_loc);
  } else {
    auto resolved = b.resolve_identifier(name.name, name_loc, name.base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // Kept in a variable because the retry below may replace it, and the context test has to use
    // the same key that produced the final resolution.
    std::optional<std::uint32_t> key = name.base.node_id;
    // A global result can mean merely that the node id led to no binding. The name is therefore
    // looked up once more from `name_scope`, and a binding found there is resolved through its
    // declaration position.
    if (const auto* nonlocal = std::get_if<NonLocalBinding>(&*resolved);
        nonlocal && std::holds_alternative<hir::binding::Global>(*nonlocal)) {
      if (auto binding = b.scope_info.get_binding(name_scope, name.name)) {
        key = b.scope_info.bindings[binding->value].declaration_start;
        resolved = b.resolve_identifier(name.name, name_loc, key);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
      }
    }
    // Just a local binding gives a place to store to. Anything else, such as an import or a name
    // that is still global, leaves `target` empty and ends in the invariant error below.
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      target = place_of(local->identifier, name_loc);
      context = b.is_context_identifier(key);
    }
  }
  if (!target) {
    return fail_invariant(b, fmt::format("Could not find binding for function declaration `{}`", name.name), loc);
  }
  // A context variable is shared with closures and needs `StoreContext`, so that its accesses
  // agree on how it is kept; other locals use `StoreLocal`. Both stores carry the `Function` kind,
  // which marks the target as coming from a function declaration.
  if (context) {
    lower_value_to_temporary(b, v::StoreContext{hir::LValue{*target, InstructionKind::Function}, function, loc});
  } else {
    lower_value_to_temporary(
        b, v::StoreLocal{hir::LValue{*target, InstructionKind::Function}, function, std::nullopt, loc});
  }
  return {};
}

}  // namespace zoruz_compiler_lowering::build_hir::detail
