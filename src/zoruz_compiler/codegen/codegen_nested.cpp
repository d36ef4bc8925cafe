// Code generation of nested functions (function expressions and object methods, each through the
// reduced reactive pipeline in a context of its own), the hook guards around hook calls, and the
// renaming of identifiers inside stored type annotations.
#include <string>
#include <utility>
#include <vector>

#include "support/stack.h"
#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_nodes.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;

namespace codegen_nested_file {

// The lowered function through the reduced pipeline and the function-body generation, in a
// nested context on the parent's names, operands and temporaries.
CompilerResult<CodegenFunction> codegen_nested(CodegenContext& parent, hir::FunctionId id, bool prune_hoisted,
                                               std::vector<std::string>* directives) {
  auto lowered = std::as_const(parent.env).functions.get(id);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  // Generation reads no effects: the tree is built without copies of them.
  auto reactive = build_reactive_function(**lowered, parent.env, false);
  // Building the tree reports a single diagnostic, which is wrapped here into the error type the
  // other steps return.
  if (!reactive) return std::unexpected(CompilerError::from_diagnostic(std::move(reactive.error())));
  if (auto r = prune_unused_labels(*reactive, parent.env); !r) return std::unexpected(std::move(r.error()));
  // A function without an id is generated under the anonymous name. The context is made only after
  // the labels are pruned, and before the walk below, which writes its counts into it.
  CodegenContext cx(reactive->id.value_or(std::string(ANONYMOUS_FN_NAME)), parent);
  // The walk that finds the unread lvalues counts the function's reads of each temporary too:
  // pruning lvalues and hoisted declarations removes no read, so the count holds for the tree
  // that is generated.
  cx.temporaries.start_nested_count();
  // The callback needs the nested context's counters, not the parent's, and counting has to be
  // started before the walk reports its first read.
  Temporaries& temporaries = cx.temporaries;
  prune_unused_lvalues(*reactive, parent.env,
                       [&temporaries](hir::DeclarationId id) { temporaries.count_nested_read(id); });
  // Function expressions ask for this step; object methods are generated without it.
  if (prune_hoisted) {
    if (auto r = prune_hoisted_contexts(*reactive, parent.env); !r) return std::unexpected(std::move(r.error()));
  }
  ast::DepthGuard guard(cx.depth);
  if (!guard) return std::unexpected(codegen_too_deep_error());
  // Copied out before the body is generated. The pointer is null for a caller that does not want
  // them, as with object methods.
  if (directives) *directives = reactive->directives;
  return codegen_reactive_function(cx, *reactive);
}

// The name-hint wrapper: {"H": fn}["H"].
ast::Expression wrap_with_name_hint(ast::Expression fn, const std::string& hint) {
  ast::ObjectProperty property;
  property.base = ast::BaseNode::typed("ObjectProperty");
  // Key and lookup use the same hint, so the lookup finds the property just made. JavaScript names
  // an anonymous function after the property it is the value of, which is how the hint becomes the
  // function's name.
  property.key = box(string_literal(hint));
  property.value = box(std::move(fn));
  ast::ObjectExpression object;
  object.base = ast::BaseNode::typed("ObjectExpression");
  object.properties.push_back(ast::ObjectExpressionProperty(std::move(property)));
  return member(std::move(object), string_literal(hint), true);
}

// Missing, negative, fractional and non-numeric values all give 0, which callers cannot tell from
// a stored 0. Larger numbers keep their low 32 bits: 4294967297 becomes 1.
std::uint32_t low_bits_or_zero(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value) return 0;
  if (value->is_uint64()) return static_cast<std::uint32_t>(value->get_uint64());
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint32_t>(value->get_int64());
  return 0;
}

// The first entry with this name wins, whatever its position. The result points into `renames` and
// is valid only as long as that list is unchanged.
const std::string* find_rename_by_name(const std::vector<hir::environment::Rename>& renames, std::string_view name) {
  for (const auto& rename : renames) {
    if (rename.source_name == name) return &rename.new_name;
  }
  return nullptr;
}

