// Tagged templates, casts with the type their annotation names, and the test of whether an
// expression may be evaluated away from where it is written (case tests, default values).
#include <fmt/format.h>

#include "zoruz_compiler/lowering/lower_support.h"

namespace zoruz_compiler_lowering::build_hir {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using hir::InstructionValue;
using hir::Place;
using hir_builder::lower_value_to_temporary;

// Records the diagnostic and still yields a value: an UnsupportedNode with the expression's type
// name, JSON and location. A caller can therefore return this result directly and lowering goes on
// past the rejected expression. The result is an error only when `record` itself returns one.
CompilerResult<InstructionValue> reject_expression(HirBuilder& b, const ast::Expression& e, ErrorCategory category,
                                                   std::string reason) {
  const Loc loc = expression_loc(e);
  if (auto r = record(b, category, std::move(reason), loc); !r) return std::unexpected(std::move(r.error()));
  return v::UnsupportedNode{std::string(expression_type_name(e)), expression_to_json(e), loc};
}

// Accepts a single shape: no interpolations and one quasi whose cooked and raw texts agree. These
// checks run before the tag is lowered, so a rejected template leaves no tag instructions behind.
CompilerResult<InstructionValue> lower_tagged_template(ExpressionLowering& l, const ast::Expression& whole,
                                                       const ast::TaggedTemplateExpression& node) {
  const ast::TemplateLiteral& quasi = node.quasi;
  // A template such as `a${x}b` has one expression and two quasis, so it stops here and does not
  // reach the invariant check on the quasi count.
  if (!quasi.expressions.empty()) {
    return reject_expression(l.b, whole, ErrorCategory::Todo,
                             "(BuildHIR::lowerExpression) Handle tagged template with interpolations");
  }
  if (quasi.quasis.size() != 1) {
    // Unlike the rejections around it, this branch ends in an error even when the diagnostic was
    // recorded: an internal error then takes the place of the one `record` did not return.
    auto r = record(l.b, ErrorCategory::Invariant,
                    "there should be only one quasi as we don't support interpolations yet", expression_loc(whole));
    return std::unexpected(r ? zoruz_compiler_diagnostics::internal_error("invariant not reported") : r.error());
  }
  const ast::TemplateElementValue& text = quasi.quasis.front().value;
  // For a backslash followed by n, the raw text has two characters and the cooked text is one
  // newline, so the template is rejected. An absent cooked text, which an invalid escape gives in
  // a tagged template, is compared as an empty string.
  if (text.cooked.value_or(std::string()) != text.raw) {
    return reject_expression(l.b, whole, ErrorCategory::Todo,
                             "(BuildHIR::lowerExpression) Handle tagged template where cooked value is different from "
                             "raw value");
  }
  auto tag = l.lower_expression_to_temporary(*node.tag);
  if (!tag) return std::unexpected(std::move(tag.error()));
  return v::TaggedTemplateExpression{*tag, hir::TemplateQuasi{text.raw, text.cooked}, expression_loc(whole)};
}

// The four cast nodes differ only in where the operand and annotation are read from and in the
// kind string. The operand is lowered to a temporary first, then the annotation is turned into a
// HIR type; the cast value holds both.
CompilerResult<InstructionValue> lower_type_cast(ExpressionLowering& l, const ast::Expression& whole) {
  const ast::Expression* inner = nullptr;
  const ast::Json* stored = nullptr;
  std::string kind;
  if (const auto* e = std::get_if<ast::TSAsExpression>(&whole)) {
    inner = &*e->expression, stored = &e->type_annotation, kind = "as";
  } else if (const auto* e = std::get_if<ast::TSTypeAssertion>(&whole)) {
    // The angle-bracket form `<T>x` shares the kind "as" with `x as T`, so later readers of the
    // kind cannot tell the two apart.
    inner = &*e->expression, stored = &e->type_annotation, kind = "as";
  } else if (const auto* e = std::get_if<ast::TSSatisfiesExpression>(&whole)) {
    inner = &*e->expression, stored = &e->type_annotation, kind = "satisfies";
  } else if (const auto* e = std::get_if<ast::TypeCastExpression>(&whole)) {
    inner = &*e->expression, stored = &e->type_annotation, kind = "cast";
  } else {
    // Reached only if a caller passes something other than the four cast nodes; the dispatch in
    // `Lowerer::lower_expression` sends no others.
    return std::unexpected(zoruz_compiler_diagnostics::internal_error("not a cast expression"));
  }
  auto value = l.lower_expression_to_temporary(*inner);
  if (!value) return std::unexpected(std::move(value.error()));
  // A Flow cast holds its type one level down, in a TypeAnnotation wrapper.
  const boost::json::value* annotation = &stored->get();
  // For `(x: number)` this steps from the wrapper to the NumberTypeAnnotation node inside it. If
  // the inner key is missing, the wrapper itself is used, and its type name then matches no known
  // type below.
  if (kind == "cast" && annotation->is_object()) {
    if (const auto* unwrapped = annotation->as_object().if_contains("typeAnnotation")) annotation = unwrapped;
  }
  // The type and its name come from the unwrapped annotation, while the JSON kept on the value is
  // the stored form, Flow wrapper included.
  return v::TypeCastExpression{
      *value, lower_type_annotation(*annotation, l.b.env), type_annotation_type_name(*annotation),
      kind,   support::json::Value(stored->get()),         expression_loc(whole)};
}

// Reads the node's `type` string. Nothing is returned for a value that is not an object or whose
// `type` is missing or not a string; `lower_type_annotation` treats that as an unknown type.
std::optional<std::string> type_annotation_type_name(const boost::json::value& annotation) {
  if (!annotation.is_object()) return std::nullopt;
  const auto* type = annotation.as_object().if_contains("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  return std::string(type->as_string());
}

// Sorts an annotation into one of three results: the built-in array, a primitive, or a fresh type
// variable. The variable is the fallback for whatever is not recognised, so an unfamiliar
// annotation puts no claim on the value. Element types and type arguments are not looked at.
hir::Type lower_type_annotation(const boost::json::value& annotation, hir::environment::Environment& env) {
  // Kept as a lambda so that a type is made in the environment only on the paths that return a
  // variable.
  auto fresh = [&]() { return hir::Type(hir::TypeVar{env.make_type()}); };
  const auto type = type_annotation_type_name(annotation);
  if (!type) return fresh();
  if (*type == "TSArrayType" || *type == "ArrayTypeAnnotation") return hir::Type::object("BuiltInArray");
  if (*type == "TSTypeReference" || *type == "GenericTypeAnnotation") {
    // TypeScript stores the referenced name under `typeName`, Flow under `id`. Only a plain
    // identifier counts: `Array<string>` gives the built-in array, while a qualified name such as
    // `Foo.Array` is not an Identifier node and gives a fresh variable.
    const auto* name = annotation.as_object().if_contains(*type == "TSTypeReference" ? "typeName" : "id");
    if (name != nullptr && name->is_object()) {
      const auto& o = name->as_object();
      const auto* kind = o.if_contains("type");
      const auto* text = o.if_contains("name");
      if (kind && kind->is_string() && kind->as_string() == "Identifier" && text && text->is_string() &&
          text->as_string() == "Array") {
        return hir::Type::object("BuiltInArray");
      }
    }
    return fresh();
  }
  // Keyword and literal types of both syntaxes, compared by exact node name. The size is written
  // out, so it has to change along with the list. A name that is not listed, such as
  // TSLiteralType, falls through to a fresh variable.
  static constexpr std::array<std::string_view, 15> primitives{"TSNullKeyword",
                                                               "TSVoidKeyword",
                                                               "TSNumberKeyword",
                                                               "TSStringKeyword",
                                                               "TSSymbolKeyword",
                                                               "TSBooleanKeyword",
                                                               "TSUndefinedKeyword",
                                                               "VoidTypeAnnotation",
                                                               "NumberTypeAnnotation",
                                                               "StringTypeAnnotation",
                                                               "BooleanTypeAnnotation",
                                                               "NullLiteralTypeAnnotation",
                                                               "NumberLiteralTypeAnnotation",
                                                               "StringLiteralTypeAnnotation",
                                                               "BooleanLiteralTypeAnnotation"};
  for (auto p : primitives) {
    if (*type == p) return hir::Type::primitive();
  }
  return fresh();
}

// Walks the expression with an explicit stack instead of recursion, so deep nesting does not use
// up the call stack. Each entry pairs a sub-expression with whether local identifiers are
// acceptable there. One refusal settles the answer, and node kinds without a handler are refused.
bool is_reorderable_expression(const HirBuilder& b, const ast::Expression& expression, bool allow_local_identifiers) {
  const auto& info = b.scope_info;
  // A reference the function does not own: no identity, no binding, or a module-level one.
  auto is_outer = [&](const ast::Identifier& id) {
    if (!id.base.node_id) return true;
    const auto found = info.reference_to_binding.find(*id.base.node_id);
    if (found == info.reference_to_binding.end()) return true;
    // The size test has to come first, since it guards the index. A binding id beyond the table
    // makes the reference count as not outer.
    return found->second.value < info.bindings.size() && info.bindings[found->second.value].scope == info.program_scope;
  };
  // Every pending sub-expression must be reorderable; an arrow's expression body is checked
  // without local identifiers.
  std::vector<std::pair<const ast::Expression*, bool>> pending{{&expression, allow_local_identifiers}};
  while (!pending.empty()) {
    // Both halves are copied out before `pop_back` destroys the entry; the handlers below may also
    // reallocate the vector by pushing to it.
    const ast::Expression* e = pending.back().first;
    const bool allow_locals = pending.back().second;
    pending.pop_back();
    auto push = [&](const ast::Expression& inner) { pending.emplace_back(&inner, allow_locals); };
    // A handler that returns true after pushing has only raised no objection to the node itself;
    // its children are judged in later rounds of the loop.
    const bool ok =
        ast::visit_node(support::Overloaded{
                            [](const ast::StringLiteral&) { return true; },
                            [](const ast::NumericLiteral&) { return true; },
                            [](const ast::BooleanLiteral&) { return true; },
                            [](const ast::NullLiteral&) { return true; },
                            [](const ast::BigIntLiteral&) { return true; },
                            [](const ast::RegExpLiteral&) { return true; },
                            [&](const ast::Identifier& id) { return allow_locals || is_outer(id); },
                            [&](const ast::UnaryExpression& n) {
                              using U = ast::UnaryOperator;
                              // Negation, unary plus and `!` pass on to their operand; other unary
                              // operators, such as `typeof` and `delete`, refuse the expression
                              // outright.
                              if (n.operator_ != U::Neg && n.operator_ != U::Plus && n.operator_ != U::Not)
                                return false;
                              push(*n.argument);
                              return true;
                            },
                            [&](const ast::ParenthesizedExpression& n) { return push(*n.expression), true; },
                            [&](const ast::TSAsExpression& n) { return push(*n.expression), true; },
                            [&](const ast::TSSatisfiesExpression& n) { return push(*n.expression), true; },
                            [&](const ast::TSNonNullExpression& n) { return push(*n.expression), true; },
                            [&](const ast::TSTypeAssertion& n) { return push(*n.expression), true; },
                            [&](const ast::TSInstantiationExpression& n) { return push(*n.expression), true; },
                            [&](const ast::TypeCastExpression& n) { return push(*n.expression), true; },
                            [&](const ast::LogicalExpression& n) {
                              // The stack is last in, first out, so pushing in reverse makes the
                              // left operand come off first. The final answer is the same in
                              // either order.
                              push(*n.right);
                              push(*n.left);
                              return true;
                            },
                            [&](const ast::ConditionalExpression& n) {
                              push(*n.alternate);
                              push(*n.consequent);
                              push(*n.test);
                              return true;
                            },
                            [&](const ast::ArrowFunctionExpression& n) {
                              // An arrow with a block body passes only when the block is empty, as
                              // in `() => {}`. A single statement is enough to refuse it.
                              if (const auto* block = std::get_if<ast::BlockStatement>(&*n.body))
                                return block->body.empty();
                              // The flag is set to false here instead of inherited, and stays
                              // false for everything beneath. So `() => x` with a local `x` is
                              // refused even where `x` alone would pass; `(x) => x` is refused too
                              // when the table binds that `x` to the arrow's own scope.
                              pending.emplace_back(&*std::get<ast::NodeBox<ast::Expression>>(*n.body), false);
                              return true;
                            },
                            [&](const ast::ObjectExpression& n) {
                              for (const auto& property : n.properties) {
                                const auto* p = std::get_if<ast::ObjectProperty>(&property);
                                // Spreads and methods are not ObjectProperty nodes, so they refuse
                                // the whole object, as does a computed key.
                                if (p == nullptr || p->computed) return false;
                                push(*p->value);
                              }
                              return true;
                            },
                            [&](const ast::ArrayExpression& n) {
                              for (const auto& element : n.elements) {
                                // A hole refuses the array. A spread element is pushed like the
                                // others and then refused by the catch-all handler in its own
                                // round.
                                if (!element) return false;
                                push(**element);
                              }
                              return true;
                            },
                            [&](const ast::CallExpression& n) {
                              // The callee is judged by the same rules as an argument, so a local
                              // function passes only where local identifiers are allowed.
                              push(*n.callee);
                              for (const auto& a : n.arguments) push(a);
                              return true;
                            },
                            [&](const ast::NewExpression& n) {
                              push(*n.callee);
                              for (const auto& a : n.arguments) push(a);
                              return true;
                            },
                            [&](const ast::MemberExpression& n) {
                              // Steps down the object chain, so `a.b.c` is decided by `a`. The
                              // root must be an outer identifier whatever the local flag says:
                              // `props.x` on a local `props` is refused although `props` alone can
                              // pass.
                              const ast::Expression* object = &*n.object;
                              while (const auto* inner = std::get_if<ast::MemberExpression>(object))
                                object = &*inner->object;
                              const auto* id = std::get_if<ast::Identifier>(object);
                              return id != nullptr && is_outer(*id);
                            },
                            [](const auto&) { return false; },
                        },
                        *e);
    if (!ok) return false;
  }
  return true;
}

CompilerResult<Place> lower_reorderable_expression(ExpressionLowering& l, const ast::Expression& e) {
  if (!is_reorderable_expression(l.b, e, true)) {
    if (auto r = record(l.b, ErrorCategory::Todo,
                        fmt::format("(BuildHIR::node.lowerReorderableExpression) Expression type `{}` cannot be safely "
                                    "reordered",
                                    expression_type_name(e)),
                        expression_loc(e));
        !r)
      return std::unexpected(std::move(r.error()));
  }
  return l.lower_expression_to_temporary(e);
}

}  // namespace zoruz_compiler_lowering::build_hir
