// Instruction values as expressions: primitives, operators, calls, member accesses, object and
// array literals, templates, type casts and unsupported nodes; JSX is handed to codegen_jsx.cpp.
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_values.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;

namespace codegen_instruction_value_file {

using ExprResult = CompilerResult<ast::Expression>;
using ValueResult = CompilerResult<CodegenValue>;

// The expression (or one kind of it) made in its own allocation in place.
template <class T>
ast::NodeBox<ast::Expression> boxed(T&& node) {
  // Perfect forwarding decides between move and copy: an rvalue is moved into the new box, while
  // an lvalue would be copied along with its whole subtree. Callers therefore pass temporaries or
  // wrap their locals in std::move, and must not use the local afterwards.
  return ast::NodeBox<ast::Expression>(std::in_place, std::forward<T>(node));
}

// The node carries no source location, so `undefined`, `NaN`, `Infinity` and property names built
// through here have none, unlike literals made with base_node_with_loc.
ast::Identifier identifier_node(std::string name) {
  return ast::Identifier{ast::BaseNode::typed("Identifier"), std::move(name), {}};
}

// The value is stored as given. codegen_primitive strips the sign, NaN and infinity first, so from
// there it receives a finite, non-negative number; property names and object keys pass their
// number straight in with an empty location.
ast::NumericLiteral numeric_literal(double value, const Loc& loc) {
  return ast::NumericLiteral{base_node_with_loc("NumericLiteral", loc), value, {}};
}

// The base comes from the caller because the uses differ: a negative primitive keeps its source
// location, while operators and deletes pass a bare typed base. The `true` is the prefix flag,
// which fits every JavaScript unary operator.
ast::Expression unary(ast::UnaryOperator op, ast::Expression argument, ast::BaseNode base) {
  return ast::Expression(ast::UnaryExpression{std::move(base), op, true, boxed(std::move(argument))});
}

// The case numbers are positions in the variant `primitive.value`, so reordering its alternatives
// means renumbering here. Whatever has no case goes on to std::get<double>, which throws
// std::bad_variant_access if the alternative held is not a double. JavaScript has no literal for
// undefined, NaN or Infinity, so those come out as identifiers.
ast::Expression codegen_primitive(const v::Primitive& primitive) {
  const Loc& loc = primitive.loc;
  switch (primitive.value.index()) {
    case 0:
      return ast::Expression(ast::NullLiteral{base_node_with_loc("NullLiteral", loc)});
    case 1:
      return ast::Expression(identifier_node("undefined"));
    case 2:
      return ast::Expression(
          ast::BooleanLiteral{base_node_with_loc("BooleanLiteral", loc), std::get<bool>(primitive.value)});
    case 4:
      return ast::Expression(
          ast::StringLiteral{base_node_with_loc("StringLiteral", loc), std::get<std::string>(primitive.value)});
    default:
      break;
  }
  const double number = std::get<double>(primitive.value);
  // NaN has to be tested before the sign, because a NaN can carry a set sign bit and would then be
  // wrapped in a minus as if it were an ordinary negative number.
  if (std::isnan(number)) return ast::Expression(identifier_node("NaN"));
  // Infinity also has to be gone before the signbit test, which would otherwise put an infinite
  // value into a numeric literal. Negative infinity becomes a minus applied to the identifier, and
  // the location goes on the outer unary node.
  if (std::isinf(number)) {
    if (number > 0) return ast::Expression(identifier_node("Infinity"));
    return unary(ast::UnaryOperator::Neg, ast::Expression(identifier_node("Infinity")),
                 base_node_with_loc("UnaryExpression", loc));
  }
  // Negative zero is written as a minus applied to 0 as well: a literal -0 would read back as 0.
  if (std::signbit(number))
    return unary(ast::UnaryOperator::Neg, ast::Expression(numeric_literal(-number, loc)),
                 base_node_with_loc("UnaryExpression", loc));
  // Only finite numbers with a clear sign bit arrive here. For example 5 yields the literal 5
  // directly, while -5 has already left as a minus applied to the literal 5.
  return ast::Expression(numeric_literal(number, loc));
}

// The mapping is one to one. Leaving out a default label lets a compiler with switch warnings
// enabled report an enumerator added without a case; the return after the switch is reached only
// by a value that matches none of them.
ast::BinaryOperator binary_operator(hir::BinaryOperator op) {
  using H = hir::BinaryOperator;
  using A = ast::BinaryOperator;
  switch (op) {
    case H::LooseEqual:
      return A::Eq;
    case H::LooseNotEqual:
      return A::Neq;
    case H::StrictEqual:
      return A::StrictEq;
    case H::StrictNotEqual:
      return A::StrictNeq;
    case H::Less:
      return A::Lt;
    case H::LessEqual:
      return A::Lte;
    case H::Greater:
      return A::Gt;
    case H::GreaterEqual:
      return A::Gte;
    case H::ShiftLeft:
      return A::Shl;
    case H::ShiftRight:
      return A::Shr;
    case H::UnsignedShiftRight:
      return A::UShr;
    case H::Add:
      return A::Add;
    case H::Subtract:
      return A::Sub;
    case H::Multiply:
      return A::Mul;
    case H::Divide:
      return A::Div;
    case H::Remainder:
      return A::Rem;
    case H::Exponent:
      return A::Exp;
    case H::BitwiseOr:
      return A::BitOr;
    case H::BitwiseXor:
      return A::BitXor;
    case H::BitwiseAnd:
      return A::BitAnd;
    case H::In:
      return A::In;
    case H::InstanceOf:
      return A::Instanceof;
  }
  return A::Add;
}

// `delete` has no entry because it is not one of these HIR operators: codegen_instruction_value
// builds it from the separate PropertyDelete and ComputedDelete instructions and names
// ast::UnaryOperator::Delete itself.
ast::UnaryOperator unary_operator(hir::UnaryOperator op) {
  using H = hir::UnaryOperator;
  using A = ast::UnaryOperator;
  switch (op) {
    case H::Minus:
      return A::Neg;
    case H::Plus:
      return A::Plus;
    case H::Not:
      return A::Not;
    case H::BitwiseNot:
      return A::BitNot;
    case H::TypeOf:
      return A::TypeOf;
    case H::Void:
      return A::Void;
  }
  return A::Not;
}

// Anything other than Increment maps to Decrement, so a third HIR operator would need this turned
// into a real case split.
ast::UpdateOperator update_operator(hir::UpdateOperator op) {
  return op == hir::UpdateOperator::Increment ? ast::UpdateOperator::Increment : ast::UpdateOperator::Decrement;
}

// Arguments are generated in source order and the first failure ends the loop, dropping the
// expressions made so far. Spread arguments stay in position, since codegen_argument hands them
// back as ordinary list entries.
CompilerResult<std::vector<ast::Expression>> codegen_arguments(CodegenContext& cx,
                                                               const std::vector<hir::CallArgument>& args) {
  std::vector<ast::Expression> out;
  out.reserve(args.size());
  for (const auto& arg : args) {
    auto expression = codegen_argument(cx, arg);
    if (!expression) return std::unexpected(std::move(expression.error()));
    out.push_back(std::move(*expression));
  }
  return out;
}

// The computed flag travels with the property instead of being worked out here, because the node
// alone cannot tell `a.b` from `a[b]`: both hold an Identifier as property.
ast::MemberExpression member(ast::Expression object, MemberProperty property) {
  return ast::MemberExpression{ast::BaseNode::typed("MemberExpression"), boxed(std::move(object)),
                               boxed(std::move(property.property)), property.computed};
}

// Shared by local reassignments and by property, computed and global stores. The operator is plain
// `=`, so `right` must already be the complete new value.
ast::Expression assignment(ast::PatternLike left, ast::Expression right) {
  return ast::Expression(
      ast::AssignmentExpression{ast::BaseNode::typed("AssignmentExpression"), ast::AssignmentOperator::Assign,
                                ast::NodeBox<ast::PatternLike>(std::move(left)), boxed(std::move(right))});
}

// `object.property` made in the result's storage (one return of one local): the object moves
// once, into its box.
// `Result` is an expected of an expression or of a value (then made as an expression).
template <class Result = ExprResult>
Result named_member_of(ast::Expression&& object, const hir::PropertyLiteral& property) {
  // The two result types nest differently: an ExprResult holds the expression variant directly,
  // while a value result has one more variant around it. The immediately called lambda picks the
  // matching in-place constructor and returns a prvalue, so `out` is built without a move.
  Result out = [] {
    if constexpr (std::is_same_v<Result, ExprResult>)
      return Result(std::in_place, std::in_place_type<ast::MemberExpression>);
    else
      return Result(std::in_place, std::in_place_type<ast::Expression>, std::in_place_type<ast::MemberExpression>);
  }();
  // This points into `out`, which stays put while the node is filled in. The member node starts
  // default-constructed, so its type name, object, property and computed flag all have to be set
  // below.
  ast::Expression* expression = nullptr;
  if constexpr (std::is_same_v<Result, ExprResult>)
    expression = &*out;
  else
    expression = &std::get<ast::Expression>(*out);
  auto& node = std::get<ast::MemberExpression>(*expression);
  node.base.node_type = "MemberExpression";
  node.object = boxed(std::move(object));
  // The call does two jobs: it writes the property node into the box and returns whether bracket
  // notation is needed.
  node.computed = fill_property_literal(node.property, property);
  return out;
}

// The default result suits callers that nest the member in another node, as PropertyDelete does.
// PropertyLoad asks for the value result instead, so the finished node needs no further wrapping
// by as_value.
template <class Result = ExprResult>
Result codegen_named_member(CodegenContext& cx, const hir::Place& object, const hir::PropertyLiteral& property) {
  auto target = codegen_place_to_expression(cx, object);
  if (!target) return std::unexpected(std::move(target.error()));
  return named_member_of<Result>(std::move(*target), property);
}

// Returns the bare MemberExpression rather than an Expression because its callers need it in
// different roles: ComputedStore turns it into an assignment target, ComputedLoad into a value and
// ComputedDelete into an operand. The flag is fixed to true, so the key stays in brackets even if
// it renders as a plain identifier.
CompilerResult<ast::MemberExpression> codegen_computed_member(CodegenContext& cx, const hir::Place& object,
                                                              const hir::Place& property) {
  auto target = codegen_place_to_expression(cx, object);
  if (!target) return std::unexpected(std::move(target.error()));
  auto key = codegen_place_to_expression(cx, property);
  if (!key) return std::unexpected(std::move(key.error()));
  return member(std::move(*target), MemberProperty{std::move(*key), true});
}

// The finished call goes through wrap_hook_call_with_guard together with the callee's identifier,
// and whatever expression that helper returns is the result. Code using this value should not
// assume that it is still a bare CallExpression.
ValueResult codegen_call(CodegenContext& cx, const v::CallExpression& call) {
  auto callee = codegen_place_to_expression(cx, call.callee);
  if (!callee) return std::unexpected(std::move(callee.error()));
  auto args = codegen_arguments(cx, call.args);
  if (!args) return std::unexpected(std::move(args.error()));
  ast::CallExpression node{ast::BaseNode::typed("CallExpression"), boxed(std::move(*callee)), std::move(*args), {}};
  return value_result(wrap_hook_call_with_guard(cx.env, std::move(node), call.callee.identifier));
}

// The callee is taken from `call.property` alone, which has to render as the whole access, such as
// `obj.f`. The receiver is thus part of the callee expression and is not generated separately
// here.
ValueResult codegen_method_call(CodegenContext& cx, const v::MethodCall& call) {
  auto callee = codegen_place_to_expression(cx, call.property);
  if (!callee) return std::unexpected(std::move(callee.error()));
  // In JavaScript the receiver becomes `this` only when the callee is itself a member access. If
  // the property had been stored in a variable first, the output would be `f()` instead of
  // `obj.f()` and would lose its receiver, so this is reported as an internal error rather than
  // emitted.
  if (!std::holds_alternative<ast::MemberExpression>(*callee) &&
      !std::holds_alternative<ast::OptionalMemberExpression>(*callee)) {
    // The detail tells apart only the identifier case, which suggests a property that ended up in
    // a variable; every other kind of expression is reported as "unknown".
    const char* got = std::holds_alternative<ast::Identifier>(*callee) ? "Identifier" : "unknown";
    CompilerError error;
    error.push_diagnostic(
        make_invariant_error(
            "[Codegen] Internal error: MethodCall::property must be an unpromoted + unmemoized MemberExpression")
            .with_detail(
                diag::DiagnosticErrorDetail{call.property.loc, std::string("Got: '") + got + "'", std::nullopt}));
    return std::unexpected(std::move(error));
  }
  auto args = codegen_arguments(cx, call.args);
  if (!args) return std::unexpected(std::move(args.error()));
  ast::CallExpression node{ast::BaseNode::typed("CallExpression"), boxed(std::move(*callee)), std::move(*args), {}};
  return value_result(wrap_hook_call_with_guard(cx.env, std::move(node), call.property.identifier));
}

// Entries are emitted in their original order, which matters in JavaScript because a later
// property or spread overrides an earlier one with the same key. Each entry takes one of three
// paths: spread, plain property, or method. The first error abandons the whole object.
ValueResult codegen_object(CodegenContext& cx, const v::ObjectExpression& object) {
  ast::ObjectExpression out;
  out.base = ast::BaseNode::typed("ObjectExpression");
  out.properties.reserve(object.properties.size());
  for (const auto& entry : object.properties) {
    if (const auto* spread = std::get_if<hir::SpreadPlace>(&entry)) {
      auto argument = codegen_place_to_expression(cx, spread->place);
      if (!argument) return std::unexpected(std::move(argument.error()));
      out.properties.emplace_back(
          ast::SpreadElement{ast::BaseNode::typed("SpreadElement"), boxed(std::move(*argument))});
      continue;
    }
    const auto& property = std::get<hir::ObjectProperty>(entry);
    auto key = codegen_object_property_key(cx, property.key);
    if (!key) return std::unexpected(std::move(key.error()));
    // Taken from the HIR key and not from the generated one, since a computed key can also render
    // as an Identifier. Without this flag `{[k]: 1}` would turn into `{k: 1}`.
    const bool computed = std::holds_alternative<hir::ObjectPropertyKeyComputed>(property.key);
    if (property.type == hir::ObjectPropertyType::Property) {
      auto value = codegen_place_to_expression(cx, property.place);
      if (!value) return std::unexpected(std::move(value.error()));
      const auto* key_id = std::get_if<ast::Identifier>(&*key);
      const auto* value_id = std::get_if<ast::Identifier>(&*value);
      // Both sides must be identifiers of the same name: key `a` with value `a` gives true, key
      // `a` with value `b` gives false. It has to be worked out before the moves below, because
      // key_id and value_id point into `key` and `value`.
      const bool shorthand = key_id != nullptr && value_id != nullptr && key_id->name == value_id->name;
      out.properties.emplace_back(ast::ObjectProperty{ast::BaseNode::typed("ObjectProperty"),
                                                      boxed(std::move(*key)),
                                                      boxed(std::move(*value)),
                                                      computed,
                                                      shorthand,
                                                      {},
                                                      std::nullopt});
      continue;
    }
    // A method entry does not carry its function; its place only identifies one. The function must
    // therefore have been put into `cx.object_methods` under the same identifier before the object
    // is generated, and a missing entry is an invariant error.
    auto found = cx.object_methods.find(property.place.identifier);
    if (found == cx.object_methods.end())
      return std::unexpected(codegen_invariant_error("Expected ObjectMethod instruction"));
    auto method = codegen_object_method(cx, std::move(*key), computed, found->second);
    if (!method) return std::unexpected(std::move(method.error()));
    out.properties.emplace_back(std::move(*method));
  }
  return value_result(std::move(out));
}

// An element is a hole, a spread or a plain place. The last two differ only in where the place is
// read from and in the SpreadElement put around the result.
ValueResult codegen_array(CodegenContext& cx, const v::ArrayExpression& array) {
  ast::ArrayExpression out;
  out.base = ast::BaseNode::typed("ArrayExpression");
  out.elements.reserve(array.elements.size());
  for (const auto& element : array.elements) {
    if (std::holds_alternative<hir::Hole>(element)) {
      // A hole is kept as an empty slot so that later elements hold their index: `[a, , b]` has
      // three entries with `b` at index 2. Skipping it would shift `b` to index 1.
      out.elements.emplace_back(std::nullopt);
      continue;
    }
    const bool spread = std::holds_alternative<hir::SpreadPlace>(element);
    auto expression = codegen_place_to_expression(
        cx, spread ? std::get<hir::SpreadPlace>(element).place : std::get<hir::Place>(element));
    if (!expression) return std::unexpected(std::move(expression.error()));
    if (spread) {
      out.elements.emplace_back(
          boxed(ast::SpreadElement{ast::BaseNode::typed("SpreadElement"), boxed(std::move(*expression))}));
    } else {
      out.elements.emplace_back(boxed(std::move(*expression)));
    }
  }
  return value_result(std::move(out));
}

// Expressions and text pieces are kept in two separate lists that are interleaved by position,
// text first. The literal is expected to bring one more quasi than subexpressions, as JavaScript
// templates do: `x${a}y` has the pieces `x` and `y` around one expression.
ExprResult codegen_template_literal(CodegenContext& cx, const v::TemplateLiteral& literal) {
  ast::TemplateLiteral out;
  out.base = ast::BaseNode::typed("TemplateLiteral");
  out.expressions.reserve(literal.subexprs.size());
  for (const auto& place : literal.subexprs) {
    auto expression = codegen_place_to_expression(cx, place);
    if (!expression) return expression;
    out.expressions.push_back(std::move(*expression));
  }
  out.quasis = codegen_template_quasis(literal.quasis);
  return ast::Expression(std::move(out));
}

// The instruction supplies a single raw/cooked text and no subexpressions, so the quasi list has
// exactly one element. Being the last one as well, it is marked as the tail.
ExprResult codegen_tagged_template(CodegenContext& cx, const v::TaggedTemplateExpression& tagged) {
  auto tag = codegen_place_to_expression(cx, tagged.tag);
  if (!tag) return tag;
  ast::TaggedTemplateExpression out;
  out.base = ast::BaseNode::typed("TaggedTemplateExpression");
  out.tag = boxed(std::move(*tag));
  out.quasi.base = ast::BaseNode::typed("TemplateLiteral");
  out.quasi.quasis.push_back(ast::TemplateElement{ast::BaseNode::typed("TemplateElement"),
                                                  ast::TemplateElementValue{tagged.value->raw, tagged.value->cooked},
                                                  true});
  // The expression variant holds this node type through a NodeBox, unlike most node types here,
  // which are put into it directly.
  return ast::Expression(ast::NodeBox<ast::TaggedTemplateExpression>(std::move(out)));
}

// The cast is dropped and the bare expression returned if the kind or the annotation is absent, or
// if the kind is not one of the three known here. That leaves the runtime value unchanged, since
// these casts exist only for the type checker.
ExprResult codegen_type_cast(CodegenContext& cx, const v::TypeCastExpression& cast) {
  auto expression = codegen_place_to_expression(cx, cast.value);
  if (!expression) return expression;
  if (!cast.type_annotation_kind || !cast.type_annotation) return expression;
  const std::string& kind = *cast.type_annotation_kind;
  if (kind != "as" && kind != "satisfies" && kind != "cast") return expression;
  // The annotation is copied because the instruction is const and the renaming works on the JSON
  // in place. The type must follow the renames held in the environment, or an identifier inside it
  // could refer to a name the generated code no longer uses.
  boost::json::value annotation = *cast.type_annotation;
  rename_type_annotation_identifiers(annotation, cx.env.renames, cx.env.rename_node_ids);
  if (kind == "as")
    return ast::Expression(ast::TSAsExpression{ast::BaseNode::typed("TSAsExpression"), boxed(std::move(*expression)),
                                               ast::Json(std::move(annotation))});
  if (kind == "satisfies")
    return ast::Expression(ast::TSSatisfiesExpression{ast::BaseNode::typed("TSSatisfiesExpression"),
                                                      boxed(std::move(*expression)), ast::Json(std::move(annotation))});
  return ast::Expression(ast::TypeCastExpression{ast::BaseNode::typed("TypeCastExpression"),
                                                 boxed(std::move(*expression)), ast::Json(std::move(annotation))});
}

// This never reports an error. The stored raw node is used if it can be read as an expression;
// otherwise a placeholder identifier stands in, for example `__unsupported_Foo` for node type
// `Foo`, or `__unsupported_unknown` when no type is recorded.
ast::Expression codegen_unsupported(const v::UnsupportedNode& node) {
  if (node.raw_node) {
    auto read = ast::json::read_expression_from_value(*node.raw_node);
    if (read) return std::move(*read);
  }
  return ast::Expression(identifier_node("__unsupported_" + node.node_type.value_or("unknown")));
}

// The number in the message is the position of the alternative in hir::InstructionValue, the same
// number the switch in codegen_instruction_value uses, so it can be looked up there directly.
CompilerError unexpected_kind(const hir::InstructionValue& value) {
  return codegen_invariant_error("Unexpected Discriminant(" + std::to_string(value.index()) +
                                 ") in codegenInstructionValue");
}

// Lets helpers that return a specific node or an expression feed the dispatcher, which returns
// CodegenValue: an error passes through unchanged and a success goes through value_result.
template <class T>
CompilerResult<CodegenValue> as_value(CompilerResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return value_result(std::move(*result));
}

}  // namespace codegen_instruction_value_file

