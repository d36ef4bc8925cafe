// Writing compiled functions back: plainly in place of the source function, behind a gating
// function as a conditional, or in the hoisting-safe form for a declaration used above itself;
// then the outlined functions, the memo-cache import and the other requested imports.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "support/json.h"
#include "zoruz_compiler/entrypoint/ast_support.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace zoruz_compiler::entrypoint::program {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;
namespace json = boost::json;

namespace {

// Compiled code's cache calls are first renamed to this name, which no source identifier can
// have, so that the final rename to the import's local name reaches only compiled code.
constexpr std::string_view MEMO_CACHE_MARK = "\x01useMemoCache";

// A node without a start matches nothing, so built nodes that carry no position are not mistaken
// for a source function.
bool matches(const ast::BaseNode& base, std::uint32_t start) { return base.start && *base.start == start; }

// Built nodes carry their type, so that their JSON form has one in record positions too.
ast::Identifier identifier(std::string name) {
  ast::Identifier id;
  id.base.node_type = "Identifier";
  id.name = std::move(name);
  return id;
}
ast::Expression identifier_expression(std::string name) { return ast::Expression(identifier(std::move(name))); }
ast::NodeBox<ast::Expression> boxed(ast::Expression e) { return ast::NodeBox<ast::Expression>(std::move(e)); }

// Null for a statement of any other alternative, such as one kept as raw JSON. std::get_if accepts
// a null pointer and returns null, but callers that use node_if check the result first.
ast::KnownStatement* known_mut(ast::Statement& statement) { return std::get_if<ast::KnownStatement>(&statement); }

// A function node of the compiled function's name, parameters, body and flags.
template <class F>
F function_node(const CodegenFunction& compiled) {
  F f;
  f.id = compiled.id;
  // Parameters and body are copied, so `compiled` stays whole and the same function can still be
  // used elsewhere.
  f.params = compiled.params;
  f.body = compiled.body;
  if (!f.body.base.node_type) f.body.base.node_type = "BlockStatement";
  f.generator = compiled.generator;
  f.is_async = compiled.is_async;
  return f;
}

// The parameters and body are moved out of `movable` when it is given (it is `compiled`).
template <class F>
void replace_function(F& f, const CodegenFunction& compiled, CodegenFunction* movable) {
  f.id = compiled.id;
  // `compiled` and `movable` are the same object, so after the move its parameters and body are
  // used up. A second replacement from it would write an empty function, which is why the visitors
  // stop at their first match.
  if (movable != nullptr) {
    f.params = std::move(movable->params);
    f.body = std::move(movable->body);
  } else {
    f.params = compiled.params;
    f.body = compiled.body;
  }
  f.generator = compiled.generator;
  f.is_async = compiled.is_async;
  // The source's return type and type parameters described the signature that was just replaced.
  // The node's `base` is left alone on purpose: its start and node id are still needed to find
  // this function after the swap.
  f.return_type.reset();
  f.type_parameters.reset();
}

void replace_declaration(ast::FunctionDeclaration& f, const CodegenFunction& compiled, CodegenFunction* movable) {
  replace_function(f, compiled, movable);
  // These two fields exist on declarations but not on function expressions, so the shared template
  // cannot clear them.
  f.predicate.reset();
  f.declare.reset();
}

ast::Statement const_declaration(ast::Identifier id, ast::Expression init) {
  ast::VariableDeclarator declarator;
  declarator.base.node_type = "VariableDeclarator";
  declarator.id = ast::PatternLike(std::move(id));
  declarator.init = boxed(std::move(init));
  ast::VariableDeclaration declaration;
  declaration.kind = ast::VariableDeclarationKind::Const;
  declaration.declarations.push_back(std::move(declarator));
  return ast::Statement(ast::KnownStatement(std::move(declaration)));
}

void copy_comments(const ast::BaseNode& from, ast::BaseNode& to) {
  const ast::BaseNodeRare& f = *from.rare;
  const ast::BaseNodeRare& t = *to.rare;
  // With no comments on either side there is nothing to carry over, and returning here avoids
  // calling edit() on the target's rare data.
  if (!f.leading_comments && !f.inner_comments && !f.trailing_comments && !t.leading_comments && !t.inner_comments &&
      !t.trailing_comments)
    return;
  ast::BaseNodeRare& out = to.rare.edit();
  // The three lists replace those of the target, including with nothing where the source node has
  // none; they are not merged.
  out.leading_comments = f.leading_comments;
  out.inner_comments = f.inner_comments;
  out.trailing_comments = f.trailing_comments;
}

ast::BaseNode& statement_base(ast::Statement& statement) {
  // Two visits are needed because a known statement is itself a variant, whose alternatives may be
  // boxed. The other alternatives of a statement have their `base` directly.
  return *ast::visit_node(
      [](auto& alt) -> ast::BaseNode* {
        if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, ast::KnownStatement>)
          return ast::visit_node([](auto& s) { return &vis::detail::unbox_mut(s).base; },
                                 static_cast<ast::KnownStatement::variant&>(alt));
        else
          return &alt.base;
      },
      static_cast<ast::Statement::variant&>(statement));
}

// A call of `callee` with no arguments.
ast::Expression call(std::string callee, std::vector<ast::Expression> arguments = {}) {
  ast::CallExpression c;
  c.callee = boxed(identifier_expression(std::move(callee)));
  c.arguments = std::move(arguments);
  return ast::Expression(std::move(c));
}

// Renames identifiers that stand as expressions of their own. Returning false keeps the walk
// going, so one pass handles every match it is offered, not just the first.
struct Renamer : vis::MutVisitor {
  std::string_view from;
  std::string_view to;
  bool visit_expression(ast::Expression& e) {
    if (auto* id = std::get_if<ast::Identifier>(&e); id && id->name == from) id->name = std::string(to);
    return false;
  }
};

void rename_in_block(ast::BlockStatement& block, std::string_view from, std::string_view to) {
  // Goes through the statements one by one because the walker takes a statement, while a function
  // body is a block.
  for (auto& statement : block.body) rename_identifiers(statement, from, to);
}

