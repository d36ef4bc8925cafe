// Value blocks (logical, conditional, sequence and optional values) and every JSX node: elements
// with their attributes, tags and children, fragments and texts.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_values.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;

namespace codegen_jsx_file {

// The argument is forwarded, so a caller that passes std::move(x) gives its node away, while a
// named value passed without it would be copied into the box.
template <class T>
ast::NodeBox<ast::Expression> box_expression(T&& node) {
  return ast::NodeBox<ast::Expression>(std::in_place, std::forward<T>(node));
}

// JSX nodes carry lines and columns only.
std::optional<ast::SourceLocation> jsx_location(const Loc& loc) {
  if (!loc) return std::nullopt;
  // The reference is kept because each dereference of the location is another table lookup, and
  // four fields are read below.
  const hir::SourceLocation& from = *loc;  // one lookup in the location table
  ast::SourceLocation out;
  out.start = ast::Position{from.start.line, from.start.column, std::nullopt};
  out.end = ast::Position{from.end.line, from.end.column, std::nullopt};
  return out;
}

// `out = jsx_location(loc)`, written in place.
void set_jsx_location(std::optional<ast::SourceLocation>& out, const Loc& loc) {
  // An empty location clears whatever `out` held. A caller that wants to keep an existing location
  // has to test `loc` itself first, as codegen_plain_value does.
  if (!loc) {
    out.reset();
    return;
  }
  const hir::SourceLocation& from = *loc;  // one lookup in the location table
  // emplace drops any earlier location and starts from a default one, so no field of the old value
  // can survive beside the new start and end.
  ast::SourceLocation& written = out.emplace();
  written.start = ast::Position{from.start.line, from.start.column, std::nullopt};
  written.end = ast::Position{from.end.line, from.end.column, std::nullopt};
}

// Base for nodes built as one aggregate. The fill functions below set the same two fields directly
// on a node that already sits in its final place.
ast::BaseNode jsx_base(ast::TypeName type, const Loc& loc) {
  ast::BaseNode base;
  base.node_type = type;
  set_jsx_location(base.loc, loc);
  return base;
}

// The location is optional because the parts of a member tag such as a.b are built without one.
ast::JSXIdentifier jsx_identifier(std::string name, const Loc& loc = std::nullopt) {
  return ast::JSXIdentifier{jsx_base("JSXIdentifier", loc), std::move(name)};
}

// The first two pieces of a name split at every ":" (later pieces are dropped).
std::pair<std::string, std::string> namespace_pieces(std::string_view text) {
  // The caller has to make sure there is a ":". For "a:b:c", first is 1 and second is 3, which
  // gives "a" and substr(2, 1) = "b", and "c" is dropped. Without a colon, first + 1 wraps to 0
  // and both pieces would be the whole text.
  const std::size_t first = text.find(':');
  const std::size_t second = text.find(':', first + 1);
  return {std::string(text.substr(0, first)),
          std::string(
              text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1))};
}

ast::JSXNamespacedName namespaced_name(std::string_view text, const Loc& loc) {
  // Both halves and the joined name get the same location, since the text holds no separate
  // position for each half.
  auto [ns, name] = namespace_pieces(text);
  return ast::JSXNamespacedName{jsx_base("JSXNamespacedName", loc), jsx_identifier(std::move(ns), loc),
                                jsx_identifier(std::move(name), loc)};
}

// Whether a string attribute needs an expression container to keep its text: control
// characters, the double quote, the backslash, DEL and anything outside ASCII.
bool needs_container(std::string_view text) {
  // Bytes are read as unsigned, so a UTF-8 byte such as 0xC3 counts as 195 and is caught by the
  // last test, while a tab (9) is caught by the first. Empty text needs no container.
  for (unsigned char c : text)
    if (c < 32 || c == '"' || c == '\\' || c >= 127) return true;
  return false;
}

// In JSX text these characters open or close tags and expressions or start an entity, so "a < b"
// could not be printed as it stands. Quotes and backslashes are ordinary there, which is why this
// test differs from needs_container.
bool has_jsx_special(std::string_view text) { return text.find_first_of("<>&{}") != std::string_view::npos; }

