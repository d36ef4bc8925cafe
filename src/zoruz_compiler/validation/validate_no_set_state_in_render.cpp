// ValidateNoSetStateInRender: reports state setters called while the component renders, either in a
// block that runs on every render or anywhere inside manual memoisation. A local function that
// calls a setter on every run counts as a setter itself. Findings are recorded on the environment;
// only internal failures (post-dominators, unbalanced memo markers) are returned.
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/dominator.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace set_state_in_render {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using hir::IdentifierId;
using hir::Place;

using Identifiers = hir::Arena<hir::Identifier, IdentifierId>;
using Types = hir::Arena<hir::Type, hir::TypeId>;
using Functions = hir::Arena<HirFunction, hir::FunctionId>;

struct Arenas {
  const Identifiers& identifiers;
  const Types& types;
  const Functions& functions;
};

CompilerDiagnostic internal(std::string reason) {
  return CompilerDiagnostic::from_error(diag::internal_error(std::move(reason)));
}

// A failed identifier or type lookup is answered with false instead of an error, so a place that
// cannot be resolved is treated as not being a setter.
bool is_set_state_type(const Arenas& arenas, const Place& place) {
  auto identifier = arenas.identifiers.get(place.identifier);
  if (!identifier) return false;
  auto type = arenas.types.get((*identifier)->type);
  if (!type) return false;
  const auto* function = (*type)->as<hir::FunctionType>();
  return function != nullptr && function->shape_id && *function->shape_id == "BuiltInSetState";
}

CompilerDiagnostic memo_error(const Place& callee) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::RenderSetState;
  diagnostic.reason = "Calling setState from useMemo may trigger an infinite loop";
  diagnostic.description =
      "Each time the memo callback is evaluated it will change state. This can cause a memoization dependency to "
      "change, running the memo function again and causing an infinite loop. Instead of setting state in useMemo(), "
      "prefer deriving the value during render. (" +
      diag::documentation_link("/reference/zoruz/useState") + ")";
  return std::move(diagnostic)
      .with_detail(diag::DiagnosticErrorDetail{callee.loc, "Found setState() within useMemo()", std::nullopt});
}

// With keyed_state the advice names useKeyedState; otherwise it describes storing the previous
// value and links to that section. The rest of the message is the same.
CompilerDiagnostic render_error(const Place& callee, bool keyed_state) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::RenderSetState;
  diagnostic.reason = "Cannot call setState during render";
  const std::string second =
      keyed_state ? "* To reset state when other state/props change, use `const [state, setState] = "
                    "useKeyedState(initialState, key)` to reset `state` when `key` changes."
                  : "* To reset state when other state/props change, store the previous value in state and update "
                    "conditionally: " +
                        diag::documentation_link("/reference/zoruz/useState#storing-information-from-previous-renders");
  diagnostic.description = "Calling setState during render may trigger an infinite loop.\n" + second +
                           "\n* To derive data from other state/props, compute the derived data during render without "
                           "using state";
  return std::move(diagnostic)
      .with_detail(diag::DiagnosticErrorDetail{callee.loc, "Found setState() in render", std::nullopt});
}

// Passed by reference through the whole recursion, so nested functions see the setters known so
// far and add to the same set.
struct Run {
  Arenas arenas;
  bool keyed_state = false;
  // One id serves as the exit for every function checked in this run, because each post-dominator
  // computation is separate.
  hir::BlockId exit;
  // Holds functions found to call a setter, and their aliases. Setters themselves are recognised
  // by type, so callers test the type and this set together.
  std::unordered_set<IdentifierId> unconditional_setters;
  std::uint32_t depth = 0;
};

std::expected<std::vector<CompilerDiagnostic>, CompilerDiagnostic> check_set_state_in_function(const HirFunction& fn,
                                                                                               Run& run);

// A nested function that captures a setter (or a value that calls one) is checked with the same
// set; when it calls one on every run, its value becomes an unconditional setter.
std::expected<bool, CompilerDiagnostic> nested_calls_setter(hir::FunctionId id, Run& run) {
  // The inner diagnostics serve as a yes or no and are then dropped; the report is made where the
  // function is called. For `const reset = () => setX(0); reset();` the check of reset finds one
  // call, so reset joins the set and the diagnostic points at `reset()`. If reset is merely passed
  // to a click handler, nothing is reported.
  auto nested = run.arenas.functions.get(id);
  if (!nested) return std::unexpected(CompilerDiagnostic::from_error(std::move(nested.error())));
  const HirFunction& inner = **nested;
  bool captures = false;
  for (const auto& place : inner.context) {
    if (is_set_state_type(run.arenas, place) || run.unconditional_setters.contains(place.identifier)) {
      captures = true;
      break;
    }
  }
  if (!captures) return false;
  auto found = check_set_state_in_function(inner, run);
  if (!found) return std::unexpected(std::move(found.error()));
  return !found->empty();
}

