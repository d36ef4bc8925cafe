#pragma once
// The pieces of the scope-dependency pass: the side map from load temporaries to the property
// paths they hold, the loads whose temporaries outlive their scope, the side map of recognised
// optional chains, the collection walk that gathers each scope's raw reads (and writes its
// declarations and reassignments), and the reduction of a raw list to its minimal dependencies.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/reactive_scope.h"

namespace zoruz_compiler_inference {

// The scope each block of a function begins or ends, by the block's position in the function's
// block map, as a walk in block order meets them: a scope terminal makes its inner block the
// scope's beginning and its fallthrough the scope's end, for the blocks after it. Made once and
// read by each walk of the pass. Scope blocks that are not unique are an internal error.
struct ScopeBlocks {
  struct Entry {
    zoruz_compiler_hir::ScopeId scope{};
    bool end = false;
    bool pruned = false;
  };
  std::vector<std::optional<Entry>> by_block{};
};
zoruz_compiler_diagnostics::CompilerResult<ScopeBlocks> scope_blocks(const zoruz_compiler_hir::HirFunction& fn);

// The scopes open at each block of a walk in block order, from a `ScopeBlocks`.
class OpenScopes {
 public:
  explicit OpenScopes(const ScopeBlocks& blocks) : blocks_(blocks) {}
  // Enters the block at `index`: its entry, if any, after opening or closing its scope. A scope
  // that ends while it is not the innermost open one is an internal error.
  zoruz_compiler_diagnostics::CompilerResult<const ScopeBlocks::Entry*> enter(std::size_t index);
  const std::vector<zoruz_compiler_hir::ScopeId>& active() const { return active_; }

 private:
  const ScopeBlocks& blocks_;
  std::vector<zoruz_compiler_hir::ScopeId> active_{};
};

// Declarations of loads made inside an unpruned scope whose temporaries are read where that
// scope is no longer active.
using EscapingLoads = std::unordered_set<zoruz_compiler_hir::DeclarationId>;

// From a temporary (an instruction's lvalue) to the variable-and-path that reading it equals.
using LoadTemporaries =
    std::unordered_map<zoruz_compiler_hir::IdentifierId, zoruz_compiler_hir::ReactiveScopeDependency>;

// Loads of the top-level function's blocks (not nested bodies) whose temporaries escape.
zoruz_compiler_diagnostics::CompilerResult<EscapingLoads> find_escaping_loads(
    const zoruz_compiler_hir::HirFunction& fn, const zoruz_compiler_hir::environment::Environment& env);
zoruz_compiler_diagnostics::CompilerResult<EscapingLoads> find_escaping_loads(
    const zoruz_compiler_hir::HirFunction& fn, const zoruz_compiler_hir::environment::Environment& env,
    const ScopeBlocks& blocks);

// The function a function expression or an object method creates; none for any other value.
std::optional<zoruz_compiler_hir::FunctionId> nested_function(const zoruz_compiler_hir::InstructionValue& value);

// The body of nested function `id`, for a walk over an explicit stack that holds `depth` frames
// already: an internal error once the nesting limit is reached.
zoruz_compiler_diagnostics::CompilerResult<const zoruz_compiler_hir::HirFunction*> enter_nested_function(
    const zoruz_compiler_hir::environment::Environment& env, zoruz_compiler_hir::FunctionId id, std::size_t depth);

// Fills `temporaries` from `fn` and, through the function arena, its nested functions. `outer`
// is the id of the outermost function expression being walked; absent at top level.
zoruz_compiler_diagnostics::CompilerResult<void> collect_load_temporaries(
    const zoruz_compiler_hir::HirFunction& fn, const zoruz_compiler_hir::environment::Environment& env,
    const EscapingLoads& escaping_loads, LoadTemporaries& temporaries,
    std::optional<zoruz_compiler_hir::EvaluationOrder> outer = std::nullopt);

// `object.property`: the object's own entry extended by one plain step, or a one-step path
// rooted at the object when it has no entry.
zoruz_compiler_hir::ReactiveScopeDependency extend_with_property(const zoruz_compiler_hir::Place& object,
                                                                 const zoruz_compiler_hir::PropertyLiteral& property,
                                                                 const zoruz_compiler_hir::Loc& loc,
                                                                 const LoadTemporaries& temporaries);

// An instruction (by its lvalue) or a block's terminal (by the block) whose operands a
// recognised optional chain already accounts for.
struct ChainInstruction {
  zoruz_compiler_hir::IdentifierId lvalue{};
  friend bool operator==(const ChainInstruction&, const ChainInstruction&) = default;
};
struct ChainTerminal {
  zoruz_compiler_hir::BlockId block{};
  friend bool operator==(const ChainTerminal&, const ChainTerminal&) = default;
};
using ChainPart = std::variant<ChainInstruction, ChainTerminal>;
struct ChainPartHash {
  std::size_t operator()(const ChainPart& part) const noexcept {
    return std::visit(
        [](const auto& p) -> std::size_t {
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, ChainInstruction>)
            return p.lvalue.value * 2;
          else
            return p.block.value * 2 + 1;
        },
        part);
  }
};