// A spread is returned as an Expression holding a SpreadElement, which lets argument lists stay a
// plain vector of expressions. Such a result is meant only for places where JavaScript accepts
// `...x`, so it should not be used as a general operand.
CompilerResult<ast::Expression> codegen_argument(CodegenContext& cx, const hir::CallArgument& argument) {
  using namespace codegen_instruction_value_file;
  if (const auto* place = std::get_if<hir::Place>(&argument)) return codegen_place_to_expression(cx, *place);
  auto expression = codegen_place_to_expression(cx, std::get<hir::SpreadPlace>(argument).place);
  if (!expression) return expression;
  return ast::Expression(ast::SpreadElement{ast::BaseNode::typed("SpreadElement"), boxed(std::move(*expression))});
}

// A string name gives dot access and a number gives bracket access, because `a.0` is not valid
// JavaScript while `a[0]` is. The second field of the result records that choice as the computed
// flag.
MemberProperty codegen_property_literal(const hir::PropertyLiteral& property) {
  using namespace codegen_instruction_value_file;
  if (const auto* name = std::get_if<std::string>(&property.value))
    return MemberProperty{ast::Expression(identifier_node(*name)), false};
  return MemberProperty{ast::Expression(numeric_literal(std::get<double>(property.value), std::nullopt)), true};
}

