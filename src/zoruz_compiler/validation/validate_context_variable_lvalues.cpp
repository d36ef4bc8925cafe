// ValidateContextVariableLValues: every reference to one identifier, in the function and in all
// its nested functions, is a local reference (LoadLocal, StoreLocal, DeclareLocal, updates,
// destructuring) or a context reference (LoadContext, StoreContext, DeclareContext) alike. A
// destructuring into a context variable is a recorded Todo; a mixed reference is returned and ends
// the function's compilation. Nested functions are walked after the whole enclosing function.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace context_lvalues {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using hir::IdentifierId;
using hir::Place;

enum class VarRefKind { Local, Context, Destructure };

std::string_view display(VarRefKind kind) {
  switch (kind) {
    case VarRefKind::Local:
      return "local";
    case VarRefKind::Context:
      return "context";
    case VarRefKind::Destructure:
      return "destructure";
  }
  // Reached only by a value outside the three enumerators.
  return "local";
}

struct Reference {
  Place place;
  VarRefKind kind;
};

using Identifiers = hir::Arena<hir::Identifier, IdentifierId>;
using Functions = hir::Arena<HirFunction, hir::FunctionId>;

// One Walk serves the outer function and all nested ones, so a local reference in one and a
// context reference in another meet in the same table. It borrows the arenas and the error list,
// which must outlive it.
struct Walk {
  const Functions& functions;
  const Identifiers& identifiers;
  CompilerError& recorded;
  // The last reference of each identifier, by id (the function's own identifiers); only context
  // against not context is compared.
  std::vector<std::optional<Reference>> reference_kinds;
};

CompilerDiagnostic todo(std::string reason, const std::optional<hir::SourceLocation>& loc) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::Todo;
  diagnostic.reason = std::move(reason);
  return std::move(diagnostic).with_detail(diag::DiagnosticErrorDetail{loc, std::nullopt, std::nullopt});
}

// The effect, a space, the name (empty without one), "$" and the id.
std::string printed_place(const Walk& walk, const Place& place) {
  std::string name;
  // A failed lookup is not reported: the name just stays empty, so identifier 7 ends in "$7" and
  // the message can still be built.
  if (auto identifier = walk.identifiers.get(place.identifier); identifier && (*identifier)->name)
    name = (*identifier)->name->value;
  return std::string(hir::display(place.effect)) + " " + name + "$" + std::to_string(place.identifier.value);
}

DiagnosticResult record_reference(Walk& walk, const Place& place, VarRefKind kind) {
  auto& references = walk.reference_kinds;
  // Growing has to come before the reference into the table is taken below, since a resize may
  // move the entries. With 10 slots, id 10 grows the table to 20 and id 50 grows it to 51.
  if (place.identifier.value >= references.size())
    references.resize(std::max<std::size_t>(place.identifier.value + 1, references.size() * 2));
  auto& entry = references[place.identifier.value];
  if (!entry) {
    entry = Reference{place, kind};
    return {};
  }
  const Reference previous = *entry;
  // Compares "is context" on both sides: Local after Destructure agrees, and so does Context after
  // Context. The newer reference then replaces the entry, so a later clash is reported against the
  // latest one.
  if ((previous.kind == VarRefKind::Context) == (kind == VarRefKind::Context)) {
    entry = Reference{place, kind};
    return {};
  }
  if (previous.kind == VarRefKind::Destructure || kind == VarRefKind::Destructure) {
    walk.recorded.push_diagnostic(todo("Support destructuring of context variables",
                                       kind == VarRefKind::Destructure ? place.loc : previous.place.loc));
    return {};
  }
  CompilerDiagnostic mixed;
  mixed.category = diag::ErrorCategory::Invariant;
  mixed.reason = "Expected all references to a variable to be consistently local or context references";
  mixed.description = "Identifier " + printed_place(walk, place) + " is referenced as a " + std::string(display(kind)) +
                      " variable, but was previously referenced as a " + std::string(display(previous.kind)) +
                      " variable";
  return std::unexpected(std::move(mixed).with_detail(
      diag::DiagnosticErrorDetail{place.loc, "this is " + std::string(display(previous.kind)), std::nullopt}));
}

