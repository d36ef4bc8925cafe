// InferReactiveScopeVariables: partitions the function's mutable identifiers into sets of values
// that are built or mutated together, gives each set one reactive scope whose range covers its
// members' ranges, and points every member at its scope with the scope's range (identity
// included, so later widenings reach them all). Ends with the check that every new scope lies
// within the function's instructions.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/identifier_types.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"
#include "zoruz_compiler/inference/scope_formation/reactive_scope_variables.h"

namespace zoruz_compiler_inference {

namespace scope_variables {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::Loc;
using hir::Place;

// Returns null when the lookup of the identifier fails, so callers test the pointer before they
// read it. The pointer refers to the range held by the environment's identifier and not to a copy.
const hir::MutableRange* range_of(const Environment& env, IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  return identifier ? &(*identifier)->mutable_range : nullptr;
}

// Ends are exclusive, so [5:6] covers instruction 5 alone and gives false, while [5:7] gives true.
// An unset range [0:0] and a null pointer both give false.
bool wider_than_one(const hir::MutableRange* r) { return r && r->end.value > r->start.value + 1; }

// Tells whether the result of an instruction needs a group even if its range covers that one
// instruction only. Most kinds are settled by the type of the value alone; calls also look at the
// inferred type of the result, and destructuring looks inside its pattern.
bool allocates_value(const Environment& env, const hir::Instruction& instruction) {
  return std::visit(
      [&]<class V>(const V& value) -> bool {
        if constexpr (std::is_same_v<V, v::NewExpression> || std::is_same_v<V, v::JsxExpression> ||
                      std::is_same_v<V, v::JsxFragment> || std::is_same_v<V, v::ObjectExpression> ||
                      std::is_same_v<V, v::ObjectMethod> || std::is_same_v<V, v::ArrayExpression> ||
                      std::is_same_v<V, v::FunctionExpression> || std::is_same_v<V, v::RegExpLiteral> ||
                      std::is_same_v<V, v::PropertyStore> || std::is_same_v<V, v::ComputedStore> ||
                      std::is_same_v<V, v::UnsupportedNode>) {
          return true;
        } else if constexpr (std::is_same_v<V, v::CallExpression> || std::is_same_v<V, v::MethodCall> ||
                             std::is_same_v<V, v::TaggedTemplateExpression>) {
          // A primitive has no identity to keep stable between renders, so producing one is no
          // reason for a scope. The lvalue can still be grouped by the caller when its range is
          // wider than one.
          return !is_primitive_type(env, instruction.lvalue.identifier);
        } else if constexpr (std::is_same_v<V, v::Destructure>) {
          // Plain destructuring only reads parts out of an existing value, but a rest element
          // builds a new array or object. So [a, b] gives false and [a, ...others] gives true.
          const auto& pattern = value.lvalue.pattern;
          if (const auto* array = std::get_if<hir::ArrayPattern>(&pattern)) {
            for (const auto& item : array->items)
              if (std::holds_alternative<hir::SpreadPlace>(item)) return true;
            return false;
          }
          for (const auto& property : std::get<hir::ObjectPattern>(pattern).properties)
            if (std::holds_alternative<hir::SpreadPlace>(property)) return true;
          return false;
        } else {
          // For all other kinds the lvalue enters a group only through the width of its range.
          return false;
        }
      },
      instruction.value);
}

CompilerDiagnostic scope_diagnostic(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

// Each component separately: the smaller start, the larger end; an offset on one side only wins.
Loc merge_locations(const Loc& a, const Loc& b) {
  // A missing location leaves the other one unchanged, so members without a location can be folded
  // in at any point.
  if (!a) return b;
  if (!b) return a;
  auto pick = [](const std::optional<std::uint32_t>& x, const std::optional<std::uint32_t>& y, bool smaller) {
    if (!x) return y;
    if (!y) return x;
    return std::optional<std::uint32_t>(smaller ? std::min(*x, *y) : std::max(*x, *y));
  };
  // Each handle is read once: a read goes through the location table.
  const hir::SourceLocation& x = *a;
  const hir::SourceLocation& y = *b;
  hir::SourceLocation out;
  // Line and column are reduced independently: starts at 3:10 and 5:2 merge to 3:2, a position
  // neither input has.
  out.start.line = std::min(x.start.line, y.start.line);
  out.start.column = std::min(x.start.column, y.start.column);
  out.start.index = pick(x.start.index, y.start.index, true);
  out.end.line = std::max(x.end.line, y.end.line);
  out.end.column = std::max(x.end.column, y.end.column);
  out.end.index = pick(x.end.index, y.end.index, false);
  // One side often spans the other: its handle is kept rather than a new entry made.
  if (out == x) return a;
  if (out == y) return b;
  return out;
}

}  // namespace scope_variables

// Walks the blocks once in stored order and, for each phi and each instruction, collects the
// identifiers that must share a scope, then unions them. Links are transitive: if one instruction
// joins a with b and another joins b with c, all three end up in one set. The environment is only
// read here; scopes are made by the caller.
std::expected<DisjointSet<zoruz_compiler_hir::IdentifierId>, CompilerDiagnostic> group_mutable_identifiers(
    const HirFunction& fn, const Environment& env) {
  using namespace scope_variables;
  DisjointSet<IdentifierId> set;
  // Maps a declaration to the first identifier declared or stored under it. It fills as the walk
  // proceeds, so a phi sees only declarations from blocks visited before its own.
  std::unordered_map<zoruz_compiler_hir::DeclarationId, IdentifierId> first_declarations;
  auto declare = [&](const Place& place) {
    auto identifier = env.identifiers.get(place.identifier);
    // try_emplace keeps the earliest identifier, so later reassignments of the same variable do
    // not replace it.
    if (identifier) first_declarations.try_emplace((*identifier)->declaration_id, place.identifier);
  };
  // One buffer for every phi's and instruction's group: most instructions group something.
  std::vector<IdentifierId> items;
  for (const auto& [block_id, block] : fn.body.blocks) {
    // The id at which the block begins: that of its first instruction, or of its terminal when the
    // block is empty.
    EvaluationOrder first = zoruz_compiler_hir::terminal_id(block.terminal);
    if (!block.instructions.empty()) {
      auto instruction = zoruz_compiler_hir::get_instruction(fn, block.instructions.front());
      if (!instruction) return std::unexpected(scope_diagnostic(std::move(instruction.error())));
      first = (*instruction)->id;
    }
    for (const auto& phi : block.phis) {
      const auto* r = range_of(env, phi.place.identifier);
      if (!r) return std::unexpected(scope_diagnostic(diag::internal_error("Phi identifier outside the arena")));
      // A phi is grouped when its value is still being mutated after the block begins. For a block
      // starting at 10, a phi with range [8:14] qualifies, while [8:10] does not because its end
      // is not past 10. An unset range [0:0] passes the first test but fails the second.
      if (r->end.value != r->start.value + 1 && r->end > first) {
        items.assign(1, phi.place.identifier);
        auto identifier = env.identifiers.get(phi.place.identifier);
        // Joins the original declaration as well, so that the variable's declaration and its
        // reassignments on the incoming branches fall in the same scope.
        if (auto it = first_declarations.find((*identifier)->declaration_id); it != first_declarations.end())
          items.push_back(it->second);
        for (const auto& [pred, operand] : phi.operands) items.push_back(operand.identifier);
        set.union_all(items);
      } else if (env.config.enable_forest) {
        // With this option on, a phi that is not mutated later is still tied to each of its
        // operands. The first declaration is not added in this case.
        for (const auto& [pred, operand] : phi.operands) set.union_all({phi.place.identifier, operand.identifier});
      }
    }
    for (zoruz_compiler_hir::InstructionId index : block.instructions) {
      auto found = zoruz_compiler_hir::get_instruction(fn, index);
      if (!found) return std::unexpected(scope_diagnostic(std::move(found.error())));
      const auto& instruction = **found;
      const EvaluationOrder id = instruction.id;
      items.clear();
      // The two conditions are alternatives: an allocation with range [4:5] is taken although
      // nothing mutates it later, and a non-allocating result is taken only if its range is wider.
      if (wider_than_one(range_of(env, instruction.lvalue.identifier)) || allocates_value(env, instruction))
        items.push_back(instruction.lvalue.identifier);
      // Mutable here, with a range that starts after 0: one look-up of the identifier.
      auto add_if_mutable = [&](const Place& place) {
        const auto* r = range_of(env, place.identifier);
        // The end is exclusive: an operand with range [3:8] joins at instruction 7 but not at
        // instruction 8, where it is merely read.
        if (r && id >= r->start && id < r->end && r->start.value > 0) items.push_back(place.identifier);
      };
      const auto& value = instruction.value;
      if (const auto* declare_local = std::get_if<v::DeclareLocal>(&value)) {
        // Only recorded for later phis; the declared place is not added to this instruction's
        // group.
        declare(declare_local->lvalue.place);
      } else if (const auto* declare_context = std::get_if<v::DeclareContext>(&value)) {
        declare(declare_context->lvalue.place);
      } else if (std::holds_alternative<v::StoreLocal>(value) || std::holds_alternative<v::StoreContext>(value)) {
        const Place& target = std::holds_alternative<v::StoreLocal>(value)
                                  ? std::get<v::StoreLocal>(value).lvalue.place
                                  : std::get<v::StoreContext>(value).lvalue.place;
        const Place& stored = std::holds_alternative<v::StoreLocal>(value) ? std::get<v::StoreLocal>(value).value
                                                                           : std::get<v::StoreContext>(value).value;
        declare(target);
        // The target is judged by the width of its range alone, whereas the stored value must be
        // mutable at this very instruction. When both hold, the variable and the value it now
        // aliases share a scope.
        if (wider_than_one(range_of(env, target.identifier))) items.push_back(target.identifier);
        add_if_mutable(stored);
      } else if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
        // Every bound place follows the same rule as a store target, so all those with wide ranges
        // are joined with each other, and with the source if that is still mutable here.
        for (const auto& place : vis::each_pattern_operand(destructure->lvalue.pattern)) {
          declare(place);
          if (wider_than_one(range_of(env, place.identifier))) items.push_back(place.identifier);
        }
        add_if_mutable(destructure->value);
      } else {
        if (auto r = vis::for_each_instruction_value_operand(value, env.functions, add_if_mutable); !r)
          return std::unexpected(scope_diagnostic(std::move(r.error())));
        // The method's property is added whatever its range, so the load of the method and the
        // call that uses it cannot be split between two scopes. It also means that a method call
        // always has a non-empty group.
        if (const auto* call = std::get_if<v::MethodCall>(&value)) items.push_back(call->property.identifier);
      }
      // A list of one is passed on too, so an allocation that shares with nothing still reaches
      // the set.
      if (!items.empty()) set.union_all(items);
    }
  }
  return set;
}

namespace {

// The groups handed over by InferReactivePlaces, or formed here. A debug build forms them anyway
// and checks that the handed ones are the same sets in the same order.
std::expected<MutableGroups, CompilerDiagnostic> take_or_group(const HirFunction& fn, const Environment& env,
                                                                std::optional<MutableGroups>* handed) {
  // A null pointer and an empty optional mean the same: nothing was handed over.
  if (handed == nullptr || !handed->has_value()) return group_mutable_identifiers(fn, env);
  MutableGroups groups = std::move(**handed);
  // Empties the caller's optional, so the moved-from groups cannot be taken a second time.
  handed->reset();
#ifndef NDEBUG
  auto fresh = group_mutable_identifiers(fn, env);
  const std::vector<zoruz_compiler_hir::IdentifierId> members = groups.members();
  bool same = fresh && fresh->members() == members;
  // Equal member lists do not prove equal sets: {a, b}, {c} and {a}, {b, c} have the same members.
  // Comparing each member's root tells them apart.
  for (std::size_t i = 0; same && i < members.size(); ++i) same = fresh->find(members[i]) == groups.find(members[i]);
  if (!same) return std::unexpected(scope_variables::scope_diagnostic(
                 zoruz_compiler_diagnostics::internal_error("Mutable groups changed between InferReactivePlaces and here")));
#endif
  return groups;
}

}  // namespace

// Works in stages whose order matters: give each root a scope, widen that scope over all members,
// then copy the finished range back to the members, and last check the ranges against the
// function's instruction ids.
DiagnosticResult infer_reactive_scope_variables_diagnostic(HirFunction& fn, Environment& env,
                                                            std::optional<MutableGroups>* handed) {
  using namespace scope_variables;
  auto grouped = take_or_group(fn, env, handed);
  if (!grouped) return std::unexpected(std::move(grouped.error()));
  auto& set = *grouped;
  // The scope made for a root and the location merged from the members seen so far.
  struct Entry {
    zoruz_compiler_hir::ScopeId scope;
    Loc loc;
  };
  support::SmallOrderedMap<IdentifierId, Entry> scopes_by_root;
  // Taken before any scope is made, so that ids from here on mark the scopes of this run.
  const zoruz_compiler_hir::ScopeId first_new_scope(env.next_scope_id);
  // A scope is made when the first member of its set is met, so the order of members() decides the
  // order in which scopes are created.
  for (IdentifierId x : set.members()) {
    IdentifierId root = set.find(x);
    auto found = env.identifiers.get(x);
    if (!found) return std::unexpected(scope_diagnostic(std::move(found.error())));
    zoruz_compiler_hir::Identifier& identifier = **found;
    auto entry = scopes_by_root.find(root);
    if (entry == scopes_by_root.end()) {
      auto made = env.make_scope(std::nullopt);
      if (!made) return std::unexpected(scope_diagnostic(std::move(made.error())));
      (*env.scopes.get(*made))->range = identifier.mutable_range;
      entry = scopes_by_root.emplace(root, Entry{*made, identifier.loc}).first;
    } else {
      auto& range = (*env.scopes.get(entry->second.scope))->range;
      const auto& own = identifier.mutable_range;
      if (!(range.start == own.start && range.end == own.end)) {
        // A start of 0 means unset and must not win the minimum. A scope at [0:5] meeting a member
        // [3:9] becomes [3:9]; a further member [0:4] leaves it at [3:9].
        if (range.start.value == 0)
          range.start = own.start;
        else if (own.start.value != 0)
          range.start = std::min(range.start, own.start);
        range.end = std::max(range.end, own.end);
      }
      entry.value().loc = merge_locations(entry->second.loc, identifier.loc);
    }
    // Only the scope id is set at this point, since the range may still grow with later members.
    identifier.scope = entry->second.scope;
  }
  // Written once, after every member's location has been merged.
  for (const auto& [root, entry] : scopes_by_root) (*env.scopes.get(entry.scope))->loc = entry.loc;
  // Every member of this run's scopes gets its scope's range, in arena order. The members are
  // exactly the identifiers given one of these scopes; a sweep of the whole arena would cost
  // each nested function the size of every other.
  std::vector<IdentifierId> members = set.members();
  std::sort(members.begin(), members.end(), [](IdentifierId a, IdentifierId b) { return a.value < b.value; });
  for (IdentifierId id : members) {
    auto& identifier = **env.identifiers.get(id);
    // Identifiers without a scope, or with one older than this run, keep the range they have.
    if (!identifier.scope || *identifier.scope < first_new_scope) continue;
    auto scope = env.scopes.get(*identifier.scope);
    if (!scope) return std::unexpected(scope_diagnostic(std::move(scope.error())));
    // This needs the first loop to be complete: members [2:4] and [6:9] must both receive [2:9],
    // which is known only after the second has been seen.
    if (auto r = env.set_identifier_range(identifier.id, (*scope)->range); !r)
      return std::unexpected(scope_diagnostic(std::move(r.error())));
  }
  // Finds the highest id in the function. Terminals count too, as a block may have no
  // instructions; 0 is left when no id was found.
  std::uint32_t max = 0;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (zoruz_compiler_hir::InstructionId index : block.instructions) {
      auto instruction = zoruz_compiler_hir::get_instruction(fn, index);
      if (instruction) max = std::max(max, (*instruction)->id.value);
    }
    max = std::max(max, zoruz_compiler_hir::terminal_id(block.terminal).value);
  }
  for (const auto& [root, entry] : scopes_by_root) {
    const auto& range = (*env.scopes.get(entry.scope))->range;
    // Because ends are exclusive, a range may stop one past the last id: with a maximum of 12,
    // [10:13] passes and [10:14] fails. A start or end still at 0 is rejected as unset.
    const bool valid = max != 0 && range.start.value != 0 && range.end.value != 0 && range.end.value <= max + 1;
    if (!valid)
      return std::unexpected(CompilerDiagnostic{
          diag::ErrorCategory::Invariant,
          fmt::format("Invalid mutable range for scope: Scope @{} has range [{}:{}] but the valid range is [1:{}]",
                      entry.scope.value, range.start.value, range.end.value, max + 1),
          std::nullopt,
          {},
          std::nullopt});
  }
  return {};
}

// For callers that have no groups to hand over; the null pointer makes the pass form them itself.
DiagnosticResult infer_reactive_scope_variables_diagnostic(HirFunction& fn, Environment& env) {
  return infer_reactive_scope_variables_diagnostic(fn, env, nullptr);
}

// Wraps the diagnostic form for callers that expect a PassResult. Groups passed in are consumed:
// the optional is empty afterwards.
PassResult infer_reactive_scope_variables(HirFunction& fn, Environment& env, std::optional<MutableGroups>* groups) {
  return pass_result(infer_reactive_scope_variables_diagnostic(fn, env, groups));
}

}  // namespace zoruz_compiler_inference
