#pragma once
// What the files of expression lowering share: node locations and type names, the JSON form of
// nodes, recording errors, the nesting guard, and `ExpressionLowering`, through which the member,
// JSX and other expression routines call back into expression lowering. Internal to lowering.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/json.h"
#include "support/overloaded.h"
#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/lowering/hir_builder.h"

namespace zoruz_compiler_lowering::build_hir {

using hir_builder::HirBuilder;
using hir_builder::Loc;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::ErrorCategory;

template <class T>
const zoruz_compiler_ast::BaseNode& base_of(const T& node) {
  return node.base;
}
template <class T>
const zoruz_compiler_ast::BaseNode& base_of(const zoruz_compiler_ast::NodeBox<T>& node) {
  return node->base;
}

Loc convert_loc(const std::optional<zoruz_compiler_ast::SourceLocation>& loc);
const zoruz_compiler_ast::BaseNode& expression_base(const zoruz_compiler_ast::Expression& e);
Loc expression_loc(const zoruz_compiler_ast::Expression& e);
// The node's type name as the AST's JSON form spells it ("MemberExpression", ...).
std::string_view expression_type_name(const zoruz_compiler_ast::Expression& e);
std::optional<support::json::Value> to_value(zoruz_compiler_ast::json::Written<boost::json::value> written);
// The expression's JSON form, absent when the writer fails.
std::optional<support::json::Value> expression_to_json(const zoruz_compiler_ast::Expression& e);
zoruz_compiler_hir::Place place_of(zoruz_compiler_hir::IdentifierId id, Loc loc);

// Records one error detail; fails only for the Invariant category.
CompilerResult<void> record(HirBuilder& b, ErrorCategory category, std::string reason, Loc loc,
                            std::optional<std::string> description = std::nullopt);
// Records and returns the too-deep diagnostic.
std::unexpected<CompilerError> too_deep(HirBuilder& b, Loc loc);
// Whether the failure is (or carries) the too-deep diagnostic.
bool is_too_deep(const CompilerError& error);

// Statement, expression and assignment lowering count one nesting depth; see `max_lowering_depth`.
struct Depth {
  explicit Depth(std::uint32_t& counter);
  ~Depth() { --counter_; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  std::uint32_t& counter_;
  bool ok_;
};

// The part of expression lowering that the routines in other files call.
class ExpressionLowering {
 public:
  // `depth_counter` is shared by the lowerings of nested functions.
  ExpressionLowering(HirBuilder& builder, std::uint32_t& depth_counter) : b(builder), depth(depth_counter) {}
  virtual ~ExpressionLowering() = default;
  ExpressionLowering(const ExpressionLowering&) = delete;
  ExpressionLowering& operator=(const ExpressionLowering&) = delete;

  HirBuilder& b;
  std::uint32_t& depth;
  // The number of fbt or fbs elements whose children are being lowered.
  std::uint32_t fbt_depth = 0;

  virtual CompilerResult<zoruz_compiler_hir::InstructionValue> lower_expression(
      const zoruz_compiler_ast::Expression& expression) = 0;
  CompilerResult<zoruz_compiler_hir::Place> lower_expression_to_temporary(const zoruz_compiler_ast::Expression& e);
  // A place per argument, a spread place per spread argument, left to right.
  CompilerResult<std::vector<zoruz_compiler_hir::CallArgument>> lower_call_arguments(
      const std::vector<zoruz_compiler_ast::Expression>& args);
  // A local binding's own place; anything else a `LoadGlobal` temporary. A global `eval` records
  // its error first.
  CompilerResult<zoruz_compiler_hir::Place> lower_identifier(std::string_view name, Loc loc,
                                                             std::optional<std::uint32_t> node_id);
};

// Records the error and gives an `UnsupportedNode` of the expression; nothing of it is lowered.
CompilerResult<zoruz_compiler_hir::InstructionValue> reject_expression(HirBuilder& b,
                                                                       const zoruz_compiler_ast::Expression& e,
                                                                       ErrorCategory category, std::string reason);

// ---- members and optional chains

// A property read: a literal name or number, or the place of a computed key.
using MemberProperty = std::variant<zoruz_compiler_hir::PropertyLiteral, zoruz_compiler_hir::Place>;

struct LoweredMemberExpression {
  zoruz_compiler_hir::Place object;
  MemberProperty property;
  // The read: `PropertyLoad`, `ComputedLoad`, or `UnsupportedNode` for a private name. Not pushed.
  zoruz_compiler_hir::InstructionValue value;
};

CompilerResult<LoweredMemberExpression> lower_member_expression(ExpressionLowering& l,
                                                                const zoruz_compiler_ast::MemberExpression& node);
// The callee inside parentheses and TypeScript wrappers, which do not change a call's receiver.
const zoruz_compiler_ast::Expression& unwrap_callee(const zoruz_compiler_ast::Expression& callee);
// The object place and the chain link's result place.
CompilerResult<std::pair<zoruz_compiler_hir::Place, zoruz_compiler_hir::Place>> lower_optional_member_expression(
    ExpressionLowering& l, const zoruz_compiler_ast::OptionalMemberExpression& node,
    std::optional<zoruz_compiler_hir::BlockId> parent_alternate);
// `LoadLocal` of the link's result place.
CompilerResult<zoruz_compiler_hir::InstructionValue> lower_optional_call_expression(
    ExpressionLowering& l, const zoruz_compiler_ast::OptionalCallExpression& node,
    std::optional<zoruz_compiler_hir::BlockId> parent_alternate);

// ---- JSX

CompilerResult<zoruz_compiler_hir::InstructionValue> lower_jsx_element(ExpressionLowering& l,
                                                                       const zoruz_compiler_ast::JSXElement& node);
CompilerResult<zoruz_compiler_hir::InstructionValue> lower_jsx_fragment(ExpressionLowering& l,
                                                                        const zoruz_compiler_ast::JSXFragment& node);
// JSX text whitespace: lines joined by one space, indentation dropped, tabs as spaces; absent
// when nothing is left.
std::optional<std::string> trim_jsx_text(std::string_view text);

// ---- tagged templates, casts, reorderable expressions

CompilerResult<zoruz_compiler_hir::InstructionValue> lower_tagged_template(
    ExpressionLowering& l, const zoruz_compiler_ast::Expression& whole,
    const zoruz_compiler_ast::TaggedTemplateExpression& node);
// The four cast kinds; other expressions are not casts and give an internal error.
CompilerResult<zoruz_compiler_hir::InstructionValue> lower_type_cast(ExpressionLowering& l,
                                                                     const zoruz_compiler_ast::Expression& whole);

zoruz_compiler_hir::Type lower_type_annotation(const boost::json::value& annotation,
                                               zoruz_compiler_hir::environment::Environment& env);
std::optional<std::string> type_annotation_type_name(const boost::json::value& annotation);

bool is_reorderable_expression(const HirBuilder& b, const zoruz_compiler_ast::Expression& expression,
                               bool allow_local_identifiers);
// Records a Todo when the expression may not move out of source order, then lowers it anyway.
CompilerResult<zoruz_compiler_hir::Place> lower_reorderable_expression(ExpressionLowering& l,
                                                                       const zoruz_compiler_ast::Expression& e);

}  // namespace zoruz_compiler_lowering::build_hir
