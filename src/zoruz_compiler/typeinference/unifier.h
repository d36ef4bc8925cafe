#pragma once
// The solver of type inference: each equation is solved as it arrives into one substitution from
// type variables to types; property types are looked up in the shape registry, "current" of a
// ref-like name is a ref and an unknown property named like a hook is the custom hook type.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/paged_table.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/shape_registry.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_typeinference {

namespace unifier_file {
class PhiOperands;
}

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_hir::Type;
using zoruz_compiler_hir::TypeId;

// "ref", or longer than 3 bytes, ending "Ref" and starting with an ASCII letter, "_" or "$".
bool is_ref_like_name(std::string_view name);

// Structural equality of the solver: functions by their return types, objects by shape id, type
// variables by id; a `Phi` or `Property` equals nothing.
bool type_equals(const Type& a, const Type& b);

class Unifier {
 public:
  // Reads the two naming flags; the custom hook type is read (and registered) when first needed.
  explicit Unifier(zoruz_compiler_hir::environment::Environment& env);

  // Solves a = b; a property type is recognised only as `b`. The one failure is the invariant
  // "there should be at least one operand"; input that nests too deeply is a Todo diagnostic.
  std::expected<void, CompilerDiagnostic> unify(Type a, Type b,
                                                const zoruz_compiler_hir::object_shape::ShapeRegistry& shapes);
  // `unify(a, Property {object_type, object_name, name})` without building the property type,
  // which no solution holds: `name` is the property's literal string, null for any other name.
  std::expected<void, CompilerDiagnostic> unify_property(Type a, const Type& object_type,
                                                         std::string_view object_name, const std::string* name,
                                                         const zoruz_compiler_hir::object_shape::ShapeRegistry& shapes);
  // `unify(Type::var(v), b)` where it is plain, without the general loop: `v` unbound and `b`,
  // followed down a few bound variables, an unbound variable or a primitive, object, poly or
  // object method type (most equations). True when solved (`b` may then be moved from); false,
  // having changed nothing, for every other equation.
  bool unify_variable(TypeId v, Type& b);
  // The type with every bound variable replaced by its solution. A variable met again while its
  // own solution is being resolved stays a variable, so a cyclic solution resolves finitely. A
  // phi's operands that are phis are spliced in, and repeats of a primitive, object, variable or
  // poly operand dropped: loops nested N deep give phis of their distinct types, not N levels.
  std::expected<Type, CompilerDiagnostic> get(const Type& type);

  // Once every equation is solved: `resolve_and_remember` then keeps each variable's resolved
  // type, and `get` and later resolutions reuse it where the variable is met again, instead of
  // walking its solutions once more. Binding a variable forgets them.
  void freeze();
  // `get(Type::var(id))`, kept for `take_remembered` and for reuse. The joins its solution
  // splices in are resolved and kept first, innermost first.
  std::expected<void, CompilerDiagnostic> resolve_and_remember(TypeId id);
  // The type `resolve_and_remember(id)` kept, moved out: no later resolution may reuse it.
  Type take_remembered(TypeId id);
  // Once frozen, for a variable unbound or bound through a few variables alone to a type with no
  // function or join at its top (most slots): true, with the type it resolves to in `out` (left
  // empty when that is the variable itself), found without the general walk and kept nowhere:
  // such a walk is short, meets no variable twice and goes no deeper, so a later walk that meets
  // the variable finds the same. So is a variable bound through a few variables to a function
  // whose return type is such a chain itself (a callee's slot). False, having changed nothing,
  // for every other variable.
  bool resolve_chain(TypeId id, std::optional<Type>& out);

  bool set_state_identifiers() const { return set_state_identifiers_; }
  const Type* binding_of(TypeId id) const;

