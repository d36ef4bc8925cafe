// PropagateEarlyReturns: a return inside a reactive scope becomes a store to a temporary and a
// break out of a label around the body of the outermost scope that holds it. That scope declares
// the temporary, starts its body by setting it to a sentinel symbol, and records it as its
// early-return value, which code generation turns back into a return after the scope. All returns
// of one outermost scope share one temporary and one label.
#include <optional>
#include <string>
#include <utility>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace propagate_early_returns_file {

namespace v = hir::values;
using hir::Place;
using visitors::TransformResult;
namespace tr = visitors::transform_results;

// Passed by reference down the walk. The first return found fills `early_return_value`, and later
// returns read it to reuse the same identifier and label.
struct EarlyReturnState {
  std::optional<hir::ReactiveScopeEarlyReturn> early_return_value;
  bool within_reactive_scope = false;
};

// Index 0 is named explicitly, so the value is always built as the first alternative of
// `ReactiveValue`.
ReactiveValue plain(hir::InstructionValue value) { return ReactiveValue(std::in_place_index<0>, std::move(value)); }

class Transform : public visitors::ReactiveFunctionTransform<Transform, EarlyReturnState> {
 public:
  explicit Transform(Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  // Walks the body first, so its returns are already rewritten by `transform_terminal` when the
  // scope decides whether to wrap itself.
  CompilerResult<void> visit_scope(ReactiveScopeBlock& scope, EarlyReturnState& parent) {
    auto record = env_.scopes.get(scope.scope);
    if (!record) return std::unexpected(std::move(record.error()));
    // A scope that already has an early-return value is left as it is and its body is not walked,
    // so it is not wrapped twice.
    if ((*record)->early_return_value) return {};
    // Starting from the parent's value lets a second nested scope reuse what an earlier sibling
    // created.
    EarlyReturnState inner{parent.early_return_value, true};
    if (auto r = visit_block(scope.instructions, inner); !r) return r;
    if (!inner.early_return_value) return {};
    // A nested scope only hands the value up. If scope A holds scope B and B holds a return, B
    // stops here and A, whose parent state is outside any scope, builds the label.
    if (parent.within_reactive_scope) {
      parent.early_return_value = inner.early_return_value;
      return {};
    }
    const hir::ReactiveScopeEarlyReturn early = *inner.early_return_value;
    // The location comes from the value of the first return met, and all the code generated below
    // carries it.
    const Loc& loc = early.loc;
    hir::ReactiveScope& s = **record;
    s.early_return_value = early;
    s.set_declaration(early.value, hir::ReactiveScopeDeclaration{early.value, scope.scope});

    const Place sentinel = temporary(loc);
    const Place symbol = temporary(loc);
    const Place for_property = temporary(loc);
    const Place argument = temporary(loc);
    auto make = [&](const Place& lvalue, hir::InstructionValue value) {
      return ReactiveStatement(
          ReactiveInstruction{hir::EvaluationOrder{0}, lvalue, plain(std::move(value)), std::nullopt, loc});
    };
    ReactiveBlock body;
    body.reserve(6);
    // These four instructions evaluate `Symbol.for(...)` step by step; each temporary is filled
    // before the instruction that reads it.
    body.push_back(make(symbol, v::LoadGlobal{hir::binding::Global{"Symbol"}, loc}));
    body.push_back(make(for_property, v::PropertyLoad{symbol, hir::PropertyLiteral{std::string("for")}, loc}));
    body.push_back(make(argument, v::Primitive{std::string("zoruz.early_return_sentinel"), loc}));
    body.push_back(make(sentinel, v::MethodCall{symbol, for_property, {argument}, loc}));
    // The `Let` store has to come before the labelled body, whose returns are `Reassign` stores to
    // this variable. A path that meets no return leaves the sentinel in place.
    body.push_back(ReactiveStatement(ReactiveInstruction{
        hir::EvaluationOrder{0}, std::nullopt,
        plain(v::StoreLocal{
            hir::LValue{Place{early.value, hir::Effect::ConditionallyMutate, true, loc}, hir::InstructionKind::Let},
            sentinel, std::nullopt, loc}),
        std::nullopt, loc}));
    // The old body is moved into the label before `scope.instructions` is overwritten below. The
    // label id is the one the breaks target.
    body.push_back(ReactiveStatement(ReactiveTerminalStatement{
        terminals::Label{std::move(scope.instructions), hir::EvaluationOrder{0}, std::nullopt},
        ReactiveLabel{early.label, false}}));
    scope.instructions = std::move(body);
    return {};
  }

  // Other terminals, and returns outside any scope, are kept but still walked, so returns nested
  // in their blocks are reached.
  CompilerResult<TransformResult> transform_terminal(ReactiveTerminalStatement& stmt, EarlyReturnState& state) {
    const auto* ret = std::get_if<terminals::Return>(&stmt.terminal);
    if (!state.within_reactive_scope || ret == nullptr) {
      if (auto r = walk_terminal(stmt, state); !r) return std::unexpected(std::move(r.error()));
      return TransformResult{tr::Keep{}};
    }
    const Place& value = ret->value;
    // With a return in each branch of an `if`, the first creates the identifier and label and the
    // second skips this block.
    if (!state.early_return_value) {
      const auto id = env_.next_identifier_id();
      auto identifier = env_.identifiers.get(id);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      (*identifier)->loc = value.loc;
      (*identifier)->name = hir::IdentifierName{hir::IdentifierName::Kind::Promoted,
                                                "#t" + std::to_string((*identifier)->declaration_id.value)};
      // The post-increment uses the current counter as the label and reserves it: at 7, the label
      // is block 7 and the next one is 8.
      state.early_return_value = hir::ReactiveScopeEarlyReturn{id, value.loc, hir::BlockId{env_.next_block_id++}};
    }
    const auto& early = *state.early_return_value;
    std::vector<ReactiveStatement> replacement;
    replacement.reserve(2);
    // The store must precede the break, since nothing after the break in this block runs.
    replacement.push_back(ReactiveStatement(ReactiveInstruction{
        hir::EvaluationOrder{0}, std::nullopt,
        plain(v::StoreLocal{
            hir::LValue{Place{early.value, hir::Effect::Capture, true, value.loc}, hir::InstructionKind::Reassign},
            value, std::nullopt, value.loc}),
        std::nullopt, value.loc}));
    replacement.push_back(ReactiveStatement(ReactiveTerminalStatement{
        terminals::Break{early.label, ReactiveTerminalTargetKind::Labeled, hir::EvaluationOrder{0}, value.loc},
        std::nullopt}));
    return TransformResult{tr::ReplaceMany{std::move(replacement)}};
  }

 private:
  // A fresh temporary at `loc`; its places carry no location.
  Place temporary(const Loc& loc) {
    const auto id = env_.next_identifier_id();
    if (auto identifier = env_.identifiers.get(id)) (*identifier)->loc = loc;
    return Place{id, hir::Effect::Unknown, false, std::nullopt};
  }

  Environment& env_;
};

}  // namespace propagate_early_returns_file

PassResult propagate_early_returns(ReactiveFunction& fn, Environment& env) {
  using namespace propagate_early_returns_file;
  // Starts outside any scope, so returns at the top level of the function stay plain returns.
  EarlyReturnState state;
  (void)Transform(env).visit_block(fn.body, state);
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
