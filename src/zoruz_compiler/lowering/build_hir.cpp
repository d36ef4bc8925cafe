#include "zoruz_compiler/lowering/build_hir.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/json.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/lowering/hir_builder.h"
#include "zoruz_compiler/lowering/lower_support.h"

namespace zoruz_compiler_lowering::build_hir {

namespace {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using namespace zoruz_compiler_lowering::hir_builder;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::DiagnosticErrorDetail;
using zoruz_compiler_diagnostics::ErrorCategory;
using hir::BlockKind;
using hir::Effect;
using hir::InstructionKind;
using Result = CompilerResult<void>;
using ValueResult = CompilerResult<InstructionValue>;
using PlaceResult = CompilerResult<Place>;

// ---- small helpers

const ast::BaseNode& pattern_base(const ast::PatternLike& p) {
  return std::visit([](const auto& n) -> const ast::BaseNode& { return base_of(n); }, p);
}
Loc pattern_loc(const ast::PatternLike& p) { return convert_loc(pattern_base(p).loc); }

const ast::BaseNode& statement_base(const ast::Statement& s) {
  if (const auto* known = std::get_if<ast::KnownStatement>(&s)) {
    return std::visit([](const auto& n) -> const ast::BaseNode& { return base_of(n); }, *known);
  }
  return std::get<ast::UnknownStatement>(s).base;
}
Loc statement_loc(const ast::Statement& s) { return convert_loc(statement_base(s).loc); }

std::unexpected<CompilerError> fail_invariant(HirBuilder& b, std::string reason, Loc loc) {
  auto r = record(b, ErrorCategory::Invariant, std::move(reason), loc);
  return std::unexpected(r ? zoruz_compiler_diagnostics::internal_error("invariant not reported") : r.error());
}

// A failure a block swallows must still fail the function: record what the environment does not
// hold yet.
void keep_discarded(HirBuilder& b, const CompilerError& error) {
  auto& recorded = b.env.errors.details;
  for (const auto& item : error.details) {
    bool held = false;
    // Failures are recorded just before they unwind, so they sit near the end.
    std::size_t checked = 0;
    for (auto it = recorded.rbegin(); it != recorded.rend() && checked < 64; ++it, ++checked) {
      if (*it == item) {
        held = true;
        break;
      }
    }
    if (!held) recorded.push_back(item);
  }
}

// ---- the lowering routines

class Lowerer : public ExpressionLowering {
 public:
  explicit Lowerer(HirBuilder& builder) : ExpressionLowering(builder) {}

  Result lower_block(const ast::BlockStatement& block);
  Result lower_statements(const std::vector<ast::Statement>& statements);
  Result lower_statement(const ast::Statement& statement, std::optional<std::string> label);
  ValueResult lower_expression(const ast::Expression& expression) override;
  using ExpressionLowering::lower_identifier;
  PlaceResult lower_identifier(const ast::Identifier& id) {
    return lower_identifier(id.name, convert_loc(id.base.loc), id.base.node_id);
  }
  CompilerResult<std::optional<Place>> lower_assignment(Loc loc, InstructionKind kind, const ast::PatternLike& target,
                                                        Place value);

