#pragma once
// The reactive function: the tree form of one compiled function. Loops, branches, switches,
// labels and tries hold their blocks directly, a reactive scope is a statement around the
// statements it memoises, and the HIR's value blocks are nested values. The tree refers to
// identifiers, scopes and lowered functions by id into the environment's arenas; it owns every
// block, statement, value and case, and copying any node copies everything below it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zoruz_compiler/hir/box.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_reactive_scopes {

namespace hir = zoruz_compiler_hir;
using hir::Loc;

struct ReactiveValue;
struct ReactiveInstruction;
struct ReactiveStatement;

// A list of statements owned by the node that holds it; empty is valid everywhere. Members of this
// type declared before the statement is complete have no default member initialisers: clang would
// need the statement complete there; their default constructors give the same empty list.
using ReactiveBlock = std::vector<ReactiveStatement>;

// The value forms other than a plain HIR instruction value (nested values are boxed).
namespace values {
struct LogicalExpression {
  hir::LogicalOperator op = hir::LogicalOperator::And;
  hir::ValueBox<ReactiveValue> left;
  hir::ValueBox<ReactiveValue> right;
  Loc loc{};
  friend bool operator==(const LogicalExpression&, const LogicalExpression&) = default;
};
struct ConditionalExpression {
  hir::ValueBox<ReactiveValue> test;
  hir::ValueBox<ReactiveValue> consequent;
  hir::ValueBox<ReactiveValue> alternate;
  Loc loc{};
  friend bool operator==(const ConditionalExpression&, const ConditionalExpression&) = default;
};
// Instructions only, never terminals or scopes; `value` is visited under the sequence's `id`.
struct SequenceExpression {
  std::vector<ReactiveInstruction> instructions;
  hir::EvaluationOrder id{};
  hir::ValueBox<ReactiveValue> value;
  Loc loc{};
  friend bool operator==(const SequenceExpression&, const SequenceExpression&) = default;
};
struct OptionalExpression {
  hir::EvaluationOrder id{};
  hir::ValueBox<ReactiveValue> value;
  bool optional = false;
  Loc loc{};
  friend bool operator==(const OptionalExpression&, const OptionalExpression&) = default;
};
}  // namespace values

// Tag order: a plain HIR value, then the four nested forms.
struct ReactiveValue : std::variant<hir::InstructionValue, values::LogicalExpression, values::ConditionalExpression,
                                    values::SequenceExpression, values::OptionalExpression> {
  // A constrained forwarding constructor in place of the inherited ones: clang substitutes a copy's
  // argument into the variant's converting constructor, which needs the incomplete instruction.
  ReactiveValue() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, ReactiveValue>) ReactiveValue(T&& value)
      : variant(std::forward<T>(value)) {}
  template <std::size_t I, class... Args>
  explicit ReactiveValue(std::in_place_index_t<I> tag, Args&&... args) : variant(tag, std::forward<Args>(args)...) {}
  friend bool operator==(const ReactiveValue&, const ReactiveValue&) = default;
};

struct ReactiveInstruction {
  hir::EvaluationOrder id{};
  std::optional<hir::Place> lvalue{};
  ReactiveValue value{};
  // Absent and empty are distinct. In a cell of its own: only a tree that may be printed keeps
  // effects, and held in place they made every statement 24 bytes larger.
  hir::OptionalBox<std::vector<hir::AliasingEffect>> effects{};
  Loc loc{};
  friend bool operator==(const ReactiveInstruction&, const ReactiveInstruction&) = default;
};

enum class ReactiveTerminalTargetKind : std::uint8_t { Implicit, Labeled, Unlabeled };
// "implicit", "labeled", "unlabeled".
std::string_view display(ReactiveTerminalTargetKind kind);

struct ReactiveSwitchCase {
  std::optional<hir::Place> test{};  // absent for the default case
  std::optional<ReactiveBlock> block;
  friend bool operator==(const ReactiveSwitchCase&, const ReactiveSwitchCase&) = default;
};

