/*
 * Decides from syntax alone whether a name, callee or parameter list fits a component or a hook.
 * Callee checks look at a bare identifier first and then at a member expression whose two sides
 * are both identifiers. Parameter checks pull the raw JSON annotation off the first pattern and
 * compare its inner type name with a Flow or a TypeScript list. The functions keep no state, so
 * they can be called in any order.
 */
#include "zoruz_compiler/entrypoint/classification.h"

#include <array>

#include "support/json.h"
#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler::entrypoint::classification {

namespace {

namespace ast = zoruz_compiler_ast;

bool is_ascii_capital(char c) { return c >= 'A' && c <= 'Z'; }

using zoruz_compiler_hir::environment::is_hook_name;

const ast::Identifier* identifier_of(const ast::Expression& e) { return std::get_if<ast::Identifier>(&e); }

// Compared with the inner node's type, not the wrapper's; types not listed here, such as object or
// generic ones, do not disqualify.
constexpr std::array<std::string_view, 13> FLOW_DISQUALIFYING = {
    "ThisTypeAnnotation",          "ArrayTypeAnnotation",         "EmptyTypeAnnotation",
    "TupleTypeAnnotation",         "NumberTypeAnnotation",        "StringTypeAnnotation",
    "SymbolTypeAnnotation",        "BooleanTypeAnnotation",       "FunctionTypeAnnotation",
    "NullLiteralTypeAnnotation",   "NumberLiteralTypeAnnotation", "StringLiteralTypeAnnotation",
    "BooleanLiteralTypeAnnotation"};
constexpr std::array<std::string_view, 11> TS_DISQUALIFYING = {
    "TSArrayType",     "TSTupleType",     "TSLiteralType",   "TSFunctionType",   "TSNeverKeyword",   "TSBigIntKeyword",
    "TSNumberKeyword", "TSStringKeyword", "TSSymbolKeyword", "TSBooleanKeyword", "TSConstructorType"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto item : list)
    if (item == value) return true;
  return false;
}

// The annotation a parameter of these forms carries.
const ast::Opt<ast::Json>* annotation_of(const ast::PatternLike& param) {
  // Null means the form has no annotation field, while a pointer to an empty optional means the
  // field is unset; the caller tests both. The pointer refers into the parameter and lives no
  // longer than it.
  return ast::visit_node(
      [](const auto& p) -> const ast::Opt<ast::Json>* {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ast::Identifier>) {
          return &p.rare->type_annotation;
        } else if constexpr (std::is_same_v<T, ast::ObjectPattern> || std::is_same_v<T, ast::ArrayPattern> ||
                             std::is_same_v<T, ast::AssignmentPattern>) {
          return &p.type_annotation;
        } else {
          return nullptr;
        }
      },
      static_cast<const ast::PatternLike::variant&>(param));
}

}  // namespace

// The empty test must come first, as name[0] has nothing to read in an empty view.
bool is_component_name(std::string_view name) { return !name.empty() && is_ascii_capital(name[0]); }

bool is_hook_callee(const ast::Expression& callee) {
  if (const auto* id = identifier_of(callee)) return is_hook_name(id->name);
  const auto* member = std::get_if<ast::MemberExpression>(&callee);
  // In a computed member the property is an expression to evaluate, so its identifier is not the
  // name of what gets called.
  if (!member || member->computed) return false;
  const auto* property = identifier_of(*member->property);
  const auto* object = identifier_of(*member->object);
  // With a hook name such as useState, Zoruz.useState passes on the capital Z, whereas
  // zoruz.useState does not.
  return property && object && is_hook_name(property->name) && is_component_name(object->name);
}

std::optional<Wrapper> wrapper_of_callee(const ast::Expression& callee) {
  std::string_view name;
  if (const auto* id = identifier_of(callee)) {
    name = id->name;
  } else if (const auto* member = std::get_if<ast::MemberExpression>(&callee)) {
    const auto* object = identifier_of(*member->object);
    const auto* property = identifier_of(*member->property);
    // The object's name must match exactly; a member of another object is no wrapper even if its
    // property is memo.
    if (!object || !property || object->name != "Zoruz") return std::nullopt;
    name = property->name;
  }
  if (name == "memo") return Wrapper::Memo;
  if (name == "forwardRef") return Wrapper::ForwardRef;
  return std::nullopt;
}

std::string_view wrapper_name(Wrapper wrapper) { return wrapper == Wrapper::Memo ? "memo" : "forwardRef"; }

// The annotation is two levels deep: {"type": "TypeAnnotation", "typeAnnotation": {"type":
// "NumberTypeAnnotation"}} is looked up by its inner type and gives true. The outer type picks the
// list, so a TS name under a Flow wrapper does not match. JSON of another shape gives false, which
// lets the parameter through.
bool is_disqualifying_annotation(const ast::Json& annotation) {
  const auto* object = annotation->if_object();
  if (!object) return false;
  const auto* kind = support::json::find_string(*object, "type");
  const auto* inner = support::json::find_object(*object, "typeAnnotation");
  if (!kind || !inner) return false;
  const auto* inner_kind = support::json::find_string(*inner, "type");
  if (!inner_kind) return false;
  auto inner_type = support::json::view(*inner_kind);
  if (support::json::view(*kind) == "TypeAnnotation") return listed(FLOW_DISQUALIFYING, inner_type);
  if (support::json::view(*kind) == "TSTypeAnnotation") return listed(TS_DISQUALIFYING, inner_type);
  return false;
}

// The size tests run before params[0] is read. A function without parameters passes, since a
// component need not take props.
bool has_component_params(const std::vector<ast::PatternLike>& params) {
  if (params.size() > 2) return false;
  if (params.empty()) return true;
  if (std::holds_alternative<ast::RestElement>(params[0])) return false;
  if (const auto* annotation = annotation_of(params[0]);
      annotation && *annotation && is_disqualifying_annotation(**annotation))
    return false;
  if (params.size() == 2) {
    const auto* second = std::get_if<ast::Identifier>(&params[1]);
    if (!second) return false;
    // The search is case-sensitive and accepts the text anywhere: "forwardedRef" and "href" pass,
    // "REF" and "context" do not.
    if (second->name.find("ref") == std::string::npos && second->name.find("Ref") == std::string::npos) return false;
  }
  return true;
}

}  // namespace zoruz_compiler::entrypoint::classification