 private:
  Result lower_known(const ast::KnownStatement& statement, const ast::Statement& whole, Loc loc,
                     std::optional<std::string> label);
  Result lower_variable_declaration(const ast::VariableDeclaration& decl, Loc loc);
  Result lower_unsupported_statement(const ast::Statement& statement, std::string_view type, Loc loc);
  Result lower_loop_body(const ast::Statement& body, std::optional<std::string> label, BlockId continue_block,
                         BlockId break_block, WipBlock wip);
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
                  : pattern_loc(*std::get<ast::Box<ast::PatternLike>>(left));
    return own ? own : statement;
  }
  CompilerResult<std::optional<hir::ObjectPropertyKey>> lower_property_key(const ast::Expression& key, bool computed);
  PlaceResult assign_loop_left(const ast::ForInOfLeft& left, Place value, Loc left_loc, std::string_view statement);
  ValueResult lower_logical(const ast::LogicalExpression& e, Loc loc);
  ValueResult lower_conditional(const ast::ConditionalExpression& e, Loc loc);
  ValueResult lower_sequence(const ast::Expression& whole, const ast::SequenceExpression& e, Loc loc);
  ValueResult lower_member(const ast::MemberExpression& e, std::optional<Place>* object_out);
  ValueResult lower_call(const ast::CallExpression& e, Loc loc);
  ValueResult lower_assignment_expression(const ast::Expression& whole, const ast::AssignmentExpression& e, Loc loc);
  ValueResult lower_update(const ast::Expression& whole, const ast::UpdateExpression& e, Loc loc);
};

Result Lowerer::lower_block(const ast::BlockStatement& block) { return lower_statements(block.body); }

Result Lowerer::lower_statements(const std::vector<ast::Statement>& statements) {
  for (const auto& statement : statements) {
    if (auto r = lower_statement(statement, std::nullopt); !r) return r;
  }
  return {};
}

Result Lowerer::lower_statement(const ast::Statement& statement, std::optional<std::string> label) {
  const Loc loc = statement_loc(statement);
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  if (const auto* known = std::get_if<ast::KnownStatement>(&statement)) {
    return lower_known(*known, statement, loc, std::move(label));
  }
  const auto& unknown = std::get<ast::UnknownStatement>(statement);
  std::string type = "unknown";
  if (unknown.raw->is_object()) {
    if (const auto* tag = unknown.raw->as_object().if_contains("type"); tag && tag->is_string()) {
      type = std::string(tag->as_string());
    }
  }
  return lower_unsupported_statement(statement, type, loc);
}

Result Lowerer::lower_unsupported_statement(const ast::Statement& statement, std::string_view type, Loc loc) {
  if (auto r = record(b, ErrorCategory::Todo, fmt::format("(BuildHIR::lowerStatement) Handle {} statements", type), loc);
      !r)
    return r;
  lower_value_to_temporary(b, v::UnsupportedNode{std::string(type), to_value(ast::json::write_statement(statement)), loc});
  return {};
}

Result Lowerer::lower_loop_body(const ast::Statement& body, std::optional<std::string> label, BlockId continue_block,
                                BlockId break_block, WipBlock wip) {
  const Loc body_loc = statement_loc(body);
  auto entered = b.enter_reserved(std::move(wip), [&]() -> CompilerResult<Terminal> {
    auto r = b.loop_scope(std::move(label), continue_block, break_block,
                          [&]() { return lower_statement(body, std::nullopt); });
    if (!r) return std::unexpected(std::move(r.error()));
    return t::Goto{continue_block, hir::GotoVariant::Continue, {}, body_loc};
  });
  if (!entered) return std::unexpected(std::move(entered.error()));
  return {};
}

Result Lowerer::lower_known(const ast::KnownStatement& statement, const ast::Statement& whole, Loc loc,
                            std::optional<std::string> label) {
  return std::visit(
      Overload{
          [&](const ast::BlockStatement& block) -> Result {
            if (auto r = lower_block(block); !r) keep_discarded(b, r.error());
            return {};
          },
          [&](const ast::ReturnStatement& ret) -> Result {
            Place value;
            if (ret.argument) {
              auto p = lower_expression_to_temporary(**ret.argument);
              if (!p) return std::unexpected(std::move(p.error()));
              value = *p;
            } else {
              value = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, std::nullopt});
            }
            b.terminate(t::Return{hir::ReturnVariant::Explicit, value, std::nullopt, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::ThrowStatement& thr) -> Result {
            auto p = lower_expression_to_temporary(*thr.argument);
            if (!p) return std::unexpected(std::move(p.error()));
            if (b.in_try()) {
              if (auto r = record(b, ErrorCategory::Todo,
                                  "(BuildHIR::lowerStatement) Support ThrowStatement inside of try/catch", loc);
                  !r)
                return r;
            }
            b.terminate(t::Throw{*p, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::IfStatement& s) -> Result {
            const WipBlock continuation = b.reserve(BlockKind::Block);
            auto branch = [&](const ast::Statement& arm) {
              const Loc arm_loc = statement_loc(arm);
              return b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
                if (auto r = lower_statement(arm, std::nullopt); !r) return std::unexpected(std::move(r.error()));
                return t::Goto{continuation.id, hir::GotoVariant::Break, {}, arm_loc};
              });
            };
            auto consequent = branch(*s.consequent);
            if (!consequent) return std::unexpected(std::move(consequent.error()));
            BlockId alternate = continuation.id;
            if (s.alternate) {
              auto alt = branch(**s.alternate);
              if (!alt) return std::unexpected(std::move(alt.error()));
              alternate = *alt;
            }
            auto test = lower_expression_to_temporary(*s.test);
            if (!test) return std::unexpected(std::move(test.error()));
            b.terminate_with_continuation(t::If{*test, *consequent, alternate, continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::BreakStatement& s) -> Result {
            std::optional<std::string> target_label;
            if (s.label) target_label = s.label->name;
            auto target = b.lookup_break(target_label);
            if (!target) return std::unexpected(std::move(target.error()));
            b.terminate(t::Goto{*target, hir::GotoVariant::Break, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::ContinueStatement& s) -> Result {
            std::optional<std::string> target_label;
            if (s.label) target_label = s.label->name;
            auto target = b.lookup_continue(target_label);
            if (!target) return std::unexpected(std::move(target.error()));
            b.terminate(t::Goto{*target, hir::GotoVariant::Continue, {}, loc}, BlockKind::Block);
            return {};
          },
          [&](const ast::LabeledStatement& s) -> Result {
            const ast::Statement& body = *s.body;
            if (const auto* k = std::get_if<ast::KnownStatement>(&body)) {
              if (std::holds_alternative<ast::ForStatement>(*k) || std::holds_alternative<ast::WhileStatement>(*k) ||
                  std::holds_alternative<ast::DoWhileStatement>(*k) ||
                  std::holds_alternative<ast::ForInStatement>(*k) || std::holds_alternative<ast::ForOfStatement>(*k)) {
                return lower_statement(body, s.label.name);
              }
            }
            const WipBlock continuation = b.reserve(BlockKind::Block);
            const Loc body_loc = statement_loc(body);
            auto block = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r = b.label_scope(s.label.name, continuation.id,
                                     [&]() { return lower_statement(body, std::nullopt); });
              if (!r) return std::unexpected(std::move(r.error()));
              return t::Goto{continuation.id, hir::GotoVariant::Break, {}, body_loc};
            });
            if (!block) return std::unexpected(std::move(block.error()));
            b.terminate_with_continuation(t::Label{*block, continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::WhileStatement& s) -> Result {
            return lower_test_loop(*s.body, *s.test, label, loc, [&](BlockId test, BlockId body, BlockId fallthrough) {
              return Terminal(t::While{test, body, fallthrough, {}, loc});
            });
          },
          [&](const ast::DoWhileStatement& s) -> Result {
            return lower_test_loop(*s.body, *s.test, label, loc, [&](BlockId test, BlockId body, BlockId fallthrough) {
              return Terminal(t::DoWhile{body, test, fallthrough, {}, loc});
            });
          },
          [&](const ast::ForStatement& s) -> Result {
            const WipBlock test_block = b.reserve(BlockKind::Loop);
            const WipBlock continuation = b.reserve(BlockKind::Block);
            const WipBlock init_block = b.reserve(BlockKind::Loop);
            auto init = b.enter_reserved(init_block, [&]() -> CompilerResult<Terminal> {
              Loc init_loc = loc;
              if (!s.init) {
                lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, loc});
              } else if (const auto* decl = std::get_if<ast::VariableDeclaration>(&*s.init)) {
                init_loc = convert_loc(decl->base.loc);
                if (auto r = lower_variable_declaration(*decl, init_loc); !r) return std::unexpected(std::move(r.error()));
              } else {
                const auto& expr = *std::get<ast::Box<ast::Expression>>(*s.init);
                init_loc = expression_loc(expr);
                if (auto r = record(b, ErrorCategory::Todo,
                                    "(BuildHIR::lowerStatement) Handle non-variable initialization in ForStatement", loc);
                    !r)
                  return std::unexpected(std::move(r.error()));
                if (auto p = lower_expression_to_temporary(expr); !p) return std::unexpected(std::move(p.error()));
              }
              return t::Goto{test_block.id, hir::GotoVariant::Break, {}, init_loc};
            });
            if (!init) return std::unexpected(std::move(init.error()));
            std::optional<BlockId> update;
            if (s.update) {
              const Loc update_loc = expression_loc(**s.update);
              auto u = b.enter(BlockKind::Loop, [&]() -> CompilerResult<Terminal> {
                if (auto p = lower_expression_to_temporary(**s.update); !p) return std::unexpected(std::move(p.error()));
                return t::Goto{test_block.id, hir::GotoVariant::Break, {}, update_loc};
              });
              if (!u) return std::unexpected(std::move(u.error()));
              update = *u;
            }
            const Loc body_loc = statement_loc(*s.body);
            const BlockId continue_block = update ? *update : test_block.id;
            auto body = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r = b.loop_scope(label, continue_block, continuation.id,
                                    [&]() { return lower_statement(*s.body, std::nullopt); });
              if (!r) return std::unexpected(std::move(r.error()));
              return t::Goto{continue_block, hir::GotoVariant::Continue, {}, body_loc};
            });
            if (!body) return std::unexpected(std::move(body.error()));
            b.terminate_with_continuation(t::For{*init, test_block.id, update, *body, continuation.id, {}, loc},
                                          test_block);
            Place test;
            if (s.test) {
              auto p = lower_expression_to_temporary(**s.test);
              if (!p) return std::unexpected(std::move(p.error()));
              test = *p;
            } else {
              if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle empty test in ForStatement",
                                  loc);
                  !r)
                return r;
              test = lower_value_to_temporary(b, v::Primitive{true, loc});
            }
            b.terminate_with_continuation(t::Branch{test, *body, continuation.id, continuation.id, {}, loc},
                                          continuation);
            return {};
          },
          [&](const ast::SwitchStatement& s) -> Result {
            const WipBlock continuation = b.reserve(BlockKind::Block);
            BlockId fallthrough_target = continuation.id;
            bool has_default = false;
            std::vector<hir::Case> cases;
            for (auto it = s.cases.rbegin(); it != s.cases.rend(); ++it) {
              const ast::SwitchCase& c = *it;
              const Loc case_loc = convert_loc(c.base.loc);
              if (!c.test && has_default) {
                if (auto r = record(b, ErrorCategory::Syntax,
                                    "Expected at most one `default` branch in a switch statement", case_loc);
                    !r)
                  return r;
                break;
              }
              const BlockId next = fallthrough_target;
              auto block = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
                auto r = b.switch_scope(std::nullopt, continuation.id, [&]() { return lower_statements(c.consequent); });
                if (!r) return std::unexpected(std::move(r.error()));
                return t::Goto{next, hir::GotoVariant::Break, {}, case_loc};
              });
              if (!block) return std::unexpected(std::move(block.error()));
              std::optional<Place> test;
              if (c.test) {
                auto p = lower_reorderable_expression(*this, **c.test);
                if (!p) return std::unexpected(std::move(p.error()));
                test = *p;
              }
              cases.push_back(hir::Case{test, *block});
              fallthrough_target = *block;
              if (!c.test) has_default = true;
            }
            std::reverse(cases.begin(), cases.end());
            if (!has_default) cases.push_back(hir::Case{std::nullopt, continuation.id});
            auto test = lower_expression_to_temporary(*s.discriminant);
            if (!test) return std::unexpected(std::move(test.error()));
            b.terminate_with_continuation(t::Switch{*test, std::move(cases), continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::TryStatement& s) -> Result {
            const WipBlock continuation = b.reserve(BlockKind::Block);
            if (!s.handler) {
              return record(b, ErrorCategory::Todo,
                            "(BuildHIR::lowerStatement) Handle TryStatement without a catch clause", loc);
            }
            if (s.finalizer) {
              if (auto r = record(b, ErrorCategory::Todo,
                                  "(BuildHIR::lowerStatement) Handle TryStatement with a finalizer ('finally') clause",
                                  loc);
                  !r)
                return r;
            }
            const ast::CatchClause& handler = *s.handler;
            std::optional<Place> binding;
            if (handler.param) {
              const ast::PatternLike& param = *handler.param;
              const Loc param_loc = pattern_loc(param);
              if (std::holds_alternative<ast::ObjectPattern>(param) || std::holds_alternative<ast::ArrayPattern>(param)) {
                return fail_invariant(b, "(BuildHIR::lowerAssignment) Could not find binding for declaration.",
                                      param_loc);
              }
              const IdentifierId id = b.make_temporary(param_loc);
              promote_temporary(b.env, id);
              const Place place = place_of(id, param_loc);
              lower_value_to_temporary(b, v::DeclareLocal{hir::LValue{place, InstructionKind::Catch}, std::nullopt, param_loc});
              binding = place;
            }
            const Loc handler_loc = convert_loc(handler.base.loc);
            auto handler_block = b.enter(BlockKind::Catch, [&]() -> CompilerResult<Terminal> {
              if (binding) {
                const Loc param_loc = pattern_loc(*handler.param);
                auto r = lower_assignment(param_loc ? param_loc : handler_loc, InstructionKind::Catch, *handler.param,
                                          *binding);
                if (!r) return std::unexpected(std::move(r.error()));
              }
              if (auto r = lower_block(handler.body); !r) keep_discarded(b, r.error());
              return t::Goto{continuation.id, hir::GotoVariant::Break, {}, handler_loc};
            });
            if (!handler_block) return std::unexpected(std::move(handler_block.error()));
            const Loc block_loc = convert_loc(s.block.base.loc);
            auto body = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
              auto r = b.enter_try_catch(*handler_block, [&]() -> Result {
                if (auto inner = lower_block(s.block); !inner) keep_discarded(b, inner.error());
                return {};
              });
              if (!r) return std::unexpected(std::move(r.error()));
              return t::Goto{continuation.id, hir::GotoVariant::Try, {}, block_loc};
            });
            if (!body) return std::unexpected(std::move(body.error()));
            b.terminate_with_continuation(t::Try{*body, *handler_block, binding, continuation.id, {}, loc}, continuation);
            return {};
          },
          [&](const ast::ExpressionStatement& s) -> Result {
            auto p = lower_expression_to_temporary(*s.expression);
            if (!p) return std::unexpected(std::move(p.error()));
            return {};
          },
          [&](const ast::EmptyStatement&) -> Result { return {}; },
          [&](const ast::DebuggerStatement&) -> Result {
            lower_value_to_temporary(b, v::Debugger{loc});
            return {};
          },
          [&](const ast::VariableDeclaration& decl) -> Result { return lower_variable_declaration(decl, loc); },
          [&](const ast::WithStatement&) -> Result {
            if (auto r = record(b, ErrorCategory::UnsupportedSyntax, "JavaScript 'with' syntax is not supported", loc,
                                "'with' syntax is considered deprecated and removed from JavaScript standards, "
                                "consider alternatives");
                !r)
              return r;
            lower_value_to_temporary(b, v::UnsupportedNode{"WithStatement", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const ast::ClassDeclaration&) -> Result {
            if (auto r = record(b, ErrorCategory::UnsupportedSyntax, "Inline `class` declarations are not supported", loc,
                                "Move class declarations outside of components/hooks");
                !r)
              return r;
            lower_value_to_temporary(b, v::UnsupportedNode{"ClassDeclaration", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const ast::TSEnumDeclaration&) -> Result {
            lower_value_to_temporary(b, v::UnsupportedNode{"TSEnumDeclaration", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const ast::EnumDeclaration&) -> Result {
            lower_value_to_temporary(b, v::UnsupportedNode{"EnumDeclaration", to_value(ast::json::write_statement(whole)), loc});
            return {};
          },
          [&](const auto& other) -> Result {
            using T = std::decay_t<decltype(other)>;
            if constexpr (std::is_same_v<T, ast::ImportDeclaration> || std::is_same_v<T, ast::ExportNamedDeclaration> ||
                          std::is_same_v<T, ast::ExportDefaultDeclaration> ||
                          std::is_same_v<T, ast::ExportAllDeclaration>) {
              const std::string type = *other.base.node_type;
              if (auto r = record(b, ErrorCategory::Syntax,
                                  "JavaScript `import` and `export` statements may only appear at the top level of a module",
                                  loc);
                  !r)
                return r;
              lower_value_to_temporary(b, v::UnsupportedNode{type, to_value(ast::json::write_statement(whole)), loc});
              return {};
            } else if constexpr (std::is_same_v<T, ast::FunctionDeclaration>) {
              // Not lowered yet: kept opaque so the function fails visibly rather than silently.
              return lower_unsupported_statement(whole, "FunctionDeclaration", loc);
            } else if constexpr (std::is_same_v<T, ast::ForInStatement>) {
              const WipBlock continuation = b.reserve(BlockKind::Block);
              const WipBlock init = b.reserve(BlockKind::Loop);
              const WipBlock body = b.reserve(BlockKind::Block);
              if (auto r = lower_loop_body(*other.body, label, init.id, continuation.id, body); !r) return r;
              auto right = lower_expression_to_temporary(*other.right);
              if (!right) return std::unexpected(std::move(right.error()));
              b.terminate_with_continuation(t::ForIn{init.id, body.id, continuation.id, {}, loc}, init);
              const Loc left_loc = for_left_loc(other.left, loc);
              const Place next = lower_value_to_temporary(b, v::NextPropertyOf{*right, left_loc});
              auto test = assign_loop_left(other.left, next, left_loc, "ForInStatement");
              if (!test) return std::unexpected(std::move(test.error()));
              b.terminate_with_continuation(t::Branch{*test, body.id, continuation.id, continuation.id, {}, loc},
                                            continuation);
              return {};
            } else if constexpr (std::is_same_v<T, ast::ForOfStatement>) {
              const WipBlock continuation = b.reserve(BlockKind::Block);
              const WipBlock init = b.reserve(BlockKind::Loop);
              const WipBlock test_block = b.reserve(BlockKind::Loop);
              if (other.await) {
                return record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle for-await loops", loc);
              }
              const WipBlock body = b.reserve(BlockKind::Block);
              if (auto r = lower_loop_body(*other.body, label, init.id, continuation.id, body); !r) return r;
              auto right = lower_expression_to_temporary(*other.right);
              if (!right) return std::unexpected(std::move(right.error()));
              b.terminate_with_continuation(t::ForOf{init.id, test_block.id, body.id, continuation.id, {}, loc}, init);
              const Place iterator = lower_value_to_temporary(b, v::GetIterator{*right, right->loc});
              b.terminate_with_continuation(t::Goto{test_block.id, hir::GotoVariant::Break, {}, loc}, test_block);
              const Loc left_loc = for_left_loc(other.left, loc);
              const Place next = lower_value_to_temporary(b, v::IteratorNext{iterator, *right, left_loc});
              auto test = assign_loop_left(other.left, next, left_loc, "ForOfStatement");
              if (!test) return std::unexpected(std::move(test.error()));
              b.terminate_with_continuation(t::Branch{*test, body.id, continuation.id, continuation.id, {}, loc},
                                            continuation);
              return {};
            } else {
              // Type-only declarations emit nothing.
              return {};
            }
          },
      },
      statement);
}

Result Lowerer::lower_variable_declaration(const ast::VariableDeclaration& decl, Loc loc) {
  InstructionKind kind = InstructionKind::Const;
  switch (decl.kind) {
    case ast::VariableDeclarationKind::Var:
      if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration", loc);
          !r)
        return r;
      kind = InstructionKind::Let;
      break;
    case ast::VariableDeclarationKind::Let: kind = InstructionKind::Let; break;
    case ast::VariableDeclarationKind::Const: kind = InstructionKind::Const; break;
    case ast::VariableDeclarationKind::Using:
      // A `using` binding is disposed at scope exit, which plain `const` would drop.
      return record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle using declarations", loc);
  }
  for (const auto& declarator : decl.declarations) {
    if (declarator.init) {
      auto value = lower_expression_to_temporary(**declarator.init);
      if (!value) return std::unexpected(std::move(value.error()));
      auto r = lower_assignment(loc, kind, declarator.id, *value);
      if (!r) return std::unexpected(std::move(r.error()));
      continue;
    }
    const auto* id = std::get_if<ast::Identifier>(&declarator.id);
    if (id == nullptr) {
      if (auto r = record(b, ErrorCategory::Syntax,
                          "Expected variable declaration to be an identifier if no initializer was provided",
                          convert_loc(declarator.base.loc));
          !r)
        return r;
      continue;
    }
    const Loc id_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, id_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    IdentifierId identifier;
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      identifier = local->identifier;
    } else {
      auto found = b.scope_info.find_binding_id_in_descendants(id->name, b.function_scope());
      if (!found) return fail_invariant(b, "Could not find binding for declaration", id_loc);
      auto r = b.resolve_binding_with_loc(id->name, found->id, id_loc);
      if (!r) return std::unexpected(std::move(r.error()));
      identifier = *r;
    }
    if (id_loc) {
      if (auto rec = b.env.identifiers.get(identifier)) (*rec)->loc = id_loc;
    }
    const Place place = place_of(identifier, id_loc);
    if (b.is_context_identifier(id->base.node_id)) {
      if (kind == InstructionKind::Const) {
        if (auto r = record(b, ErrorCategory::Syntax, "Expect `const` declaration not to be reassigned", id_loc); !r)
          return r;
      }
      lower_value_to_temporary(b, v::DeclareContext{hir::LValue{place, InstructionKind::Let}, id_loc});
    } else {
      lower_value_to_temporary(b, v::DeclareLocal{hir::LValue{place, kind}, std::nullopt, id_loc});
    }
  }
  return {};
}

CompilerResult<std::optional<Place>> Lowerer::lower_assignment(Loc loc, InstructionKind kind,
                                                               const ast::PatternLike& target, Place value) {
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  if (const auto* id = std::get_if<ast::Identifier>(&target)) {
    const Loc id_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, id_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::optional<LocalBinding> local;
    if (const auto* l = std::get_if<LocalBinding>(&*resolved)) local = *l;
    if (!local && kind != InstructionKind::Reassign) {
      if (auto found = b.scope_info.find_binding_id_in_descendants(id->name, b.function_scope())) {
        auto r = b.resolve_binding_with_loc(id->name, found->id, id_loc);
        if (!r) return std::unexpected(std::move(r.error()));
        local = LocalBinding{*r, found->data->kind};
      }
    }
    if (!local) {
      if (kind != InstructionKind::Reassign) return fail_invariant(b, "Could not find binding for declaration", loc);
      return lower_value_to_temporary(b, v::StoreGlobal{id->name, value, loc});
    }
    if (kind != InstructionKind::Reassign && id_loc) {
      if (auto rec = b.env.identifiers.get(local->identifier)) (*rec)->loc = id_loc;
    }
    if (kind == InstructionKind::Reassign && local->binding_kind == BindingKind::Const) {
      if (auto r = record(b, ErrorCategory::Syntax, "Cannot reassign a `const` variable", loc,
                          fmt::format("`{}` is declared as const", id->name));
          !r)
        return std::unexpected(std::move(r.error()));
      return std::optional<Place>();
    }
    const Place place = place_of(local->identifier, loc);
    if (!b.is_context_identifier(id->base.node_id)) {
      return lower_value_to_temporary(b, v::StoreLocal{hir::LValue{place, kind}, value, std::nullopt, loc});
    }
    return lower_value_to_temporary(b, v::StoreContext{hir::LValue{place, kind}, value, loc});
  }
  if (std::holds_alternative<ast::TSAsExpression>(target) || std::holds_alternative<ast::TSSatisfiesExpression>(target) ||
      std::holds_alternative<ast::TSNonNullExpression>(target) || std::holds_alternative<ast::TSTypeAssertion>(target) ||
      std::holds_alternative<ast::TypeCastExpression>(target)) {
    // Storing through a cast would silently drop the store.
    if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerAssignment) Handle type-cast assignment targets", loc); !r)
      return std::unexpected(std::move(r.error()));
    return std::optional<Place>();
  }
  static constexpr std::array<std::string_view, 11> pattern_names{
      "Identifier",    "ObjectPattern",         "ArrayPattern",       "AssignmentPattern",
      "RestElement",   "MemberExpression",      "TSAsExpression",     "TSSatisfiesExpression",
      "TSNonNullExpression", "TSTypeAssertion", "TypeCastExpression"};
  const std::string_view type = pattern_names[target.index()];
  if (auto r = record(b, ErrorCategory::Todo, fmt::format("(BuildHIR::lowerAssignment) Handle {} assignments", type), loc);
      !r)
    return std::unexpected(std::move(r.error()));
  return lower_value_to_temporary(
      b, v::UnsupportedNode{std::string(type), to_value(ast::json::write_pattern_like(target)), loc});
}

