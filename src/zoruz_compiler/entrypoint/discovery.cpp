// Function discovery: one walk over the program queues the components and hooks to compile, by
// the compilation mode, the opt-in directives, names, parameters and what the body does.
#include <algorithm>

#include "support/json.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/entrypoint/ast_support.h"
#include "zoruz_compiler/entrypoint/classification.h"
#include "zoruz_compiler/entrypoint/directives.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace zoruz_compiler::entrypoint::program {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;
namespace sc = zoruz_compiler_ast::scope;
namespace json = boost::json;

namespace {

// The lambda returns an address because its deduced return type would drop a reference and copy
// the node. The result refers into the AST and lives as long as the node does.
const ast::BaseNode& base_of(FunctionNode node) {
  return *ast::visit_node([](const auto* f) { return &f->base; }, node);
}
const std::vector<ast::PatternLike>& params_of(FunctionNode node) {
  return *ast::visit_node([](const auto* f) { return &f->params; }, node);
}
// The block body; null for an arrow whose body is an expression.
const ast::BlockStatement* block_body_of(FunctionNode node) {
  // Arrows are settled here because their body is a variant, while the other function kinds hold a
  // block directly.
  if (const auto* const* arrow = std::get_if<const ast::ArrowFunctionExpression*>(&node))
    return std::get_if<ast::BlockStatement>(&*(*arrow)->body);
  return ast::visit_node(
      [](const auto* f) -> const ast::BlockStatement* {
        // The visitor has to compile for arrows too, although they have already returned above.
        if constexpr (std::is_same_v<std::decay_t<decltype(*f)>, ast::ArrowFunctionExpression>)
          return nullptr;
        else
          return &f->body;
      },
      node);
}
// The counterpart of block_body_of: the expression after the arrow, or null for an arrow with a
// block and for the other function kinds.
const ast::Expression* expression_body_of(FunctionNode node) {
  const auto* const* arrow = std::get_if<const ast::ArrowFunctionExpression*>(&node);
  if (!arrow) return nullptr;
  const auto* body = std::get_if<ast::NodeBox<ast::Expression>>(&*(*arrow)->body);
  return body ? body->get() : nullptr;
}

bool is_hook_name_text(std::string_view name) { return imports::is_hook_name(name); }

// A hook call by the JSON form: an "Identifier" with a hook name, or a non-computed
// "MemberExpression" of a capitalised "Identifier" whose property has one.
bool json_is_hook_callee(const json::value& callee) {
  // Missing or mistyped fields make the answer false instead of failing, since this form carries
  // no type guarantees.
  const auto* object = callee.if_object();
  if (!object) return false;
  const auto* type = support::json::find_string(*object, "type");
  if (!type) return false;
  if (support::json::view(*type) == "Identifier") {
    const auto* name = support::json::find_string(*object, "name");
    return name && is_hook_name_text(support::json::view(*name));
  }
  if (support::json::view(*type) != "MemberExpression") return false;
  // An absent or non-boolean "computed" counts as not computed. So React.useState can match, while
  // React["useState"] cannot.
  if (const auto* computed = object->if_contains("computed"); computed && computed->is_bool() && computed->get_bool())
    return false;
  const auto* property = support::json::find_object(*object, "property");
  const auto* owner = support::json::find_object(*object, "object");
  if (!property || !owner) return false;
  const auto* property_type = support::json::find_string(*property, "type");
  const auto* property_name = support::json::find_string(*property, "name");
  const auto* owner_type = support::json::find_string(*owner, "type");
  const auto* owner_name = support::json::find_string(*owner, "name");
  // The owner must itself be an identifier, so a longer chain such as a.B.useX is not a hook
  // callee here.
  return property_type && support::json::view(*property_type) == "Identifier" && property_name &&
         is_hook_name_text(support::json::view(*property_name)) && owner_type &&
         support::json::view(*owner_type) == "Identifier" && owner_name &&
         classification::is_component_name(support::json::view(*owner_name));
}

// JSX or a hook call anywhere in a class's JSON form, functions not entered.
bool json_calls_hook_or_creates_jsx(const json::value& root) {
  // Stop makes the walk report a hit, Skip leaves out the object's contents, and Descend goes on
  // into them. Objects without a "type" are descended into as well, because they may still hold
  // nodes.
  return walk_json_objects(root, [](const json::object& object) {
    const auto* type = support::json::find_string(object, "type");
    if (!type) return JsonStep::Descend;
    const auto kind = support::json::view(*type);
    if (kind == "JSXElement" || kind == "JSXFragment") return JsonStep::Stop;
    // A call that is not a hook call falls through to Descend, so its callee and arguments are
    // searched too.
    if (kind == "CallExpression")
      if (const auto* callee = object.if_contains("callee"); callee && json_is_hook_callee(*callee))
        return JsonStep::Stop;
    if (kind == "FunctionExpression" || kind == "FunctionDeclaration" || kind == "ArrowFunctionExpression")
      return JsonStep::Skip;
    return JsonStep::Descend;
  });
}

// Looks for JSX or a hook call, not entering nested functions (object methods are searched).
struct HookOrJsxSearch : vis::Visitor {
  // Set on a hit and not cleared afterwards; the walk itself carries on to its end.
  bool found = false;
  bool skip = false;
  void enter_call_expression(const ast::CallExpression& call, vis::ScopeStack) {
    // An optional call, written with ?.(), does not count as a hook call.
    if (call.rare->optional != true && classification::is_hook_callee(*call.callee)) found = true;
  }
  void enter_jsx_element(const ast::JSXElement&, vis::ScopeStack) { found = true; }
  void enter_jsx_fragment(const ast::JSXFragment&, vis::ScopeStack) { found = true; }
  void enter_function_declaration(const ast::FunctionDeclaration&, vis::ScopeStack) { skip = true; }
  void enter_function_expression(const ast::FunctionExpression&, vis::ScopeStack) { skip = true; }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression&, vis::ScopeStack) { skip = true; }
  // Reading the flag also clears it, so it covers just the function that was entered last. Without
  // the reset, an object method met later would be skipped as well.
  bool skip_function_body() { return std::exchange(skip, false); }
  void enter_class_declaration(const ast::ClassDeclaration& c, vis::ScopeStack) { search_class(c.super_class, c.body); }
  void enter_class_expression(const ast::ClassExpression& c, vis::ScopeStack) { search_class(c.super_class, c.body); }

