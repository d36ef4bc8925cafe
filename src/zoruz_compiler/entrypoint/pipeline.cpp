#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/codegen/codegen.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "support/stack.h"
#include "zoruz_compiler/entrypoint/ast_support.h"
#include "zoruz_compiler/entrypoint/debug_print.h"
#include "zoruz_compiler/entrypoint/events.h"
#include "zoruz_compiler/entrypoint/outlined_scopes.h"
#include "zoruz_compiler/entrypoint/validate_source_locations.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/verify.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/optimization/optimization.h"
#include "zoruz_compiler/ssa/ssa.h"
#include "zoruz_compiler/typeinference/typeinference.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler::entrypoint::pipeline {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace sc = zoruz_compiler_ast::scope;
namespace rs = zoruz_compiler_reactive_scopes;
namespace opt = zoruz_compiler_optimization;
namespace inf = zoruz_compiler_inference;
namespace val = zoruz_compiler_validation;
using diag::PassResult;
using hir::environment::Environment;

namespace {

thread_local StepObserver step_observer;
// A compilation that continues on a fresh stack keeps the observer of the thread it left.
[[maybe_unused]] const bool step_observer_carried = support::carry_to_fresh_stacks(
    {[]() -> void* { return &step_observer; },
     [](void* observer) { step_observer = *static_cast<const StepObserver*>(observer); }});

bool has_invariant(const CompilerError& errors) { return errors.has_category(diag::ErrorCategory::Invariant); }

// Whether the assertion steps check the HIR: always in builds with assertions, and in any build
// when SOLVANE_COMPILER_VERIFY=1 is set or the configuration asks for valid mutable ranges.
bool verification_on(const hir::environment::EnvironmentConfig& config) {
#ifndef NDEBUG
  static_cast<void>(config);
  return true;
#else
  const char* value = std::getenv("SOLVANE_COMPILER_VERIFY");
  return (value != nullptr && std::string_view(value) == "1") || config.assert_valid_mutable_ranges;
#endif
}

// SOLVANE_COMPILER_DUMP=Function:Step: the step after which the named function is printed to
// stderr, when the variable names this function.
std::optional<std::string> dump_step(std::string_view function) {
  const char* value = std::getenv("SOLVANE_COMPILER_DUMP");
  if (value == nullptr || function.empty()) return std::nullopt;
  const std::string_view request(value);
  const auto colon = request.rfind(':');
  if (colon == std::string_view::npos || request.substr(0, colon) != function) return std::nullopt;
  return std::string(request.substr(colon + 1));
}

// Runs the steps of one function with their timing, debug entries and observer calls. An
// outlined function's run is quiet: no timing and no debug entries.
class Steps {
 public:
  // `name` is the function's name, which a dump request names.
  Steps(imports::ProgramContext& context, Environment& env, bool quiet, std::string_view name)
      : context_(context),
        env_(env),
        quiet_(quiet),
        verify_(verification_on(env.config)),
        observed_(static_cast<bool>(step_observer)),
        name_(name),
        dump_step_(dump_step(name)) {}

  hir::HirFunction* fn = nullptr;
  rs::ReactiveFunction* reactive = nullptr;

  bool debug() const { return !quiet_ && context_.debug_enabled; }
  // Whether the reactive function may be printed: by the debug dumps or by an observer.
  bool prints_reactive() const { return debug() || observed_ || dump_step_.has_value(); }
  // Whether the function after the step may be shown: by the debug dumps, an observer or a dump request.
  bool shows(std::string_view step) const { return debug() || observed_ || (dump_step_ && *dump_step_ == step); }
  void start(std::string_view timing_name) {
    if (!quiet_) context_.timing.start(timing_name);
  }
  void stop() {
    if (!quiet_) context_.timing.stop();
  }
  void log(std::string_view name, std::string value) {
    context_.log_debug(imports::make_debug_entry(name, std::move(value)));
  }
  // A row that only logs its name.
  void entry(std::string_view name) {
    if (debug()) log(name, "ok");
  }
  // After every step. With no observer and no dump request (the normal case) only the
  // housekeeping's checks run, inline: the showing is out of the way.
  void observe(std::string_view name) const {
    if (dump_step_ || observed_) [[unlikely]]
      show(name);
    release_after(name);
  }

