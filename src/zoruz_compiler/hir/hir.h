#pragma once
// A lowered function: a control-flow graph of basic blocks, each a run of instructions that ends
// in one terminal. Nested functions are `HirFunction`s too, kept in the environment's function
// arena. This header includes the whole HIR record chain.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include "support/inline_ordered_set.h"
#include "support/ordered_map.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/aliasing_effect.h"
#include "zoruz_compiler/hir/instruction.h"
#include "zoruz_compiler/hir/object_shape.h"
#include "zoruz_compiler/hir/reactive_scope.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir {

using zoruz_compiler_diagnostics::CompilerResult;

enum class BlockKind : std::uint8_t { Block, Value, Loop, Sequence, Catch };
enum class ReturnVariant : std::uint8_t { Void, Implicit, Explicit };
enum class GotoVariant : std::uint8_t { Break, Continue, Try };
enum class LogicalOperator : std::uint8_t { And, Or, NullishCoalescing };
enum class ZoruzFunctionType : std::uint8_t { Component, Hook, Other };

// "block", "value", "loop", "sequence", "catch".
std::string_view display(BlockKind kind);
std::string_view display(ReturnVariant variant);
std::string_view display(GotoVariant variant);
// "&&", "||", "??".
std::string_view display(LogicalOperator op);
std::string_view display(ZoruzFunctionType type);

// One case of a `Switch`; no test for the default case.
struct Case {
  std::optional<Place> test{};
  BlockId block{};
  friend bool operator==(const Case&, const Case&) = default;
};

namespace terminals {
using zoruz_compiler_hir::Loc;

struct Unsupported {
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
struct Unreachable {
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct Throw {
  Place value{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Throw&, const Throw&) = default;
};
struct Return {
  ReturnVariant return_variant = ReturnVariant::Explicit;
  Place value{};
  std::optional<std::vector<AliasingEffect>> effects{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Return&, const Return&) = default;
};
struct Goto {
  BlockId block{};
  GotoVariant variant = GotoVariant::Break;
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Goto&, const Goto&) = default;
};
struct If {
  Place test{};
  BlockId consequent{};
  BlockId alternate{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const If&, const If&) = default;
};
struct Branch {
  Place test{};
  BlockId consequent{};
  BlockId alternate{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Branch&, const Branch&) = default;
};
struct Switch {
  Place test{};
  std::vector<Case> cases{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Switch&, const Switch&) = default;
};
struct DoWhile {
  BlockId loop_block{};
  BlockId test{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const DoWhile&, const DoWhile&) = default;
};
struct While {
  BlockId test{};
  BlockId loop_block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const While&, const While&) = default;
};
struct For {
  BlockId init{};
  BlockId test{};
  std::optional<BlockId> update{};
  BlockId loop_block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const For&, const For&) = default;
};
struct ForOf {
  BlockId init{};
  BlockId test{};
  BlockId loop_block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const ForOf&, const ForOf&) = default;
};
struct ForIn {
  BlockId init{};
  BlockId loop_block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const ForIn&, const ForIn&) = default;
};
struct Logical {
  LogicalOperator op = LogicalOperator::And;
  BlockId test{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Logical&, const Logical&) = default;
};
struct Ternary {
  BlockId test{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Ternary&, const Ternary&) = default;
};
struct Optional {
  bool optional = false;
  BlockId test{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Optional&, const Optional&) = default;
};
struct Label {
  BlockId block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Label&, const Label&) = default;
};
struct Sequence {
  BlockId block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Sequence&, const Sequence&) = default;
};
// `continuation` when nothing throws, `handler` when something does.
struct MaybeThrow {
  BlockId continuation{};
  std::optional<BlockId> handler{};
  std::optional<std::vector<AliasingEffect>> effects{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const MaybeThrow&, const MaybeThrow&) = default;
};
struct Try {
  BlockId block{};
  BlockId handler{};
  std::optional<Place> handler_binding{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Try&, const Try&) = default;
};
// Encloses the blocks of a reactive scope: `block` is the first inside, `fallthrough` the first after.
struct Scope {
  ScopeId scope{};
  BlockId block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const Scope&, const Scope&) = default;
};
struct PrunedScope {
  ScopeId scope{};
  BlockId block{};
  BlockId fallthrough{};
  EvaluationOrder id{};
  Loc loc{};
  friend bool operator==(const PrunedScope&, const PrunedScope&) = default;
};
}  // namespace terminals

using Terminal = std::variant<terminals::Unsupported, terminals::Unreachable, terminals::Throw, terminals::Return,
                              terminals::Goto, terminals::If, terminals::Branch, terminals::Switch, terminals::DoWhile,
                              terminals::While, terminals::For, terminals::ForOf, terminals::ForIn, terminals::Logical,
                              terminals::Ternary, terminals::Optional, terminals::Label, terminals::Sequence,
                              terminals::MaybeThrow, terminals::Try, terminals::Scope, terminals::PrunedScope>;