  // Class members are held as JSON, so they are searched in that form instead of through the
  // visitor callbacks. The early return also protects an earlier hit from being overwritten by the
  // superclass result below.
  void search_class(const std::optional<ast::NodeBox<ast::Expression>>& super_class, const ast::ClassBody& body) {
    if (found) return;
    for (const auto& member : body.body)
      if (json_calls_hook_or_creates_jsx(member.get())) {
        found = true;
        return;
      }
    if (super_class) {
      // The superclass is an ordinary expression and is written out as JSON so that the same
      // search can run on it. If writing fails, it adds no hit. The JSON is disposed of after the
      // search because disposal takes the value over.
      if (auto written = ast::json::write_expression(**super_class)) {
        found = json_calls_hook_or_creates_jsx(*written);
        ast::dispose_json(std::move(*written));
      }
    }
  }
};

// Walks the parameters and the body separately instead of the function node, because entering that
// node would set the search's skip flag. Parameters count too: a default value such as x =
// useFoo() is a hit. Walk errors are ignored, and whatever was found before one still stands.
bool calls_hook_or_creates_jsx(FunctionNode node) {
  // An empty scope table is enough, because the search's callbacks ignore the scope stack they are
  // given.
  static const sc::ScopeInfo no_scopes;
  vis::AstWalker walker(no_scopes);
  HookOrJsxSearch search;
  for (const auto& param : params_of(node)) (void)walker.walk_pattern(search, param);
  if (const auto* block = block_body_of(node)) {
    (void)walker.walk_block_statement(search, *block);
  } else if (const auto* expression = expression_body_of(node)) {
    (void)walker.walk_expression(search, *expression);
  }
  return search.found;
}