// The cache declaration code generation puts among a compiled body's first statements
// (`const $ = useMemoCache(n)`): renames its callee and says whether it found it.
bool rename_cache_callee(ast::BlockStatement& block, std::string_view from, std::string_view to) {
  for (auto& statement : block.body) {
    auto* k = known_mut(statement);
    auto* declaration = k ? ast::node_if<ast::VariableDeclaration>(k) : nullptr;
    // Code generation declares the cache alone in its declaration, so one with several declarators
    // or without an initialiser cannot be it.
    if (!declaration || declaration->declarations.size() != 1 || !declaration->declarations[0].init) continue;
    auto* c = std::get_if<ast::CallExpression>(&**declaration->declarations[0].init);
    auto* callee = c ? std::get_if<ast::Identifier>(c->callee.get()) : nullptr;
    if (!callee || callee->name != from) continue;
    callee->name = std::string(to);
    // Stops at the first match, and nested blocks are not searched. On false nothing was changed,
    // and the caller falls back to the walk over the whole body.
    return true;
  }
  return false;
}

// Whether the placeholder's name can come from anywhere but the cache declarations: the
// source's text (an escape could spell it too) or a configured or imported name.
bool placeholder_may_be_named_elsewhere(const imports::ProgramContext& context) {
  constexpr std::string_view placeholder = zoruz_compiler_reactive_scopes::MEMO_CACHE_PLACEHOLDER;
  // Without the source text nothing can be ruled out. True is the cautious answer here: it costs a
  // full walk, while a wrong false would leave uses of the name unrenamed.
  if (!context.code) return true;
  const std::string_view code = *context.code;
  if (code.find(placeholder) != std::string_view::npos || code.find("\\u") != std::string_view::npos) return true;
  for (const auto* name : {&context.instrument_fn_name, &context.instrument_gating_name, &context.hook_guard_name})
    if (*name && **name == placeholder) return true;
  for (const auto& [module, specifiers] : context.imports)
    for (const auto& [specifier, binding] : specifiers)
      if (binding.name == placeholder) return true;
  return false;
}

// Offers the top-level statements to the visitor until it replaces something.
bool run_over_program(ast::Program& program, auto& visitor) {
  for (auto& statement : program.body) {
    // The walk's result is optional. An empty one does not count as a replacement, so the loop
    // moves on to the next statement.
    auto replaced = vis::walk_statement_mut(visitor, statement);
    if (replaced && *replaced) return true;
  }
  return false;
}

// ---- referenced before declaration

// Whether the expression uses `name` where the search looks: identifiers, member objects,
// callees and arguments, operands, conditionals, and the names of JSX elements.
bool expression_uses(const ast::Expression& root, const std::string& name) {
  // Explicit stacks take the place of recursion, so a deeply nested expression does not use up the
  // call stack. Function expressions match none of the branches, so names used inside their bodies
  // do not count.
  std::vector<const ast::Expression*> stack{&root};
  std::vector<const ast::JSXElement*> elements;
  std::vector<const ast::JSXChild*> children;
  // Compares the identifier at the root of the element's name. An element whose name has no such
  // identifier counts as no use.
  auto element_uses = [&](const ast::JSXElement& element) {
    const auto* id = jsx_root_identifier(element.opening_element.name);
    return id && id->name == name;
  };
  auto walk_children = [&](const std::vector<ast::JSXChild>& list) {
    for (const auto& child : list) children.push_back(&child);
  };
  while (!stack.empty() || !children.empty()) {
    // Pending JSX children are emptied before the next expression is taken. Among them just
    // elements and fragments are followed.
    if (!children.empty()) {
      const auto* child = children.back();
      children.pop_back();
      if (const auto* element = std::get_if<ast::NodeBox<ast::JSXElement>>(child)) {
        if (element_uses(**element)) return true;
        walk_children((*element)->children);
      } else if (const auto* fragment = std::get_if<ast::NodeBox<ast::JSXFragment>>(child)) {
        walk_children((*fragment)->children);
      }
      continue;
    }
    const auto* e = stack.back();
    stack.pop_back();
    if (const auto* id = std::get_if<ast::Identifier>(e)) {
      if (id->name == name) return true;
    } else if (const auto* member = std::get_if<ast::MemberExpression>(e)) {
      // The object alone is followed: in `a.Foo` the property name Foo is no use of a variable
      // Foo.
      stack.push_back(member->object.get());
    } else if (const auto* c = std::get_if<ast::CallExpression>(e)) {
      stack.push_back(c->callee.get());
      for (const auto& argument : c->arguments) stack.push_back(&argument);
    } else if (const auto* binary = std::get_if<ast::BinaryExpression>(e)) {
      stack.push_back(binary->left.get());
      stack.push_back(binary->right.get());
    } else if (const auto* logical = std::get_if<ast::LogicalExpression>(e)) {
      stack.push_back(logical->left.get());
      stack.push_back(logical->right.get());
    } else if (const auto* conditional = std::get_if<ast::ConditionalExpression>(e)) {
      stack.push_back(conditional->test.get());
      stack.push_back(conditional->consequent.get());
      stack.push_back(conditional->alternate.get());
    } else if (const auto* element = std::get_if<ast::NodeBox<ast::JSXElement>>(e)) {
      if (element_uses(**element)) return true;
      walk_children((*element)->children);
    } else if (const auto* fragment = std::get_if<ast::JSXFragment>(e)) {
      walk_children(fragment->children);
    }
  }
  return false;
}

bool json_uses(const json::value& root, const std::string& name) {
  // Looks for an object such as {"type": "Identifier", "name": "Foo"}. The statement has no typed
  // form, so its raw JSON is searched wherever the object walk leads, which is a wider search than
  // the one for typed expressions.
  return walk_json_objects(root, [&](const json::object& object) {
    const auto* type = support::json::find_string(object, "type");
    const auto* id_name = support::json::find_string(object, "name");
    const bool found =
        type && id_name && support::json::view(*type) == "Identifier" && support::json::view(*id_name) == name;
    return found ? JsonStep::Stop : JsonStep::Descend;
  });
}

bool declarators_use(const ast::VariableDeclaration& declaration, const std::string& name) {
  for (const auto& declarator : declaration.declarations)
    if (declarator.init && expression_uses(**declarator.init, name)) return true;
  return false;
}

