// Places, identifiers, assignment targets and declarators, and code generation's error record.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_values.h"
#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace diag = zoruz_compiler_diagnostics;

namespace codegen_places_file {

// Tells boxed alternatives of a node union from those stored inline, so that `expression_base` can
// choose between `->` and `.` at compile time.
template <class T>
struct is_box : std::false_type {};
// Matches the bare box type only: a const or reference type falls to the primary template and
// reads as false, so callers strip those first.
template <class T>
struct is_box<ast::NodeBox<T>> : std::true_type {};

// This overload pair lets `named_place_result` reach the expression inside either result type with
// the same code.
ast::Expression& codegen_result_expression(ast::Expression& expression) { return expression; }
// `std::get` throws for any other alternative. The makers passed with a `CodegenValue` result
// construct the expression in place, so it holds here.
ast::Expression& codegen_result_expression(CodegenValue& value) { return std::get<ast::Expression>(value); }

// Used where a place carries its own location: line and column are kept and the index stays empty,
// unlike `ast_location`, which copies all three.
ast::SourceLocation ast_location_without_index(const hir::SourceLocation& loc) {
  ast::SourceLocation out;
  out.start = ast::Position{loc.start.line, loc.start.column, std::nullopt};
  out.end = ast::Position{loc.end.line, loc.end.column, std::nullopt};
  return out;
}

// The location of an id pattern, for the kinds that are asked for one.
const std::optional<ast::SourceLocation>* pattern_location(const ast::PatternLike& pattern) {
  // The case numbers are positions in the `PatternLike` union. They must follow its order of
  // alternatives, or `std::get` throws at run time. A null result means the kind is not asked for
  // a location; a pointer to an empty optional means the node has none.
  switch (pattern.index()) {
    case 0:
      return &std::get<ast::Identifier>(pattern).base.loc;
    case 1:
      return &std::get<ast::ObjectPattern>(pattern).base.loc;
    case 2:
      return &std::get<ast::ArrayPattern>(pattern).base.loc;
    case 3:
      return &std::get<ast::AssignmentPattern>(pattern).base.loc;
    case 4:
      return &std::get<ast::RestElement>(pattern).base.loc;
    default:
      return nullptr;
  }
}

// Resolves the identifier directly and does not look in `cx.temporaries`, since a target needs a
// name, not a value. An unnamed identifier therefore ends in an error.
CompilerResult<ast::PatternLike> codegen_place_target(CodegenContext& cx, const hir::Place& place) {
  auto id = codegen_identifier(cx, place.identifier);
  if (!id) return std::unexpected(std::move(id.error()));
  return ast::PatternLike(std::move(*id));
}

// The result always holds a `RestElement` on success; `codegen_object_pattern` relies on this when
// it unwraps it.
CompilerResult<ast::PatternLike> codegen_rest_target(CodegenContext& cx, const hir::Place& place) {
  auto argument = codegen_place_target(cx, place);
  if (!argument) return argument;
  return ast::PatternLike(ast::RestElement{
      ast::BaseNode::typed("RestElement"), ast::NodeBox<ast::PatternLike>(std::move(*argument)), {}, {}});
}

// Elements are generated in source order, and the first one that fails ends the whole pattern with
// its error.
CompilerResult<ast::PatternLike> codegen_array_pattern(CodegenContext& cx, const hir::ArrayPattern& pattern) {
  ast::ArrayPattern out;
  out.base = base_node_with_loc("ArrayPattern", pattern.loc);
  out.elements.reserve(pattern.items.size());
  for (const auto& item : pattern.items) {
    if (std::holds_alternative<hir::Hole>(item)) {
      // A hole takes up a slot, so later elements keep their positions: `[a, , b]` gives three
      // elements, with `b` at position 2.
      out.elements.emplace_back(std::nullopt);
      continue;
    }
    // What is neither a hole nor a place must be a spread, or `std::get` throws.
    auto element = std::holds_alternative<hir::Place>(item)
                       ? codegen_place_target(cx, std::get<hir::Place>(item))
                       : codegen_rest_target(cx, std::get<hir::SpreadPlace>(item).place);
    if (!element) return element;
    out.elements.emplace_back(ast::NodeBox<ast::PatternLike>(std::move(*element)));
  }
  return ast::PatternLike(std::move(out));
}

CompilerResult<ast::ObjectPatternProperty> codegen_object_pattern_property(CodegenContext& cx,
                                                                           const hir::ObjectProperty& property) {
  auto key = codegen_object_property_key(cx, property.key);
  if (!key) return std::unexpected(std::move(key.error()));
  auto value = codegen_place_target(cx, property.place);
  if (!value) return std::unexpected(std::move(value.error()));
  // These pointers look into `key` and `value`, so the names must be compared before both are
  // moved into their boxes below.
  const auto* key_id = std::get_if<ast::Identifier>(&*key);
  const auto* value_id = std::get_if<ast::Identifier>(&*value);
  // Both sides must be identifiers of the same name: `{ a: a }` sets the flag, while `{ a: b }` or
  // a string literal key leaves it false.
  const bool shorthand = key_id != nullptr && value_id != nullptr && key_id->name == value_id->name;
  const bool computed = std::holds_alternative<hir::ObjectPropertyKeyComputed>(property.key);
  return ast::ObjectPatternProperty(ast::ObjectPatternProp{ast::BaseNode::typed("ObjectProperty"),
                                                           ast::NodeBox<ast::Expression>(std::move(*key)),
                                                           ast::NodeBox<ast::PatternLike>(std::move(*value)),
                                                           computed,
                                                           shorthand,
                                                           {},
                                                           std::nullopt});
}

CompilerResult<ast::PatternLike> codegen_object_pattern(CodegenContext& cx, const hir::ObjectPattern& pattern) {
  ast::ObjectPattern out;
  out.base = base_node_with_loc("ObjectPattern", pattern.loc);
  out.properties.reserve(pattern.properties.size());
  for (const auto& property : pattern.properties) {
    if (const auto* spread = std::get_if<hir::SpreadPlace>(&property)) {
      auto rest = codegen_rest_target(cx, spread->place);
      if (!rest) return rest;
      // The property list stores the rest element itself, not a pattern, so it is taken out of the
      // union that `codegen_rest_target` wrapped it in.
      out.properties.emplace_back(std::move(std::get<ast::RestElement>(*rest)));
      continue;
    }
    auto item = codegen_object_pattern_property(cx, std::get<hir::ObjectProperty>(property));
    if (!item) return std::unexpected(std::move(item.error()));
    out.properties.push_back(std::move(*item));
  }
  return ast::PatternLike(std::move(out));
}

}  // namespace codegen_places_file