// Applies the same rule as codegen_property_literal but builds the node directly in the caller's
// box, replacing what `slot` held, and returns the computed flag. A change to how names or numbers
// are rendered has to be made in both functions.
bool fill_property_literal(ast::NodeBox<ast::Expression>& slot, const hir::PropertyLiteral& property) {
  if (const auto* name = std::get_if<std::string>(&property.value)) {
    slot = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::Identifier>);
    auto& id = std::get<ast::Identifier>(*slot);
    id.base.node_type = "Identifier";
    id.name = *name;
    return false;
  }
  slot = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::NumericLiteral>);
  auto& literal = std::get<ast::NumericLiteral>(*slot);
  literal.base.node_type = "NumericLiteral";
  literal.value = std::get<double>(property.value);
  return true;
}

// Only the key node is returned, not whether it needs brackets; codegen_object works that out from
// the kind of HIR key. The case numbers are variant positions, with the numeric key handled by the
// default branch.
CompilerResult<ast::Expression> codegen_object_property_key(CodegenContext& cx, const hir::ObjectPropertyKey& key) {
  using namespace codegen_instruction_value_file;
  switch (key.index()) {
    case 0:
      return ast::Expression(
          ast::StringLiteral{ast::BaseNode::typed("StringLiteral"), std::get<hir::ObjectPropertyKeyString>(key).name});
    case 1:
      return ast::Expression(identifier_node(std::get<hir::ObjectPropertyKeyIdentifier>(key).name));
    case 2: {
      // The generated place can be JSX text as well as an expression. Text cannot serve as a key,
      // so it is turned into an invariant error before the expression is taken out.
      auto value = codegen_place(cx, std::get<hir::ObjectPropertyKeyComputed>(key).place);
      if (!value) return std::unexpected(std::move(value.error()));
      if (std::holds_alternative<ast::JSXText>(*value))
        return std::unexpected(codegen_invariant_error("Expected object property key to be an expression"));
      return std::move(std::get<ast::Expression>(*value));
    }
    default:
      return ast::Expression(numeric_literal(std::get<hir::ObjectPropertyKeyNumber>(key).value, std::nullopt));
  }
}