ast::JSXExpressionContainer container(ast::Expression expression, const Loc& loc) {
  return ast::JSXExpressionContainer{
      jsx_base("JSXExpressionContainer", loc),
      ast::JSXExpressionContainerExpr(ast::NodeBox<ast::Expression>(std::move(expression)))};
}

// The attribute made in `item` (a fresh entry of the element's list), each part where it ends up.
CompilerResult<void> fill_jsx_attribute(CodegenContext& cx, const hir::JsxAttribute& attribute,
                                        ast::JSXAttributeItem& item) {
  // A spread has no name and no location of its own. `item` is assigned only once the argument has
  // been generated; on an error it stays as the caller made it, and the caller drops the whole
  // list.
  if (const auto* spread = std::get_if<hir::JsxSpreadAttribute>(&attribute)) {
    auto argument = codegen_place_to_expression(cx, spread->argument);
    if (!argument) return std::unexpected(std::move(argument.error()));
    item = ast::JSXAttributeItem(
        ast::JSXSpreadAttribute{ast::BaseNode::typed("JSXSpreadAttribute"), box_expression(std::move(*argument))});
    return {};
  }
  // Whatever is not a spread is taken as a named attribute; std::get would throw if the variant
  // held a third kind.
  const auto& named = std::get<hir::JsxNamedAttribute>(attribute);
  // `out` refers to storage inside `item`, so `item` must not be assigned or emplaced again while
  // the rest of the function fills it.
  auto& out = item.emplace<ast::JSXAttribute>();
  out.base.node_type = "JSXAttribute";
  set_jsx_location(out.base.loc, named.place.loc);
  // A name such as "xlink:href" becomes a namespaced name whose halves carry no location; the
  // attribute itself has the location of its value's place.
  if (named.name.find(':') != std::string::npos) {
    out.name = ast::JSXAttributeName(namespaced_name(named.name, std::nullopt));
  } else {
    auto& name = out.name.emplace<ast::JSXIdentifier>();
    name.base.node_type = "JSXIdentifier";
    name.name = named.name;
  }
  auto inner = codegen_place_to_expression(cx, named.place);
  if (!inner) return std::unexpected(std::move(inner.error()));
  // This points into `inner`, so it may be used only until `inner` is moved from in the container
  // branch.
  auto* text = std::get_if<ast::StringLiteral>(&*inner);
  // A string stays a quoted attribute when its characters allow it: "box" does, while a text with
  // a double quote goes into braces. Operands listed in fbt_operands stay plain literals whatever
  // they contain.
  if (text != nullptr && (!needs_container(text->value) || cx.fbt_operands.contains(named.place.identifier))) {
    auto& literal = std::get<ast::StringLiteral>(out.value.emplace(std::in_place_type<ast::StringLiteral>));
    literal.base.node_type = "StringLiteral";
    literal.value = std::move(text->value);
    // The literal's own location wins and the place's location only fills the gap. Only the text
    // was moved out above, so its base can still be read here.
    literal.base.loc = text->base.loc ? text->base.loc : jsx_location(named.place.loc);
  } else {
    auto& holder =
        std::get<ast::JSXExpressionContainer>(out.value.emplace(std::in_place_type<ast::JSXExpressionContainer>));
    holder.base.node_type = "JSXExpressionContainer";
    set_jsx_location(holder.base.loc, named.place.loc);
    // The whole expression is moved, including a string that failed the test above; its text is
    // still intact because only the other branch moves it out.
    holder.expression = ast::JSXExpressionContainerExpr(ast::NodeBox<ast::Expression>(std::move(*inner)));
  }
  return {};
}