// True for expressions whose form alone shows that they do not yield something to render: BigInt
// literals, functions, objects, new expressions and classes. Anything else, such as an identifier
// or a call, gets the benefit of the doubt.
bool is_non_node(const ast::Expression& e) {
  return std::holds_alternative<ast::BigIntLiteral>(e) ||
         std::holds_alternative<ast::NodeBox<ast::ArrowFunctionExpression>>(e) ||
         std::holds_alternative<ast::NodeBox<ast::FunctionExpression>>(e) ||
         std::holds_alternative<ast::ObjectExpression>(e) || std::holds_alternative<ast::NewExpression>(e) ||
         std::holds_alternative<ast::NodeBox<ast::ClassExpression>>(e);
}

// The last return statement reached through nested statements (functions not entered), in
// walk order. Iterative: statements are taken from an explicit stack in source order.
const ast::ReturnStatement* last_return(const ast::BlockStatement& body) {
  const ast::ReturnStatement* last = nullptr;
  std::vector<const ast::Statement*> stack;
  // Pushes in reverse so that the first statement of the list is popped first.
  auto push_all = [&](const std::vector<ast::Statement>& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(&*it);
  };
  push_all(body.body);
  while (!stack.empty()) {
    const auto* statement = stack.back();
    stack.pop_back();
    const auto* known = std::get_if<ast::KnownStatement>(statement);
    // Statements outside the known set are passed over, with any returns inside them.
    if (!known) continue;
    ast::visit_node(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, ast::ReturnStatement>) {
            // Later returns overwrite earlier ones. In "if (a) return {}; return b;" the result is
            // the return of b, even though the first one returns an object.
            last = &s;
          } else if constexpr (std::is_same_v<S, ast::BlockStatement>) {
            push_all(s.body);
          } else if constexpr (std::is_same_v<S, ast::IfStatement>) {
            // The alternate goes on first so that the consequent is popped and searched before it.
            if (s.alternate) stack.push_back(s.alternate->get());
            stack.push_back(s.consequent.get());
          } else if constexpr (std::is_same_v<S, ast::ForStatement> || std::is_same_v<S, ast::WhileStatement> ||
                               std::is_same_v<S, ast::DoWhileStatement> || std::is_same_v<S, ast::ForInStatement> ||
                               std::is_same_v<S, ast::ForOfStatement> || std::is_same_v<S, ast::LabeledStatement>) {
            stack.push_back(s.body.get());
          } else if constexpr (std::is_same_v<S, ast::SwitchStatement>) {
            // Cases go on last to first, and push_all reverses within each, so the whole switch
            // comes off in source order.
            for (auto it = s.cases.rbegin(); it != s.cases.rend(); ++it) push_all(it->consequent);
          } else if constexpr (std::is_same_v<S, ast::TryStatement>) {
            // Pushed in the order finalizer, handler, block, so they are visited in the order
            // block, handler, finalizer.
            if (s.finalizer) push_all(s.finalizer->body);
            if (s.handler) push_all(s.handler->body.body);
            push_all(s.block.body);
          }
        },
        static_cast<const ast::KnownStatement::variant&>(*known));
  }
  return last;
}

// Judges an expression body directly and a block by its last return alone. A block without a
// return gives false, while a bare "return;" gives true.
bool returns_non_node(FunctionNode node) {
  if (const auto* expression = expression_body_of(node)) return is_non_node(*expression);
  const auto* block = block_body_of(node);
  if (!block) return false;
  const auto* ret = last_return(*block);
  if (!ret) return false;
  return !ret->argument || is_non_node(**ret->argument);
}

// The discovery walk's visitor.
class Discovery : public vis::Visitor {
 public:
  explicit Discovery(imports::ProgramContext& context) : context_(context) {}

  // Filled in walk order. The entries keep pointers into the AST, so the program must outlive
  // them.
  std::vector<DiscoveredFunction> queue;