static_assert(std::variant_size_v<Terminal> == 22);

// Every terminal kind's `id` and `loc`.
EvaluationOrder terminal_id(const Terminal& terminal);
void set_terminal_id(Terminal& terminal, EvaluationOrder id);
const Loc& terminal_loc(const Terminal& terminal);
// The kind's name ("Goto", "MaybeThrow", ...).
std::string_view kind_name(const Terminal& terminal);

// Every block has a predecessor set and nearly all have one or two entries: held in the object
// up to four, so filling or copying a block's set allocates nothing.
using BlockIdSet = support::InlineOrderedSet<BlockId>;

// An SSA join: `operands` maps each predecessor to the place flowing in along that edge.
// A phi's operands by predecessor, in insertion order, held in a vector: a phi has a few operands,
// where the usual ordered map's deque takes over 500 bytes for any number of them (and, its move
// not being noexcept, is copied whenever a block's list of phis grows). Built from the usual
// ordered map too, in its order.
struct PhiOperands : support::SmallOrderedMap<BlockId, Place> {
  using Base = support::SmallOrderedMap<BlockId, Place>;
  using Base::Base;
  PhiOperands() = default;
  PhiOperands(const support::OrderedMap<BlockId, Place>& other) {  // NOLINT(google-explicit-constructor)
    reserve(other.size());
    for (const auto& [block, place] : other) emplace(block, place);
  }
  friend bool operator==(const PhiOperands& a, const PhiOperands& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

struct Phi {
  Place place{};
  PhiOperands operands{};
  friend bool operator==(const Phi&, const Phi&) = default;
};

struct BasicBlock {
  BlockId id{};
  BlockKind kind = BlockKind::Block;
  BlockIdSet preds{};
  std::vector<Phi> phis{};
  std::vector<InstructionId> instructions{};
  Terminal terminal{};
  friend bool operator==(const BasicBlock&, const BasicBlock&) = default;
};

// A body's blocks by id, in order, held in a vector: the default deque allocates its map and a
// chunk even when empty (every function, nested ones and moved-from bodies included, has one), its
// iteration and positional access cost more, and its move is not noexcept. A block reference does
// not survive an insertion into the map: look the block up again after inserting.
using BlockMap = support::SmallOrderedMap<BlockId, BasicBlock>;

// A function body: blocks in map order (reverse postorder from `entry` once the body is built).
struct HIR {
  BlockId entry{};
  BlockMap blocks{};
  friend bool operator==(const HIR&, const HIR&) = default;
};

struct HirFunction {
  std::optional<std::string> id{};
  std::optional<std::string> name_hint{};
  ZoruzFunctionType fn_type = ZoruzFunctionType::Other;
  bool generator = false;
  bool is_async = false;
  Loc loc{};
  std::vector<CallArgument> params{};
  Place returns{};
  std::vector<Place> context{};
  std::optional<FunctionEffects> aliasing_effects{};
  std::vector<std::string> directives{};
  std::optional<std::string> return_type_annotation{};
  HIR body{};
  // The instruction table that blocks index by `InstructionId`; a large function's table grows
  // without copying itself.
  InstructionTable instructions{};
  friend bool operator==(const HirFunction&, const HirFunction&) = default;
};

// Checked look-ups: a missing block or an instruction id outside the table is an internal error
// ("Expected block bb{n} to exist", "Expected instruction {n} to exist").
// The failure of a block look-up, out of line so that the look-ups inline.
zoruz_compiler_diagnostics::CompilerError missing_block_error(BlockId id);
inline CompilerResult<BasicBlock*> get_block(HIR& body, BlockId id) {
  auto it = body.blocks.find(id);
  if (it == body.blocks.end()) [[unlikely]]
    return std::unexpected(missing_block_error(id));
  return &it.value();
}
inline CompilerResult<const BasicBlock*> get_block(const HIR& body, BlockId id) {
  auto it = body.blocks.find(id);
  if (it == body.blocks.end()) [[unlikely]]
    return std::unexpected(missing_block_error(id));
  return &it->second;
}
// The failure of an instruction look-up, out of line so that the look-ups inline.
zoruz_compiler_diagnostics::CompilerError missing_instruction_error(InstructionId id);
inline CompilerResult<Instruction*> get_instruction(HirFunction& fn, InstructionId id) {
  if (id.value >= fn.instructions.size()) [[unlikely]]
    return std::unexpected(missing_instruction_error(id));
  return &fn.instructions[id.value];
}
inline CompilerResult<const Instruction*> get_instruction(const HirFunction& fn, InstructionId id) {
  if (id.value >= fn.instructions.size()) [[unlikely]]
    return std::unexpected(missing_instruction_error(id));
  return &fn.instructions[id.value];
}

// The nested functions (function expressions and object methods) that `fn`'s own instructions
// create, in block and instruction order; an instruction id outside the table is an internal error.
CompilerResult<std::vector<FunctionId>> nested_function_ids(const HirFunction& fn);

}  // namespace zoruz_compiler_hir
