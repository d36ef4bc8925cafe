#pragma once
// What the files that lower one function share: the `Lowerer` (statements in lower_statements.cpp,
// patterns and assignments in lower_patterns.cpp, expressions in lower_expressions.cpp, nested
// functions in lower_functions.cpp), the state every lowering of one compilation shares, and the
// function entry (build_hir.cpp). Internal to lowering.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/lowering/build_hir.h"
#include "zoruz_compiler/lowering/hir_builder.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"
#include "zoruz_compiler/lowering/lower_support.h"

namespace zoruz_compiler_lowering::build_hir::detail {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using namespace zoruz_compiler_lowering::hir_builder;
using hir::BlockKind;
using hir::Effect;
using hir::InstructionKind;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::DiagnosticErrorDetail;
using zoruz_compiler_diagnostics::ErrorCategory;
using Result = CompilerResult<void>;
using ValueResult = CompilerResult<InstructionValue>;
using PlaceResult = CompilerResult<Place>;

// ---- small helpers

Loc pattern_loc(const ast::PatternLike& p);
std::unexpected<CompilerError> fail_invariant(HirBuilder& b, std::string reason, Loc loc);
// A failure a block swallows must still fail the function: record what the environment does not
// hold yet.
void keep_discarded(HirBuilder& b, const CompilerError& error);
const ast::KnownStatement* known_of(const ast::Statement& s);
bool is_type_declaration(std::string_view type);

// ---- the lowering routines

// One reference of the module's scope table inside the lowered function, with the start offset
// the location index gives it.
struct ReferenceRecord {
  std::uint32_t start = 0;
  std::uint32_t node_id = 0;
  BindingId binding;
};

// What every lowering of one compilation shares: the nesting count, the location index, and the
// references sorted by start, so that hoisting and captured context look at a range instead of
// scanning the module's table once per statement or function.
struct Shared {
  std::uint32_t depth = 0;
  // The outermost function's body when its statements are freed as they are lowered.
  const ast::BlockStatement* consumed_body = nullptr;
  const identifier_loc_index::IdentifierLocIndex* index = nullptr;
  std::vector<ReferenceRecord> by_start;
  // The scope of the function being lowered and its ancestors up to the compiled function's
  // scope: the scopes its nested functions may capture from, but for the ones between them and
  // it. Absent `chain_of` while lowering a function whose scope is not on such a chain.
  std::unordered_set<AstScopeId> chain;
  std::optional<AstScopeId> chain_of;

  // The references whose start lies in [start, end), in start order.
  std::pair<std::vector<ReferenceRecord>::const_iterator, std::vector<ReferenceRecord>::const_iterator> in_range(
      std::uint32_t start, std::uint32_t end) const {
    auto less = [](const ReferenceRecord& r, std::uint32_t offset) { return r.start < offset; };
    auto first = std::lower_bound(by_start.begin(), by_start.end(), start, less);
    auto last = std::lower_bound(first, by_start.end(), end, less);
    return {first, last};
  }
};

enum class AssignmentKind : std::uint8_t { Assignment, Destructure };

class Lowerer : public ExpressionLowering {
 public:
  Lowerer(HirBuilder& builder, Shared& shared_state)
      : ExpressionLowering(builder, shared_state.depth), shared(shared_state) {}

  Shared& shared;
  // The scope of the innermost block being lowered; lower_block's fallback search starts there.
  std::optional<AstScopeId> enclosing_scope;

  Result lower_block(const ast::BlockStatement& block, std::optional<AstScopeId> scope = std::nullopt);
  Result lower_statements(const std::vector<ast::Statement>& statements, bool consume = false);
  Result lower_statement(const ast::Statement& statement, std::optional<std::string> label);
  ValueResult lower_expression(const ast::Expression& expression) override;
  using ExpressionLowering::lower_identifier;
  PlaceResult lower_identifier(const ast::Identifier& id) {
    return lower_identifier(id.name, convert_loc(id.base.loc), id.base.node_id);
  }
  CompilerResult<std::optional<Place>> lower_assignment(Loc loc, InstructionKind kind, const ast::PatternLike& target,
                                                        Place value, AssignmentKind assignment_kind);
  CompilerResult<std::optional<Place>> lower_destructure(Loc loc, InstructionKind kind, const ast::PatternLike& target,
                                                         Place value, AssignmentKind assignment_kind);
  // An expression whose evaluation order may move (a default value).
  PlaceResult lower_reorderable_expression(const ast::Expression& expression) {
    return build_hir::lower_reorderable_expression(*this, expression);
  }
  ValueResult lower_function(const ast::Expression& expression);
  Result lower_function_declaration(const ast::FunctionDeclaration& declaration);
  CompilerResult<std::optional<hir::ObjectProperty>> lower_object_method(const ast::ObjectMethod& method);
  CompilerResult<std::optional<hir::ObjectPropertyKey>> lower_property_key(const ast::Expression& key, bool computed);