const std::string* find_rename_before_position(const std::vector<hir::environment::Rename>& renames,
                                               std::string_view name, std::uint32_t position) {
  // Picks the nearest declaration at or before the position. With x declared at 10 and 50,
  // position 40 gives the rename from 10, position 60 the one from 50, and position 5 none. On
  // equal starts the later entry wins.
  const hir::environment::Rename* best = nullptr;
  for (const auto& rename : renames) {
    if (rename.source_name != name || rename.declaration_start > position) continue;
    if (!best || rename.declaration_start >= best->declaration_start) best = &rename;
  }
  return best ? &best->new_name : nullptr;
}

}  // namespace codegen_nested_file

CompilerResult<CodegenValue> codegen_function_expression(CodegenContext& cx,
                                                         const hir::values::FunctionExpression& value) {
  using namespace codegen_nested_file;
  // Filled through the pointer given to codegen_nested, and needed before the arrow's form is
  // chosen below.
  std::vector<std::string> directives;
  // Functions nested in functions nest the whole generation once per level: it goes on on a
  // fresh stack when this one runs low.
  auto generated = support::deep_call([&] { return codegen_nested(cx, value.lowered_func, true, &directives); });
  if (!generated) return std::unexpected(std::move(generated.error()));
  ast::Expression node;
  if (value.expr_type == hir::FunctionExpressionType::ArrowFunctionExpression) {
    ast::ArrowFunctionExpression arrow;
    arrow.base = ast::BaseNode::typed("ArrowFunctionExpression");
    arrow.params = std::move(generated->params);
    arrow.generator = false;
    arrow.is_async = generated->is_async;
    auto& body = generated->body.body;
    auto* known = body.size() == 1 ? std::get_if<ast::KnownStatement>(&body.front()) : nullptr;
    auto* ret = known ? std::get_if<ast::ReturnStatement>(known) : nullptr;
    // A body that is only "return x;" shortens to () => x. A bare "return;" keeps its block, and
    // so does a function with directives, since those can only be written inside a block.
    if (ret && ret->argument && directives.empty()) {
      arrow.body = box(ast::ArrowFunctionBody(std::move(*ret->argument)));
      arrow.expression = true;
    } else {
      arrow.body = box(ast::ArrowFunctionBody(std::move(generated->body)));
      arrow.expression = false;
    }
    node = std::move(arrow);
  } else {
    ast::FunctionExpression fn;
    fn.base = ast::BaseNode::typed("FunctionExpression");
    // Only this form can carry a name; an arrow function has no place for one.
    if (value.name) fn.id = make_identifier(*value.name);
    fn.params = std::move(generated->params);
    fn.body = std::move(generated->body);
    fn.generator = generated->generator;
    fn.is_async = generated->is_async;
    node = box(std::move(fn));
  }
  // A function with a name of its own is not wrapped, and the hint is used only when the option is
  // on. Arrows and function expressions are treated alike.
  if (cx.env.config.enable_name_anonymous_functions && !value.name && value.name_hint) {
    return value_result(wrap_with_name_hint(std::move(node), *value.name_hint));
  }
  return value_result(std::move(node));
}

CompilerResult<ast::ObjectMethod> codegen_object_method(CodegenContext& cx, ast::Expression key, bool computed,
                                                        const hir::values::ObjectMethod& value) {
  using namespace codegen_nested_file;
  // Hoisted declarations are left in and the directives are not asked for, unlike for function
  // expressions.
  auto generated = codegen_nested(cx, value.lowered_func, false, nullptr);
  if (!generated) return std::unexpected(std::move(generated.error()));
  ast::ObjectMethod method;
  method.base = ast::BaseNode::typed("ObjectMethod");
  method.method = true;
  method.kind = ast::ObjectMethodKind::Method;
  method.key = box(std::move(key));
  method.computed = computed;
  method.params = std::move(generated->params);
  method.body = std::move(generated->body);
  method.generator = generated->generator;
  method.is_async = generated->is_async;
  return method;
}

// Builds the statement `name(kind);`, used once to open and once to close a guard.
ast::Statement make_hook_guard_call(std::string_view name, std::uint32_t kind) {
  std::vector<ast::Expression> args;
  args.push_back(number(kind));
  return expression_statement(call(ident(std::string(name)), std::move(args)));
}