// The tail flag marks the last piece: with three quasis it is false for i = 0 and i = 1 and true
// for i = 2, where i + 1 equals the size. An empty input gives an empty list.
std::vector<ast::TemplateElement> codegen_template_quasis(const std::vector<hir::TemplateQuasi>& quasis) {
  std::vector<ast::TemplateElement> out;
  out.reserve(quasis.size());
  for (std::size_t i = 0; i < quasis.size(); ++i)
    out.push_back(ast::TemplateElement{ast::BaseNode::typed("TemplateElement"),
                                       ast::TemplateElementValue{quasis[i].raw, quasis[i].cooked},
                                       i + 1 == quasis.size()});
  return out;
}

// Dispatch goes by position in the hir::InstructionValue variant, so adding, removing or
// reordering alternatives there means renumbering these cases. A case that no longer matches its
// type makes std::get throw std::bad_variant_access. Operands are generated first, and the first
// failure is returned before any node is built.
CompilerResult<CodegenValue> codegen_instruction_value(CodegenContext& cx, const hir::InstructionValue& value) {
  using namespace codegen_instruction_value_file;
  switch (value.index()) {
    case 0:
      return codegen_place_as_value(cx, std::get<v::LoadLocal>(value).place);
    case 1:
      return codegen_place_as_value(cx, std::get<v::LoadContext>(value).place);
    case 4: {
      const auto& store = std::get<v::StoreLocal>(value);
      // Only a reassignment can be written as an expression, `x = y`. A store that declares its
      // variable would need a statement such as `const x = y`, so it is rejected here.
      if (store.lvalue.kind != hir::InstructionKind::Reassign)
        return std::unexpected(codegen_invariant_error("Unexpected StoreLocal in codegenInstructionValue"));
      auto left = codegen_lvalue(cx, &store.lvalue.place);
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = codegen_place_to_expression(cx, store.value);
      if (!right) return std::unexpected(std::move(right.error()));
      return value_result(assignment(std::move(*left), std::move(*right)));
    }
    case 7:
      return value_result(codegen_primitive(std::get<v::Primitive>(value)));
    case 8: {
      const auto& text = std::get<v::JSXText>(value);
      // The base is made without a location and the location is added by hand, because the
      // character index of both its start and end has to be cleared first. Text without a location
      // keeps the empty base.
      ast::JSXText node{base_node_with_loc("JSXText", std::nullopt), text.value};
      if (text.loc) {
        node.base.loc = ast_location(*text.loc);
        node.base.loc->start.index.reset();
        node.base.loc->end.index.reset();
      }
      return value_result(std::move(node));
    }
    case 9: {
      const auto& binary = std::get<v::BinaryExpression>(value);
      auto left = codegen_place_to_expression(cx, binary.left);
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = codegen_place_to_expression(cx, binary.right);
      if (!right) return std::unexpected(std::move(right.error()));
      return value_result(ast::BinaryExpression{ast::BaseNode::typed("BinaryExpression"), binary_operator(binary.op),
                                                boxed(std::move(*left)), boxed(std::move(*right))});
    }
    // Follows the same steps as codegen_call, except that the finished node is returned as it is,
    // without going through wrap_hook_call_with_guard.
    case 10: {
      const auto& call = std::get<v::NewExpression>(value);
      auto callee = codegen_place_to_expression(cx, call.callee);
      if (!callee) return std::unexpected(std::move(callee.error()));
      auto args = codegen_arguments(cx, call.args);
      if (!args) return std::unexpected(std::move(args.error()));
      return value_result(
          ast::NewExpression{ast::BaseNode::typed("NewExpression"), boxed(std::move(*callee)), std::move(*args), {}});
    }
    case 11:
      return codegen_call(cx, std::get<v::CallExpression>(value));
    case 12:
      return codegen_method_call(cx, std::get<v::MethodCall>(value));
    case 13: {
      const auto& op = std::get<v::UnaryExpression>(value);
      auto argument = codegen_place_to_expression(cx, op.value);
      if (!argument) return std::unexpected(std::move(argument.error()));
      return value_result(unary(unary_operator(op.op), std::move(*argument), ast::BaseNode::typed("UnaryExpression")));
    }
    case 14:
      return as_value(codegen_type_cast(cx, std::get<v::TypeCastExpression>(value)));
    case 15:
      return codegen_jsx_element(cx, std::get<v::JsxExpression>(value));
    case 16:
      return codegen_object(cx, std::get<v::ObjectExpression>(value));
    case 18:
      return codegen_array(cx, std::get<v::ArrayExpression>(value));
    case 19:
      return codegen_jsx_fragment(cx, std::get<v::JsxFragment>(value));
    case 20: {
      const auto& regexp = std::get<v::RegExpLiteral>(value);
      return value_result(ast::RegExpLiteral{ast::BaseNode::typed("RegExpLiteral"), regexp.pattern, regexp.flags});
    }
    // Covers two-part forms such as `new.target`, where `new` is the meta part and `target` the
    // property. Both become plain identifiers, and no member access is built.
    case 21: {
      const auto& meta = std::get<v::MetaProperty>(value);
      return value_result(ast::MetaProperty{ast::BaseNode::typed("MetaProperty"),
                                            ast::NodeBox<ast::Identifier>(identifier_node(meta.meta)),
                                            ast::NodeBox<ast::Identifier>(identifier_node(meta.property))});
    }
    // The object is generated before the stored value, matching the left-to-right order of `a.b =
    // c`; if both would fail, the error of the object is the one returned.
    case 22: {
      const auto& store = std::get<v::PropertyStore>(value);
      auto object = codegen_place_to_expression(cx, store.object);
      if (!object) return std::unexpected(std::move(object.error()));
      auto right = codegen_place_to_expression(cx, store.value);
      if (!right) return std::unexpected(std::move(right.error()));
      return value_result(assignment(
          ast::PatternLike(member(std::move(*object), codegen_property_literal(store.property))), std::move(*right)));
    }
    case 23: {
      const auto& load = std::get<v::PropertyLoad>(value);
      return codegen_named_member<CompilerResult<CodegenValue>>(cx, load.object, load.property);
    }
    case 24: {
      const auto& del = std::get<v::PropertyDelete>(value);
      auto target = codegen_named_member(cx, del.object, del.property);
      if (!target) return std::unexpected(std::move(target.error()));
      return value_result(
          unary(ast::UnaryOperator::Delete, std::move(*target), ast::BaseNode::typed("UnaryExpression")));
    }
    case 25: {
      const auto& store = std::get<v::ComputedStore>(value);
      auto left = codegen_computed_member(cx, store.object, store.property);
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = codegen_place_to_expression(cx, store.value);
      if (!right) return std::unexpected(std::move(right.error()));
      return value_result(assignment(ast::PatternLike(std::move(*left)), std::move(*right)));
    }
    case 26: {
      const auto& load = std::get<v::ComputedLoad>(value);
      return as_value(codegen_computed_member(cx, load.object, load.property));
    }
    case 27: {
      const auto& del = std::get<v::ComputedDelete>(value);
      auto target = codegen_computed_member(cx, del.object, del.property);
      if (!target) return std::unexpected(std::move(target.error()));
      return value_result(unary(ast::UnaryOperator::Delete, ast::Expression(std::move(*target)),
                                ast::BaseNode::typed("UnaryExpression")));
    }
    case 28:
      return value_result(identifier_node(hir::binding_name(std::get<v::LoadGlobal>(value).binding)));
    // The target is the bare global name, so the output is an assignment to an existing name and
    // not a declaration.
    case 29: {
      const auto& store = std::get<v::StoreGlobal>(value);
      auto right = codegen_place_to_expression(cx, store.value);
      if (!right) return std::unexpected(std::move(right.error()));
      return value_result(assignment(ast::PatternLike(identifier_node(store.name)), std::move(*right)));
    }
    case 30:
      return codegen_function_expression(cx, std::get<v::FunctionExpression>(value));
    case 31:
      return as_value(codegen_tagged_template(cx, std::get<v::TaggedTemplateExpression>(value)));
    case 32:
      return as_value(codegen_template_literal(cx, std::get<v::TemplateLiteral>(value)));
    case 33: {
      auto argument = codegen_place_to_expression(cx, std::get<v::Await>(value).value);
      if (!argument) return std::unexpected(std::move(argument.error()));
      return value_result(ast::AwaitExpression{ast::BaseNode::typed("AwaitExpression"), boxed(std::move(*argument))});
    }
    // This and the next two iteration steps render just their operand: the collection, the
    // iterator or the value being enumerated. No call to the iteration protocol is generated here,
    // so the surrounding code has to supply the loop.
    case 34:
      return codegen_place_as_value(cx, std::get<v::GetIterator>(value).collection);
    case 35:
      return codegen_place_as_value(cx, std::get<v::IteratorNext>(value).iterator);
    case 36:
      return codegen_place_as_value(cx, std::get<v::NextPropertyOf>(value).value);
    case 37:
    case 38: {
      // Both updates share this code, and the flag picks the matching alternative below as well as
      // the position of the operator. The difference is visible in the result: with x equal to 1,
      // `++x` evaluates to 2 and `x++` to 1.
      const bool prefix = value.index() == 37;
      const hir::Place& lvalue =
          prefix ? std::get<v::PrefixUpdate>(value).lvalue : std::get<v::PostfixUpdate>(value).lvalue;
      const hir::UpdateOperator op =
          prefix ? std::get<v::PrefixUpdate>(value).operation : std::get<v::PostfixUpdate>(value).operation;
      auto argument = codegen_place_to_expression(cx, lvalue);
      if (!argument) return std::unexpected(std::move(argument.error()));
      return value_result(ast::UpdateExpression{ast::BaseNode::typed("UpdateExpression"), update_operator(op),
                                                boxed(std::move(*argument)), prefix});
    }
    case 42:
      return value_result(codegen_unsupported(std::get<v::UnsupportedNode>(value)));
    // An instruction kind without a case, such as index 3, ends in an error that names its index,
    // so a newly added kind shows up as a failure instead of silently wrong output.
    default:
      return std::unexpected(unexpected_kind(value));
  }
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