 private:
  Result lower_known(const ast::KnownStatement& statement, const ast::Statement& whole, Loc loc,
                     std::optional<std::string> label);
  Result lower_variable_declaration(const ast::VariableDeclaration& decl, Loc loc);
  Result lower_unsupported_statement(const ast::Statement& statement, std::string_view type, Loc loc);
  Result lower_loop_body(const ast::Statement& body, std::optional<std::string> label, BlockId continue_block,
                         BlockId break_block, WipBlock wip, const std::function<Result()>& prologue = nullptr);
  // while and do-while: a loop block for the test, the body, then the test's Branch; only the loop
  // terminal (made from the test, body and fallthrough ids) differs.
  template <class MakeLoop>
  Result lower_test_loop(const ast::Statement& body_statement, const ast::Expression& test_expression,
                         std::optional<std::string> label, Loc loc, MakeLoop make_loop) {
    const WipBlock conditional = b.reserve(BlockKind::Loop);
    const WipBlock continuation = b.reserve(BlockKind::Block);
    const WipBlock body = b.reserve(BlockKind::Block);
    if (auto r = lower_loop_body(body_statement, std::move(label), conditional.id, continuation.id, body); !r) return r;
    b.terminate_with_continuation(make_loop(conditional.id, body.id, continuation.id), conditional);
    auto test = lower_expression_to_temporary(test_expression);
    if (!test) return std::unexpected(std::move(test.error()));
    b.terminate_with_continuation(t::Branch{*test, body.id, continuation.id, conditional.id, {}, loc}, continuation);
    return {};
  }
  ValueResult reject(const ast::Expression& e, ErrorCategory category, std::string reason);
  Loc for_left_loc(const ast::ForInOfLeft& left, Loc statement) {
    Loc own = std::holds_alternative<ast::VariableDeclaration>(left)
                  ? convert_loc(std::get<ast::VariableDeclaration>(left).base.loc)
                  : pattern_loc(*std::get<ast::NodeBox<ast::PatternLike>>(left));
    return own ? own : statement;
  }
  PlaceResult assign_loop_left(const ast::ForInOfLeft& left, Place value, Loc left_loc, std::string_view statement,
                               const std::optional<Place>& item);
  // A for-in or for-of over a variable declared before it (`for (x of xs)`) takes each item into a
  // temporary of its own, and the body starts by assigning it to the variable: the variable is
  // written only when the loop yields an item, not when it ends. None for a declaration.
  std::optional<Place> loop_item(const ast::ForInOfLeft& left, Loc left_loc) {
    if (!std::holds_alternative<ast::NodeBox<ast::PatternLike>>(left)) return std::nullopt;
    const Place item = place_of(b.make_temporary(left_loc), left_loc);
    hir::promote_temporary(b.env, item.identifier);
    return item;
  }
  std::function<Result()> assign_loop_item(const ast::ForInOfLeft& left, const std::optional<Place>& item,
                                           Loc left_loc) {
    if (!item) return nullptr;
    return [this, &left, item, left_loc]() -> Result {
      auto stored =
          lower_assignment(left_loc, InstructionKind::Reassign, *std::get<ast::NodeBox<ast::PatternLike>>(left), *item,
                           AssignmentKind::Assignment);
      if (!stored) return std::unexpected(std::move(stored.error()));
      return {};
    };
  }
  ValueResult lower_logical(const ast::LogicalExpression& e, Loc loc);
  ValueResult lower_conditional(const ast::ConditionalExpression& e, Loc loc);
  ValueResult lower_sequence(const ast::Expression& whole, const ast::SequenceExpression& e, Loc loc);
  ValueResult lower_member(const ast::MemberExpression& e, std::optional<Place>* object_out);
  ValueResult lower_call(const ast::CallExpression& e, Loc loc);
  ValueResult lower_assignment_expression(const ast::Expression& whole, const ast::AssignmentExpression& e, Loc loc);
  ValueResult lower_update(const ast::Expression& whole, const ast::UpdateExpression& e, Loc loc);
};

// ---- the function entry

// The parts of a function node lowering reads, whichever of the three shapes it has.
struct FunctionParts {
  const std::vector<ast::PatternLike>* params = nullptr;
  const ast::BlockStatement* block_body = nullptr;
  const ast::Expression* expression_body = nullptr;
  std::optional<std::string> id;
  bool generator = false;
  bool is_async = false;
  const ast::BaseNode* base = nullptr;
};

FunctionParts parts_of(FunctionNode node);

struct InnerInputs {
  // The compilation's tables, shared by every lowering in it.
  NameTables& tables;
  CapturedContext captured;
  AstScopeId function_scope;
  AstScopeId component_scope;
  bool is_outermost = false;
};

// Lowers one function, its parameters and then its body, with a builder of its own.
CompilerResult<hir::HirFunction> lower_inner(Shared& shared, const FunctionParts& parts, const ScopeInfo& scope_info,
                                             Environment& env, InnerInputs inputs);

}  // namespace zoruz_compiler_lowering::build_hir::detail