ast::Expression wrap_hook_call_with_guard(const Environment& env, ast::CallExpression call_node,
                                          hir::IdentifierId callee) {
  // Without a guard name, or in any output mode but Client, the call is returned unchanged.
  const auto& guard = env.program_texts.hook_guard_name;
  if (!guard || env.output_mode != hir::environment::CompilerOutputMode::Client) return call_node;
  // The callee counts as a hook only if its type is a function whose shape names a hook kind. Each
  // failed lookup on the way returns the plain call and reports no error.
  auto identifier = env.identifiers.get(callee);
  if (!identifier) return call_node;
  auto type = env.types.get((*identifier)->type);
  if (!type) return call_node;
  const auto* function = (*type)->as<hir::FunctionType>();
  if (!function || !function->shape_id) return call_node;
  const auto* shape = env.shapes.get(*function->shape_id);
  if (!shape || !shape->function_type || !shape->function_type->hook_kind) return call_node;

  // The result is (function () { try { guard(2); return hook(); } finally { guard(3); } })(), with
  // the real names. The closing call sits in the finalizer so that it runs when the hook throws
  // too, and the return passes the hook's value through.
  std::vector<ast::Statement> block;
  block.push_back(make_hook_guard_call(*guard, 2));
  block.push_back(return_statement(ast::Expression(std::move(call_node))));
  std::vector<ast::Statement> finalizer;
  finalizer.push_back(make_hook_guard_call(*guard, 3));
  std::vector<ast::Statement> body;
  body.push_back(try_finally(std::move(block), std::move(finalizer)));
  ast::FunctionExpression fn;
  fn.base = ast::BaseNode::typed("FunctionExpression");
  fn.body = block_statement(std::move(body));
  return call(box(std::move(fn)), {});
}

void rename_type_annotation_identifiers(boost::json::value& annotation,
                                        const std::vector<hir::environment::Rename>& renames,
                                        const std::unordered_set<std::uint32_t>& rename_node_ids) {
  using namespace codegen_nested_file;
  // Nothing could match, so the walk over the annotation is skipped.
  if (renames.empty()) return;
  // An explicit stack: the annotation's nesting comes from the source.
  std::vector<std::pair<boost::json::value*, bool>> stack;
  stack.emplace_back(&annotation, false);
  while (!stack.empty()) {
    auto [value, in_key] = stack.back();
    stack.pop_back();
    if (auto* array = value->if_array()) {
      // Pushed in reverse because the stack hands back the last entry first; elements are thus
      // visited in their own order.
      for (auto it = array->rbegin(); it != array->rend(); ++it) stack.emplace_back(&*it, false);
      continue;
    }
    auto* object = value->if_object();
    if (!object) continue;
    const auto* type_value = object->if_contains("type");
    const auto* type = type_value ? type_value->if_string() : nullptr;
    const bool is_name = type && (*type == "Identifier" || *type == "GenericTypeAnnotation");
    const bool is_keyed = type && (*type == "ObjectTypeProperty" || *type == "ObjectTypeIndexer");
    // The name of an object type's property is not a reference: in { x: x } the key stays and only
    // the value may be renamed. A key is still walked into, so names nested deeper in it can
    // change.
    if (is_name && !in_key) {
      const std::uint32_t node_id = low_bits_or_zero(*object, "_nodeId");
      const std::uint32_t start = low_bits_or_zero(*object, "start");
      if (auto* name = object->if_contains("name"); name && name->is_string()) {
        const std::string_view text(name->get_string());
        const std::string* target = nullptr;
        // Id 0 covers a missing id too, and then the name alone decides. Any other id must be in
        // `rename_node_ids`, and the declaration nearest before the node is used; an id outside
        // the set leaves the name alone.
        if (node_id == 0) {
          target = find_rename_by_name(renames, text);
        } else if (rename_node_ids.contains(node_id)) {
          target = find_rename_before_position(renames, text, start);
        }
        // The value is replaced in place and no member is added or removed, so pointers into this
        // object stay valid.
        if (target) *name = boost::json::string(*target);
      }
    }
    // Collected first so that they can be pushed in reverse, as with arrays.
    std::vector<std::pair<boost::json::value*, bool>> members;
    members.reserve(object->size());
    for (auto& member_value : *object) {
      // The flag marks only the direct value of "key"; one level further down it is worked out
      // afresh.
      members.emplace_back(&member_value.value(), is_keyed && member_value.key() == "key");
    }
    for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(*it);
  }
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
