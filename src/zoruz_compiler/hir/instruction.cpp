/*
 * Turns HIR operators and kinds into text for display and reads the fields that variant
 * alternatives share. Enumerators and variant indexes select from constant tables by position, so
 * each table must keep its declaration's order; the returned views refer to string literals and
 * never expire.
 */
#include "zoruz_compiler/hir/instruction.h"

#include <array>

namespace zoruz_compiler_hir {

std::string_view display(BinaryOperator op) {
  // Indexed by enumerator value: `Add` is 11 and gives "+". A missing entry would still compile,
  // leaving an empty text at the end.
  static constexpr std::array<std::string_view, 22> TEXTS{
      "==", "!=", "===", "!==", "<", "<=", ">", ">=", "<<", ">>", ">>>",
      "+",  "-",  "*",   "/",   "%", "**", "|", "^",  "&",  "in", "instanceof",
  };
  auto index = static_cast<std::size_t>(op);
  // A value past the last enumerator reads as "==" instead of indexing out of bounds.
  return index < TEXTS.size() ? TEXTS[index] : TEXTS[0];
}

std::string_view display(UnaryOperator op) {
  static constexpr std::array<std::string_view, 6> TEXTS{"-", "+", "!", "~", "typeof", "void"};
  auto index = static_cast<std::size_t>(op);
  return index < TEXTS.size() ? TEXTS[index] : TEXTS[0];
}

std::string_view display(UpdateOperator op) { return op == UpdateOperator::Increment ? "++" : "--"; }

std::string_view display(ObjectPropertyType type) {
  return type == ObjectPropertyType::Property ? "property" : "method";
}

std::string_view display(FunctionExpressionType type) {
  switch (type) {
    case FunctionExpressionType::ArrowFunctionExpression:
      return "ArrowFunctionExpression";
    case FunctionExpressionType::FunctionExpression:
      return "FunctionExpression";
    case FunctionExpressionType::FunctionDeclaration:
      return "FunctionDeclaration";
  }
  // Reached only by a value outside the three enumerators.
  return "FunctionExpression";
}

// For an `ImportSpecifier` this is `name`, not `imported`. The reference lives only as long as the
// binding.
const std::string& binding_name(const NonLocalBinding& binding) {
  return std::visit([](const auto& b) -> const std::string& { return b.name; }, binding);
}

namespace {

// In the order of `InstructionValue`'s alternatives: `JSXText` has index 8. Swapping two entries
// would compile but mislabel both kinds.
constexpr std::array<std::string_view, 43> VALUE_KIND_NAMES{
    "LoadLocal",
    "LoadContext",
    "DeclareLocal",
    "DeclareContext",
    "StoreLocal",
    "StoreContext",
    "Destructure",
    "Primitive",
    "JSXText",
    "BinaryExpression",
    "NewExpression",
    "CallExpression",
    "MethodCall",
    "UnaryExpression",
    "TypeCastExpression",
    "JsxExpression",
    "ObjectExpression",
    "ObjectMethod",
    "ArrayExpression",
    "JsxFragment",
    "RegExpLiteral",
    "MetaProperty",
    "PropertyStore",
    "PropertyLoad",
    "PropertyDelete",
    "ComputedStore",
    "ComputedLoad",
    "ComputedDelete",
    "LoadGlobal",
    "StoreGlobal",
    "FunctionExpression",
    "TaggedTemplateExpression",
    "TemplateLiteral",
    "Await",
    "GetIterator",
    "IteratorNext",
    "NextPropertyOf",
    "PrefixUpdate",
    "PostfixUpdate",
    "Debugger",
    "StartMemoize",
    "FinishMemoize",
    "UnsupportedNode",
};

}  // namespace

std::string_view kind_name(const InstructionValue& value) { return VALUE_KIND_NAMES[value.index()]; }

// The lambda's explicit reference return matters: a deduced type would copy `loc` and leave the
// result dangling.
const Loc& value_loc(const InstructionValue& value) {
  return std::visit([](const auto& v) -> const Loc& { return v.loc; }, value);
}

}  // namespace zoruz_compiler_hir