bool statement_uses(const ast::Statement& statement, const std::string& name) {
  // Raw statements are dealt with first, since the typed lookups below have nothing to match for
  // them.
  if (const auto* unknown = std::get_if<ast::UnknownStatement>(&statement)) return json_uses(unknown->raw.get(), name);
  const auto* k = known(statement);
  if (const auto* ret = std::get_if<ast::ReturnStatement>(k))
    return ret->argument && expression_uses(**ret->argument, name);
  if (const auto* expression = std::get_if<ast::ExpressionStatement>(k))
    return expression_uses(*expression->expression, name);
  if (const auto* declaration = std::get_if<ast::VariableDeclaration>(k)) return declarators_use(*declaration, name);
  if (const auto* named = ast::node_if<ast::ExportNamedDeclaration>(k)) {
    // An export either carries a declaration or lists names. With a declaration, the initialisers
    // of its variables are what can use the name.
    if (named->declaration) {
      const auto* variables = std::get_if<ast::VariableDeclaration>(&**named->declaration);
      return variables && declarators_use(*variables, name);
    }
    for (const auto& specifier : named->specifiers) {
      // In `export { Foo as Bar }` the local name Foo is what refers to the function; the exported
      // name is not compared.
      const auto* plain = std::get_if<ast::ExportSpecifierData>(&specifier);
      const auto* local = plain ? std::get_if<ast::Identifier>(&plain->local) : nullptr;
      if (local && local->name == name) return true;
    }
    return false;
  }
  if (const auto* export_default = std::get_if<ast::ExportDefaultDeclaration>(k)) {
    const auto* expression = std::get_if<ast::NodeBox<ast::Expression>>(&*export_default->declaration);
    return expression && expression_uses(**expression, name);
  }
  // Other statements, such as loops, conditionals and function declarations, count as no use.
  return false;
}

std::unordered_set<std::uint32_t> referenced_before_declaration(const std::vector<CompiledFunctionToApply>& functions,
                                                                const ast::Program& program) {
  // Names whose declaration has not been reached yet, each with its function's node id. If two
  // functions share a name, the later one's id replaces the earlier one's.
  support::OrderedMap<std::string, std::uint32_t> tracked;
  for (const auto& f : functions)
    if (f.kind == FunctionKind::Declaration && f.name && f.node_id) tracked[*f.name] = *f.node_id;
  std::unordered_set<std::uint32_t> referenced;
  for (const auto& statement : program.body) {
    if (tracked.empty()) break;
    if (const auto* declaration = ast::node_if<ast::FunctionDeclaration>(known(statement))) {
      if (declaration->id && tracked.contains(declaration->id->name)) {
        // From here on the name stands below its declaration, so later uses no longer matter. In
        // `memo(Foo); function Foo() {}` the call comes first, while Foo is still tracked, and
        // marks it as referenced.
        tracked.erase(declaration->id->name);
        continue;
      }
    }
    for (const auto& [name, node_id] : tracked)
      if (statement_uses(statement, name)) referenced.insert(node_id);
  }
  return referenced;
}

// ---- finding the source function

// A copy of the function with this node id as an expression, found through nested statements
// and expressions.
struct FunctionCopier : vis::MutVisitor {
  std::uint32_t node_id;
  std::optional<ast::Expression> copy;
  bool visit_statement(ast::Statement& statement) {
    auto* k = known_mut(statement);
    // The declaration may stand alone, in a named export or in a default export; the two checks
    // below look inside the export forms.
    const ast::FunctionDeclaration* declaration = k ? ast::node_if<ast::FunctionDeclaration>(k) : nullptr;
    if (auto* named = k ? ast::node_if<ast::ExportNamedDeclaration>(k) : nullptr; named && named->declaration)
      declaration = ast::node_if<ast::FunctionDeclaration>(&**named->declaration);
    if (auto* default_export = k ? std::get_if<ast::ExportDefaultDeclaration>(k) : nullptr)
      declaration = ast::node_if<ast::FunctionDeclaration>(&*default_export->declaration);
    // An absent node id never equals the wanted one. Returning false lets the walk continue to
    // functions nested further down.
    if (!declaration || declaration->base.node_id != node_id) return false;
    ast::FunctionExpression f;
    f.base = declaration->base;
    // The copied base can still carry the declaration's node type, but the new node is an
    // expression, so the type is cleared.
    f.base.node_type.reset();
    f.params = declaration->params;
    f.body = declaration->body;
    f.id = declaration->id;
    f.generator = declaration->generator;
    f.is_async = declaration->is_async;
    f.return_type = declaration->return_type;
    f.type_parameters = declaration->type_parameters;
    copy = ast::Expression(ast::NodeBox<ast::FunctionExpression>(std::move(f)));
    return true;
  }
  bool visit_expression(ast::Expression& e) {
    const ast::BaseNode* base = nullptr;
    if (const auto* f = ast::node_if<ast::FunctionExpression>(&e)) base = &f->base;
    if (const auto* f = ast::node_if<ast::ArrowFunctionExpression>(&e)) base = &f->base;
    if (!base || base->node_id != node_id) return false;
    // A full copy is taken because the original node is overwritten later, while this one becomes
    // the other branch of the gate's conditional.
    copy = e;
    return true;
  }
};

std::optional<ast::Expression> copy_source_function(ast::Program& program, std::uint32_t node_id) {
  FunctionCopier copier;
  // The result is empty when no function has this id. This has to run while the program still
  // holds the source functions.
  copier.node_id = node_id;
  run_over_program(program, copier);
  return std::move(copier.copy);
}

bool call_argument_holds_function(const ast::Expression& argument, std::uint32_t node_id) {
  // Follows arguments through nested calls, so in `memo(forwardRef(() => ...))` the arrow function
  // is found two calls deep. Callees are not searched.
  std::vector<const ast::Expression*> stack{&argument};
  while (!stack.empty()) {
    const auto* e = stack.back();
    stack.pop_back();
    if (const auto* f = ast::node_if<ast::FunctionExpression>(e); f && f->base.node_id == node_id) return true;
    if (const auto* f = ast::node_if<ast::ArrowFunctionExpression>(e); f && f->base.node_id == node_id) return true;
    if (const auto* c = std::get_if<ast::CallExpression>(e))
      for (const auto& a : c->arguments) stack.push_back(&a);
  }
  return false;
}