  // Pushes one entry per call, empty for a callee that is not a wrapper, so that leaving can pop
  // exactly one. A wrapper keeps the pending name, so in const Foo = wrapper(() => ...) the arrow
  // is still named Foo. Any other call drops it, since its function argument is not what the
  // variable holds.
  void enter_call_expression(const ast::CallExpression& call, vis::ScopeStack) {
    auto wrapper = classification::wrapper_of_callee(*call.callee);
    if (!wrapper) {
      pending_name_.reset();
      call_stack_.emplace_back();
    } else {
      call_stack_.emplace_back(std::string(classification::wrapper_name(*wrapper)));
    }
  }
  void leave_call_expression(const ast::CallExpression&, vis::ScopeStack) {
    if (call_stack_.empty()) return;
    // If no function took the name inside the wrapper call, it must not pass to a later function.
    if (call_stack_.back()) pending_name_.reset();
    call_stack_.pop_back();
  }
  void enter_variable_declarator(const ast::VariableDeclarator& declarator, vis::ScopeStack) {
    if (!declarator.init) return;
    const auto& init = **declarator.init;
    // A call is let through as well as a function, because a wrapper call may hand the name on to
    // its argument.
    if (!std::holds_alternative<ast::CallExpression>(init) &&
        !std::holds_alternative<ast::NodeBox<ast::ArrowFunctionExpression>>(init) &&
        !std::holds_alternative<ast::NodeBox<ast::FunctionExpression>>(init))
      return;
    // A destructuring pattern gives no single name, so the pending one is cleared.
    if (const auto* id = std::get_if<ast::Identifier>(&declarator.id))
      pending_name_ = id->name;
    else
      pending_name_.reset();
  }
  void leave_variable_declarator(const ast::VariableDeclarator&, vis::ScopeStack) { pending_name_.reset(); }
  // Counted instead of flagged, so that leaving an inner loop head does not end an outer one.
  void enter_loop_head(vis::ScopeStack) { ++loop_header_depth_; }
  void leave_loop_head(vis::ScopeStack) { --loop_header_depth_; }

  // A declaration takes its name from its own identifier and ignores enclosing calls, so it is
  // passed without a wrapper. Component or hook syntax is recorded separately from the name, and
  // the component mark wins if both are set.
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack stack) {
    std::optional<std::string> name;
    if (f.id) name = f.id->name;
    std::optional<ZoruzFunctionType> syntax;
    if (f.component_declaration)
      syntax = ZoruzFunctionType::Component;
    else if (f.hook_declaration)
      syntax = ZoruzFunctionType::Hook;
    consider(&f, FunctionKind::Declaration, std::move(name), std::nullopt, syntax, stack.size());
  }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack stack) {
    enter_expression(&f, FunctionKind::Expression, stack.size());
  }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack stack) {
    enter_expression(&f, FunctionKind::Arrow, stack.size());
  }
  // Called after a function is entered. A queued function's body is not walked, so functions
  // nested in it are not queued on their own; a rejected function's body is still searched for
  // candidates.
  bool skip_function_body() { return added_; }

 private:
  imports::ProgramContext& context_;
  std::vector<std::optional<std::string>> call_stack_;
  std::optional<std::string> pending_name_;
  std::uint32_t loop_header_depth_ = 0;
  bool added_ = false;

  // Takes the pending name away as it reads it, so that a second function under the same
  // declarator stays unnamed. The wrapper comes from the innermost open call alone: a plain call
  // inside a wrapper call hides the wrapper.
  void enter_expression(FunctionNode node, FunctionKind kind, std::size_t depth) {
    // A function expression or arrow is named only by the variable it initialises.
    std::optional<std::string> name = std::exchange(pending_name_, std::nullopt);
    std::optional<std::string> wrapper;
    if (!call_stack_.empty()) wrapper = call_stack_.back();
    consider(node, kind, std::move(name), std::move(wrapper), std::nullopt, depth);
  }

  void consider(FunctionNode node, FunctionKind kind, std::optional<std::string> name,
                std::optional<std::string> wrapper, std::optional<ZoruzFunctionType> syntax, std::size_t depth) {
    // Reset before the early returns; otherwise a rejected function would inherit the previous
    // answer and have its body skipped.
    added_ = false;
    const auto& opts = context_.opts;
    // In "all" mode, functions under more than two scopes or inside a loop head are rejected
    // before their directives are read, so an opt-in directive does not rescue them. The other
    // modes have no such limit.
    if (opts.compilation_mode == "all" && (depth > 2 || loop_header_depth_ != 0)) return;
    auto type = classify(node, name, wrapper, syntax);
    if (!type) return;
    const auto& base = base_of(node);
    // Marks the node so that classify refuses it if it is met again. Nodes without an id cannot be
    // tracked this way.
    if (base.node_id) context_.already_compiled.insert(*base.node_id);
    DiscoveredFunction found;
    found.kind = kind;
    found.node = node;
    // An arrow with an expression body has no directives, so its list stays as
    // default-constructed.
    if (const auto* block = block_body_of(node)) found.directives = block->directives;
    found.name = std::move(name);
    found.loc = base.loc;
    found.start = base.start;
    found.end = base.end;
    found.node_id = base.node_id;
    found.fn_type = *type;
    queue.push_back(std::move(found));
    added_ = true;
  }

  // Settles the type in a fixed order: nodes already taken are refused, then an opt-in directive
  // decides, then the compilation mode. An empty result means the function is not queued.
  std::optional<ZoruzFunctionType> classify(FunctionNode node, const std::optional<std::string>& name,
                                            const std::optional<std::string>& wrapper,
                                            std::optional<ZoruzFunctionType> syntax) {
    const auto& base = base_of(node);
    if (base.node_id && context_.already_compiled.contains(*base.node_id)) return std::nullopt;
    // Kept as a lambda so that the body search runs only on the branches that need it.
    const auto test = [&] {
      return get_component_or_hook_like(node, name, wrapper ? std::optional<std::string_view>(*wrapper) : std::nullopt);
    };
    if (const auto* block = block_body_of(node)) {
      auto opt_in = directives::find_opt_in_directive(block->directives, context_.opts.dynamic_gating);
      // An opt-in overrides the mode, and a function that looks like neither component nor hook is
      // still taken, as Other. An error from the directive lookup counts as no opt-in here, and
      // the mode decides.
      if (opt_in && *opt_in) return test().value_or(ZoruzFunctionType::Other);
    }
    const auto& mode = context_.opts.compilation_mode;
    if (mode == "all") return test().value_or(ZoruzFunctionType::Other);
    // Declared syntax is trusted without looking at the body; the name and body tests serve as the
    // fallback.
    if (mode == "infer") return syntax ? syntax : test();
    if (mode == "syntax") return syntax;
    // An unrecognised mode queues nothing beyond the opted-in functions.
    return std::nullopt;
  }
};

}  // namespace