CompilerResult<std::optional<hir::ObjectPropertyKey>> Lowerer::lower_property_key(const ast::Expression& key,
                                                                                  bool computed) {
  using Key = std::optional<hir::ObjectPropertyKey>;
  if (const auto* s = std::get_if<ast::StringLiteral>(&key)) return Key(hir::ObjectPropertyKeyString{s->value});
  if (!computed) {
    if (const auto* id = std::get_if<ast::Identifier>(&key)) return Key(hir::ObjectPropertyKeyIdentifier{id->name});
    // The property name JavaScript itself gives the number (1e21 is "1e+21").
    if (const auto* n = std::get_if<ast::NumericLiteral>(&key)) {
      return Key(hir::ObjectPropertyKeyIdentifier{hir::format_js_number(n->precise_value())});
    }
    if (auto r = record(b, ErrorCategory::Todo, "Unsupported key type in ObjectExpression", std::nullopt); !r)
      return std::unexpected(std::move(r.error()));
    return Key();
  }
  auto place = lower_expression_to_temporary(key);
  if (!place) return std::unexpected(std::move(place.error()));
  return Key(hir::ObjectPropertyKeyComputed{*place});
}

PlaceResult Lowerer::assign_loop_left(const ast::ForInOfLeft& left, Place value, Loc left_loc,
                                      std::string_view statement) {
  CompilerResult<std::optional<Place>> stored = std::optional<Place>();
  if (const auto* decl = std::get_if<ast::VariableDeclaration>(&left)) {
    if (decl->declarations.size() != 1) {
      return fail_invariant(
          b, fmt::format("Expected only one declaration in {} init, got {}", statement, decl->declarations.size()),
          left_loc);
    }
    // A `var` head is a function-scoped binding like every other `var`.
    if (decl->kind == ast::VariableDeclarationKind::Var) {
      if (auto r = record(b, ErrorCategory::Todo, "(BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration",
                          convert_loc(decl->base.loc));
          !r)
        return std::unexpected(std::move(r.error()));
    }
    stored = lower_assignment(left_loc, InstructionKind::Let, decl->declarations.front().id, value);
  } else {
    stored = lower_assignment(left_loc, InstructionKind::Reassign, *std::get<ast::Box<ast::PatternLike>>(left), value);
  }
  if (!stored) return std::unexpected(std::move(stored.error()));
  const Place read = *stored ? **stored : value;
  return lower_value_to_temporary(b, v::LoadLocal{read, left_loc});
}

