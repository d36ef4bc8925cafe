#pragma once
// Code generation of instructions, places, values and JSX: one reactive instruction becomes at
// most one statement (or a temporary that later reads inline), one value becomes an AST
// expression or a JSX text. Every routine takes the function body's `CodegenContext` and returns
// its node or the error that ends the function's code generation.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/reactive_scopes/reactive_function.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace ast = zoruz_compiler_ast;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;

// Defined in codegen_context.h, which includes this header.
struct CodegenContext;

// What generating a value yields: an expression, or a JSX text (kept as text so that a JSX child
// stays text; where an expression is needed it becomes a string literal). Copies are deep.
struct CodegenValue : std::variant<ast::Expression, ast::JSXText> {
  using variant::variant;
  friend bool operator==(const CodegenValue&, const CodegenValue&) = default;
};

// A value result holding `node` (an expression, one kind of expression, or a JSX text), made in
// the result's own storage: the node is moved once, not through a value and an expression first.
template <class Node>
CompilerResult<CodegenValue> value_result(Node&& node) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Node>, ast::JSXText>) {
    return CompilerResult<CodegenValue>(std::in_place, std::in_place_type<ast::JSXText>, std::forward<Node>(node));
  } else {
    return CompilerResult<CodegenValue>(std::in_place, std::in_place_type<ast::Expression>, std::forward<Node>(node));
  }
}

// The target of a declaration, store or destructuring: a place, a place under a spread, or an HIR
// array or object pattern. Borrowed from the instruction being generated.
using LValueTarget =
    std::variant<const hir::Place*, const hir::SpreadPlace*, const hir::ArrayPattern*, const hir::ObjectPattern*>;

// --- Places, identifiers and patterns ---

// An Invariant diagnostic with `reason`, no description, and one detail repeating the reason at
// `loc` (none when absent).
CompilerError codegen_invariant_error(std::string reason, std::optional<hir::SourceLocation> loc = std::nullopt);
// The Todo every code generation depth guard ends in: input past it is unsupported, not broken.
CompilerError codegen_too_deep_error();
// The HIR location as an AST location: same lines, columns and indices, no file or name.
ast::SourceLocation ast_location(const hir::SourceLocation& loc);
// A base of `type` carrying the converted location (index dropped), or only the type.
ast::BaseNode base_node_with_loc(ast::TypeName type, const Loc& loc);
// The base fields of any expression kind.
ast::BaseNode& expression_base(ast::Expression& expression);
// Whether the kind is one that is asked for its location (identifiers, literals other than
// BigInt, calls, members, operators, functions, object and array literals, templates, spreads and
// JSX); the location of any other kind counts as absent.
bool expression_has_location_kind(const ast::Expression& expression);
// A JSX text becomes a string literal of its text with no location.
ast::Expression codegen_value_to_expression(CodegenValue&& value);
// The identifier's name and own location; an unnamed identifier is an error.
CompilerResult<ast::Identifier> codegen_identifier(CodegenContext& cx, hir::IdentifierId id);
// The same for the identifier `id` already looked up.
CompilerResult<ast::Identifier> codegen_identifier(const hir::Identifier& ident, hir::IdentifierId id);
// The same written into a fresh node, for an identifier known to be named.
void fill_named_identifier(ast::Identifier& node, const hir::Identifier& ident);
// A read: the temporary's value (a fresh copy) or the identifier at the place's location.
CompilerResult<CodegenValue> codegen_place(CodegenContext& cx, const hir::Place& place);
CompilerResult<ast::PatternLike> codegen_lvalue(CodegenContext& cx, const LValueTarget& target);
ast::VariableDeclarator make_variable_declarator(ast::PatternLike id, std::optional<ast::Expression> init);
// The same in a fresh `declarator`'s own storage, `init` (when given) moved into its box.
void fill_variable_declarator(ast::VariableDeclarator& declarator, ast::PatternLike&& id, ast::Expression* init);
// The same around the id already written in the declarator (an identifier written in its
// place, not made apart and moved in).
void fill_variable_declarator(ast::VariableDeclarator& declarator, ast::Expression* init);

// --- Instruction statements ---

// The statement of one instruction appended to `out` (made in the list's storage), or none when
// it only records a temporary or a stashed object method.
CompilerResult<void> codegen_instruction_statement(CodegenContext& cx, const ReactiveInstruction& instr,
                                                   std::vector<ast::Statement>& out);
CompilerResult<void> codegen_store_statement(CodegenContext& cx, const ReactiveInstruction& instr,
                                             hir::InstructionKind kind, const LValueTarget& target,
                                             std::optional<ast::Expression> value, std::vector<ast::Statement>& out);
// No statement when the value became a temporary (it is inlined where it is read).
CompilerResult<void> codegen_instruction_with_value(CodegenContext& cx, const ReactiveInstruction& instr,
                                                    CodegenValue&& value, std::vector<ast::Statement>& out);

// --- Instruction values ---

CompilerResult<CodegenValue> codegen_instruction_value(CodegenContext& cx, const hir::InstructionValue& value);
CompilerResult<ast::Expression> codegen_place_to_expression(CodegenContext& cx, const hir::Place& place);
// The same made as a value in the result's own storage (a JSX text read becomes a string literal
// there too): a load's value is not moved from an expression result into a value result.
CompilerResult<CodegenValue> codegen_place_as_value(CodegenContext& cx, const hir::Place& place);
CompilerResult<ast::Expression> codegen_argument(CodegenContext& cx, const hir::CallArgument& argument);

// A member access's property: an identifier (dotted) for text, a numeric literal (computed) for a
// number.
struct MemberProperty {
  ast::Expression property;
  bool computed = false;
};
MemberProperty codegen_property_literal(const hir::PropertyLiteral& property);
// The same property made in `slot`'s own allocation; whether the access is computed.
bool fill_property_literal(ast::NodeBox<ast::Expression>& slot, const hir::PropertyLiteral& property);
CompilerResult<ast::Expression> codegen_object_property_key(CodegenContext& cx, const hir::ObjectPropertyKey& key);
std::vector<ast::TemplateElement> codegen_template_quasis(const std::vector<hir::TemplateQuasi>& quasis);

// --- Value blocks and JSX ---

// A plain value through `codegen_instruction_value` (then given the value's location), or a
// logical, conditional, sequence or optional value block.
CompilerResult<CodegenValue> codegen_reactive_value(CodegenContext& cx, const ReactiveValue& value);
CompilerResult<CodegenValue> codegen_jsx_element(CodegenContext& cx, const hir::values::JsxExpression& value);
CompilerResult<CodegenValue> codegen_jsx_fragment(CodegenContext& cx, const hir::values::JsxFragment& value);
// One child of an element or fragment.
CompilerResult<ast::JSXChild> codegen_jsx_child(CodegenContext& cx, const hir::Place& place);
// One child of an fbt or fbs parameter element.
CompilerResult<ast::JSXChild> codegen_jsx_children(CodegenContext& cx, const hir::Place& place);
CompilerResult<ast::JSXMemberExpression> convert_member_expression_to_jsx(const ast::MemberExpression& member);

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