  // An assertion row: when verification is on, the checks that hold after `after` (the step
  // before it) run on the HIR; a problem ends the compilation with an Invariant error and no
  // entry. Its debug entry reads "ok".
  PassResult assertion(std::string_view name, std::string_view after) {
    if (auto r = verify(name, after); !r) return r;
    entry(name);
    return {};
  }
  // The checks that hold after `after`, without a debug entry.
  PassResult verify(std::string_view name, std::string_view after) {
    if (!verify_ || fn == nullptr || reactive != nullptr) return {};
    auto problems = hir::verify::check_after_step(after, env_, *fn);
    if (problems.empty()) return {};
    std::string description;
    for (auto& problem : problems) description += (description.empty() ? "" : "; ") + problem;
    diag::CompilerErrorDetail detail;
    detail.category = diag::ErrorCategory::Invariant;
    detail.reason = std::string(name) + ": the HIR after " + std::string(after) + " is not well formed";
    detail.description = std::move(description);
    CompilerError error;
    error.push_error_detail(std::move(detail));
    return std::unexpected(std::move(error));
  }

  // A step whose debug entry is the function's dump.
  // `dump_timing` names the dump's timing entry after "debug_print:".
  template <class Pass>
  PassResult dumped(std::string_view name, std::string_view timing_name, std::string_view dump_timing, Pass&& pass) {
    start(timing_name);
    if (auto r = pass(); !r) return r;
    stop();
    dump(name, dump_timing);
    observe(name);
    return {};
  }
  // A step whose debug entry reads "ok", logged while its timing runs.
  template <class Pass>
  PassResult checked(std::string_view name, std::string_view timing_name, Pass&& pass) {
    start(timing_name);
    if (auto r = pass(); !r) return r;
    entry(name);
    stop();
    observe(name);
    return {};
  }
  // A step without a debug entry.
  template <class Pass>
  PassResult silent(std::string_view name, std::string_view timing_name, Pass&& pass) {
    start(timing_name);
    if (auto r = pass(); !r) return r;
    stop();
    observe(name);
    return {};
  }

  void dump(std::string_view name, std::string_view timing_name) {
    if (debug()) [[unlikely]]
      log_dump(name, timing_name);
  }

 private:
  [[gnu::noinline]] void log_dump(std::string_view name, std::string_view timing_name) {
    context_.timing.start("debug_print:" + std::string(timing_name));
    log(name, text());
    context_.timing.stop();
  }
  // The dump request's print and the observer's call.
  [[gnu::noinline]] void show(std::string_view name) const {
    if (dump_step_ && *dump_step_ == name) print_dump(name);
    if (observed_) step_observer(StepView{name, reactive ? nullptr : fn, reactive, env_});
  }
  // The function as the debug entries print it: its HIR, or its reactive tree once built.
  std::string text() const {
    if (reactive) {
      return rs::debug_reactive_function_with_formatter(
          *reactive, env_, rs::PrintOptions{}, [](hir::print::PrintFormatter& printer, const hir::HirFunction& nested) {
            debug_print::format_hir_function_into(printer, nested);
          });
    }
    return debug_print::debug_hir(*fn, env_);
  }
  void print_dump(std::string_view step) const {
    const std::string body = text();
    std::fprintf(stderr, "== %.*s after %.*s ==\n%s\n", static_cast<int>(name_.size()), name_.data(),
                 static_cast<int>(step.size()), step.data(), body.c_str());
  }

  // The memory housekeeping, after every step: what no later step reads goes after the last step
  // that reads it, then the freed pages go back.
  void release_after(std::string_view step) const {
    // No pass after this one reads an instruction's effects, only a printed dump does: a large
    // function's effects are a tenth of its HIR.
    if (step == "ValidateNoFreezingKnownMutableFunctions" && fn != nullptr && !prints_reactive()) [[unlikely]]
      release_effects();
    // That pass is the last to widen shared ranges: the filings of identifiers by range identity
    // (a few bytes per identifier) are not read again, and go before code generation.
    if (step == "MergeReactiveScopesThatInvalidateTogether") [[unlikely]]
      release_range_filings();
    if (hir::current_location_table().size() >= 100000) [[unlikely]]
      trim();
  }
  [[gnu::noinline]] void release_effects() const {
    for (auto& instruction : fn->instructions) instruction.effects.reset();
  }
  [[gnu::noinline]] void release_range_filings() const {
    env_.range_members.clear();
    env_.range_filings = decltype(env_.range_filings){};
  }
  // Gives the pages a large function's last pass freed back, so that the next pass's peak does
  // not stack on them. A trim walks the whole heap, so after one the next waits until ten times
  // its cost has passed: trimming then costs at most a tenth of the compilation.
  [[gnu::noinline]] void trim() const {
    const auto start = std::chrono::steady_clock::now();
    if (start < next_trim_) return;
    malloc_trim(0);
    const auto end = std::chrono::steady_clock::now();
    next_trim_ = end + 10 * (end - start);
  }
  imports::ProgramContext& context_;
  Environment& env_;
  bool quiet_;
  bool verify_;
  // Whether an observer was set when the function's compilation began: read once, not per step.
  bool observed_;
  std::string name_;
  std::optional<std::string> dump_step_;
  mutable std::chrono::steady_clock::time_point next_trim_{};
};

// What the steps of one function work on, and what a step hands on to a later one.
struct Unit {
  Steps& steps;
  Environment& env;
  hir::HirFunction& fn;
  CompilerOutputMode mode;
  imports::ProgramContext& context;
  // An outlined function's run, which leaves out the steps only the main pipeline runs.
  bool outlined = false;
  // From InferReactivePlaces to InferReactiveScopeVariables: the steps between them change no
  // block, instruction, identifier or range, so the second forms the same groups.
  std::optional<inf::MutableGroups> mutable_groups = {};
  // From MemoizeFbtAndMacroOperandsInSameScope, for function outlining and code generation.
  opt::FbtOperands fbt_operands = {};
  // From BuildReactiveFunction on.
  std::optional<rs::ReactiveFunction> reactive = {};
  // Whether the HIR held manual memo markers when the tree was built from it.
  bool memo_markers = true;
  // From RenameVariables, for code generation.
  std::unordered_set<std::string> unique_names = {};
  // From codegen.
  std::optional<CodegenFunction> generated = {};
  // Whether no identifier names a scope; see `Skip::Unscoped`.
  std::optional<bool> unscoped = {};