// The reason is given twice, as the headline of the diagnostic and as the message of its single
// detail, which alone carries the location.
CompilerError codegen_invariant_error(std::string reason, std::optional<hir::SourceLocation> loc) {
  diag::CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::Invariant;
  // Copied rather than moved, because the detail on the next line still needs the text and takes
  // it over.
  diagnostic.reason = reason;
  diagnostic.details.emplace_back(diag::DiagnosticErrorDetail{std::move(loc), std::move(reason), std::nullopt});
  CompilerError error;
  error.push_diagnostic(std::move(diagnostic));
  return error;
}

CompilerError codegen_too_deep_error() {
  diag::CompilerErrorDetail detail;
  detail.category = diag::ErrorCategory::Todo;
  detail.reason = "[Codegen] Input nests too deeply to compile";
  CompilerError error;
  error.push_error_detail(std::move(detail));
  return error;
}

ast::SourceLocation ast_location(const hir::SourceLocation& loc) {
  ast::SourceLocation out;
  out.start = ast::Position{loc.start.line, loc.start.column, loc.start.index};
  out.end = ast::Position{loc.end.line, loc.end.column, loc.end.index};
  return out;
}

// With an empty `loc` the node gets its type alone.
ast::BaseNode base_node_with_loc(ast::TypeName type, const Loc& loc) {
  ast::BaseNode base = ast::BaseNode::typed(std::move(type));
  if (loc) base.loc = ast_location(*loc);
  return base;
}

// Returns a reference into the expression, so it is valid only while that expression lives and
// keeps the same alternative. Each alternative must offer a `base`, directly or through its box,
// or this does not compile.
ast::BaseNode& expression_base(ast::Expression& expression) {
  using namespace codegen_places_file;
  return std::visit(
      [](auto& node) -> ast::BaseNode& {
        // The branch is chosen per alternative at compile time, so an inline node need not support
        // `->`, nor a box `.base`.
        if constexpr (is_box<std::remove_cvref_t<decltype(node)>>::value) {
          return node->base;
        } else {
          return node.base;
        }
      },
      expression);
}

// Works on raw positions in the `Expression` union, so adding or reordering alternatives means
// updating these numbers. For example, 5 gives false, 36 gives true and 37 gives false.
bool expression_has_location_kind(const ast::Expression& expression) {
  switch (expression.index()) {
    case 5:   // BigIntLiteral
    case 25:  // AwaitExpression
    case 26:  // YieldExpression
    case 28:  // MetaProperty
    case 29:  // ClassExpression
    case 30:  // PrivateName
    case 31:  // Super
    case 32:  // Import
    case 33:  // ThisExpression
    case 34:  // ParenthesizedExpression
      return false;
    default:
      return expression.index() < 37;  // AssignmentPattern and the type wrappers come last
  }
}