// The element name of a tag expression. A string that a tag place generates to names a built-in
// element, so it has to start with a lower-case letter and hold no "."; anything else would print
// as a component or a member access.
CompilerResult<ast::JSXElementName> codegen_jsx_tag_name(const ast::Expression& tag, bool from_place, const Loc& loc) {
  // The name is copied, not moved, because the caller still inspects the tag expression afterwards
  // to recognise the fbt and fbs parameter tags.
  if (const auto* id = std::get_if<ast::Identifier>(&tag)) return ast::JSXElementName(jsx_identifier(id->name, loc));
  if (const auto* text = std::get_if<ast::StringLiteral>(&tag)) {
    const std::string& name = text->value;
    // For a place, "div" passes while "", "Foo" and "a.b" are rejected. A built-in tag comes with
    // from_place false and skips the check, so its name is used as given.
    if (from_place && (name.empty() || name[0] < 'a' || name[0] > 'z' || name.find('.') != std::string::npos))
      return std::unexpected(codegen_invariant_error("Expected JSX tag to be an identifier or string"));
    // Tested after the check above, so a place that yields "svg:rect" is accepted and split, with
    // both halves at the tag's location.
    if (name.find(':') != std::string::npos) return ast::JSXElementName(namespaced_name(name, loc));
    return ast::JSXElementName(jsx_identifier(name, loc));
  }
  // A member tag loses the tag's location: the conversion takes only the expression and builds its
  // nodes without one.
  if (const auto* member = std::get_if<ast::MemberExpression>(&tag)) {
    auto converted = convert_member_expression_to_jsx(*member);
    if (!converted) return std::unexpected(std::move(converted.error()));
    return ast::JSXElementName(std::move(*converted));
  }
  return std::unexpected(codegen_invariant_error("Expected JSX tag to be an identifier or string"));
}

// `{expression}` made in `child`.
void fill_container(ast::JSXChild& child, ast::Expression&& expression, const Loc& loc) {
  // The container is made in the child first and the expression moved in last, so `expression`
  // must not refer to anything stored inside `child`.
  auto& holder = child.emplace<ast::JSXExpressionContainer>();
  holder.base.node_type = "JSXExpressionContainer";
  set_jsx_location(holder.base.loc, loc);
  holder.expression = ast::JSXExpressionContainerExpr(ast::NodeBox<ast::Expression>(std::move(expression)));
}

// `codegen_jsx_child` made in `child` (a fresh entry of the element's list).
CompilerResult<void> fill_jsx_child(CodegenContext& cx, const hir::Place& place, ast::JSXChild& child) {
  // codegen_place is used here, not the variant that returns an expression, because the result has
  // to tell JSX text from an expression.
  auto value = codegen_place(cx, place);
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto* text = std::get_if<ast::JSXText>(&*value)) {
    // Text without special characters remains bare text. Otherwise "a < b" is turned into the
    // child {"a < b"}, where the characters are only string content.
    if (!has_jsx_special(text->value)) {
      child.emplace<ast::JSXText>(std::move(*text));
      return {};
    }
    // The new literal takes the place's location; the location the text node carried is not kept.
    ast::StringLiteral literal{jsx_base("StringLiteral", place.loc), std::move(text->value)};
    fill_container(child, ast::Expression(std::move(literal)), place.loc);
    return {};
  }
  auto& expression = std::get<ast::Expression>(*value);
  // Elements and fragments can stand directly among the children, so they get no braces. An
  // element is already boxed and only its box changes owner, while a fragment is held by value and
  // has to be boxed here.
  if (auto* element = std::get_if<ast::NodeBox<ast::JSXElement>>(&expression)) {
    child.emplace<ast::NodeBox<ast::JSXElement>>(std::move(*element));
  } else if (auto* fragment = std::get_if<ast::JSXFragment>(&expression)) {
    child.emplace<ast::NodeBox<ast::JSXFragment>>(std::move(*fragment));
  } else {
    fill_container(child, std::move(expression), place.loc);
  }
  return {};
}