  bool lint() const { return mode == CompilerOutputMode::Lint; }
  const EnvironmentConfig& config() const { return env.config; }
  rs::ReactiveFunction& tree() { return *reactive; }
};

// How a step shows itself.
enum class Kind {
  Dumped,     // its debug entry is the function's dump
  Checked,    // its debug entry reads "ok", logged while its timing runs (a validation)
  Silent,     // no debug entry
  Assertion,  // with verification on, the checks that hold after `after`; its entry reads "ok"
  Verify,     // the same checks, without an entry
  Own,        // the call does its own timing, entries and observer call
};

// When a step that runs has no work: it keeps its timing, debug entry and observer call.
enum class Skip {
  Never,
  // The function has no scope. Scopes are made by InferReactiveScopeVariables alone: a function
  // it gave none (a utility, any function in server-rendering output) skips the passes whose only
  // work is on scopes, which without a scope change nothing.
  Scopeless,
  // No identifier names a scope. From the scopes' alignment to blocks on, every pass finds the
  // scopes through the identifiers that name them (and then through the scope terminals built
  // from those): when none does, as when the method-call alignment took the only scope from a
  // method's property load, the scope passes have nothing to do either. Looked at once, when the
  // first such step runs (no step between the method alignments and it changes identifiers).
  Unscoped,
};

// One row of the pipeline.
struct Step {
  // The debug entry's, observer's and dump request's name.
  std::string_view name;
  Kind kind;
  PassResult (*call)(Unit&) = nullptr;
  // Whether the step runs for this function: a configuration flag, lint output, the main pipeline.
  bool (*runs)(const Unit&) = nullptr;
  Skip skip = Skip::Never;
  // The timing entry's name; the step's name when empty.
  std::string_view timing = {};
  // The dump's timing name after "debug_print:"; the timing name when empty.
  std::string_view dump_timing = {};
  // Assertion and Verify: the step whose checks run.
  std::string_view after = {};
};

using Config = EnvironmentConfig;

bool main_only(const Unit& u) { return !u.outlined; }
bool ssr_only(const Unit& u) { return u.mode == CompilerOutputMode::Ssr; }
bool not_ssr(const Unit& u) { return u.mode != CompilerOutputMode::Ssr; }
// `Flag` is a configuration member: a switch that is on, or a list that is given.
template <auto Flag>
bool flag(const Unit& u) {
  return static_cast<bool>(u.config().*Flag);
}
template <auto Flag>
bool main_flag(const Unit& u) {
  return !u.outlined && flag<Flag>(u);
}
template <auto Flag>
bool main_lint_flag(const Unit& u) {
  return !u.outlined && u.lint() && flag<Flag>(u);
}
// The derived-computations check, when its experimental form (lint only) does not run instead.
bool derived_computations(const Unit& u) {
  return !u.outlined && u.config().validate_no_derived_computations_in_effects &&
         !(u.lint() && u.config().validate_no_derived_computations_in_effects_exp);
}
bool preserves_manual_memoization(const Unit& u) {
  return u.config().enable_preserve_existing_memoization_guarantees ||
         u.config().validate_preserve_existing_memoization_guarantees;
}

// AnalyseFunctions logs the inner functions' texts after its timing stops, then the dump.
PassResult analyse_functions_step(Unit& u) {
  auto& steps = u.steps;
  inf::AnalyseDebugSink sink{
      steps.debug(), {}, [](const hir::HirFunction& inner, const hir::environment::Environment& e) {
        return zoruz_compiler::debug_print::debug_hir(inner, e);
      }};
  steps.start("AnalyseFunctions");
  auto result = inf::analyse_functions(u.fn, u.env, u.outlined ? nullptr : &sink);
  steps.stop();
  if (steps.debug())
    for (auto& text : sink.texts) steps.log("AnalyseFunction (inner)", std::move(text));
  if (!result) return result;
  if (has_invariant(u.env.errors)) return std::unexpected(u.env.take_invariant_errors());
  steps.dump("AnalyseFunctions", "AnalyseFunctions");
  steps.observe("AnalyseFunctions");
  return {};
}

// The steps of a function, in order, from the first prune of maybe-throw edges to code
// generation: the main pipeline and an outlined function's both run this table.
constexpr Step steps_table[] = {
    {"PruneMaybeThrows", Kind::Dumped, [](Unit& u) { return opt::prune_maybe_throws(u.fn, u.env.functions); }},
    {"ValidateContextVariableLValues", Kind::Checked,
     [](Unit& u) {
       return val::validate_context_variable_lvalues_with_errors(u.fn, u.env.functions, u.env.identifiers,
                                                                 u.env.errors);
     },
     main_only},
    {"ValidateUseMemo", Kind::Checked, [](Unit& u) { return val::validate_use_memo(u.fn, u.env); }, main_only},
    {"DropManualMemoization", Kind::Dumped, [](Unit& u) { return opt::drop_manual_memoization(u.fn, u.env); }},
    {"InlineImmediatelyInvokedFunctionExpressions", Kind::Dumped,
     [](Unit& u) { return opt::inline_immediately_invoked_function_expressions(u.fn, u.env); }},
    {"MergeConsecutiveBlocks", Kind::Dumped,
     [](Unit& u) { return opt::merge_consecutive_blocks(u.fn, u.env.functions); }},
    {.name = "AssertConsistentIdentifiers", .kind = Kind::Assertion, .after = "MergeConsecutiveBlocks"},
    {.name = "AssertTerminalSuccessorsExist", .kind = Kind::Assertion, .after = "MergeConsecutiveBlocks"},
    {.name = "SSA",
     .kind = Kind::Dumped,
     .call = [](Unit& u) { return zoruz_compiler_ssa::enter_ssa(u.fn, u.env, u.steps.shows("SSA")); },
     .timing = "EnterSSA",
     .dump_timing = "SSA"},
    {"EliminateRedundantPhi", Kind::Dumped,
     [](Unit& u) { return zoruz_compiler_ssa::eliminate_redundant_phi(u.fn, u.env); }},
    {.name = "AssertConsistentIdentifiers", .kind = Kind::Assertion, .after = "EliminateRedundantPhi"},
    {"ConstantPropagation", Kind::Dumped, [](Unit& u) { return opt::constant_propagation(u.fn, u.env); }},
    {"InferTypes", Kind::Dumped, [](Unit& u) { return zoruz_compiler_typeinference::infer_types(u.fn, u.env); }},
    {"ValidateHooksUsage", Kind::Checked, [](Unit& u) { return val::validate_hooks_usage(u.fn, u.env); },
     flag<&Config::validate_hooks_usage>},
    {"ValidateNoCapitalizedCalls", Kind::Checked,
     [](Unit& u) { return val::validate_no_capitalized_calls(u.fn, u.env); },
     main_flag<&Config::validate_no_capitalized_calls>},
    {"OptimizePropsMethodCalls", Kind::Dumped, [](Unit& u) { return opt::optimize_props_method_calls(u.fn, u.env); }},
    {"AnalyseFunctions", Kind::Own, analyse_functions_step},
    {"InferMutationAliasingEffects", Kind::Dumped,
     [](Unit& u) { return inf::infer_mutation_aliasing_effects(u.fn, u.env, false); }},
    {"OptimizeForSSR", Kind::Dumped, [](Unit& u) { return opt::optimize_for_ssr(u.fn, u.env); }, ssr_only},
    {"DeadCodeElimination", Kind::Dumped, [](Unit& u) { return opt::dead_code_elimination(u.fn, u.env); }},
    {.name = "PruneMaybeThrows",
     .kind = Kind::Dumped,
     .call = [](Unit& u) { return opt::prune_maybe_throws(u.fn, u.env.functions); },
     .timing = "PruneMaybeThrows2"},
    {"InferMutationAliasingRanges", Kind::Dumped,
     [](Unit& u) { return inf::infer_mutation_aliasing_ranges(u.fn, u.env); }},
    {.name = "AssertValidMutableRanges", .kind = Kind::Verify, .after = "InferMutationAliasingRanges"},
    {"ValidateLocalsNotReassignedAfterRender", Kind::Checked,
     [](Unit& u) { return val::validate_locals_not_reassigned_after_render(u.fn, u.env); }},
    {"ValidateNoRefAccessInRender", Kind::Checked,
     [](Unit& u) { return val::validate_no_ref_access_in_render(u.fn, u.env); },
     flag<&Config::validate_ref_access_during_render>},
    {"ValidateNoSetStateInRender", Kind::Checked,
     [](Unit& u) { return val::validate_no_set_state_in_render(u.fn, u.env); },
     flag<&Config::validate_no_set_state_in_render>},
    {"ValidateNoDerivedComputationsInEffects", Kind::Checked,
     [](Unit& u) { return val::validate_no_derived_computations_in_effects_exp(u.fn, u.env); },
     main_lint_flag<&Config::validate_no_derived_computations_in_effects_exp>},
    {"ValidateNoDerivedComputationsInEffects", Kind::Checked,
     [](Unit& u) { return val::validate_no_derived_computations_in_effects(u.fn, u.env); }, derived_computations},
    {"ValidateNoSetStateInEffects", Kind::Checked,
     [](Unit& u) { return val::validate_no_set_state_in_effects(u.fn, u.env); },
     main_lint_flag<&Config::validate_no_set_state_in_effects>},
    {"ValidateNoJSXInTryStatement", Kind::Checked,
     [](Unit& u) { return val::validate_no_jsx_in_try_statement(u.fn, u.env); },
     main_lint_flag<&Config::validate_no_jsx_in_try_statements>},
    {"ValidateNoFreezingKnownMutableFunctions", Kind::Checked,
     [](Unit& u) { return val::validate_no_freezing_known_mutable_functions(u.fn, u.env); }},
    {"InferReactivePlaces", Kind::Dumped, [](Unit& u) { return inf::infer_reactive_places(u.fn, u.env, &u.mutable_groups); }},
    {"ValidateExhaustiveDependencies", Kind::Checked,
     [](Unit& u) { return val::validate_exhaustive_dependencies(u.fn, u.env); }},
    {"RewriteInstructionKindsBasedOnReassignment", Kind::Dumped,
     [](Unit& u) { return zoruz_compiler_ssa::rewrite_instruction_kinds_based_on_reassignment(u.fn, u.env); }},
    {"ValidateStaticComponents", Kind::Checked, [](Unit& u) { return val::validate_static_components(u.fn, u.env); },
     main_lint_flag<&Config::validate_static_components>},
    {"InferReactiveScopeVariables", Kind::Dumped,
     [](Unit& u) { return inf::infer_reactive_scope_variables(u.fn, u.env, &u.mutable_groups); }, not_ssr},
    {"MemoizeFbtAndMacroOperandsInSameScope", Kind::Dumped,
     [](Unit& u) -> PassResult {
       auto operands = inf::memoize_fbt_and_macro_operands_in_same_scope(u.fn, u.env);
       if (!operands) return std::unexpected(std::move(operands.error()));
       u.fbt_operands = std::move(*operands);
       return {};
     }},
    {"OutlineJsx", Kind::Silent, [](Unit& u) { return opt::outline_jsx(u.fn, u.env); },
     main_flag<&Config::enable_jsx_outlining>},
    {"NameAnonymousFunctions", Kind::Dumped, [](Unit& u) { return opt::name_anonymous_functions(u.fn, u.env); },
     flag<&Config::enable_name_anonymous_functions>},
    {"OutlineFunctions", Kind::Dumped, [](Unit& u) { return opt::outline_functions(u.fn, u.env, u.fbt_operands); },
     flag<&Config::enable_function_outlining>},
    {"AlignMethodCallScopes", Kind::Dumped, [](Unit& u) { return inf::align_method_call_scopes(u.fn, u.env); }, nullptr,
     Skip::Scopeless},
    {"AlignObjectMethodScopes", Kind::Dumped, [](Unit& u) { return inf::align_object_method_scopes(u.fn, u.env); },
     nullptr, Skip::Scopeless},
    {"PruneUnusedLabelsHIR", Kind::Dumped, [](Unit& u) { return opt::prune_unused_labels_hir(u.fn); }},
    {"AlignReactiveScopesToBlockScopesHIR", Kind::Dumped,
     [](Unit& u) { return inf::align_reactive_scopes_to_block_scopes_hir(u.fn, u.env); }, nullptr, Skip::Unscoped},
    {"MergeOverlappingReactiveScopesHIR", Kind::Dumped,
     [](Unit& u) { return inf::merge_overlapping_reactive_scopes_hir(u.fn, u.env); }, nullptr, Skip::Unscoped},
    {.name = "AssertValidBlockNesting", .kind = Kind::Assertion, .after = "MergeOverlappingReactiveScopesHIR"},
    {"BuildReactiveScopeTerminalsHIR", Kind::Dumped,
     [](Unit& u) { return inf::build_reactive_scope_terminals_hir(u.fn, u.env); }},
    {.name = "AssertValidBlockNesting", .kind = Kind::Assertion, .after = "BuildReactiveScopeTerminalsHIR"},
    {"FlattenReactiveLoopsHIR", Kind::Dumped, [](Unit& u) { return inf::flatten_reactive_loops_hir(u.fn); }, nullptr,
     Skip::Unscoped},
    {"FlattenScopesWithHooksOrUseHIR", Kind::Dumped,
     [](Unit& u) { return inf::flatten_scopes_with_hooks_or_use_hir(u.fn, u.env); }, nullptr, Skip::Unscoped},
    {.name = "AssertTerminalSuccessorsExist", .kind = Kind::Assertion, .after = "FlattenScopesWithHooksOrUseHIR"},
    {.name = "AssertTerminalPredsExist", .kind = Kind::Assertion, .after = "FlattenScopesWithHooksOrUseHIR"},
    {"PropagateScopeDependenciesHIR", Kind::Dumped,
     [](Unit& u) { return inf::propagate_scope_dependencies_hir(u.fn, u.env); }, nullptr, Skip::Unscoped},
    // The steps below read the reactive function and the environment only: the build moves the
    // instructions' values into the tree and frees the blocks and the instruction table, so they
    // are not held alongside the tree through the remaining steps and code generation.
    {"BuildReactiveFunction", Kind::Dumped,
     [](Unit& u) -> PassResult {
       u.memo_markers = val::has_memo_markers(u.fn, u.env);
       auto built = rs::build_reactive_function_consuming(u.fn, u.env, u.steps.prints_reactive());
       if (!built) return std::unexpected(std::move(built.error()));
       u.reactive = std::move(*built);
       u.steps.reactive = &*u.reactive;
       return {};
     }},
    {"AssertWellFormedBreakTargets", Kind::Checked,
     [](Unit& u) { return rs::assert_well_formed_break_targets(u.tree(), u.env); }},
    {"PruneUnusedLabels", Kind::Dumped, [](Unit& u) { return rs::prune_unused_labels(u.tree(), u.env); }},
    {"AssertScopeInstructionsWithinScopes", Kind::Checked,
     [](Unit& u) { return rs::assert_scope_instructions_within_scopes(u.tree(), u.env); }},
    {"PruneNonEscapingScopes", Kind::Dumped, [](Unit& u) { return rs::prune_non_escaping_scopes(u.tree(), u.env); }},
    {"PruneNonReactiveDependencies", Kind::Dumped,
     [](Unit& u) { return rs::prune_non_reactive_dependencies(u.tree(), u.env); }, nullptr, Skip::Unscoped},
    {"PruneUnusedScopes", Kind::Dumped, [](Unit& u) { return rs::prune_unused_scopes(u.tree(), u.env); }, nullptr,
     Skip::Unscoped},
    {"MergeReactiveScopesThatInvalidateTogether", Kind::Dumped,
     [](Unit& u) { return rs::merge_reactive_scopes_that_invalidate_together(u.tree(), u.env); }, nullptr,
     Skip::Unscoped},
    {"PruneAlwaysInvalidatingScopes", Kind::Dumped,
     [](Unit& u) { return rs::prune_always_invalidating_scopes(u.tree(), u.env); }, nullptr, Skip::Unscoped},
    {"PropagateEarlyReturns", Kind::Dumped, [](Unit& u) { return rs::propagate_early_returns(u.tree(), u.env); },
     nullptr, Skip::Unscoped},
    {"PruneUnusedLValues", Kind::Dumped, [](Unit& u) { return rs::prune_unused_lvalues(u.tree(), u.env); }},
    {"PromoteUsedTemporaries", Kind::Dumped, [](Unit& u) { return rs::promote_used_temporaries(u.tree(), u.env); }},
    {"ExtractScopeDeclarationsFromDestructuring", Kind::Dumped,
     [](Unit& u) { return rs::extract_scope_declarations_from_destructuring(u.tree(), u.env); }},
    {"StabilizeBlockIds", Kind::Dumped, [](Unit& u) { return rs::stabilize_block_ids(u.tree(), u.env); }},
    {"RenameVariables", Kind::Dumped,
     [](Unit& u) -> PassResult {
       auto names = rs::rename_variables(u.tree(), u.env);
       if (!names) return std::unexpected(std::move(names.error()));
       u.unique_names = std::move(*names);
       u.context.merge_uid_known_names(u.unique_names);
       return {};
     }},
    {"PruneHoistedContexts", Kind::Dumped, [](Unit& u) { return rs::prune_hoisted_contexts(u.tree(), u.env); }},
    {"ValidatePreservedManualMemoization", Kind::Checked,
     [](Unit& u) -> PassResult {
       // Every finding is about a manual memo block; without markers there is none.
       if (!u.memo_markers) return {};
       return val::validate_preserved_manual_memoization(u.tree(), u.env);
     },
     preserves_manual_memoization},
    // Code generation takes the tree apart as it builds the output (nothing reads the tree after
    // it; the step's observers see it emptied), so the two are not held whole at once.
    {"codegen", Kind::Silent,
     [](Unit& u) -> PassResult {
       auto result = rs::codegen_function(std::move(u.tree()), u.env, std::move(u.unique_names), u.fbt_operands);
       if (!result) return std::unexpected(std::move(result.error()));
       u.generated = std::move(*result);
       return {};
     }},
};

bool skipped(Skip skip, Unit& u) {
  switch (skip) {
    case Skip::Never:
      return false;
    case Skip::Scopeless:
      return u.env.scopes.empty();
    case Skip::Unscoped:
      if (!u.unscoped) {
        bool unscoped = u.env.scopes.empty();
        if (!unscoped) {
          // One look at each identifier at most, and usually a few.
          unscoped = true;
          for (const auto& identifier : u.env.identifiers) {
            if (identifier.scope) {
              unscoped = false;
              break;
            }
          }
        }
        u.unscoped = unscoped;
      }
      return *u.unscoped;
  }
  return false;
}

PassResult run_step(const Step& step, Unit& u) {
  if (step.runs != nullptr && !step.runs(u)) return {};
  auto& steps = u.steps;
  const auto call = [&]() -> PassResult {
    if (skipped(step.skip, u)) return {};
    auto result = step.call(u);
    // A validation's violations are logged as it ends, before its own entry.
    if (result && !u.env.reported_violations.details.empty())
      log_validation_errors(std::exchange(u.env.reported_violations, {}), u.context);
    return result;
  };
  const std::string_view timing = step.timing.empty() ? step.name : step.timing;
  switch (step.kind) {
    case Kind::Dumped:
      return steps.dumped(step.name, timing, step.dump_timing.empty() ? timing : step.dump_timing, call);
    case Kind::Checked:
      return steps.checked(step.name, timing, call);
    case Kind::Silent:
      return steps.silent(step.name, timing, call);
    case Kind::Assertion:
      return steps.assertion(step.name, step.after);
    case Kind::Verify:
      return steps.verify(step.name, step.after);
    case Kind::Own:
      return step.call(u);
  }
  return {};
}

// Every step of the table, in order; the first that fails ends the function's compilation.
CompilerResult<CodegenFunction> run_passes(Unit u) {
  for (const Step& step : steps_table)
    if (auto result = run_step(step, u); !result) return std::unexpected(std::move(result.error()));
  if (!u.generated) return diag::internal_failure("The pipeline ended without code generation");
  return std::move(*u.generated);
}

void set_up(Environment& env, ZoruzFunctionType fn_type, CompilerOutputMode mode) {
  env.fn_type = fn_type;
  env.output_mode = mode;
}

}  // namespace