bool declarators_hold_function(const ast::VariableDeclaration& declaration, std::uint32_t node_id) {
  for (const auto& declarator : declaration.declarations) {
    if (!declarator.init) continue;
    const auto& init = **declarator.init;
    if (const auto* f = ast::node_if<ast::FunctionExpression>(&init); f && f->base.node_id == node_id) return true;
    if (const auto* f = ast::node_if<ast::ArrowFunctionExpression>(&init); f && f->base.node_id == node_id) return true;
    // A call as initialiser covers wrapped functions such as `const A = memo(() => ...)`; each
    // argument is searched through further calls.
    if (const auto* c = std::get_if<ast::CallExpression>(&init))
      for (const auto& a : c->arguments)
        if (call_argument_holds_function(a, node_id)) return true;
  }
  return false;
}

bool is_function_with_id(const ast::FunctionDeclaration* f, std::uint32_t node_id) {
  return f && f->base.node_id == node_id;
}

// Whether the statement holds the function at a declaration, initialiser, export or nested
// statement position; other functions' bodies do not count. Iterative over nested statements.
bool statement_contains(const ast::Statement& root, std::uint32_t node_id) {
  std::vector<const ast::Statement*> stack{&root};
  while (!stack.empty()) {
    // Null for a statement without a typed form; there is nothing to look into then.
    const auto* k = known(*stack.back());
    stack.pop_back();
    if (!k) continue;
    bool found = ast::visit_node(
        [&](const auto& s) -> bool {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, ast::FunctionDeclaration>) {
            return s.base.node_id == node_id;
          } else if constexpr (std::is_same_v<S, ast::VariableDeclaration>) {
            return declarators_hold_function(s, node_id);
          } else if constexpr (std::is_same_v<S, ast::ExportNamedDeclaration>) {
            if (!s.declaration) return false;
            if (is_function_with_id(ast::node_if<ast::FunctionDeclaration>(&**s.declaration), node_id)) return true;
            const auto* variables = std::get_if<ast::VariableDeclaration>(&**s.declaration);
            return variables && declarators_hold_function(*variables, node_id);
          } else if constexpr (std::is_same_v<S, ast::ExportDefaultDeclaration>) {
            if (is_function_with_id(ast::node_if<ast::FunctionDeclaration>(&*s.declaration), node_id)) return true;
            const auto* expression = std::get_if<ast::NodeBox<ast::Expression>>(&*s.declaration);
            // The helper tests the expression itself before it follows call arguments, so `export
            // default () => ...` and `export default memo(...)` are both covered.
            return expression && call_argument_holds_function(**expression, node_id);
          } else if constexpr (std::is_same_v<S, ast::BlockStatement>) {
            // Nested statements go on the stack instead of being searched at once; the false
            // returned at the end then just means that this statement itself does not hold the
            // function.
            for (const auto& nested : s.body) stack.push_back(&nested);
          } else if constexpr (std::is_same_v<S, ast::IfStatement>) {
            stack.push_back(s.consequent.get());
            if (s.alternate) stack.push_back(s.alternate->get());
          } else if constexpr (std::is_same_v<S, ast::ForStatement>) {
            // The initialiser of a `for` can declare variables, so it is checked separately from
            // the body.
            if (s.init)
              if (const auto* variables = std::get_if<ast::VariableDeclaration>(&*s.init);
                  variables && declarators_hold_function(*variables, node_id))
                return true;
            stack.push_back(s.body.get());
          } else if constexpr (std::is_same_v<S, ast::WhileStatement> || std::is_same_v<S, ast::DoWhileStatement> ||
                               std::is_same_v<S, ast::ForInStatement> || std::is_same_v<S, ast::ForOfStatement> ||
                               std::is_same_v<S, ast::LabeledStatement> || std::is_same_v<S, ast::WithStatement>) {
            stack.push_back(s.body.get());
          } else if constexpr (std::is_same_v<S, ast::SwitchStatement>) {
            for (const auto& c : s.cases)
              for (const auto& nested : c.consequent) stack.push_back(&nested);
          } else if constexpr (std::is_same_v<S, ast::TryStatement>) {
            for (const auto& nested : s.block.body) stack.push_back(&nested);
            if (s.handler)
              for (const auto& nested : s.handler->body.body) stack.push_back(&nested);
            if (s.finalizer)
              for (const auto& nested : s.finalizer->body) stack.push_back(&nested);
          }
          return false;
        },
        static_cast<const ast::KnownStatement::variant&>(*k));
    if (found) return true;
  }
  return false;
}

// Inserts the declaration after the first statement of a function body that contains the
// source function, searching the bodies of functions depth first.
bool insert_after_container(std::vector<ast::Statement>& statements, std::uint32_t node_id,
                            ast::Statement& declaration) {
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (!statement_contains(statements[i], node_id)) continue;
    // The declaration is moved from just when a place was found. When the result is false it is
    // still intact, and the caller can offer it to another statement list.
    statements.insert(statements.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(declaration));
    return true;
  }
  return false;
}

// Looks for the function body whose direct statements contain the source function and inserts the
// outlined declaration there, so that it lands in the same scope. `declaration` is borrowed from
// the caller and is moved from at the one successful insertion, after which the true result ends
// the walk.
struct OutlinedPlacer : vis::MutVisitor {
  std::uint32_t node_id;
  ast::Statement* declaration;
  bool place_in(ast::BlockStatement& body) { return insert_after_container(body.body, node_id, *declaration); }
  bool visit_statement(ast::Statement& statement) {
    auto* k = known_mut(statement);
    // False when this body does not hold the function directly; the walk then goes on into the
    // functions nested in it.
    if (auto* f = k ? ast::node_if<ast::FunctionDeclaration>(k) : nullptr) return place_in(f->body);
    return false;
  }
  bool visit_expression(ast::Expression& e) {
    if (auto* f = ast::node_if<ast::FunctionExpression>(&e)) return place_in(f->body);
    // An arrow function whose body is a bare expression has no statement list to insert into.
    if (auto* f = ast::node_if<ast::ArrowFunctionExpression>(&e))
      if (auto* block = std::get_if<ast::BlockStatement>(&*f->body)) return place_in(*block);
    // Object methods are properties and not expressions, so their bodies are reached here through
    // the object that holds them.
    if (auto* object = std::get_if<ast::ObjectExpression>(&e))
      for (auto& property : object->properties)
        if (auto* method = ast::node_if<ast::ObjectMethod>(&property); method && place_in(method->body)) return true;
    return false;
  }
};