CompilerResult<std::vector<ast::JSXChild>> codegen_children(CodegenContext& cx, const std::vector<hir::Place>& places,
                                                            bool fbt_param) {
  std::vector<ast::JSXChild> out;
  // One child is made per place, in order, so this reserve covers the whole list and the entries
  // are not moved while it grows.
  out.reserve(places.size());
  for (const auto& place : places) {
    // Parameters of fbt and fbs take codegen_jsx_children, which leaves text as it is, special
    // characters included, and puts a fragment in a container.
    if (!fbt_param) {
      // The fresh entry is filled through a reference into `out`. That holds because the nested
      // calls grow lists of their own, not this one. On an error the half-filled entry goes away
      // with the list.
      if (auto r = fill_jsx_child(cx, place, out.emplace_back()); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    auto child = codegen_jsx_children(cx, place);
    if (!child) return std::unexpected(std::move(child.error()));
    out.push_back(std::move(*child));
  }
  return out;
}

CompilerResult<CodegenValue> codegen_sequence(CodegenContext& cx, const values::SequenceExpression& sequence) {
  // The instructions come back as statements, but a sequence expression holds only expressions, so
  // each statement has to be unwrapped below.
  auto statements = codegen_instructions_no_reset(cx, sequence.instructions);
  if (!statements) return std::unexpected(std::move(statements.error()));
  std::vector<ast::Expression> expressions;
  // One more than the statements, for the final value pushed at the end.
  expressions.reserve(statements->body.size() + 1);
  for (auto& statement : statements->body) {
    // Null when the statement is not of the known kind; it then gets the general "statement"
    // message, not the one for declarations.
    auto* k = std::get_if<ast::KnownStatement>(&statement);
    if (k != nullptr && std::holds_alternative<ast::ExpressionStatement>(*k)) {
      expressions.push_back(std::move(*std::get<ast::ExpressionStatement>(*k).expression));
      continue;
    }
    const bool declaration = k != nullptr && std::holds_alternative<ast::VariableDeclaration>(*k);
    diag::CompilerErrorDetail detail;
    detail.category = diag::ErrorCategory::Todo;
    detail.reason =
        declaration ? "(CodegenReactiveFunction::codegenInstructionValue) Cannot declare variables in a value block"
                    : "(CodegenReactiveFunction::codegenInstructionValue) Handle conversion of statement to expression";
    // The error is recorded and generation goes on, so further problems can be recorded in the
    // same run. Only when recording itself reports a failure does the sequence stop here.
    auto recorded = cx.env.record_error(std::move(detail));
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    // The placeholder takes the statement's slot, which keeps the number and order of the operands
    // the same as the statements.
    expressions.push_back(ast::Expression(ast::StringLiteral{
        ast::BaseNode::typed("StringLiteral"), declaration ? "TODO handle declaration" : "TODO handle statement"}));
  }
  auto last = codegen_reactive_value_to_expression(cx, *sequence.value);
  if (!last) return std::unexpected(std::move(last.error()));
  // With nothing in front of it the value is returned bare, since a sequence of one operand adds
  // nothing. Two expression statements and a value give three operands, the value last because a
  // comma expression yields its last operand.
  if (expressions.empty()) return value_result(std::move(*last));
  expressions.push_back(std::move(*last));
  return value_result(ast::SequenceExpression{ast::BaseNode::typed("SequenceExpression"), std::move(expressions)});
}

CompilerResult<CodegenValue> codegen_optional(CodegenContext& cx, const values::OptionalExpression& optional) {
  auto value = codegen_reactive_value_to_expression(cx, *optional.value);
  if (!value) return std::unexpected(std::move(value.error()));
  ast::Expression& e = *value;
  // An already optional call is rebuilt with this value's flag, which replaces the one it had. The
  // operands are moved over, and the new node starts without a location.
  if (auto* call = ast::node_if<ast::OptionalCallExpression>(&e))
    return value_result(ast::OptionalCallExpression{ast::BaseNode::typed("OptionalCallExpression"),
                                                    std::move(call->callee),
                                                    std::move(call->arguments),
                                                    optional.optional,
                                                    {}});
  // A plain call becomes an optional call even when the flag is false: in a?.b() the call has no
  // "?." of its own, yet it belongs to the chain.
  if (auto* call = std::get_if<ast::CallExpression>(&e))
    return value_result(ast::OptionalCallExpression{ast::BaseNode::typed("OptionalCallExpression"),
                                                    std::move(call->callee),
                                                    std::move(call->arguments),
                                                    optional.optional,
                                                    {}});
  // Members follow the same rule as calls, and `computed` is carried over so that a?.[k] does not
  // turn into a?.k.
  if (auto* member = std::get_if<ast::OptionalMemberExpression>(&e))
    return value_result(ast::OptionalMemberExpression{ast::BaseNode::typed("OptionalMemberExpression"),
                                                      std::move(member->object), std::move(member->property),
                                                      member->computed, optional.optional});
  if (auto* member = std::get_if<ast::MemberExpression>(&e))
    return value_result(ast::OptionalMemberExpression{ast::BaseNode::typed("OptionalMemberExpression"),
                                                      std::move(member->object), std::move(member->property),
                                                      member->computed, optional.optional});
  // Only calls and members can be links of an optional chain. The number in the message is the
  // index of the alternative the expression variant held.
  return std::unexpected(
      codegen_invariant_error("Expected optional value to resolve to call or member expression, got Discriminant(" +
                              std::to_string(e.index()) + ")"));
}

}  // namespace codegen_jsx_file

namespace codegen_jsx_file {

// A plain value given the value's location. One return of one local, so that the result is
// built in the caller's storage, not moved there.
CompilerResult<CodegenValue> codegen_plain_value(CodegenContext& cx, const hir::InstructionValue& plain) {
  auto generated = codegen_instruction_value(cx, plain);
  const Loc& loc = hir::value_loc(plain);
  // A failed result is passed on untouched, and a value without a location keeps the one its
  // generated node already has, because setting an empty location would erase it.
  if (generated && loc) {
    if (auto* text = std::get_if<ast::JSXText>(&*generated)) {
      set_jsx_location(text->base.loc, loc);
    } else {
      auto& expression = std::get<ast::Expression>(*generated);
      // Expression kinds for which this test is false are returned without the value's location.
      if (expression_has_location_kind(expression)) set_jsx_location(expression_base(expression).loc, loc);
    }
  }
  return generated;
}

}  // namespace codegen_jsx_file

CompilerResult<CodegenValue> codegen_reactive_value(CodegenContext& cx, const ReactiveValue& value) {
  using namespace codegen_jsx_file;
  // The guard lives to the end of the call and is tested before any work, so values nested too
  // deeply end in an error result.
  ast::DepthGuard guard(cx.depth);
  if (!guard) return std::unexpected(codegen_too_deep_error());
  // The cases follow the order of the alternatives in ReactiveValue, and reordering that variant
  // means reordering them. A new alternative would land in the default case, where std::get
  // throws.
  switch (value.index()) {
    case 0:
      return codegen_plain_value(cx, std::get<hir::InstructionValue>(value));
    case 1: {
      const auto& logical = std::get<values::LogicalExpression>(value);
      // The operands are generated in source order with the same context, and the first error ends
      // the work, so the left side's error is the one reported.
      auto left = codegen_reactive_value_to_expression(cx, *logical.left);
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = codegen_reactive_value_to_expression(cx, *logical.right);
      if (!right) return std::unexpected(std::move(right.error()));
      const ast::LogicalOperator op = logical.op == hir::LogicalOperator::And ? ast::LogicalOperator::And
                                      : logical.op == hir::LogicalOperator::Or
                                          ? ast::LogicalOperator::Or
                                          : ast::LogicalOperator::NullishCoalescing;
      return value_result(ast::LogicalExpression{ast::BaseNode::typed("LogicalExpression"), op,
                                                 box_expression(std::move(*left)), box_expression(std::move(*right))});
    }
    case 2: {
      const auto& conditional = std::get<values::ConditionalExpression>(value);
      // Test, consequent and alternate are generated in the order they are written, and a failure
      // in one leaves the later ones ungenerated.
      auto test = codegen_reactive_value_to_expression(cx, *conditional.test);
      if (!test) return std::unexpected(std::move(test.error()));
      auto consequent = codegen_reactive_value_to_expression(cx, *conditional.consequent);
      if (!consequent) return std::unexpected(std::move(consequent.error()));
      auto alternate = codegen_reactive_value_to_expression(cx, *conditional.alternate);
      if (!alternate) return std::unexpected(std::move(alternate.error()));
      return value_result(
          ast::ConditionalExpression{ast::BaseNode::typed("ConditionalExpression"), box_expression(std::move(*test)),
                                     box_expression(std::move(*consequent)), box_expression(std::move(*alternate))});
    }
    case 3:
      return codegen_sequence(cx, std::get<values::SequenceExpression>(value));
    default:
      return codegen_optional(cx, std::get<values::OptionalExpression>(value));
  }
}

CompilerResult<CodegenValue> codegen_jsx_element(CodegenContext& cx, const v::JsxExpression& value) {
  using namespace codegen_jsx_file;
  // Attributes are generated before the tag and the children. All of them work on the same
  // context, so this order also decides which error is reported first.
  std::vector<ast::JSXAttributeItem> attributes;
  attributes.reserve(value.props.size());
  for (const auto& prop : value.props) {
    if (auto r = fill_jsx_attribute(cx, prop, attributes.emplace_back()); !r) return std::unexpected(std::move(r.error()));
  }
  // Stays empty for a built-in tag, whose name nodes therefore carry no location.
  Loc tag_loc;
  ast::Expression tag;
  if (const auto* builtin = std::get_if<hir::JsxBuiltinTag>(&value.tag)) {
    // The name is wrapped in a string literal so that built-in tags and tags held in places share
    // codegen_jsx_tag_name.
    tag = ast::Expression(ast::StringLiteral{ast::BaseNode::typed("StringLiteral"), builtin->name});
  } else {
    const auto& place = std::get<hir::Place>(value.tag);
    tag_loc = place.loc;
    auto generated = codegen_place_to_expression(cx, place);
    if (!generated) return std::unexpected(std::move(generated.error()));
    tag = std::move(*generated);
  }
  auto name = codegen_jsx_tag_name(tag, std::holds_alternative<hir::Place>(value.tag), tag_loc);
  if (!name) return std::unexpected(std::move(name.error()));
  // Read from the tag expression, so a place that generates to the string "fbt:param" counts just
  // like a built-in tag of that name.
  const auto* tag_text = std::get_if<ast::StringLiteral>(&tag);
  const bool fbt_param = tag_text != nullptr && (tag_text->value == "fbt:param" || tag_text->value == "fbs:param");
  std::vector<ast::JSXChild> children;
  // Missing children and an empty list differ: without a list the element is self-closing, as in
  // <a />, while an empty list gives <a></a>.
  if (value.children) {
    auto generated = codegen_children(cx, *value.children, fbt_param);
    if (!generated) return std::unexpected(std::move(generated.error()));
    children = std::move(*generated);
  }
  // Filled in where the expression keeps it (the element is boxed there), not moved there.
  auto boxed = ast::NodeBox<ast::JSXElement>::make();
  ast::JSXElement& element = *boxed;
  element.base.node_type = "JSXElement";
  set_jsx_location(element.base.loc, value.loc);
  ast::JSXOpeningElement& opening = element.opening_element;
  opening.base.node_type = "JSXOpeningElement";
  set_jsx_location(opening.base.loc, value.opening_loc);
  // Copied, because the closing element needs the same name and takes the original below.
  opening.name = *name;
  opening.attributes = std::move(attributes);
  // Has to agree with the test for the closing element below: an element has either this flag or a
  // closing element.
  opening.self_closing = !value.children.has_value();
  if (value.children) {
    ast::JSXClosingElement& closing = element.closing_element.emplace();
    closing.base.node_type = "JSXClosingElement";
    set_jsx_location(closing.base.loc, value.closing_loc);
    closing.name = std::move(*name);
  }
  element.children = std::move(children);
  return value_result(std::move(boxed));
}

CompilerResult<CodegenValue> codegen_jsx_fragment(CodegenContext& cx, const v::JsxFragment& value) {
  using namespace codegen_jsx_file;
  // False, since a fragment has no tag and so cannot be an fbt or fbs parameter.
  auto children = codegen_children(cx, value.children, false);
  if (!children) return std::unexpected(std::move(children.error()));
  return value_result(ast::JSXFragment{
      ast::BaseNode::typed("JSXFragment"),
      ast::NodeBox<ast::JSXOpeningFragment>(ast::JSXOpeningFragment{ast::BaseNode::typed("JSXOpeningFragment")}),
      ast::NodeBox<ast::JSXClosingFragment>(ast::JSXClosingFragment{ast::BaseNode::typed("JSXClosingFragment")}),
      std::move(*children)});
}

CompilerResult<ast::JSXChild> codegen_jsx_child(CodegenContext& cx, const hir::Place& place) {
  using namespace codegen_jsx_file;
  // The result is made first and the child filled inside it, so the finished child does not have
  // to be moved into it.
  CompilerResult<ast::JSXChild> out(std::in_place);
  if (auto r = fill_jsx_child(cx, place, *out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

CompilerResult<ast::JSXChild> codegen_jsx_children(CodegenContext& cx, const hir::Place& place) {
  using namespace codegen_jsx_file;
  auto value = codegen_place(cx, place);
  if (!value) return std::unexpected(std::move(value.error()));
  // Unlike codegen_jsx_child, this keeps text even when it holds characters such as "{" or "&".
  if (auto* text = std::get_if<ast::JSXText>(&*value)) return ast::JSXChild(std::move(*text));
  auto& expression = std::get<ast::Expression>(*value);
  if (auto* element = std::get_if<ast::NodeBox<ast::JSXElement>>(&expression))
    return ast::JSXChild(std::move(*element));
  // Whatever is not an element goes into braces here, fragments included.
  return ast::JSXChild(container(std::move(expression), place.loc));
}

CompilerResult<ast::JSXMemberExpression> convert_member_expression_to_jsx(const ast::MemberExpression& member) {
  using namespace codegen_jsx_file;
  // Walked from the outermost access inwards (no recursion), then built from the innermost out.
  std::vector<const std::string*> properties;
  // For a.b.c the walk collects "c", then "b", and stops at the root "a". The collected pointers
  // refer to names inside `member`, which has to outlive this call.
  const ast::MemberExpression* current = &member;
  const std::string* root = nullptr;
  while (true) {
    const auto* property = std::get_if<ast::Identifier>(&*current->property);
    if (property == nullptr)
      return std::unexpected(codegen_invariant_error("Expected JSX member expression property to be a string"));
    // Pushed before the object is looked at, so there is at least one property by the time the
    // loop can break.
    properties.push_back(&property->name);
    if (const auto* object = std::get_if<ast::Identifier>(&*current->object)) {
      root = &object->name;
      break;
    }
    const auto* inner = std::get_if<ast::MemberExpression>(&*current->object);
    if (inner == nullptr)
      return std::unexpected(
          codegen_invariant_error("Expected JSX member expression to be an identifier or nested member expression"));
    current = inner;
  }
  ast::JSXMemberExprObject object(jsx_identifier(*root));
  // Read backwards, the list starts next to the root: for a.b.c the first round builds a.b, which
  // becomes the object of the second round, a.b.c.
  for (auto it = properties.rbegin(); it != properties.rend(); ++it) {
    ast::JSXMemberExpression level{ast::BaseNode::typed("JSXMemberExpression"), std::move(object),
                                   jsx_identifier(**it)};
    // The outermost level is returned as it is; only the inner levels are boxed, because each
    // becomes the object of the next one.
    if (std::next(it) == properties.rend()) return level;
    object = ast::JSXMemberExprObject(ast::NodeBox<ast::JSXMemberExpression>(std::move(level)));
  }
  // The loop returns on its last property and the list has at least one, so this only gives the
  // function an ending on every path.
  return std::unexpected(codegen_invariant_error("Expected JSX member expression property to be a string"));
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