// The loop terminals hold their header values in their own allocation: loops are rare, and a
// value held in place made every statement of a block as large as a for loop with three.
namespace terminals {
struct Break {
  hir::BlockId target{};
  ReactiveTerminalTargetKind target_kind = ReactiveTerminalTargetKind::Implicit;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Break&, const Break&) = default;
};
struct Continue {
  hir::BlockId target{};
  ReactiveTerminalTargetKind target_kind = ReactiveTerminalTargetKind::Implicit;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Continue&, const Continue&) = default;
};
struct Return {
  hir::Place value{};
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Return&, const Return&) = default;
};
struct Throw {
  hir::Place value{};
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Throw&, const Throw&) = default;
};
struct Switch {
  hir::Place test{};
  std::vector<ReactiveSwitchCase> cases{};
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Switch&, const Switch&) = default;
};
struct DoWhile {
  ReactiveBlock loop;
  hir::ValueBox<ReactiveValue> test{};
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const DoWhile&, const DoWhile&) = default;
};
struct While {
  hir::ValueBox<ReactiveValue> test{};
  ReactiveBlock loop;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const While&, const While&) = default;
};
struct For {
  hir::ValueBox<ReactiveValue> init{};
  hir::ValueBox<ReactiveValue> test{};
  std::optional<hir::ValueBox<ReactiveValue>> update{};
  ReactiveBlock loop;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const For&, const For&) = default;
};
struct ForOf {
  hir::ValueBox<ReactiveValue> init{};
  hir::ValueBox<ReactiveValue> test{};
  ReactiveBlock loop;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const ForOf&, const ForOf&) = default;
};
struct ForIn {
  hir::ValueBox<ReactiveValue> init{};
  ReactiveBlock loop;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const ForIn&, const ForIn&) = default;
};
struct If {
  hir::Place test{};
  ReactiveBlock consequent;
  std::optional<ReactiveBlock> alternate;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const If&, const If&) = default;
};
struct Label {
  ReactiveBlock block;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Label&, const Label&) = default;
};
struct Try {
  ReactiveBlock block;
  std::optional<hir::Place> handler_binding{};  // receives the caught value
  ReactiveBlock handler;
  hir::EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Try&, const Try&) = default;
};
}  // namespace terminals

using ReactiveTerminal =
    std::variant<terminals::Break, terminals::Continue, terminals::Return, terminals::Throw, terminals::Switch,
                 terminals::DoWhile, terminals::While, terminals::For, terminals::ForOf, terminals::ForIn,
                 terminals::If, terminals::Label, terminals::Try>;
static_assert(std::variant_size_v<ReactiveTerminal> == 13);

// Every terminal kind's `id` and `loc`.
hir::EvaluationOrder terminal_id(const ReactiveTerminal& terminal);
const Loc& terminal_loc(const ReactiveTerminal& terminal);

struct ReactiveLabel {
  hir::BlockId id{};
  bool implicit = false;
  friend bool operator==(const ReactiveLabel&, const ReactiveLabel&) = default;
};

struct ReactiveTerminalStatement {
  ReactiveTerminal terminal;
  std::optional<ReactiveLabel> label{};
  friend bool operator==(const ReactiveTerminalStatement&, const ReactiveTerminalStatement&) = default;
};

// A memoisation unit: the statements whose results the scope (a record in the environment) memoises.
struct ReactiveScopeBlock {
  hir::ScopeId scope{};
  ReactiveBlock instructions;
  friend bool operator==(const ReactiveScopeBlock&, const ReactiveScopeBlock&) = default;
};
// A scope that is no longer memoised but whose statements stay grouped.
struct PrunedReactiveScopeBlock {
  hir::ScopeId scope{};
  ReactiveBlock instructions;
  friend bool operator==(const PrunedReactiveScopeBlock&, const PrunedReactiveScopeBlock&) = default;
};

// Tag order: instruction, terminal, scope, pruned scope.
struct ReactiveStatement
    : std::variant<ReactiveInstruction, ReactiveTerminalStatement, ReactiveScopeBlock, PrunedReactiveScopeBlock> {
  using variant::variant;
  friend bool operator==(const ReactiveStatement&, const ReactiveStatement&) = default;
};

struct ReactiveFunction {
  std::optional<std::string> id{};
  std::optional<std::string> name_hint{};
  bool generator = false;
  bool is_async = false;
  Loc loc{};
  std::vector<hir::CallArgument> params{};
  std::vector<std::string> directives{};
  ReactiveBlock body{};
  friend bool operator==(const ReactiveFunction&, const ReactiveFunction&) = default;
};

}  // namespace zoruz_compiler_reactive_scopes
