// ValidateLocalsNotReassignedAfterRender: a function defined during render that reassigns a
// variable of the component or hook is reported when it can run after render: when it (or a value
// carrying it) is frozen or reaches a terminal, or when it is, or sits in, an async function.
// Every async error is recorded first, in the order found, then the after-render error.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;

namespace reassigned_after_render_detail {

// Walks a function forward once, tracking which values carry a function that reassigns a variable
// of the outermost function, and hands back the first such reassignment that escapes. find calls
// itself for the nested functions it meets: the outermost call registers context variables, and
// nested calls compare their stores with that shared set. Async cases go to async_errors instead
// of the result, so a caller runs find first, then reads async_errors and passes a returned place
// to after_render_error. The set is not cleared, so an instance serves one outermost function.
class Reassignments {
 public:
  explicit Reassignments(Environment& env) : env_(env) {}

  // Filled by find at whatever depth the async function sits, and complete only once the outermost
  // call has returned.
  std::vector<diag::CompilerDiagnostic> async_errors;

  // The reassignment that escapes `fn`, if any.
  CompilerResult<std::optional<hir::Place>> find(const HirFunction& fn, bool is_function_expression, bool is_async) {
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) return diag::internal_failure("Functions nest too deeply for the reassignment check", fn.loc);
    // Maps a value to the reassignment it carries, for this function only. Entries are added or
    // replaced but not removed, so a variable that is later given a harmless value keeps its mark.
    std::unordered_map<hir::IdentifierId, hir::Place> reassigning;
    auto found = [&](hir::IdentifierId id) -> const hir::Place* {
      auto it = reassigning.find(id);
      return it == reassigning.end() ? nullptr : &it->second;
    };
    // Local to this call, so the recursion into a nested function cannot overwrite a list still in
    // use here.
    std::vector<hir::Place> operands;  // refilled per instruction
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (const auto index : block.instructions) {
        auto got = hir::get_instruction(fn, index);
        if (!got) return std::unexpected(std::move(got.error()));
        const auto& instruction = **got;
        const auto lvalue = instruction.lvalue.identifier;
        const auto& value = instruction.value;
        std::optional<hir::FunctionId> nested_id;
        if (const auto* function = std::get_if<v::FunctionExpression>(&value)) nested_id = function->lowered_func;
        if (const auto* method = std::get_if<v::ObjectMethod>(&value)) nested_id = method->lowered_func;
        if (nested_id) {
          auto nested = env_.functions.get(*nested_id);
          if (!nested) return std::unexpected(std::move(nested.error()));
          // Async is inherited downwards: a plain arrow function inside an async one counts as
          // async too.
          const bool nested_async = is_async || (*nested)->is_async;
          auto reassignment = find(**nested, true, nested_async);
          if (!reassignment) return reassignment;
          if (!*reassignment) {
            // A function that reassigns nothing itself still carries the reassignment of a
            // function it captures. With f = () => { x = 1 } and g = () => f(), g is marked with
            // the x from f.
            for (const auto& captured : (*nested)->context) {
              if (const auto* hit = found(captured.identifier)) {
                *reassignment = *hit;
                break;
              }
            }
          }
          if (*reassignment) {
            if (nested_async) {
              async_errors.push_back(async_error(**reassignment));
              // Ends the walk of this function. Because the result is empty, the enclosing calls
              // do not report the same reassignment again, but they do go on with their own
              // instructions and may still find others.
              return std::nullopt;
            }
            reassigning.insert_or_assign(lvalue, **reassignment);
          }
        } else if (const auto* store = std::get_if<v::StoreContext>(&value)) {
          const auto& target = store->lvalue.place;
          if (is_function_expression) {
            // The returned place is the one at the store, so the diagnostic points at the
            // assignment and not at the declaration. A nested function's own variables are not in
            // the set, so storing to them is no finding.
            if (context_variables_.contains(target.identifier)) return target;
          } else {
            // Only the outermost function registers variables. A nested function is compared with
            // what was registered before the walk reached it.
            context_variables_.insert(target.identifier);
          }
          if (const auto* hit = found(store->value.identifier)) {
            const auto reassignment = *hit;
            // Both the variable and the result of the store expression now carry the function, so
            // a later load or a use of the expression itself finds it.
            reassigning.insert_or_assign(target.identifier, reassignment);
            reassigning.insert_or_assign(lvalue, reassignment);
          }
        } else if (const auto* declare = std::get_if<v::DeclareContext>(&value)) {
          if (!is_function_expression) context_variables_.insert(declare->lvalue.place.identifier);
        } else if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
          if (const auto* hit = found(load->place.identifier)) {
            const auto reassignment = *hit;
            reassigning.insert_or_assign(lvalue, reassignment);
          }
        } else if (const auto* store_local = std::get_if<v::StoreLocal>(&value)) {
          if (const auto* hit = found(store_local->value.identifier)) {
            const auto reassignment = *hit;
            reassigning.insert_or_assign(store_local->lvalue.place.identifier, reassignment);
            reassigning.insert_or_assign(lvalue, reassignment);
          }
        } else {
          if (auto r = considered_operands(value, operands); !r) return std::unexpected(std::move(r.error()));
          for (const auto& operand : operands) {
            // Tested before the lookup, so an operand without an inferred effect fails the pass
            // even when it carries nothing.
            if (operand.effect == hir::Effect::Unknown)
              return diag::internal_failure(
                  "Expected effects to be inferred prior to ValidateLocalsNotReassignedAfterRender", operand.loc);
            const auto* hit = found(operand.identifier);
            if (hit == nullptr) continue;
            if (operand.effect == hir::Effect::Freeze) return *hit;
            const auto reassignment = *hit;
            // With an effect other than Freeze the operand may end up inside the result, so the
            // mark moves on to the instruction's lvalues. An object literal holding a marked
            // function becomes marked itself.
            hir::visitors::for_each_instruction_lvalue(instruction, [&](const hir::Place& place) {
              reassigning.insert_or_assign(place.identifier, reassignment);
            });
          }
        }
      }
      const hir::Place* escaping = nullptr;
      hir::visitors::for_each_terminal_operand(block.terminal, [&](const hir::Place& operand) {
        // The visitor has no early exit here, so the test keeps the first hit and ignores later
        // ones.
        if (escaping == nullptr) escaping = found(operand.identifier);
      });
      if (escaping != nullptr) return *escaping;
    }
    return std::nullopt;
  }

  diag::CompilerDiagnostic after_render_error(const hir::Place& place) const {
    const auto text = variable_text(place);
    return diagnostic("Cannot reassign variable after render completes",
                      "Reassigning " + text +
                          " after render has completed can cause inconsistent behavior on subsequent renders. "
                          "Consider using state instead",
                      place, "Cannot reassign " + text + " after render completes");
  }

 private:
  Environment& env_;
  // Shared by the whole recursion, which is how a nested function recognises a variable of the
  // outermost one.
  std::unordered_set<hir::IdentifierId> context_variables_;
  std::uint32_t depth_ = 0;

  // A call of a function whose signature promises not to alias its arguments hands on only
  // the callee (the receiver and property of a method call, the tag of a tagged template).
  // Written into `out`, which is cleared first.
  CompilerResult<void> considered_operands(const hir::InstructionValue& value, std::vector<hir::Place>& out) const {
    out.clear();
    if (const auto* call = std::get_if<v::CallExpression>(&value)) {
      auto no_alias = env_.has_no_alias_signature(call->callee.identifier);
      if (!no_alias) return std::unexpected(std::move(no_alias.error()));
      // Leaving the arguments out means a reassigning function passed to such a call is neither
      // reported as frozen nor spread to the call's result. A marked callee still counts.
      if (*no_alias) {
        out.push_back(call->callee);
        return {};
      }
    } else if (const auto* method = std::get_if<v::MethodCall>(&value)) {
      auto no_alias = env_.has_no_alias_signature(method->property.identifier);
      if (!no_alias) return std::unexpected(std::move(no_alias.error()));
      if (*no_alias) {
        out.push_back(method->receiver);
        out.push_back(method->property);
        return {};
      }
    } else if (const auto* tagged = std::get_if<v::TaggedTemplateExpression>(&value)) {
      auto no_alias = env_.has_no_alias_signature(tagged->tag.identifier);
      if (!no_alias) return std::unexpected(std::move(no_alias.error()));
      if (*no_alias) {
        out.push_back(tagged->tag);
        return {};
      }
    }
    // Reached by other kinds of value and by calls without such a signature; here the arguments
    // count as well.
    return hir::visitors::for_each_instruction_value_operand(value, env_.functions,
                                                             [&](const hir::Place& place) { out.push_back(place); });
  }

  std::string variable_text(const hir::Place& place) const {
    auto ident = env_.identifiers.get(place.identifier);
    // A failed lookup or an unnamed identifier is not an error here. A variable named count gives
    // the name in backquotes, anything else the bare word, so the message still reads as a
    // sentence.
    if (ident && (*ident)->name && (*ident)->name->kind == hir::IdentifierName::Kind::Named)
      return "`" + (*ident)->name->value + "`";
    return "variable";
  }
  static diag::CompilerDiagnostic diagnostic(std::string reason, std::string description, const hir::Place& place,
                                             std::string message) {
    diag::CompilerDiagnostic d{
        diag::ErrorCategory::Immutability, std::move(reason), std::move(description), {}, std::nullopt};
    // The location goes into the detail entry, so the label is attached to the reassignment
    // itself.
    d.details.emplace_back(diag::DiagnosticErrorDetail{place.loc, std::move(message), std::nullopt});
    return d;
  }
  diag::CompilerDiagnostic async_error(const hir::Place& place) const {
    return diagnostic("Cannot reassign variable in async function",
                      "Reassigning a variable in an async function can cause inconsistent behavior on subsequent "
                      "renders. Consider using state instead",
                      place, "Cannot reassign " + variable_text(place));
  }
};

}  // namespace reassigned_after_render_detail

CompilerResult<void> validate_locals_not_reassigned_after_render(HirFunction& fn, Environment& env) {
  reassigned_after_render_detail::Reassignments reassignments(env);
  auto escaping = reassignments.find(fn, false, false);
  // A failure leaves before anything is recorded, which drops the async errors gathered so far.
  if (!escaping) return std::unexpected(std::move(escaping.error()));
  for (auto& d : reassignments.async_errors) env.record_diagnostic(std::move(d));
  // At most one after-render error comes from a function, since find stops at its first escape.
  if (*escaping) env.record_diagnostic(reassignments.after_render_error(**escaping));
  return {};
}

}  // namespace zoruz_compiler_validation