ValueResult Lowerer::reject(const ast::Expression& e, ErrorCategory category, std::string reason) {
  return reject_expression(b, e, category, std::move(reason));
}

std::optional<hir::BinaryOperator> convert_binary_operator(ast::BinaryOperator op) {
  using A = ast::BinaryOperator;
  using H = hir::BinaryOperator;
  switch (op) {
    case A::Add: return H::Add;
    case A::Sub: return H::Subtract;
    case A::Mul: return H::Multiply;
    case A::Div: return H::Divide;
    case A::Rem: return H::Remainder;
    case A::Exp: return H::Exponent;
    case A::Eq: return H::LooseEqual;
    case A::StrictEq: return H::StrictEqual;
    case A::Neq: return H::LooseNotEqual;
    case A::StrictNeq: return H::StrictNotEqual;
    case A::Lt: return H::Less;
    case A::Lte: return H::LessEqual;
    case A::Gt: return H::Greater;
    case A::Gte: return H::GreaterEqual;
    case A::Shl: return H::ShiftLeft;
    case A::Shr: return H::ShiftRight;
    case A::UShr: return H::UnsignedShiftRight;
    case A::BitOr: return H::BitwiseOr;
    case A::BitXor: return H::BitwiseXor;
    case A::BitAnd: return H::BitwiseAnd;
    case A::In: return H::In;
    case A::Instanceof: return H::InstanceOf;
    case A::Pipeline: return std::nullopt;
  }
  return std::nullopt;
}