 private:
  // The first step of `unify` for a property type on the right: the type it stands for in
  // `out` (left empty when the equation holds as it is), `ref` when a ref-like name's "current"
  // made its object a ref.
  std::expected<void, CompilerDiagnostic> property_solution(const Type& object_type, std::string_view object_name,
                                                            const std::string* name,
                                                            const zoruz_compiler_hir::object_shape::ShapeRegistry& shapes,
                                                            std::optional<Type>& out, bool& ref);
  std::expected<void, CompilerDiagnostic> bind_phi_candidate(const zoruz_compiler_hir::PhiType& phi,
                                                             std::optional<Type>& candidate);
  // `get`, with a phi's operands added to `into` (when given) instead of made into a phi of
  // their own; `result` receives the type otherwise.
  std::expected<void, CompilerDiagnostic> resolve(const Type& type, unifier_file::PhiOperands* into,
                                                  std::optional<Type>& result);
  // The resolved type added to `into`: a phi's operands one by one.
  std::expected<void, CompilerDiagnostic> resolve_into(const Type& type, unifier_file::PhiOperands& into);
  // Whether `get(type)` gives a phi, found without resolving the phi's operands.
  bool resolves_to_phi(const Type& type);
  bool occurs_check(TypeId v, const Type& type) const;
  // `resolve_and_remember` of one variable on its own.
  std::expected<void, CompilerDiagnostic> remember(TypeId id);
  // `resolve_and_remember` of a variable that is unbound or bound through variables alone to a
  // type with no function or join at its top (most slots), without the general walk; false,
  // having changed nothing, for every other variable.
  bool remember_chain(TypeId id);
  // The chain both of those walk: the bound variables from `root` on (at most 16, none twice),
  // each bound to the next, up to an unbound variable (`end` null, `last` the variable) or the
  // solution `end`. False when the chain is longer, comes back, or meets a function or a join;
  // a function met at the end of a chain otherwise walkable is left in `function`.
  struct Chain {
    // Only the first `length` ids are ever read, so the others are left unset: most walks are
    // a step or two, and zeroing all 16 cost more than the walk.
    Chain() {}
    union {
      std::array<TypeId, 16> ids;
    };
    std::size_t length = 0;
    TypeId last;
    const Type* end = nullptr;
    const Type* function = nullptr;
  };
  bool walk_chain(TypeId root, Chain& chain) const;
  // Leaves the marks `prepare_joins` would leave on the chain: the root and the bound variables
  // after it, up to one it has walked before (it finds no join down such a chain).
  // Also on from the chain's function down its return type's chain (`returned`, when given).
  void mark_chain_prepared(TypeId root, const Chain& chain, const Chain* returned = nullptr);
  // Keeps, innermost first, each variable that starts an operand of a join reached from `id`'s
  // solution (through variables, return types and joins), but not `id` itself.
  void prepare_joins(TypeId id);
  std::expected<Type, CompilerDiagnostic> try_resolve_type(TypeId v, const Type& type);

  void bind(TypeId v, Type&& type);

  zoruz_compiler_hir::environment::Environment& env_;
  // The type of an unknown property named like a hook, once one was met.
  std::optional<Type> custom_hook_type_;
  // The solution of each bound variable, by its id: the solver reads a binding for nearly every
  // equation. Solutions never move, as a map's would not: a walk may hold one while another
  // variable is bound. In pages: type ids are taken with gaps (see `support::PagedTable`).
  support::PagedTable<std::optional<Type>> substitution_;
  bool ref_like_identifiers_ = false;
  bool set_state_identifiers_ = false;
  // Whether `get` is resolving each bound variable's solution (by id), the variables it marked
  // (innermost last), and those `try_resolve_type` is rewriting. The flag tables here are bytes,
  // not bits: they are read and set for nearly every binding and walk step.
  std::vector<std::uint8_t> resolving_;
  // By variable id: whether some solution, now or earlier, holds the variable (see `bind`).
  std::vector<std::uint8_t> held_;
  std::vector<TypeId> marked_;
  // Per mark of the walks in `resolve`, once frozen: the functions above it (see there).
  std::vector<std::uint32_t> marked_at_;
  std::unordered_set<TypeId> rewriting_;
  std::uint32_t depth_ = 0;
  // For reusing resolved types: the resolutions that met a variable again (`stops_`), the deepest
  // nesting reached, as the depth guard counts it (`peak_`), and by variable id what
  // `resolve_and_remember` kept, with how much deeper than its start its walk went.
  // A walk's depth splits in two: the chain of return types it walks down (`functions`), which
  // counts from where it is met, and the deepest its end (a phi's operands) reached, which counts
  // from the walk's start (`bottom`); `height` is the larger, one level up.
  struct Remembered {
    Type type;
    std::uint32_t height = 0;
    bool reusable = false;  // no variable met again
    std::uint32_t functions = 0;
    std::uint32_t bottom = 0;
  };
  bool frozen_ = false;
  std::uint64_t stops_ = 0;
  std::uint32_t peak_ = 0;
  // The depth split of the last `resolve` to finish (see `Remembered`).
  std::uint32_t last_functions_ = 0;
  std::uint32_t last_bottom_ = 0;
  support::PagedTable<std::optional<Remembered>> remembered_;
  // By variable id, once frozen: whether `prepare_joins` has walked the variable's solution.
  std::vector<std::uint8_t> prepared_;
  // The joins whose operands `prepare_joins` has looked at, by cell.
  std::unordered_set<const zoruz_compiler_hir::PhiType*> prepared_joins_;
  // The stacks of `prepare_joins`, kept for their room.
  struct PrepareStep {
    TypeId id;
    bool expanded;  // its operands' variables are kept: keep it
  };
  std::vector<PrepareStep> prepare_steps_;
  std::vector<const Type*> prepare_pending_;
  // Phis whose operands are all variables, by their ids: the remembered variable bound to one.
  struct KeyHash {
    std::size_t operator()(const std::vector<std::uint32_t>& key) const {
      std::uint64_t hash = key.size();
      for (const auto id : key) hash = (hash ^ id) * 0x100000001B3ull;
      return static_cast<std::size_t>(hash);
    }
  };
  std::unordered_map<std::vector<std::uint32_t>, TypeId, KeyHash> phi_sources_;
  static std::optional<std::vector<std::uint32_t>> phi_key(const zoruz_compiler_hir::PhiType& phi);
  // What a phi resolves to, from a remembered variable bound to a phi of the same operands.
  const Remembered* remembered_phi(const zoruz_compiler_hir::PhiType& phi);
};

}  // namespace zoruz_compiler_typeinference