ast::Statement outlined_declaration(const CodegenFunction& outlined) {
  return ast::Statement(ast::KnownStatement(function_node<ast::FunctionDeclaration>(outlined)));
}

void place_outlined(ast::Program& program, ast::Statement declaration, FunctionKind kind,
                    std::optional<std::uint32_t> node_id) {
  // Outlined functions of a declaration go right after the statement that holds it: first the top
  // level is tried, then the bodies of functions. The search goes by node id, which survives the
  // swap because replacing a function leaves its `base` alone.
  if (kind == FunctionKind::Declaration && node_id) {
    if (insert_after_container(program.body, *node_id, declaration)) return;
    OutlinedPlacer placer;
    placer.node_id = *node_id;
    placer.declaration = &declaration;
    if (run_over_program(program, placer)) return;
  }
  // The fallback for other kinds and for a function that was not found. A function declaration is
  // hoisted, so code above it can call it even from the end of the program.
  program.body.push_back(std::move(declaration));
}

ast::Expression compiled_expression(const CompiledFunctionToApply& function) {
  if (function.kind == FunctionKind::Arrow) {
    ast::ArrowFunctionExpression arrow;
    arrow.params = function.compiled.params;
    arrow.body = ast::NodeBox<ast::ArrowFunctionBody>(ast::ArrowFunctionBody(function.compiled.body));
    arrow.generator = function.compiled.generator;
    arrow.is_async = function.compiled.is_async;
    // The compiled body is a block, so the arrow is not of the short form that returns a bare
    // expression.
    arrow.expression = false;
    return ast::Expression(std::move(arrow));
  }
  // Every kind but an arrow becomes a function expression, also a declaration, because the result
  // has to fit into a conditional expression.
  return ast::Expression(
      ast::NodeBox<ast::FunctionExpression>(function_node<ast::FunctionExpression>(function.compiled)));
}

// The dispatcher that calls the optimized or the unoptimized function by the gate's result.
ast::Statement dispatcher(const std::string& name, const std::vector<ast::PatternLike>& source_params,
                          const std::string& result_name, const std::string& optimized,
                          const std::string& unoptimized) {
  ast::FunctionDeclaration f;
  f.id = identifier(name);
  // Source parameters (props, ...rest) become `arg0, ...arg1`, and the same names are passed on in
  // the calls. A destructured parameter or one with a default becomes a plain name too; the called
  // function does its own unpacking.
  std::vector<ast::Expression> arguments;
  for (std::size_t i = 0; i < source_params.size(); ++i) {
    std::string arg = fmt::format("arg{}", i);
    if (std::holds_alternative<ast::RestElement>(source_params[i])) {
      ast::RestElement rest;
      rest.argument = ast::NodeBox<ast::PatternLike>(ast::PatternLike(identifier(arg)));
      f.params.emplace_back(std::move(rest));
      // A rest parameter gathers the arguments into an array, so it has to be spread again in the
      // call or the callee would receive one array.
      ast::SpreadElement spread;
      spread.argument = boxed(identifier_expression(arg));
      arguments.emplace_back(std::move(spread));
    } else {
      f.params.emplace_back(identifier(arg));
      arguments.push_back(identifier_expression(arg));
    }
  }
  auto returning = [](ast::Expression e) {
    ast::ReturnStatement ret;
    ret.argument = boxed(std::move(e));
    return ast::NodeBox<ast::Statement>(ast::Statement(ast::KnownStatement(std::move(ret))));
  };
  f.body.base.node_type = "BlockStatement";
  ast::IfStatement branch;
  branch.test = boxed(identifier_expression(result_name));
  // The argument list is copied for the first call and moved into the second; the other order
  // would leave the first call without arguments.
  branch.consequent = returning(call(optimized, arguments));
  branch.alternate = returning(call(unoptimized, std::move(arguments)));
  f.body.body.emplace_back(ast::KnownStatement(std::move(branch)));
  return ast::Statement(ast::KnownStatement(std::move(f)));
}

void apply_hoisted(CompiledFunctionToApply& function, ast::Program& program, imports::ProgramContext& context) {
  // The caller has already checked that `gating` and `node_id` are set. The comparison below
  // relies on the latter, since two absent ids would compare equal.
  if (!function.start || !function.name) return;
  const auto& gating = *function.gating;
  // The gate's import is requested first, because the result variable's name is built from the
  // local name it gets.
  const auto gate = context.add_import_specifier(gating.source, gating.import_specifier_name, std::nullopt).name;
  const auto result_name = context.new_uid(gate + "_result");
  const auto unoptimized = context.new_uid(*function.name + "_unoptimized");
  const auto optimized = context.new_uid(*function.name + "_optimized");
  // The size stands for "not found". Just a plain top-level declaration is matched, since the new
  // functions are inserted beside it in the program's own list.
  std::size_t index = program.body.size();
  for (std::size_t i = 0; i < program.body.size(); ++i) {
    const auto* f = ast::node_if<ast::FunctionDeclaration>(known(program.body[i]));
    if (f && f->base.node_id == function.node_id) {
      index = i;
      break;
    }
  }
  if (index == program.body.size()) return;
  auto& source = *std::get<ast::NodeBox<ast::FunctionDeclaration>>(*known_mut(program.body[index]));
  // The source function keeps its body and takes the unoptimized name, which frees its own name
  // for the dispatcher. Callers above and below then reach the dispatcher, as function
  // declarations are hoisted.
  source.id = identifier(unoptimized);
  // Built before the insertions, while `source` is still known to be in place, because inserting
  // into the body can move its statements.
  auto dispatch = dispatcher(*function.name, source.params, result_name, optimized, unoptimized);
  auto compiled = function_node<ast::FunctionDeclaration>(function.compiled);
  compiled.id = identifier(optimized);
  const auto at = program.body.begin() + static_cast<std::ptrdiff_t>(index);
  program.body.insert(at + 1, std::move(dispatch));
  // The position is computed anew because the insertion before it invalidated the iterator. The
  // order becomes optimized function, source function, dispatcher.
  program.body.insert(program.body.begin() + static_cast<std::ptrdiff_t>(index),
                      ast::Statement(ast::KnownStatement(std::move(compiled))));
  // The gate's result is read when the dispatcher runs, possibly from a statement above the
  // declaration: it stands before every statement but the imports, out of its dead zone.
  std::size_t first = 0;
  while (first < program.body.size() && ast::node_if<ast::ImportDeclaration>(known(program.body[first]))) ++first;
  program.body.insert(program.body.begin() + static_cast<std::ptrdiff_t>(first),
                      const_declaration(identifier(result_name), call(gate)));
}