ValueResult Lowerer::lower_logical(const ast::LogicalExpression& e, Loc loc) {
  const WipBlock continuation = b.reserve(b.current_kind());
  const WipBlock test_block = b.reserve(BlockKind::Value);
  const Place result = place_of(b.make_temporary(loc), loc);
  const Loc left_loc = expression_loc(*e.left);
  const Place left = place_of(b.make_temporary(left_loc), left_loc);
  auto consequent = b.enter(BlockKind::Value, [&]() -> CompilerResult<Terminal> {
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, left, std::nullopt, left.loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, left.loc};
  });
  auto alternate = b.enter_reserved(b.reserve(BlockKind::Value), [&]() -> CompilerResult<Terminal> {
    auto right = lower_expression_to_temporary(*e.right);
    if (!right) return std::unexpected(std::move(right.error()));
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, *right, std::nullopt, right->loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, right->loc};
  });
  hir::LogicalOperator op = hir::LogicalOperator::And;
  if (e.operator_ == ast::LogicalOperator::Or) op = hir::LogicalOperator::Or;
  if (e.operator_ == ast::LogicalOperator::NullishCoalescing) op = hir::LogicalOperator::NullishCoalescing;
  b.terminate_with_continuation(t::Logical{op, test_block.id, continuation.id, {}, loc}, test_block);
  auto left_value = lower_expression_to_temporary(*e.left);
  if (!left_value) return std::unexpected(std::move(left_value.error()));
  Instruction copy;
  copy.lvalue = left;
  copy.value = v::LoadLocal{*left_value, loc};
  copy.loc = loc;
  b.push(std::move(copy));
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  if (!alternate) return std::unexpected(std::move(alternate.error()));
  b.terminate_with_continuation(t::Branch{left, *consequent, *alternate, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, result.loc};
}

ValueResult Lowerer::lower_conditional(const ast::ConditionalExpression& e, Loc loc) {
  const WipBlock continuation = b.reserve(b.current_kind());
  const WipBlock test_block = b.reserve(BlockKind::Value);
  const Place result = place_of(b.make_temporary(loc), loc);
  auto branch = [&](const ast::Expression& arm) {
    const Loc arm_loc = expression_loc(arm);
    return b.enter_reserved(b.reserve(BlockKind::Value), [&]() -> CompilerResult<Terminal> {
      auto value = lower_expression_to_temporary(arm);
      if (!value) return std::unexpected(std::move(value.error()));
      lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, *value, std::nullopt, loc});
      return t::Goto{continuation.id, hir::GotoVariant::Break, {}, arm_loc};
    });
  };
  auto consequent = branch(*e.consequent);
  auto alternate = branch(*e.alternate);
  b.terminate_with_continuation(t::Ternary{test_block.id, continuation.id, {}, loc}, test_block);
  auto test = lower_expression_to_temporary(*e.test);
  if (!test) return std::unexpected(std::move(test.error()));
  if (!consequent) return std::unexpected(std::move(consequent.error()));
  if (!alternate) return std::unexpected(std::move(alternate.error()));
  b.terminate_with_continuation(t::Branch{*test, *consequent, *alternate, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, result.loc};
}

ValueResult Lowerer::lower_sequence(const ast::Expression& whole, const ast::SequenceExpression& e, Loc loc) {
  if (e.expressions.empty()) {
    return reject(whole, ErrorCategory::Syntax, "Expected sequence expression to have at least one expression");
  }
  const WipBlock continuation = b.reserve(b.current_kind());
  const Place result = place_of(b.make_temporary(loc), loc);
  auto block = b.enter(BlockKind::Sequence, [&]() -> CompilerResult<Terminal> {
    Place last;
    for (const auto& item : e.expressions) {
      auto p = lower_expression_to_temporary(item);
      if (!p) return std::unexpected(std::move(p.error()));
      last = *p;
    }
    lower_value_to_temporary(b, v::StoreLocal{hir::LValue{result, InstructionKind::Const}, last, std::nullopt, loc});
    return t::Goto{continuation.id, hir::GotoVariant::Break, {}, loc};
  });
  if (!block) return std::unexpected(std::move(block.error()));
  b.terminate_with_continuation(t::Sequence{*block, continuation.id, {}, loc}, continuation);
  return v::LoadLocal{result, loc};
}

// The member's read value; the object's place goes to `object_out`.
ValueResult Lowerer::lower_member(const ast::MemberExpression& e, std::optional<Place>* object_out) {
  auto lowered = lower_member_expression(*this, e);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  if (object_out) *object_out = lowered->object;
  return std::move(lowered->value);
}