struct OptionalChainInfo {
  std::unordered_set<zoruz_compiler_hir::BlockId> visited_optionals{};
  std::unordered_set<ChainPart, ChainPartHash> consumed_in_optional{};
  // Temporaries holding a recognised chain's value, to the chain's path.
  LoadTemporaries optional_loads{};
  // In the keyed block, the dependency's value is known to be non-null.
  std::unordered_map<zoruz_compiler_hir::BlockId, zoruz_compiler_hir::ReactiveScopeDependency> optional_objects{};
};

// Recognises the optional chains of `fn` and of its nested functions. Chains nested deeper than
// the matcher's limit end the pass with an internal error.
zoruz_compiler_diagnostics::CompilerResult<OptionalChainInfo> collect_optional_chains(
    const zoruz_compiler_hir::HirFunction& fn, const zoruz_compiler_hir::environment::Environment& env);

// Raw reads per scope, in the order the walk closed the scopes; in a vector made to size once,
// where the default deque allocated its blocks for the few scopes of a function. A read is held
// once, by address, however many scopes it is a read of: the entry of the load temporary it
// stands for (the temporaries given to the walk must outlive the result), or one the walk made.
struct CollectedDependencies {
  std::deque<zoruz_compiler_hir::ReactiveScopeDependency> made{};
  support::SmallOrderedMap<zoruz_compiler_hir::ScopeId, std::vector<const zoruz_compiler_hir::ReactiveScopeDependency*>>
      by_scope{};
};

// The collection walk over `fn` (scopes of the top-level function; nested bodies counted against
// the scope where their function expression stands). Appends to scopes' `declarations` and
// `reassignments` in `env`. Broken scope nesting is an internal error.
zoruz_compiler_diagnostics::CompilerResult<CollectedDependencies> collect_scope_dependencies(
    const zoruz_compiler_hir::HirFunction& fn, zoruz_compiler_hir::environment::Environment& env,
    const LoadTemporaries& temporaries, const std::unordered_set<ChainPart, ChainPartHash>& consumed_in_optional);
zoruz_compiler_diagnostics::CompilerResult<CollectedDependencies> collect_scope_dependencies(
    const zoruz_compiler_hir::HirFunction& fn, zoruz_compiler_hir::environment::Environment& env,
    const LoadTemporaries& temporaries, const std::unordered_set<ChainPart, ChainPartHash>& consumed_in_optional,
    const ScopeBlocks& blocks);

// The dependencies a scope keeps from its raw reads `collected`, given the paths known non-null
// where it begins: each read cut back to its longest safe prefix, covered paths dropped; roots in
// order of first read, steps depth first in order of first addition.
std::vector<zoruz_compiler_hir::ReactiveScopeDependency> minimal_dependencies(
    const std::vector<zoruz_compiler_hir::ReactiveScopeDependency>& non_null,
    const std::vector<zoruz_compiler_hir::ReactiveScopeDependency>& collected);
// The same, with the non-null paths and the reads held elsewhere (they must outlive the call).
std::vector<zoruz_compiler_hir::ReactiveScopeDependency> minimal_dependencies(
    std::span<const zoruz_compiler_hir::ReactiveScopeDependency* const> non_null,
    const std::vector<zoruz_compiler_hir::ReactiveScopeDependency>& collected);
std::vector<zoruz_compiler_hir::ReactiveScopeDependency> minimal_dependencies(
    std::span<const zoruz_compiler_hir::ReactiveScopeDependency* const> non_null,
    std::span<const zoruz_compiler_hir::ReactiveScopeDependency* const> collected);

}  // namespace zoruz_compiler_inference