// Consumes the value. JSX text becomes a string literal without a location; anything else must
// already be an expression, or `std::get` throws.
ast::Expression codegen_value_to_expression(CodegenValue&& value) {
  if (auto* text = std::get_if<ast::JSXText>(&value))
    return ast::Expression(ast::StringLiteral{ast::BaseNode::typed("StringLiteral"), std::move(text->value)});
  return std::move(std::get<ast::Expression>(value));
}

namespace codegen_places_file {

// The identifier's number appears only in the description, and the detail has no location.
CompilerError unnamed_identifier_error(hir::IdentifierId id) {
  diag::CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::Invariant;
  diagnostic.reason = "Expected temporaries to be promoted to named identifiers in an earlier pass";
  diagnostic.description = "identifier " + std::to_string(id.value) + " is unnamed";
  diagnostic.details.emplace_back(diag::DiagnosticErrorDetail{std::nullopt, diagnostic.reason, std::nullopt});
  CompilerError error;
  error.push_diagnostic(std::move(diagnostic));
  return error;
}

// The named identifier a place reads, made by `make` and filled in the result's storage. One
// return of one local, so that the result is built in the caller's storage, not moved there.
template <class Result, class Make>
Result named_place_result(const hir::Place& place, const hir::Identifier& ident, Make& make) {
  // `make` must return a result that holds a value with an identifier in it, as it is dereferenced
  // unchecked.
  Result out = make();
  ast::Identifier& id = std::get<ast::Identifier>(codegen_result_expression(*out));
  id.base.node_type = "Identifier";
  // The place's own location wins, without its index; the identifier's location, with its index,
  // is the fallback. If both are empty, none is set here.
  if (place.loc)
    id.base.loc = ast_location_without_index(*place.loc);
  else if (ident.loc)
    id.base.loc = ast_location(*ident.loc);
  // The name is dereferenced unchecked; `place_result` has returned an error by now if there is
  // none.
  id.name = ident.name->value;
  return out;
}

// What a place reads, as `Result` (an expected of a value or of an expression): the temporary's
// value through `from_value`, else the named identifier, made in the result's own storage by
// `make` and filled in there, so the node is not moved through a chain of wrappers.
template <class Result, class FromValue, class Make>
Result place_result(CodegenContext& cx, const hir::Place& place, FromValue&& from_value, Make&& make) {
  auto identifier = cx.env.identifiers.get(place.identifier);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  const hir::Identifier& ident = **identifier;
  // Keyed by declaration, so identifiers that share a declaration share the entry. There are three
  // cases: null means no entry, an entry testing false carries no value, and an entry with a value
  // takes precedence over the name.
  const Temporaries::Value* entry = cx.temporaries.find(ident.declaration_id);
  // Each read gets its own copy (or the last one the value): later steps change the nodes they are handed.
  if (entry != nullptr && *entry) return cx.temporaries.read_with(ident.declaration_id, from_value);
  if (!ident.name) {
    // Without a name, the two remaining cases give different errors: a missing entry is reported
    // at the place's location, an entry without a value as an unnamed identifier.
    if (entry == nullptr)
      return std::unexpected(codegen_invariant_error(
          "[Codegen] No value found for temporary, identifier id=" + std::to_string(place.identifier.value),
          place.loc));
    return std::unexpected(unnamed_identifier_error(place.identifier));
  }
  return named_place_result<Result>(place, ident, make);
}

}  // namespace codegen_places_file

// Looks the identifier up in the environment, passes on a failed lookup, and leaves the name check
// to the overload below.
CompilerResult<ast::Identifier> codegen_identifier(CodegenContext& cx, hir::IdentifierId id) {
  auto identifier = cx.env.identifiers.get(id);
  if (!identifier) return std::unexpected(std::move(identifier.error()));
  return codegen_identifier(**identifier, id);
}

namespace codegen_places_file {

// Made in the result's storage; one return of one local, so that it is the caller's storage too.
CompilerResult<ast::Identifier> named_identifier(const hir::Identifier& ident) {
  CompilerResult<ast::Identifier> out(std::in_place);
  fill_named_identifier(*out, ident);
  return out;
}

}  // namespace codegen_places_file

// The caller must have checked that `ident.name` is set. An empty `ident.loc` leaves the node's
// location as it was, so pass a fresh node.
void fill_named_identifier(ast::Identifier& node, const hir::Identifier& ident) {
  node.base.node_type = "Identifier";
  if (ident.loc) node.base.loc = ast_location(*ident.loc);
  node.name = ident.name->value;
}

// `id` serves only the error message; the node is built from `ident` alone.
CompilerResult<ast::Identifier> codegen_identifier(const hir::Identifier& ident, hir::IdentifierId id) {
  if (!ident.name) return std::unexpected(codegen_places_file::unnamed_identifier_error(id));
  return codegen_places_file::named_identifier(ident);
}