std::expected<std::vector<CompilerDiagnostic>, CompilerDiagnostic> check_set_state_in_function(const HirFunction& fn,
                                                                                               Run& run) {
  // This function and nested_calls_setter call each other once per level of nesting, so the guard
  // turns extreme nesting into an error before the stack runs out.
  zoruz_compiler_ast::DepthGuard guard(run.depth);
  if (!guard) return std::unexpected(internal("Functions nest too deeply for ValidateNoSetStateInRender"));
  auto unconditional = hir::dominator::compute_unconditional_blocks(fn, run.exit);
  if (!unconditional) return std::unexpected(CompilerDiagnostic::from_error(std::move(unconditional.error())));

  std::vector<CompilerDiagnostic> found;
  // Declared outside the block loop because a memo region can span several blocks. It is local to
  // this call, so a nested function starts with no open region even when it is created inside one.
  std::optional<std::uint32_t> open_memo;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      auto looked_up = hir::get_instruction(fn, index);
      if (!looked_up) return std::unexpected(CompilerDiagnostic::from_error(std::move(looked_up.error())));
      const hir::Instruction& instruction = **looked_up;
      const auto& value = instruction.value;
      // Aliases are followed in block order: a load finds its mark only if the variable was marked
      // earlier in the walk. After `const f = reset`, the load of reset marks a temporary, the
      // store marks f, and a call through f is then recognised.
      if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
        if (run.unconditional_setters.contains(load->place.identifier))
          run.unconditional_setters.insert(instruction.lvalue.identifier);
      } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
        if (run.unconditional_setters.contains(store->value.identifier)) {
          run.unconditional_setters.insert(store->lvalue.place.identifier);
          run.unconditional_setters.insert(instruction.lvalue.identifier);
        }
      } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
        // The result is marked before later instructions are visited, so a call further down in
        // this same function is matched against it.
        auto calls = nested_calls_setter(function->lowered_func, run);
        if (!calls) return std::unexpected(std::move(calls.error()));
        if (*calls) run.unconditional_setters.insert(instruction.lvalue.identifier);
      } else if (const auto* method = std::get_if<v::ObjectMethod>(&value)) {
        auto calls = nested_calls_setter(method->lowered_func, run);
        if (!calls) return std::unexpected(std::move(calls.error()));
        if (*calls) run.unconditional_setters.insert(instruction.lvalue.identifier);
      } else if (const auto* start = std::get_if<v::StartMemoize>(&value)) {
        // A single optional can track one region at a time, so a second start before the matching
        // finish is an internal error and ends the check.
        if (open_memo) return std::unexpected(internal("Unexpected nested StartMemoize instructions"));
        open_memo = start->manual_memo_id;
      } else if (const auto* finish = std::get_if<v::FinishMemoize>(&value)) {
        // The ids must agree as well: start 3 followed by finish 4 fails here, as does a finish
        // with no region open.
        if (!open_memo || *open_memo != finish->manual_memo_id)
          return std::unexpected(internal("Expected FinishMemoize to align with previous StartMemoize instruction"));
        open_memo.reset();
      } else if (const auto* call = std::get_if<v::CallExpression>(&value)) {
        const Place& callee = call->callee;
        if (is_set_state_type(run.arenas, callee) || run.unconditional_setters.contains(callee.identifier)) {
          // An open memo region takes precedence and ignores block conditions, so a setter under
          // `if (a)` between the markers still gives memo_error. Outside a region the same call is
          // reported only if its block runs on every render, which leaves the conditional update
          // suggested by render_error unreported.
          if (open_memo)
            found.push_back(memo_error(callee));
          else if (unconditional->contains(block_id))
            found.push_back(render_error(callee, run.keyed_state));
        }
      }
    }
  }
  return found;
}

}  // namespace set_state_in_render

PassResult validate_no_set_state_in_render(const HirFunction& fn, Environment& env) {
  namespace s = set_state_in_render;
  // The exit id is drawn from the Environment's counter, and the increment keeps it from being
  // given out again. The set of setters starts empty and lives for this one call.
  s::Run run{s::Arenas{env.identifiers, env.types, env.functions},
             env.config.enable_use_keyed_state,
             zoruz_compiler_hir::BlockId(env.next_block_id++),
             {},
             0};
  auto found = s::check_set_state_in_function(fn, run);
  if (!found) return pass_failure(std::move(found.error()));
  // These are the component's own findings; those from nested functions have already been reduced
  // to marks in the set. Recording them does not fail the pass.
  for (auto& diagnostic : *found) env.record_diagnostic(std::move(diagnostic));
  return {};
}

}  // namespace zoruz_compiler_validation
