#pragma once
// The places an instruction or terminal reads (operands) and writes (lvalues), and the blocks a
// terminal can go to next. Every pass relies on the order of these lists, so it is fixed. Each
// list comes in a read-only form (copies) and a rewriting form (a callback over each place or
// block id in place, in the same order).
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/function_ref.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::visitors {

using FunctionArena = Arena<HirFunction, FunctionId>;
using PlaceFn = support::FunctionRef<void(Place&)>;
using BlockFn = support::FunctionRef<void(BlockId&)>;
// The lists sit in the memory of the function being compiled: most passes make them for every
// instruction.
using PlaceList = FunctionVector<Place>;
using IdentifierIdList = FunctionVector<IdentifierId>;
using BlockIdList = FunctionVector<BlockId>;

// The instruction's own lvalue, then those of its value.
PlaceList each_instruction_lvalue(const Instruction& instruction);
IdentifierIdList each_instruction_lvalue_ids(const Instruction& instruction);
PlaceList each_instruction_value_lvalue(const InstructionValue& value);
// The places `each_instruction_lvalue` lists, handed to `fn` one by one.
void for_each_instruction_lvalue(const Instruction& instruction, support::FunctionRef<void(const Place&)> fn);
// The same places handed to a fallible `fn` up to its first failure, which is returned.
CompilerResult<void> try_each_instruction_lvalue(const Instruction& instruction,
                                                 support::FunctionRef<CompilerResult<void>(const Place&)> fn);
// The places the value reads; a nested function contributes its context places, so a
// `lowered_func` outside the arena is an internal error.
CompilerResult<PlaceList> each_instruction_value_operand_with_functions(const InstructionValue& value,
                                                                        const FunctionArena& functions);
// The same places, handed to `fn` one by one instead of collected; an error comes before any.
CompilerResult<void> for_each_instruction_value_operand(const InstructionValue& value, const FunctionArena& functions,
                                                        support::FunctionRef<void(const Place&)> fn);
// The places `each_instruction_value_lvalue` lists, handed to `fn` one by one.
void for_each_instruction_value_lvalue(const InstructionValue& value, support::FunctionRef<void(const Place&)> fn);
// The places a destructuring pattern binds (computed keys are not visited).
PlaceList each_pattern_operand(const Pattern& pattern);
// The same places, handed to `fn` one by one.
void for_each_pattern_operand(const Pattern& pattern, support::FunctionRef<void(const Place&)> fn);
PlaceList each_terminal_operand(const Terminal& terminal);
// The same places, handed to `fn` one by one.
void for_each_terminal_operand(const Terminal& terminal, support::FunctionRef<void(const Place&)> fn);
// The same places handed to a fallible `fn` up to its first failure, which is returned.
CompilerResult<void> try_each_terminal_operand(const Terminal& terminal,
                                               support::FunctionRef<CompilerResult<void>(const Place&)> fn);
// The blocks control can enter directly, without a structured terminal's fallthrough.
BlockIdList each_terminal_successor(const Terminal& terminal);
// The same blocks, handed to `fn` one by one.
void for_each_terminal_successor(const Terminal& terminal, support::FunctionRef<void(BlockId)> fn);
// Every block the terminal names.
BlockIdList each_terminal_all_successors(const Terminal& terminal);

// The rewriting forms of the lists above.
void for_each_instruction_lvalue_mut(Instruction& instruction, PlaceFn fn);
void for_each_instruction_value_lvalue_mut(InstructionValue& value, PlaceFn fn);
void for_each_pattern_operand_mut(Pattern& pattern, PlaceFn fn);
// A nested function's context places are rewritten in its arena slot.
CompilerResult<void> for_each_instruction_value_operand_mut(InstructionValue& value, FunctionArena& functions,
                                                            PlaceFn fn);
void for_each_terminal_operand_mut(Terminal& terminal, PlaceFn fn);
void for_each_terminal_successor_mut(Terminal& terminal, BlockFn fn);
void for_each_terminal_all_successors_mut(Terminal& terminal, BlockFn fn);

// The block after a structured terminal, if it has one.
std::optional<BlockId> terminal_fallthrough(const Terminal& terminal);

// Tracks which reactive scopes are open while a pass walks a function's blocks in order.
struct ScopeBlockTraversal {
  enum class Kind : std::uint8_t { Begin, End };
  struct ScopeBlockInfo {
    Kind kind = Kind::Begin;
    ScopeId scope;
    bool pruned = false;
    BlockId fallthrough;
  };

  std::vector<ScopeId> active_scopes;
  std::unordered_map<BlockId, ScopeBlockInfo> block_infos;

  // Call once per block in visiting order. Broken scope nesting is an internal error.
  CompilerResult<void> record_scopes(const BasicBlock& block);
  // Whether the scope is open at the last recorded block.
  bool is_scope_active(ScopeId scope) const;
};

}  // namespace zoruz_compiler_hir::visitors