// Parentheses and TypeScript wrappers do not change the receiver of a call.
const ast::MemberExpression* member_callee(const ast::Expression& callee) {
  const ast::Expression* e = &callee;
  for (std::size_t steps = 0; steps < 100000; ++steps) {
    if (const auto* m = std::get_if<ast::MemberExpression>(e)) return m;
    if (const auto* p = std::get_if<ast::ParenthesizedExpression>(e)) {
      e = &*p->expression;
    } else if (const auto* n = std::get_if<ast::TSNonNullExpression>(e)) {
      e = &*n->expression;
    } else if (const auto* a = std::get_if<ast::TSAsExpression>(e)) {
      e = &*a->expression;
    } else if (const auto* s = std::get_if<ast::TSSatisfiesExpression>(e)) {
      e = &*s->expression;
    } else if (const auto* ta = std::get_if<ast::TSTypeAssertion>(e)) {
      e = &*ta->expression;
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

ValueResult Lowerer::lower_call(const ast::CallExpression& e, Loc loc) {
  if (const auto* member = member_callee(*e.callee)) {
    std::optional<Place> receiver;
    auto load = lower_member(*member, &receiver);
    if (!load) return std::unexpected(std::move(load.error()));
    const Place property = lower_value_to_temporary(b, std::move(*load));
    auto args = lower_call_arguments(e.arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    return v::MethodCall{*receiver, property, std::move(*args), loc};
  }
  auto callee = lower_expression_to_temporary(*e.callee);
  if (!callee) return std::unexpected(std::move(callee.error()));
  auto args = lower_call_arguments(e.arguments);
  if (!args) return std::unexpected(std::move(args.error()));
  return v::CallExpression{*callee, std::move(*args), loc};
}

ValueResult Lowerer::lower_assignment_expression(const ast::Expression& whole, const ast::AssignmentExpression& e,
                                                 Loc loc) {
  using Op = ast::AssignmentOperator;
  if (e.operator_ == Op::OrAssign || e.operator_ == Op::AndAssign || e.operator_ == Op::NullishAssign) {
    return reject(whole, ErrorCategory::Todo, "Logical assignment operators (||=, &&=, ?" "?=) are not yet supported");
  }
  const ast::PatternLike& target = *e.left;
  if (e.operator_ != Op::Assign) {
    static constexpr std::array<hir::BinaryOperator, 12> ops{
        hir::BinaryOperator::Add,        hir::BinaryOperator::Subtract,  hir::BinaryOperator::Multiply,
        hir::BinaryOperator::Divide,     hir::BinaryOperator::Remainder, hir::BinaryOperator::Exponent,
        hir::BinaryOperator::ShiftLeft,  hir::BinaryOperator::ShiftRight, hir::BinaryOperator::UnsignedShiftRight,
        hir::BinaryOperator::BitwiseOr,  hir::BinaryOperator::BitwiseXor, hir::BinaryOperator::BitwiseAnd};
    const hir::BinaryOperator op = ops[static_cast<std::size_t>(e.operator_) - 1];
    if (const auto* id = std::get_if<ast::Identifier>(&target)) {
      auto left = lower_identifier(*id);
      if (!left) return std::unexpected(std::move(left.error()));
      const Place current = b.is_context_identifier(id->base.node_id)
                                ? lower_value_to_temporary(b, v::LoadContext{*left, left->loc})
                                : lower_value_to_temporary(b, v::LoadLocal{*left, left->loc});
      auto right = lower_expression_to_temporary(*e.right);
      if (!right) return std::unexpected(std::move(right.error()));
      const Place combined = lower_value_to_temporary(b, v::BinaryExpression{op, current, *right, loc});
      auto stored = lower_assignment(loc, InstructionKind::Reassign, target, combined);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (!*stored) return v::LoadLocal{combined, loc};
      return v::LoadLocal{**stored, (*stored)->loc};
    }
    if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
      std::optional<Place> object;
      const Loc member_loc = convert_loc(member->base.loc);
      auto load = lower_member(*member, &object);
      if (!load) return std::unexpected(std::move(load.error()));
      const auto* computed = std::get_if<v::ComputedLoad>(&*load);
      const auto* named = std::get_if<v::PropertyLoad>(&*load);
      std::optional<Place> key = computed ? std::optional<Place>(computed->property) : std::nullopt;
      std::optional<hir::PropertyLiteral> name = named ? std::optional(named->property) : std::nullopt;
      const Place current = lower_value_to_temporary(b, std::move(*load));
      auto right = lower_expression_to_temporary(*e.right);
      if (!right) return std::unexpected(std::move(right.error()));
      const Place combined = lower_value_to_temporary(b, v::BinaryExpression{op, current, *right, member_loc});
      if (name) return v::PropertyStore{*object, *name, combined, member_loc};
      if (key) return v::ComputedStore{*object, *key, combined, member_loc};
      return v::LoadLocal{combined, member_loc};
    }
    return reject(whole, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Handle complex assignment targets");
  }
  if (const auto* id = std::get_if<ast::Identifier>(&target)) {
    auto value = lower_expression_to_temporary(*e.right);
    if (!value) return std::unexpected(std::move(value.error()));
    const Loc target_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, target_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      if (local->binding_kind == BindingKind::Const) {
        if (auto r = record(b, ErrorCategory::Syntax, "Cannot reassign a `const` variable", target_loc,
                            fmt::format("`{}` is declared as const", id->name));
            !r)
          return std::unexpected(std::move(r.error()));
        return v::UnsupportedNode{"Identifier", to_value(ast::json::write_expression(whole)), target_loc};
      }
      const Place place = place_of(local->identifier, target_loc);
      const Place stored =
          b.is_context_identifier(id->base.node_id)
              ? lower_value_to_temporary(b, v::StoreContext{hir::LValue{place, InstructionKind::Reassign}, *value, target_loc})
              : lower_value_to_temporary(
                    b, v::StoreLocal{hir::LValue{place, InstructionKind::Reassign}, *value, std::nullopt, target_loc});
      return v::LoadLocal{stored, stored.loc};
    }
    const Place stored = lower_value_to_temporary(b, v::StoreGlobal{id->name, *value, target_loc});
    return v::LoadLocal{stored, stored.loc};
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&target)) {
    auto value = lower_expression_to_temporary(*e.right);
    if (!value) return std::unexpected(std::move(value.error()));
    auto object = lower_expression_to_temporary(*member->object);
    if (!object) return std::unexpected(std::move(object.error()));
    const Loc member_loc = convert_loc(member->base.loc);
    const ast::Expression& property = *member->property;
    Place stored;
    if (const auto* num = std::get_if<ast::NumericLiteral>(&property)) {
      stored = lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{num->precise_value()}, *value, member_loc});
    } else if (const auto* name = std::get_if<ast::Identifier>(&property); name && !member->computed) {
      stored = lower_value_to_temporary(b, v::PropertyStore{*object, hir::PropertyLiteral{name->name}, *value, member_loc});
    } else {
      auto key = lower_expression_to_temporary(property);
      if (!key) return std::unexpected(std::move(key.error()));
      stored = lower_value_to_temporary(b, v::ComputedStore{*object, *key, *value, member_loc});
    }
    return v::LoadLocal{stored, stored.loc};
  }
  auto value = lower_expression_to_temporary(*e.right);
  if (!value) return std::unexpected(std::move(value.error()));
  auto stored = lower_assignment(pattern_loc(target), InstructionKind::Reassign, target, *value);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return v::LoadLocal{**stored, (*stored)->loc};
  return v::LoadLocal{*value, loc};
}