void apply_gated(CompiledFunctionToApply& function, ast::Program& program, imports::ProgramContext& context,
                 std::optional<ast::Expression> source_copy) {
  if (!function.node_id || !function.start) return;
  const auto& gating = *function.gating;
  const auto gate = context.add_import_specifier(gating.source, gating.import_specifier_name, std::nullopt).name;
  if (!source_copy) return;
  // Builds `gate() ? compiled : source`. The copy of the source function has to come from the
  // program as it was before any replacement.
  ast::ConditionalExpression conditional;
  conditional.test = boxed(call(gate));
  conditional.consequent = boxed(compiled_expression(function));
  conditional.alternate = boxed(std::move(*source_copy));
  const ast::Expression gated(std::move(conditional));
  // Noted before the visitor runs, because it turns a named default export into a plain `const`
  // and the export would otherwise be lost.
  std::optional<std::pair<std::size_t, std::string>> default_export;
  for (std::size_t i = 0; i < program.body.size(); ++i) {
    const auto* d = std::get_if<ast::ExportDefaultDeclaration>(known(program.body[i]));
    const auto* f = d ? ast::node_if<ast::FunctionDeclaration>(&*d->declaration) : nullptr;
    if (f && f->id && f->base.node_id == function.node_id) default_export.emplace(i, f->id->name);
  }
  // The visitor replaces statements in place without adding or removing any, so the index noted
  // above still fits afterwards.
  ReplaceWithGatedVisitor visitor(gated, *function.start);
  run_over_program(program, visitor);
  if (default_export) {
    // For `export default function Foo() {}` the program now holds `const Foo = gate() ? ... :
    // ...`, and `export default Foo` is added right after it. It must follow the constant, whose
    // value is read when the export is evaluated.
    ast::ExportDefaultDeclaration export_name;
    export_name.declaration = ast::NodeBox<ast::ExportDefaultDecl>(
        ast::ExportDefaultDecl(ast::NodeBox<ast::Expression>(identifier_expression(default_export->second))));
    program.body.insert(program.body.begin() + static_cast<std::ptrdiff_t>(default_export->first) + 1,
                        ast::Statement(ast::KnownStatement(std::move(export_name))));
  }
}

// The function a statement declares, plainly or exported.
ast::FunctionDeclaration* declared_function(ast::Statement& statement) {
  auto* k = known_mut(statement);
  if (!k) return nullptr;
  // For a default export of an expression the result is null; functions inside expressions are met
  // through visit_expression instead.
  if (auto* d = std::get_if<ast::ExportDefaultDeclaration>(k))
    return ast::node_if<ast::FunctionDeclaration>(&*d->declaration);
  if (auto* n = ast::node_if<ast::ExportNamedDeclaration>(k)) {
    return n->declaration ? ast::node_if<ast::FunctionDeclaration>(&**n->declaration) : nullptr;
  }
  return ast::node_if<ast::FunctionDeclaration>(k);
}

// Swaps the compiled functions in (by start) in one walk of the program: a walk for each would
// make a module of many components quadratic. A walk descends into what it swapped in, where no
// other function starts (discovery does not enter a function it queues).
struct ReplaceFnsVisitor : vis::MutVisitor {
  // Keyed by the start of the source function. The pointers lead into the caller's list of
  // functions, which must not grow or shrink until the swaps are done.
  std::unordered_map<std::uint32_t, CodegenFunction*> pending;
  // The pending starts within the statement being walked, when its range is known: the walk of
  // that statement ends with the last of them, instead of going on through what was swapped in.
  std::size_t left_here = unlimited;
  std::uint32_t here_start = 0;
  std::uint32_t here_end = 0;
  static constexpr std::size_t unlimited = ~std::size_t{0};

  bool visit_statement(ast::Statement& statement) {
    // A statement that declares no function, or one that is not pending, gives false, and the walk
    // goes on into it.
    const auto* f = declared_function(statement);
    return f && swap(f->base, [&](ReplaceFnVisitor& one) { one.visit_statement(statement); });
  }
  bool visit_expression(ast::Expression& expression) {
    const ast::BaseNode* base = nullptr;
    if (const auto* f = ast::node_if<ast::FunctionExpression>(&expression)) base = &f->base;
    if (const auto* f = ast::node_if<ast::ArrowFunctionExpression>(&expression)) base = &f->base;
    return base && swap(*base, [&](ReplaceFnVisitor& one) { one.visit_expression(expression); });
  }

 private:
  // Swaps the function of this start in when one is pending; true once none is left.
  template <class Swap>
  bool swap(const ast::BaseNode& base, Swap&& run) {
    if (!base.start) return false;
    const auto it = pending.find(*base.start);
    if (it == pending.end()) return false;
    // The compiled function is moved into the single-function visitor, so each entry can be used
    // just once.
    ReplaceFnVisitor one(std::move(*it->second), *base.start);
    run(one);
    // Erased at once, so another node with the same start finds nothing and cannot be given the
    // emptied function.
    pending.erase(it);
    // `base` can still be read, since the swap leaves it alone. The range test has the same closed
    // bounds as the count made for the statement, so a function from outside the range does not
    // use up that count.
    if (left_here != unlimited && *base.start >= here_start && *base.start <= here_end) --left_here;
    // True ends the walk of this statement, either because nothing is pending anywhere or because
    // its last counted function was swapped.
    return pending.empty() || left_here == 0;
  }
};