StepObserver set_step_observer(StepObserver observer) { return std::exchange(step_observer, std::move(observer)); }

CompilerResult<CodegenFunction> compile_fn(FunctionNode function, std::optional<std::string> name,
                                           const sc::ScopeInfo& scope_info, ZoruzFunctionType fn_type,
                                           CompilerOutputMode output_mode, const EnvironmentConfig& config,
                                           imports::ProgramContext& context) {
  // The function's HIR locations live in one table, and its passes' containers in one memory,
  // until it is compiled; declared first, so everything holding a handle into them goes first.
  const hir::LocationScope locations;
  const hir::FunctionMemoryScope memory;
  auto env = Environment::with_config(config);
  set_up(env, fn_type, output_mode);
  env.program_texts = {context.code ? std::optional<std::string_view>(*context.code) : std::nullopt,
                       context.code_digest,
                       context.filename,
                       context.instrument_fn_name,
                       context.instrument_gating_name,
                       context.hook_guard_name};
  // The program's names and references are looked at in place, not copied for each function.
  env.seed_uid_known_names(context.uid_known_names);
  env.referenced_positions = &scope_info.reference_to_binding;

  Steps steps(context, env, false, name ? std::string_view(*name) : std::string_view());
  // Lowering names the function itself; the discovered name is what the caller reports, and
  // what a dump request names.
  context.timing.start("lower");
  // The HIR holds all that the steps below read of the function, but for the source-location
  // check, which reads the source again. A source that may go is freed statement by statement
  // as it is lowered, and the rest once lowering ends, however it ends: the hook makes it come
  // back when the function is not replaced.
  auto lowered_hook = std::exchange(context.on_lowered, nullptr);
  if (env.config.validate_source_locations) lowered_hook = nullptr;
  auto lowered = zoruz_compiler_lowering::build_hir::lower(function, scope_info, env, lowered_hook != nullptr);
  if (lowered_hook) lowered_hook();
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  context.timing.stop();
  for (const auto& rename : env.renames)
    context.renames.push_back({rename.source_name, rename.new_name, rename.declaration_start});
  if (has_invariant(env.errors)) return std::unexpected(env.take_invariant_errors());
  auto& fn = *lowered;
  steps.fn = &fn;
  steps.dump("HIR", "HIR");
  steps.observe("HIR");

  auto generated = run_passes({steps, env, fn, output_mode, context, false});
  if (!generated) return generated;

  if (env.config.validate_source_locations)
    validate_source_locations::validate_source_locations(function, *generated, env);
  if (env.config.throw_unknown_exception_testonly) {
    CompilerError error;
    error.push_error_detail(
        {diag::ErrorCategory::Invariant, "unexpected error", std::nullopt, std::nullopt, std::nullopt});
    return std::unexpected(std::move(error));
  }
  if (!env.errors.details.empty()) {
    if (env.known_names) context.merge_uid_known_names(*env.known_names);
    CompilerError error = std::move(env.errors);
    error.is_thrown = false;
    return std::unexpected(std::move(error));
  }
  auto outlined = compile_outlined_functions(*generated, output_mode, config, context);
  if (env.known_names) context.merge_uid_known_names(*env.known_names);
  if (!outlined) return std::unexpected(std::move(outlined.error()));
  return generated;
}

