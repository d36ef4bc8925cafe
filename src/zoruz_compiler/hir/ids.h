#pragma once
// The numeric ids of HIR. Each kind is its own type, so a block id cannot stand for a scope id;
// all are unsigned 32-bit numbers that compare, order and hash by their number.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace zoruz_compiler_hir {

#define ZORUZ_HIR_ID(Name)                                                 \
  struct Name {                                                            \
    std::uint32_t value = 0;                                               \
    constexpr Name() = default;                                            \
    constexpr explicit Name(std::uint32_t v) : value(v) {}                 \
    friend constexpr auto operator<=>(const Name&, const Name&) = default; \
  };

// A basic block of one function's graph; dumps write "bb{n}".
ZORUZ_HIR_ID(BlockId)
// A reactive scope, and its index in the environment's scope arena.
ZORUZ_HIR_ID(ScopeId)
// An identifier, and its index in the environment's identifier arena.
ZORUZ_HIR_ID(IdentifierId)
// One source-level variable across its SSA versions.
ZORUZ_HIR_ID(DeclarationId)
// A slot of the environment's type arena.
ZORUZ_HIR_ID(TypeId)
// A lowered nested function in the environment's function arena.
ZORUZ_HIR_ID(FunctionId)
// An instruction's index in its function's instruction table.
ZORUZ_HIR_ID(InstructionId)
// A point in one function's evaluation order; 0 lies before every instruction.
ZORUZ_HIR_ID(EvaluationOrder)

#undef ZORUZ_HIR_ID

// Debug forms: "BlockId(7)", "ScopeId(3)", "EvaluationOrder(12)".
std::string debug_text(BlockId id);
std::string debug_text(ScopeId id);
std::string debug_text(EvaluationOrder id);

}  // namespace zoruz_compiler_hir

#define ZORUZ_HIR_ID_HASH(Name)                                                             \
  template <>                                                                               \
  struct std::hash<zoruz_compiler_hir::Name> {                                              \
    std::size_t operator()(zoruz_compiler_hir::Name id) const noexcept { return id.value; } \
  };
ZORUZ_HIR_ID_HASH(BlockId)
ZORUZ_HIR_ID_HASH(ScopeId)
ZORUZ_HIR_ID_HASH(IdentifierId)
ZORUZ_HIR_ID_HASH(DeclarationId)
ZORUZ_HIR_ID_HASH(TypeId)
ZORUZ_HIR_ID_HASH(FunctionId)
ZORUZ_HIR_ID_HASH(InstructionId)
ZORUZ_HIR_ID_HASH(EvaluationOrder)
#undef ZORUZ_HIR_ID_HASH