ValueResult Lowerer::lower_update(const ast::Expression& whole, const ast::UpdateExpression& e, Loc loc) {
  const hir::UpdateOperator op =
      e.operator_ == ast::UpdateOperator::Increment ? hir::UpdateOperator::Increment : hir::UpdateOperator::Decrement;
  if (const auto* id = std::get_if<ast::Identifier>(&*e.argument)) {
    if (b.is_context_identifier(id->base.node_id)) {
      return reject(whole, ErrorCategory::Todo,
                    "(BuildHIR::lowerExpression) Handle UpdateExpression to variables captured within lambdas.");
    }
    const Loc id_loc = convert_loc(id->base.loc);
    auto resolved = b.resolve_identifier(id->name, id_loc, id->base.node_id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
      const Place place = place_of(local->identifier, id_loc);
      if (e.prefix) return v::PrefixUpdate{place, op, place, loc};
      return v::PostfixUpdate{place, op, place, loc};
    }
    if (std::holds_alternative<hir::binding::Global>(std::get<NonLocalBinding>(*resolved))) {
      return reject(whole, ErrorCategory::Todo, "UpdateExpression where argument is a global is not yet supported");
    }
    return reject(whole, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Support UpdateExpression where argument is a global");
  }
  if (const auto* member = std::get_if<ast::MemberExpression>(&*e.argument)) {
    std::optional<Place> object;
    const Loc member_loc = convert_loc(member->base.loc);
    auto load = lower_member(*member, &object);
    if (!load) return std::unexpected(std::move(load.error()));
    const auto* computed = std::get_if<v::ComputedLoad>(&*load);
    const auto* named = std::get_if<v::PropertyLoad>(&*load);
    if (!computed && !named) return reject(whole, ErrorCategory::Todo, "UpdateExpression with unsupported argument type");
    std::optional<Place> key = computed ? std::optional<Place>(computed->property) : std::nullopt;
    std::optional<hir::PropertyLiteral> name = named ? std::optional(named->property) : std::nullopt;
    const Place loaded = lower_value_to_temporary(b, std::move(*load));
    // Convert the old value to a number first, so "5"++ gives 6 and the postfix value is a number.
    const Place previous = lower_value_to_temporary(b, v::UnaryExpression{hir::UnaryOperator::Plus, loaded, member_loc});
    const Place one = lower_value_to_temporary(b, v::Primitive{1.0, std::nullopt});
    const Place updated = lower_value_to_temporary(
        b, v::BinaryExpression{op == hir::UpdateOperator::Increment ? hir::BinaryOperator::Add : hir::BinaryOperator::Subtract,
                               previous, one, member_loc});
    const Place stored = name ? lower_value_to_temporary(b, v::PropertyStore{*object, *name, updated, member_loc})
                              : lower_value_to_temporary(b, v::ComputedStore{*object, *key, updated, member_loc});
    const Place result = e.prefix ? stored : previous;
    return v::LoadLocal{result, result.loc};
  }
  return reject(whole, ErrorCategory::Todo, "UpdateExpression with unsupported argument type");
}

ValueResult Lowerer::lower_expression(const ast::Expression& expression) {
  const Loc loc = expression_loc(expression);
  Depth guard(depth);
  if (!guard) return too_deep(b, loc);
  auto to_temp = [&](const ast::Expression& e) { return lower_expression_to_temporary(e); };
  return std::visit(
      Overload{
          [&](const ast::Identifier& id) -> ValueResult {
            auto place = lower_identifier(id);
            if (!place) return std::unexpected(std::move(place.error()));
            if (b.is_context_identifier(id.base.node_id)) return v::LoadContext{*place, loc};
            return v::LoadLocal{*place, loc};
          },
          [&](const ast::StringLiteral& s) -> ValueResult { return v::Primitive{s.value, loc}; },
          [&](const ast::NumericLiteral& n) -> ValueResult { return v::Primitive{n.precise_value(), loc}; },
          [&](const ast::BooleanLiteral& n) -> ValueResult { return v::Primitive{n.value, loc}; },
          [&](const ast::NullLiteral&) -> ValueResult { return v::Primitive{hir::NullValue{}, loc}; },
          [&](const ast::RegExpLiteral& r) -> ValueResult { return v::RegExpLiteral{r.pattern, r.flags, loc}; },
          [&](const ast::TemplateLiteral& tl) -> ValueResult {
            std::vector<Place> subexprs;
            for (const auto& e : tl.expressions) {
              auto p = to_temp(e);
              if (!p) return std::unexpected(std::move(p.error()));
              subexprs.push_back(*p);
            }
            std::vector<hir::TemplateQuasi> quasis;
            for (const auto& q : tl.quasis) quasis.push_back({q.value.raw, q.value.cooked});
            return v::TemplateLiteral{std::move(subexprs), std::move(quasis), loc};
          },
          [&](const ast::BinaryExpression& e) -> ValueResult {
            const auto op = convert_binary_operator(e.operator_);
            if (!op) return reject(expression, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Pipe operator not supported");
            auto left = to_temp(*e.left);
            if (!left) return std::unexpected(std::move(left.error()));
            auto right = to_temp(*e.right);
            if (!right) return std::unexpected(std::move(right.error()));
            return v::BinaryExpression{*op, *left, *right, loc};
          },
          [&](const ast::UnaryExpression& e) -> ValueResult {
            using U = ast::UnaryOperator;
            if (e.operator_ == U::Throw) return reject(expression, ErrorCategory::Todo, "throw expressions are not supported");
            if (e.operator_ == U::Delete) {
              const auto* member = std::get_if<ast::MemberExpression>(&*e.argument);
              if (member == nullptr) return reject(expression, ErrorCategory::Syntax, "Only object properties can be deleted");
              auto object = to_temp(*member->object);
              if (!object) return std::unexpected(std::move(object.error()));
              if (member->computed) {
                auto key = to_temp(*member->property);
                if (!key) return std::unexpected(std::move(key.error()));
                return v::ComputedDelete{*object, *key, loc};
              }
              if (const auto* name = std::get_if<ast::Identifier>(&*member->property)) {
                return v::PropertyDelete{*object, hir::PropertyLiteral{name->name}, loc};
              }
              return reject(expression, ErrorCategory::Todo, "Unsupported delete target");
            }
            auto value = to_temp(*e.argument);
            if (!value) return std::unexpected(std::move(value.error()));
            static constexpr std::array<hir::UnaryOperator, 6> ops{hir::UnaryOperator::Minus,  hir::UnaryOperator::Plus,
                                                                   hir::UnaryOperator::Not,    hir::UnaryOperator::BitwiseNot,
                                                                   hir::UnaryOperator::TypeOf, hir::UnaryOperator::Void};
            return v::UnaryExpression{ops[static_cast<std::size_t>(e.operator_)], *value, loc};
          },
          [&](const ast::LogicalExpression& e) -> ValueResult { return lower_logical(e, loc); },
          [&](const ast::ConditionalExpression& e) -> ValueResult { return lower_conditional(e, loc); },
          [&](const ast::SequenceExpression& e) -> ValueResult { return lower_sequence(expression, e, loc); },
          [&](const ast::CallExpression& e) -> ValueResult { return lower_call(e, loc); },
          [&](const ast::NewExpression& e) -> ValueResult {
            auto callee = to_temp(*e.callee);
            if (!callee) return std::unexpected(std::move(callee.error()));
            auto args = lower_call_arguments(e.arguments);
            if (!args) return std::unexpected(std::move(args.error()));
            return v::NewExpression{*callee, std::move(*args), loc};
          },
          [&](const ast::MemberExpression& e) -> ValueResult { return lower_member(e, nullptr); },
          [&](const ast::AssignmentExpression& e) -> ValueResult { return lower_assignment_expression(expression, e, loc); },
          [&](const ast::UpdateExpression& e) -> ValueResult { return lower_update(expression, e, loc); },
          [&](const ast::ArrayExpression& e) -> ValueResult {
            std::vector<hir::ArrayElement> elements;
            for (const auto& element : e.elements) {
              if (!element) {
                elements.emplace_back(hir::Hole{});
              } else if (const auto* spread = std::get_if<ast::SpreadElement>(&**element)) {
                auto p = to_temp(*spread->argument);
                if (!p) return std::unexpected(std::move(p.error()));
                elements.emplace_back(hir::SpreadPlace{*p});
              } else {
                auto p = to_temp(**element);
                if (!p) return std::unexpected(std::move(p.error()));
                elements.emplace_back(*p);
              }
            }
            return v::ArrayExpression{std::move(elements), loc};
          },
          [&](const ast::ObjectExpression& e) -> ValueResult {
            std::vector<hir::ObjectPropertyOrSpread> properties;
            for (const auto& property : e.properties) {
              if (const auto* prop = std::get_if<ast::ObjectProperty>(&property)) {
                auto key = lower_property_key(*prop->key, prop->computed);
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) continue;
                auto value = to_temp(*prop->value);
                if (!value) return std::unexpected(std::move(value.error()));
                properties.emplace_back(hir::ObjectProperty{std::move(**key), hir::ObjectPropertyType::Property, *value});
              } else if (const auto* spread = std::get_if<ast::SpreadElement>(&property)) {
                auto value = to_temp(*spread->argument);
                if (!value) return std::unexpected(std::move(value.error()));
                properties.emplace_back(hir::SpreadPlace{*value});
              } else {
                // Object methods are nested functions, which this lowering does not take yet.
                return reject(expression, ErrorCategory::Todo, "(BuildHIR::lowerExpression) Handle ObjectMethod properties");
              }
            }
            return v::ObjectExpression{std::move(properties), loc};
          },
          [&](const ast::AwaitExpression& e) -> ValueResult {
            auto value = to_temp(*e.argument);
            if (!value) return std::unexpected(std::move(value.error()));
            return v::Await{*value, loc};
          },
          [&](const ast::MetaProperty& e) -> ValueResult {
            if (e.meta.name == "import" && e.property.name == "meta") return v::MetaProperty{"import", "meta", loc};
            return reject(expression, ErrorCategory::Todo,
                          "(BuildHIR::lowerExpression) Handle MetaProperty expressions other than import.meta");
          },
          [&](const ast::SpreadElement& e) -> ValueResult { return lower_expression(*e.argument); },
          [&](const ast::ParenthesizedExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::TSNonNullExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::TSInstantiationExpression& e) -> ValueResult { return lower_expression(*e.expression); },
          [&](const ast::OptionalMemberExpression& e) -> ValueResult {
            auto lowered = lower_optional_member_expression(*this, e, std::nullopt);
            if (!lowered) return std::unexpected(std::move(lowered.error()));
            return v::LoadLocal{lowered->second, lowered->second.loc};
          },
          [&](const ast::OptionalCallExpression& e) -> ValueResult {
            return lower_optional_call_expression(*this, e, std::nullopt);
          },
          [&](const ast::Box<ast::JSXElement>& e) -> ValueResult { return lower_jsx_element(*this, *e); },
          [&](const ast::JSXFragment& e) -> ValueResult { return lower_jsx_fragment(*this, e); },
          [&](const ast::TaggedTemplateExpression& e) -> ValueResult { return lower_tagged_template(*this, expression, e); },
          [&](const ast::TSAsExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TSSatisfiesExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TSTypeAssertion&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const ast::TypeCastExpression&) -> ValueResult { return lower_type_cast(*this, expression); },
          [&](const auto&) -> ValueResult {
            return reject(expression, ErrorCategory::Todo,
                          fmt::format("(BuildHIR::lowerExpression) Handle {} expressions", expression_type_name(expression)));
          },
      },
      expression);
}

// ---- the function entry

struct FunctionParts {
  const std::vector<ast::PatternLike>* params = nullptr;
  const ast::BlockStatement* block_body = nullptr;
  const ast::Expression* expression_body = nullptr;
  std::optional<std::string> id;
  bool generator = false;
  bool is_async = false;
  const ast::BaseNode* base = nullptr;
};

FunctionParts parts_of(FunctionNode node) {
  FunctionParts parts;
  std::visit(Overload{
                 [&](const ast::FunctionDeclaration* f) {
                   parts = {&f->params, &f->body, nullptr, f->id ? std::optional(f->id->name) : std::nullopt,
                            f->generator, f->is_async, &f->base};
                 },
                 [&](const ast::FunctionExpression* f) {
                   parts = {&f->params, &f->body, nullptr, f->id ? std::optional(f->id->name) : std::nullopt,
                            f->generator, f->is_async, &f->base};
                 },
                 [&](const ast::ArrowFunctionExpression* f) {
                   parts = {&f->params, nullptr, nullptr, std::nullopt, f->generator, f->is_async, &f->base};
                   if (const auto* block = std::get_if<ast::BlockStatement>(&*f->body)) {
                     parts.block_body = block;
                   } else {
                     parts.expression_body = &*std::get<ast::Box<ast::Expression>>(*f->body);
                   }
                 },
             },
             node);
  return parts;
}

Result check_this_parameter(const ast::scope::ScopeInfo& info, AstScopeId scope) {
  if (scope.value >= info.scopes.size()) return {};
  const auto& table = info.scopes[scope.value].bindings;
  auto it = table.find("this");
  if (it == table.end()) return {};
  if (info.bindings.at(it->second.value).kind == BindingKind::Param) {
    return std::unexpected(to_error(make_reserved_word_error("this")));
  }
  return {};
}

Result lower_params(Lowerer& l, const std::vector<ast::PatternLike>& params, std::vector<hir::CallArgument>& out) {
  HirBuilder& b = l.b;
  for (const auto& param : params) {
    const Loc loc = pattern_loc(param);
    if (const auto* id = std::get_if<ast::Identifier>(&param)) {
      if (is_reserved_name(id->name)) return std::unexpected(to_error(make_reserved_word_error(id->name)));
      auto resolved = b.resolve_identifier(id->name, loc, id->base.node_id);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      if (const auto* local = std::get_if<LocalBinding>(&*resolved)) {
        if (loc) {
          if (auto rec = b.env.identifiers.get(local->identifier)) (*rec)->loc = loc;
        }
        out.emplace_back(place_of(local->identifier, loc));
        continue;
      }
      auto found = b.scope_info.find_binding_id_in_descendants(id->name, b.function_scope());
      if (!found) {
        CompilerDiagnostic d;
        d.category = ErrorCategory::Invariant;
        d.reason = "Could not find binding";
        d.description = fmt::format("[BuildHIR] Could not find binding for param `{}`", id->name);
        d.details.push_back(DiagnosticErrorDetail{loc, "Could not find binding", std::nullopt});
        b.env.record_diagnostic(std::move(d));
        continue;
      }
      auto r = b.resolve_binding_with_loc(id->name, found->id, loc);
      if (!r) return std::unexpected(std::move(r.error()));
      out.emplace_back(place_of(*r, loc));
      continue;
    }
    if (std::holds_alternative<ast::ObjectPattern>(param) || std::holds_alternative<ast::ArrayPattern>(param) ||
        std::holds_alternative<ast::AssignmentPattern>(param)) {
      const IdentifierId temp = b.make_temporary(loc);
      promote_temporary(b.env, temp);
      out.emplace_back(place_of(temp, loc));
      auto r = l.lower_assignment(loc, InstructionKind::Let, param, place_of(temp, loc));
      if (!r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (const auto* rest = std::get_if<ast::RestElement>(&param)) {
      const IdentifierId temp = b.make_temporary(loc);
      out.emplace_back(hir::SpreadPlace{place_of(temp, loc)});
      auto r = l.lower_assignment(loc, InstructionKind::Let, *rest->argument, place_of(temp, loc));
      if (!r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (std::holds_alternative<ast::MemberExpression>(param)) {
      CompilerDiagnostic d;
      d.category = ErrorCategory::Todo;
      d.reason = "Handle MemberExpression parameters";
      d.description = "[BuildHIR] Add support for MemberExpression parameters";
      d.details.push_back(DiagnosticErrorDetail{loc, "Unsupported parameter type", std::nullopt});
      b.env.record_diagnostic(std::move(d));
      continue;
    }
    // A cast-wrapped parameter would vanish from the parameter list without a word.
    if (auto r = record(b, ErrorCategory::Todo, "[BuildHIR] Handle type-cast parameters", loc); !r) return r;
  }
  return {};
}

}  // namespace

CompilerResult<hir::HirFunction> lower(FunctionNode function, const ast::scope::ScopeInfo& scope_info,
                                       hir::environment::Environment& env) {
  const FunctionParts parts = parts_of(function);
  AstScopeId function_scope = scope_info.program_scope;
  if (auto scope = scope_info.resolve_scope_for_node(parts.base->node_id)) function_scope = *scope;
  const std::uint32_t start = parts.base->start.value_or(0);
  const std::uint32_t end = parts.base->end.value_or(0);
  if (start < end) {
    for (AstScopeId scope : scope_info.function_scopes_within(start, end)) {
      bool in_class = false;
      std::optional<AstScopeId> parent = scope_info.scopes[scope.value].parent;
      for (std::size_t steps = 0; parent && steps <= scope_info.scopes.size(); ++steps) {
        if (scope_info.scopes[parent->value].kind == ast::scope::ScopeKind::Class) {
          in_class = true;
          break;
        }
        parent = scope_info.scopes[parent->value].parent;
      }
      if (in_class) continue;
      if (auto r = check_this_parameter(scope_info, scope); !r) return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = check_this_parameter(scope_info, function_scope); !r) return std::unexpected(std::move(r.error()));

  HirBuilder builder(env, scope_info, function_scope, function_scope, {});
  Lowerer l(builder);
  hir::HirFunction fn;
  fn.id = parts.id;
  fn.fn_type = env.fn_type;
  fn.generator = parts.generator;
  fn.is_async = parts.is_async;
  fn.loc = convert_loc(parts.base->loc);
  if (auto r = lower_params(l, *parts.params, fn.params); !r) return std::unexpected(std::move(r.error()));
  if (parts.block_body) {
    for (const auto& directive : parts.block_body->directives) fn.directives.push_back(directive.value.value);
    if (auto r = l.lower_block(*parts.block_body); !r) keep_discarded(builder, r.error());
  } else {
    const WipBlock next = builder.reserve(BlockKind::Block);
    auto value = l.lower_expression_to_temporary(*parts.expression_body);
    if (!value) return std::unexpected(std::move(value.error()));
    builder.terminate_with_continuation(t::Return{hir::ReturnVariant::Implicit, *value, std::nullopt, {}, std::nullopt},
                                        next);
  }
  const Place undefined = lower_value_to_temporary(builder, v::Primitive{hir::UndefinedValue{}, std::nullopt});
  builder.terminate(t::Return{hir::ReturnVariant::Void, undefined, std::nullopt, {}, std::nullopt}, std::nullopt);
  auto built = builder.build();
  if (!built) return std::unexpected(std::move(built.error()));
  const IdentifierId returns = env.next_identifier_id();
  if (auto rec = env.identifiers.get(returns)) (*rec)->loc = fn.loc;
  fn.returns = place_of(returns, std::nullopt);
  fn.body = std::move(built->body);
  fn.instructions = std::move(built->instructions);
  return fn;
}

}  // namespace zoruz_compiler_lowering::build_hir