// Hands a temporary's value over unchanged, so JSX text stays JSX text; the two variants below
// convert it.
CompilerResult<CodegenValue> codegen_place(CodegenContext& cx, const hir::Place& place) {
  using Result = CompilerResult<CodegenValue>;
  return codegen_places_file::place_result<Result>(
      cx, place, [](CodegenValue&& value) { return Result(std::in_place, std::move(value)); },
      [] { return Result(std::in_place, std::in_place_type<ast::Expression>, std::in_place_type<ast::Identifier>); });
}

CompilerResult<ast::Expression> codegen_place_to_expression(CodegenContext& cx, const hir::Place& place) {
  using Result = CompilerResult<ast::Expression>;
  return codegen_places_file::place_result<Result>(
      cx, place,
      [](CodegenValue&& value) {
        // Same conversion as `codegen_value_to_expression`, but built straight into the result.
        if (auto* text = std::get_if<ast::JSXText>(&value))
          return Result(std::in_place,
                        ast::StringLiteral{ast::BaseNode::typed("StringLiteral"), std::move(text->value)});
        return Result(std::in_place, std::move(std::get<ast::Expression>(value)));
      },
      [] { return Result(std::in_place, std::in_place_type<ast::Identifier>); });
}

// Returns the wider value type like `codegen_place`, yet JSX text arrives as a string literal, as
// in `codegen_place_to_expression`.
CompilerResult<CodegenValue> codegen_place_as_value(CodegenContext& cx, const hir::Place& place) {
  using Result = CompilerResult<CodegenValue>;
  return codegen_places_file::place_result<Result>(
      cx, place,
      [](CodegenValue&& value) {
        if (auto* text = std::get_if<ast::JSXText>(&value))
          return Result(std::in_place, std::in_place_type<ast::Expression>,
                        ast::StringLiteral{ast::BaseNode::typed("StringLiteral"), std::move(text->value)});
        return Result(std::in_place, std::move(value));
      },
      [] { return Result(std::in_place, std::in_place_type<ast::Expression>, std::in_place_type<ast::Identifier>); });
}

CompilerResult<ast::PatternLike> codegen_lvalue(CodegenContext& cx, const LValueTarget& target) {
  using namespace codegen_places_file;
  // The alternatives are pointers, dereferenced unchecked, in the order place, spread, array
  // pattern, object pattern.
  switch (target.index()) {
    case 0:
      return codegen_place_target(cx, *std::get<0>(target));
    case 1:
      return codegen_rest_target(cx, std::get<1>(target)->place);
    case 2:
      return codegen_array_pattern(cx, *std::get<2>(target));
    default:
      return codegen_object_pattern(cx, *std::get<3>(target));
  }
}

ast::VariableDeclarator make_variable_declarator(ast::PatternLike id, std::optional<ast::Expression> init) {
  ast::VariableDeclarator declarator;
  // A null pointer stands for a declarator without initializer. Otherwise the pointer refers to
  // the local parameter, whose expression is moved out before this function returns.
  fill_variable_declarator(declarator, std::move(id), init ? &*init : nullptr);
  return declarator;
}

void fill_variable_declarator(ast::VariableDeclarator& declarator, ast::PatternLike&& id, ast::Expression* init) {
  // The target must be in place first, because the overload called next reads its location from
  // `declarator.id`.
  declarator.id = std::move(id);
  fill_variable_declarator(declarator, init);
}

// Expects `declarator.id` to be filled in already. A non-null `init` is moved from.
void fill_variable_declarator(ast::VariableDeclarator& declarator, ast::Expression* init) {
  using namespace codegen_places_file;
  declarator.base.node_type = "VariableDeclarator";
  const std::optional<ast::SourceLocation>* id_loc = pattern_location(declarator.id);
  // Without a location on the target the declarator gets none either, even if the initializer has
  // one.
  if (id_loc != nullptr && *id_loc) {
    ast::SourceLocation loc;
    loc.start = (*id_loc)->start;
    loc.end = (*id_loc)->end;
    // The span runs from the target's start to the initializer's end. With a target at columns 6
    // to 7 and an initializer ending at column 15, it is 6 to 15; an initializer without a usable
    // location leaves it at 6 to 7.
    if (init && expression_has_location_kind(*init)) {
      const auto& init_loc = expression_base(*init).loc;
      if (init_loc) loc.end = init_loc->end;
    }
    if ((*id_loc)->rare->filename) loc.rare.edit().filename = (*id_loc)->rare->filename;
    declarator.base.loc = std::move(loc);
  }
  // Moved last, since the location above is read from `*init` while it is still intact.
  if (init) declarator.init = ast::NodeBox<ast::Expression>(std::move(*init));
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