CompilerResult<void> compile_outlined_functions(CodegenFunction& generated, CompilerOutputMode output_mode,
                                                const EnvironmentConfig& config, imports::ProgramContext& context) {
  std::vector<rs::OutlinedFunction> outlined;
  for (auto& entry : generated.outlined) {
    if (!entry.type) {
      outlined.push_back(std::move(entry));
      continue;
    }
    std::optional<std::string> outlined_name;
    if (entry.fn.id) outlined_name = entry.fn.id->name;
    // The parent refers to the outlined function by name: when that function does not compile,
    // neither does the parent, which is then left as written.
    auto compiled = compile_outlined_fn(std::move(entry.fn), outlined_name, *entry.type, output_mode, config, context);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    outlined.push_back({std::move(*compiled), entry.type});
  }
  generated.outlined = std::move(outlined);
  return {};
}

CompilerResult<CodegenFunction> compile_outlined_fn(CodegenFunction outlined, std::optional<std::string> name,
                                                    ZoruzFunctionType fn_type, CompilerOutputMode output_mode,
                                                    const EnvironmentConfig& config, imports::ProgramContext& context) {
  const hir::LocationScope locations;
  const hir::FunctionMemoryScope memory;
  auto env = Environment::with_config(config);
  set_up(env, fn_type, output_mode);
  const auto scope_info = outlined_scope_info(outlined);
  ast::FunctionDeclaration declaration;
  declaration.base.node_type = "FunctionDeclaration";
  declaration.id = std::move(outlined.id);
  declaration.params = std::move(outlined.params);
  declaration.body.base.node_type = "BlockStatement";
  declaration.body.body = std::move(outlined.body.body);
  declaration.generator = outlined.generator;
  declaration.is_async = outlined.is_async;

  auto lowered = zoruz_compiler_lowering::build_hir::lower(&declaration, scope_info, env);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  if (has_invariant(env.errors)) return std::unexpected(env.take_invariant_errors());
  Steps steps(context, env, true, name ? std::string_view(*name) : std::string_view());
  steps.fn = &*lowered;
  steps.observe("HIR");
  auto generated = run_passes({steps, env, *lowered, output_mode, context, true});
  if (!generated) return generated;
  // As for any function: an error a step recorded without stopping fails the compilation.
  if (!env.errors.details.empty()) {
    CompilerError error = std::move(env.errors);
    error.is_thrown = false;
    return std::unexpected(std::move(error));
  }
  for (auto& entry : generated->outlined) entry.fn.outlined.clear();
  return generated;
}

void log_validation_errors(const CompilerError& errors, imports::ProgramContext& context) {
  const events::DetailForm form{&context.loc_filename, false, false, false};
  for (const auto& item : errors.details)
    context.log_event(zoruz_compiler_bridge::CompileErrorEvent{std::nullopt, events::make_event_detail(item, form)});
}

}  // namespace zoruz_compiler::entrypoint::pipeline