// The swaps of `swaps.pending`, statement by statement: a top-level statement whose range holds
// no pending start is not walked, and the walk of one that holds some ends with its last swap.
// A function whose start lies outside its statement's range (or past a walk cut short by the
// nesting limit) is still pending after that: the whole program is then walked as one.
void swap_compiled_functions(ast::Program& program, ReplaceFnsVisitor& swaps) {
  // A sorted copy of the starts allows a binary search per statement. It does not shrink as
  // functions are swapped, so the count below asks `pending` whether each start is still open.
  std::vector<std::uint32_t> starts;
  starts.reserve(swaps.pending.size());
  for (const auto& [start, compiled] : swaps.pending) starts.push_back(start);
  std::sort(starts.begin(), starts.end());
  for (auto& statement : program.body) {
    if (swaps.pending.empty()) return;
    const ast::BaseNode& base = statement_base(statement);
    // Set anew for each statement, so one without a usable range is walked to its end and does not
    // inherit the previous count.
    swaps.left_here = ReplaceFnsVisitor::unlimited;
    if (base.start && base.end && *base.start <= *base.end) {
      // With starts 10, 50 and 90 and a statement from 40 to 95, `first` is at 50 and `last` is
      // past 90, so two functions are counted if both are still pending.
      const auto first = std::lower_bound(starts.begin(), starts.end(), *base.start);
      const auto last = std::upper_bound(first, starts.end(), *base.end);
      std::size_t count = 0;
      for (auto it = first; it != last; ++it) count += swaps.pending.contains(*it) ? 1 : 0;
      // Skipping the statement is what saves the time: a module's other statements are not walked
      // at all.
      if (count == 0) continue;
      swaps.left_here = count;
      swaps.here_start = *base.start;
      swaps.here_end = *base.end;
    }
    (void)vis::walk_statement_mut(swaps, statement);
  }
  // The limit has to be lifted before the final walk, or the count left from the last statement
  // could end it early.
  swaps.left_here = ReplaceFnsVisitor::unlimited;
  if (!swaps.pending.empty()) run_over_program(program, swaps);
}

}  // namespace

bool ReplaceFnVisitor::visit_statement(ast::Statement& statement) {
  ast::FunctionDeclaration* f = declared_function(statement);
  // The match goes by start position. False lets the walk continue inside the statement, true ends
  // it after the one replacement.
  if (!f || !matches(f->base, start)) return false;
  replace_declaration(*f, compiled, movable);
  return true;
}

bool ReplaceFnVisitor::visit_expression(ast::Expression& expression) {
  if (auto* f = ast::node_if<ast::FunctionExpression>(&expression); f && matches(f->base, start)) {
    replace_function(*f, compiled, movable);
    return true;
  }
  // Arrows are replaced separately from function expressions: they have no name to set, and their
  // body has a type of its own that holds a block or an expression.
  auto* arrow = ast::node_if<ast::ArrowFunctionExpression>(&expression);
  if (!arrow || !matches(arrow->base, start)) return false;
  if (movable != nullptr) {
    arrow->params = std::move(movable->params);
    arrow->body = ast::NodeBox<ast::ArrowFunctionBody>(ast::ArrowFunctionBody(std::move(movable->body)));
  } else {
    arrow->params = compiled.params;
    arrow->body = ast::NodeBox<ast::ArrowFunctionBody>(ast::ArrowFunctionBody(compiled.body));
  }
  // The source may have been the short form `x => x + 1`; the body is a block now, so the flag
  // must be cleared.
  arrow->expression = false;
  arrow->generator = compiled.generator;
  arrow->is_async = compiled.is_async;
  arrow->return_type.reset();
  arrow->type_parameters.reset();
  arrow->predicate.reset();
  return true;
}

bool ReplaceWithGatedVisitor::visit_statement(ast::Statement& statement) {
  auto* k = known_mut(statement);
  if (!k) return false;
  if (auto* d = std::get_if<ast::ExportDefaultDeclaration>(k)) {
    auto* f = ast::node_if<ast::FunctionDeclaration>(&*d->declaration);
    // For a default export of something else the walk goes on, so a function inside an exported
    // expression is still reached.
    if (!f || !matches(f->base, start)) return false;
    // Without a name there is nothing to declare, so the conditional itself becomes the exported
    // value and the export statement stays.
    if (!f->id) {
      *d->declaration = ast::ExportDefaultDecl(ast::NodeBox<ast::Expression>(gated_expression));
      return true;
    }
    // The replacement is finished before `statement` is overwritten, because the name and the
    // comments are read from the old statement. The export of the name is added again by
    // apply_gated.
    auto replacement = const_declaration(*f->id, gated_expression);
    copy_comments(d->base, statement_base(replacement));
    statement = std::move(replacement);
    return true;
  }
  if (auto* n = ast::node_if<ast::ExportNamedDeclaration>(k); n && n->declaration) {
    auto* f = ast::node_if<ast::FunctionDeclaration>(&**n->declaration);
    if (!f || !matches(f->base, start)) return false;
    // Just the declaration inside the export changes, so the statement and the comments attached
    // to it stay where they are.
    auto replacement = const_declaration(f->id ? *f->id : identifier("anonymous"), gated_expression);
    **n->declaration = ast::Declaration(std::move(std::get<ast::VariableDeclaration>(*known_mut(replacement))));
    return true;
  }
  auto* f = ast::node_if<ast::FunctionDeclaration>(k);
  if (!f || !matches(f->base, start)) return false;
  // The same `const` form for a plain declaration. A constant cannot be read above its
  // declaration, so functions referenced earlier are sent to apply_hoisted instead.
  auto replacement = const_declaration(f->id ? *f->id : identifier("anonymous"), gated_expression);
  copy_comments(f->base, statement_base(replacement));
  statement = std::move(replacement);
  return true;
}