// One function's instructions; the nested functions met go to `nested`, in order.
DiagnosticResult check_context_lvalues_in_function(Walk& walk, const HirFunction& fn,
                                                   std::vector<hir::FunctionId>& nested) {
  // Blocks and instructions are taken in stored order, which decides which of two clashing
  // references counts as the previous one.
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      auto looked_up = hir::get_instruction(fn, index);
      if (!looked_up) return std::unexpected(CompilerDiagnostic::from_error(std::move(looked_up.error())));
      const auto& value = (*looked_up)->value;
      // Starts as success, so branches that record no reference, such as nested functions, pass
      // the check at the end of the loop body.
      DiagnosticResult result;
      if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
        result = record_reference(walk, load->place, VarRefKind::Local);
      } else if (const auto* prefix = std::get_if<v::PrefixUpdate>(&value)) {
        result = record_reference(walk, prefix->lvalue, VarRefKind::Local);
      } else if (const auto* postfix = std::get_if<v::PostfixUpdate>(&value)) {
        result = record_reference(walk, postfix->lvalue, VarRefKind::Local);
      } else if (const auto* declare = std::get_if<v::DeclareLocal>(&value)) {
        result = record_reference(walk, declare->lvalue.place, VarRefKind::Local);
      } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
        result = record_reference(walk, store->lvalue.place, VarRefKind::Local);
      } else if (const auto* load_context = std::get_if<v::LoadContext>(&value)) {
        result = record_reference(walk, load_context->place, VarRefKind::Context);
      } else if (const auto* declare_context = std::get_if<v::DeclareContext>(&value)) {
        result = record_reference(walk, declare_context->lvalue.place, VarRefKind::Context);
      } else if (const auto* store_context = std::get_if<v::StoreContext>(&value)) {
        result = record_reference(walk, store_context->lvalue.place, VarRefKind::Context);
      } else if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
        // One pattern can name several places. Stopping at the first failure keeps a later success
        // from overwriting it in `result`.
        for (const auto& place : hir::visitors::each_pattern_operand(destructure->lvalue.pattern)) {
          result = record_reference(walk, place, VarRefKind::Destructure);
          if (!result) break;
        }
      } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
        // Only queued here; its body is checked once this function is done, so the enclosing
        // references are already in the table.
        nested.push_back(function->lowered_func);
      } else if (const auto* method = std::get_if<v::ObjectMethod>(&value)) {
        nested.push_back(method->lowered_func);
      } else {
        hir::visitors::for_each_instruction_value_lvalue(value, [&](const Place&) {
          walk.recorded.push_diagnostic(
              todo("ValidateContextVariableLValues: unhandled instruction variant", hir::value_loc(value)));
        });
      }
      if (!result) return result;
    }
  }
  return {};
}

}  // namespace context_lvalues

PassResult validate_context_variable_lvalues_with_errors(
    const HirFunction& fn, const zoruz_compiler_hir::Arena<HirFunction, zoruz_compiler_hir::FunctionId>& functions,
    const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Identifier, zoruz_compiler_hir::IdentifierId>& identifiers,
    CompilerError& recorded) {
  namespace c = context_lvalues;
  c::Walk walk{functions, identifiers, recorded, {}};
  // Sized for every known identifier up front, so record_reference grows the table only for an id
  // past the arena's count.
  walk.reference_kinds.resize(identifiers.size());
  // Each function's nested functions are walked after it, in the order met, each with its own
  // nested functions before the next one: a stack holding them in reverse, so depth costs no stack.
  std::vector<zoruz_compiler_hir::FunctionId> met;
  if (auto r = c::check_context_lvalues_in_function(walk, fn, met); !r) return pass_result(std::move(r));
  // If the function meets A then B, the stack is B, A and A is popped first. If A meets A1 and A2,
  // the stack becomes B, A2, A1, giving the order A, A1, A2, B.
  std::vector<zoruz_compiler_hir::FunctionId> pending(met.rbegin(), met.rend());
  while (!pending.empty()) {
    auto nested = functions.get(pending.back());
    pending.pop_back();
    if (!nested) return pass_failure(CompilerDiagnostic::from_error(std::move(nested.error())));
    // The list is reused, and without clearing it the functions met earlier would be pushed and
    // walked again.
    met.clear();
    if (auto r = c::check_context_lvalues_in_function(walk, **nested, met); !r) return pass_result(std::move(r));
    pending.insert(pending.end(), met.rbegin(), met.rend());
  }
  return {};
}

}  // namespace zoruz_compiler_validation