std::optional<ZoruzFunctionType> get_component_or_hook_like(FunctionNode function,
                                                            const std::optional<std::string>& name,
                                                            std::optional<std::string_view> wrapper) {
  const std::string_view text = name ? std::string_view(*name) : std::string_view();
  // The name picks the branch, and that branch is final: a function with a component name that
  // fails a check is not tried again as a hook or by its wrapper.
  if (classification::is_component_name(text)) {
    if (calls_hook_or_creates_jsx(function) && classification::has_component_params(params_of(function)) &&
        !returns_non_node(function))
      return ZoruzFunctionType::Component;
    return std::nullopt;
  }
  if (is_hook_name_text(text)) {
    // Hooks are not held to the parameter and return checks, because they may take and return any
    // value.
    if (calls_hook_or_creates_jsx(function)) return ZoruzFunctionType::Hook;
    return std::nullopt;
  }
  // Reached when the name fits neither pattern, as with an unnamed function passed to a wrapper.
  // The body search alone decides here.
  if (wrapper && calls_hook_or_creates_jsx(function)) return ZoruzFunctionType::Component;
  return std::nullopt;
}

std::expected<std::vector<DiscoveredFunction>, vis::WalkError> discover_functions(const ast::Program& program,
                                                                                  const sc::ScopeInfo& scope_info,
                                                                                  imports::ProgramContext& context) {
  vis::AstWalker walker(scope_info);
  Discovery discovery(context);
  // The statements are walked one by one, so the program's own scope is pushed by hand. It then
  // counts towards the depth that consider tests, and it is popped only if the push took place.
  const bool pushed = walker.try_push_scope(program.base.node_id);
  for (const auto& statement : program.body) {
    // A walk error discards whatever was queued so far. Ids already added to the context's
    // already_compiled set remain there.
    if (auto walked = walker.walk_statement(discovery, statement); !walked) return std::unexpected(walked.error());
  }
  if (pushed) walker.pop_scope();
  // The queue is a member, so without the explicit move it would be copied.
  return std::move(discovery.queue);
}

}  // namespace zoruz_compiler::entrypoint::program