bool ReplaceWithGatedVisitor::visit_expression(ast::Expression& expression) {
  const ast::BaseNode* base = nullptr;
  if (const auto* f = ast::node_if<ast::FunctionExpression>(&expression)) base = &f->base;
  if (const auto* f = ast::node_if<ast::ArrowFunctionExpression>(&expression)) base = &f->base;
  if (!base || !matches(*base, start)) return false;
  // The conditional contains a copy of the source function with the same start. Returning true
  // right away keeps the walk from entering it and replacing that copy again.
  expression = gated_expression;
  return true;
}

bool rename_identifiers(ast::Statement& statement, std::string_view from, std::string_view to) {
  Renamer renamer;
  renamer.from = from;
  renamer.to = to;
  // True when the walk gave a result, false when it gave none. It does not tell whether a name was
  // found, because the renamer never reports a replacement.
  return vis::walk_statement_mut(renamer, statement).has_value();
}

void apply_compiled_functions(std::vector<CompiledFunctionToApply>& functions, ast::Program& program,
                              imports::ProgramContext& context) {
  // Both flags must be known before anything is changed: gating decides when the cache import gets
  // its name, and cache use decides whether one is needed.
  bool any_gating = false;
  bool uses_cache = false;
  for (const auto& f : functions) {
    any_gating = any_gating || f.gating.has_value();
    uses_cache = uses_cache || f.compiled.memo_slots_used > 0;
  }
  // Only the compiled code's own cache calls take the import's name in the end. Without gating
  // nothing else names an import here, so the name is taken now and the compiled bodies get it at
  // once; gating takes names of its own first, so its code is marked and renamed in one walk of
  // the program at the end.
  std::optional<std::string> cache_local;
  if (uses_cache && !any_gating)
    cache_local = context.add_import_specifier(context.zoruz_runtime_module, "c", "_c").name;
  // The view may point into `cache_local`, so that string must not be changed while the name is in
  // use.
  const std::string_view cache_name = cache_local ? std::string_view(*cache_local) : MEMO_CACHE_MARK;
  // Code generation names the placeholder only in a compiled function's cache declaration (an
  // outlined function has none); unless the name can come from elsewhere, renaming that one
  // callee does what the walk over every body would.
  constexpr std::string_view placeholder = zoruz_compiler_reactive_scopes::MEMO_CACHE_PLACEHOLDER;
  const bool walk_bodies = uses_cache && placeholder_may_be_named_elsewhere(context);
  if (uses_cache)
    for (auto& f : functions) {
      // On the short path a function without cache slots is skipped and the others have one callee
      // renamed. If that callee is not found, the function falls through to the full walk below.
      if (!walk_bodies && (f.compiled.memo_slots_used == 0 || rename_cache_callee(f.compiled.body, placeholder, cache_name)))
        continue;
      rename_in_block(f.compiled.body, placeholder, cache_name);
      for (auto& outlined : f.compiled.outlined) rename_in_block(outlined.fn.body, placeholder, cache_name);
    }
  std::unordered_set<std::uint32_t> referenced;
  // Computed on the untouched program, since a gated function written back as a constant would no
  // longer be seen as a declaration.
  if (any_gating) referenced = referenced_before_declaration(functions, program);
  std::unordered_map<std::uint32_t, std::optional<ast::Expression>> copies;
  // All copies are taken before the first replacement. Taken later, a copy could contain another
  // function's compiled code, or its function could be gone.
  for (const auto& f : functions)
    if (f.gating && f.node_id) copies.emplace(*f.node_id, copy_source_function(program, *f.node_id));

  // An outlined function waiting for its place, together with the kind and node id of the function
  // it came from, which decide where it goes.
  struct Outlined {
    ast::Statement declaration;
    FunctionKind kind;
    std::optional<std::uint32_t> node_id;
  };
  std::vector<Outlined> outlined;
  // Without gating every function is swapped in place, all in one walk.
  ReplaceFnsVisitor swaps;
  for (auto& f : functions) {
    // Built before the swap below, which moves the compiled function away together with its list
    // of outlined functions.
    for (const auto& o : f.compiled.outlined) outlined.push_back({outlined_declaration(o.fn), f.kind, f.node_id});
    // With gating anywhere in the module the functions are applied one at a time in list order,
    // because the gated forms add and replace top-level statements in between.
    if (!any_gating) {
      if (f.node_id && f.start) swaps.pending.emplace(*f.start, &f.compiled);
    } else if (!f.gating) {
      if (!f.node_id || !f.start) continue;
      // Nothing reads the compiled function after its swap.
      ReplaceFnVisitor visitor(std::move(f.compiled), *f.start);
      // One walk for this one function; it ends at the replacement.
      run_over_program(program, visitor);
    } else if (f.node_id && referenced.contains(*f.node_id) && f.kind == FunctionKind::Declaration) {
      // A declaration used above itself needs the form built from function declarations, since a
      // `const` in its place could be read before it is initialised.
      apply_hoisted(f, program, context);
    } else {
      std::optional<ast::Expression> copy;
      if (f.node_id)
        if (auto found = copies.find(*f.node_id); found != copies.end()) copy = std::move(found->second);
      // Other gated functions, including arrows and function expressions, become conditionals. An
      // empty copy leaves the function as it was in the source.
      apply_gated(f, program, context, std::move(copy));
    }
  }
  // Nothing reads the compiled functions after their swap.
  if (!swaps.pending.empty()) swap_compiled_functions(program, swaps);
  // Outlined functions are placed after all swaps, so the walks that replace functions do not have
  // to pass through them.
  for (auto& o : outlined) place_outlined(program, std::move(o.declaration), o.kind, o.node_id);

  if (uses_cache && !cache_local) {
    const auto local = context.add_import_specifier(context.zoruz_runtime_module, "c", "_c").name;
    // This comes after the outlined functions are in place, so marks in their bodies are renamed
    // as well. A cache call written in the source does not carry the mark and keeps its name.
    for (auto& statement : program.body) rename_identifiers(statement, MEMO_CACHE_MARK, local);
  }
  // Has to come last: the gates and the cache function have by now registered their imports in
  // `context`, and one registered later would not be written out.
  imports::add_imports_to_program(program, context);
}

}  // namespace zoruz_compiler::entrypoint::program
