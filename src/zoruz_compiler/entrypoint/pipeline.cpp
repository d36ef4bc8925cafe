#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/codegen/codegen.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/stack.h"
#include "zoruz_compiler/entrypoint/ast_support.h"
#include "zoruz_compiler/entrypoint/debug_print.h"
#include "zoruz_compiler/entrypoint/events.h"
#include "zoruz_compiler/entrypoint/outlined_scopes.h"
#include "zoruz_compiler/entrypoint/validate_source_locations.h"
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
using hir::environment::Environment;

namespace {

thread_local StepObserver step_observer;
// A compilation that continues on a fresh stack keeps the observer of the thread it left.
[[maybe_unused]] const bool step_observer_carried = support::carry_to_fresh_stacks(
    {[]() -> void* { return &step_observer; },
     [](void* observer) { step_observer = *static_cast<const StepObserver*>(observer); }});

// A validation's reported violations, logged once it has succeeded.
CompilerResult<void> log_reported(CompilerResult<void> result, Environment& env, imports::ProgramContext& context) {
  if (result && !env.reported_violations.details.empty())
    log_validation_errors(std::exchange(env.reported_violations, {}), context);
  return result;
}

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
        name_(name),
        dump_step_(dump_step(name)) {}

  hir::HirFunction* fn = nullptr;
  rs::ReactiveFunction* reactive = nullptr;

  bool debug() const { return !quiet_ && context_.debug_enabled; }
  // Whether the reactive function may be printed: by the debug dumps or by an observer.
  bool prints_reactive() const { return debug() || static_cast<bool>(step_observer) || dump_step_.has_value(); }
  // Whether the function after the step may be shown: by the debug dumps, an observer or a dump request.
  bool shows(std::string_view step) const {
    return debug() || static_cast<bool>(step_observer) || (dump_step_ && *dump_step_ == step);
  }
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
  void observe(std::string_view name) const {
    if (dump_step_ && *dump_step_ == name) print_dump(name);
    if (step_observer) step_observer(StepView{name, reactive ? nullptr : fn, reactive, env_});
    release_after(name);
  }

  // An assertion row: when verification is on, the checks that hold after `after` (the step
  // before it) run on the HIR; a problem ends the compilation with an Invariant error and no
  // entry. Its debug entry reads "ok".
  CompilerResult<void> assertion(std::string_view name, std::string_view after) {
    if (auto r = verify(name, after); !r) return r;
    entry(name);
    return {};
  }
  // The checks that hold after `after`, without a debug entry.
  CompilerResult<void> verify(std::string_view name, std::string_view after) {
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
  CompilerResult<void> dumped(std::string_view name, std::string_view timing_name, std::string_view dump_timing,
                              Pass&& pass) {
    start(timing_name);
    if (auto r = pass(); !r) return r;
    stop();
    dump(name, dump_timing);
    observe(name);
    return {};
  }
  template <class Pass>
  CompilerResult<void> dumped(std::string_view name, std::string_view timing_name, Pass&& pass) {
    return dumped(name, timing_name, timing_name, std::forward<Pass>(pass));
  }
  template <class Pass>
  CompilerResult<void> dumped(std::string_view name, Pass&& pass) {
    return dumped(name, name, std::forward<Pass>(pass));
  }
  // A step whose debug entry reads "ok", logged while its timing runs.
  template <class Pass>
  CompilerResult<void> checked(std::string_view name, Pass&& pass) {
    start(name);
    if (auto r = pass(); !r) return r;
    entry(name);
    stop();
    observe(name);
    return {};
  }
  // A step without a debug entry.
  template <class Pass>
  CompilerResult<void> silent(std::string_view name, Pass&& pass) {
    start(name);
    if (auto r = pass(); !r) return r;
    stop();
    observe(name);
    return {};
  }

  void dump(std::string_view name, std::string_view timing_name) {
    if (!debug()) return;
    context_.timing.start("debug_print:" + std::string(timing_name));
    log(name, text());
    context_.timing.stop();
  }

 private:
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
    if (step == "ValidateNoFreezingKnownMutableFunctions" && fn != nullptr && !prints_reactive())
      for (auto& instruction : fn->instructions) instruction.effects.reset();
    // That pass is the last to widen shared ranges: the filings of identifiers by range identity
    // (a few bytes per identifier) are not read again, and go before code generation.
    if (step == "MergeReactiveScopesThatInvalidateTogether") {
      env_.range_members = decltype(env_.range_members){};
      env_.range_filings = decltype(env_.range_filings){};
    }
    trim();
  }
  // Gives the pages a large function's last pass freed back, so that the next pass's peak does
  // not stack on them. A trim walks the whole heap, so after one the next waits until ten times
  // its cost has passed: trimming then costs at most a tenth of the compilation.
  void trim() const {
    if (hir::current_location_table().size() < 100000) return;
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
  std::string name_;
  std::optional<std::string> dump_step_;
  mutable std::chrono::steady_clock::time_point next_trim_{};
};

template <class F>
auto run(F f) {
  return [f = std::move(f)]() mutable -> CompilerResult<void> {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  };
}

// `pass`, unless `skip`: a step that has no work keeps its timing, debug entry and observer call.
template <class F>
auto unless(bool skip, F f) {
  return [skip, pass = run(std::move(f))]() mutable -> CompilerResult<void> {
    if (skip) return {};
    return pass();
  };
}

// The steps both pipelines share, from the first prune of maybe-throw edges to code generation.
// `outlined` leaves out the steps that an outlined function does not run.
struct Shared {
  Steps& steps;
  Environment& env;
  hir::HirFunction& fn;
  CompilerOutputMode mode;
  imports::ProgramContext& context;
  bool outlined;
};

CompilerResult<CodegenFunction> run_passes(Shared s) {
  auto& env = s.env;
  auto& fn = s.fn;
  auto& steps = s.steps;
  const auto& config = env.config;
  const bool lint = s.mode == CompilerOutputMode::Lint;
  const bool full = !s.outlined;
#define TRY(expr) \
  if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_.error()))

  TRY(steps.dumped("PruneMaybeThrows", run([&] { return opt::prune_maybe_throws(fn, env.functions); })));
  if (full) {
    TRY(steps.checked("ValidateContextVariableLValues", run([&] {
                        return val::validate_context_variable_lvalues_with_errors(fn, env.functions, env.identifiers,
                                                                                  env.errors);
                      })));
    TRY(steps.checked("ValidateUseMemo",
                      run([&] { return log_reported(val::validate_use_memo(fn, env), env, s.context); })));
  }
  TRY(steps.dumped("DropManualMemoization", run([&] { return opt::drop_manual_memoization(fn, env); })));
  TRY(steps.dumped("InlineImmediatelyInvokedFunctionExpressions",
                   run([&] { return opt::inline_immediately_invoked_function_expressions(fn, env); })));
  TRY(steps.dumped("MergeConsecutiveBlocks", run([&] { return opt::merge_consecutive_blocks(fn, env.functions); })));
  TRY(steps.assertion("AssertConsistentIdentifiers", "MergeConsecutiveBlocks"));
  TRY(steps.assertion("AssertTerminalSuccessorsExist", "MergeConsecutiveBlocks"));
  TRY(steps.dumped("SSA", "EnterSSA", "SSA",
                   run([&] { return zoruz_compiler_ssa::enter_ssa(fn, env, steps.shows("SSA")); })));
  TRY(steps.dumped("EliminateRedundantPhi", run([&] { return zoruz_compiler_ssa::eliminate_redundant_phi(fn, env); })));
  TRY(steps.assertion("AssertConsistentIdentifiers", "EliminateRedundantPhi"));
  TRY(steps.dumped("ConstantPropagation", run([&] { return opt::constant_propagation(fn, env); })));
  TRY(steps.dumped("InferTypes", run([&] { return zoruz_compiler_typeinference::infer_types(fn, env); })));
  if (config.validate_hooks_usage)
    TRY(steps.checked("ValidateHooksUsage", run([&] { return val::validate_hooks_usage(fn, env); })));
  if (full && config.validate_no_capitalized_calls)
    TRY(steps.checked("ValidateNoCapitalizedCalls", run([&] { return val::validate_no_capitalized_calls(fn, env); })));
  TRY(steps.dumped("OptimizePropsMethodCalls", run([&] { opt::optimize_props_method_calls(fn, env); })));

  // AnalyseFunctions logs the inner functions' texts after its timing stops, then the dump.
  {
    inf::AnalyseDebugSink sink{
        steps.debug(), {}, [](const hir::HirFunction& inner, const hir::environment::Environment& e) {
          return zoruz_compiler::debug_print::debug_hir(inner, e);
        }};
    steps.start("AnalyseFunctions");
    auto result = inf::analyse_functions(fn, env, s.outlined ? nullptr : &sink);
    steps.stop();
    if (steps.debug())
      for (auto& text : sink.texts) steps.log("AnalyseFunction (inner)", std::move(text));
    TRY(std::move(result));
    if (has_invariant(env.errors)) return std::unexpected(env.take_invariant_errors());
    steps.dump("AnalyseFunctions", "AnalyseFunctions");
    steps.observe("AnalyseFunctions");
  }

  TRY(steps.dumped("InferMutationAliasingEffects",
                   run([&] { return inf::infer_mutation_aliasing_effects(fn, env, false); })));
  if (s.mode == CompilerOutputMode::Ssr)
    TRY(steps.dumped("OptimizeForSSR", run([&] { opt::optimize_for_ssr(fn, env); })));
  TRY(steps.dumped("DeadCodeElimination", run([&] { return opt::dead_code_elimination(fn, env); })));
  TRY(steps.dumped("PruneMaybeThrows", "PruneMaybeThrows2",
                   run([&] { return opt::prune_maybe_throws(fn, env.functions); })));
  TRY(steps.dumped("InferMutationAliasingRanges", run([&] { return inf::infer_mutation_aliasing_ranges(fn, env); })));
  TRY(steps.verify("AssertValidMutableRanges", "InferMutationAliasingRanges"));
  TRY(steps.checked("ValidateLocalsNotReassignedAfterRender",
                    run([&] { return val::validate_locals_not_reassigned_after_render(fn, env); })));
  if (config.validate_ref_access_during_render)
    TRY(steps.checked("ValidateNoRefAccessInRender", run([&] { val::validate_no_ref_access_in_render(fn, env); })));
  if (config.validate_no_set_state_in_render)
    TRY(steps.checked("ValidateNoSetStateInRender",
                      run([&] { return val::validate_no_set_state_in_render(fn, env); })));
  // Both validations report violations to log, or fail with the error that ends the compilation.
  auto violations = [&](auto validate) {
    return run([&, validate] { return log_reported(validate(fn, env), env, s.context); });
  };
  if (full) {
    if (config.validate_no_derived_computations_in_effects_exp && lint) {
      TRY(steps.checked("ValidateNoDerivedComputationsInEffects",
                        violations(val::validate_no_derived_computations_in_effects_exp)));
    } else if (config.validate_no_derived_computations_in_effects) {
      TRY(steps.checked("ValidateNoDerivedComputationsInEffects",
                        run([&] { return val::validate_no_derived_computations_in_effects(fn, env); })));
    }
    if (config.validate_no_set_state_in_effects && lint)
      TRY(steps.checked("ValidateNoSetStateInEffects", violations(val::validate_no_set_state_in_effects)));
    if (config.validate_no_jsx_in_try_statements && lint)
      TRY(steps.checked("ValidateNoJSXInTryStatement", run([&] {
                          return log_reported(val::validate_no_jsx_in_try_statement(fn, env), env, s.context);
                        })));
  }
  TRY(steps.checked("ValidateNoFreezingKnownMutableFunctions",
                    run([&] { return val::validate_no_freezing_known_mutable_functions(fn, env); })));
  TRY(steps.dumped("InferReactivePlaces", run([&] { return inf::infer_reactive_places(fn, env); })));
  TRY(steps.checked("ValidateExhaustiveDependencies",
                    run([&] { return val::validate_exhaustive_dependencies(fn, env); })));
  TRY(steps.dumped("RewriteInstructionKindsBasedOnReassignment",
                   run([&] { return zoruz_compiler_ssa::rewrite_instruction_kinds_based_on_reassignment(fn, env); })));
  if (full && config.validate_static_components && lint)
    TRY(steps.checked("ValidateStaticComponents",
                      run([&] { return log_reported(val::validate_static_components(fn, env), env, s.context); })));
  if (s.mode != CompilerOutputMode::Ssr)
    TRY(steps.dumped("InferReactiveScopeVariables", run([&] { return inf::infer_reactive_scope_variables(fn, env); })));
  std::unordered_set<hir::IdentifierId> fbt_operands;
  TRY(steps.dumped("MemoizeFbtAndMacroOperandsInSameScope", run([&]() -> CompilerResult<void> {
                     auto operands = inf::memoize_fbt_and_macro_operands_in_same_scope(fn, env);
                     if (!operands) return std::unexpected(std::move(operands.error()));
                     fbt_operands = std::move(*operands);
                     return {};
                   })));
  // Scopes are made by InferReactiveScopeVariables alone. A function it gave none (a utility, any
  // function in server-rendering output) skips the passes whose only work is on scopes: without a
  // scope they change nothing.
  const bool scopeless = env.scopes.empty();
  if (full && config.enable_jsx_outlining)
    TRY(steps.silent("OutlineJsx", run([&] { return opt::outline_jsx(fn, env); })));
  if (config.enable_name_anonymous_functions)
    TRY(steps.dumped("NameAnonymousFunctions", run([&] { opt::name_anonymous_functions(fn, env); })));
  if (config.enable_function_outlining)
    TRY(steps.dumped("OutlineFunctions", run([&] { opt::outline_functions(fn, env, fbt_operands); })));
  TRY(steps.dumped("AlignMethodCallScopes", unless(scopeless, [&] { return inf::align_method_call_scopes(fn, env); })));
  TRY(steps.dumped("AlignObjectMethodScopes",
                   unless(scopeless, [&] { return inf::align_object_method_scopes(fn, env); })));
  // From here on every pass finds the scopes through the identifiers that name them (and then
  // through the scope terminals built from those): when no identifier names one, as when the
  // method-call alignment took the only scope from a method's property load, the scope passes
  // have nothing to do either. One look at each identifier at most, and usually a few.
  bool unscoped = scopeless;
  if (!unscoped) {
    unscoped = true;
    for (const auto& identifier : env.identifiers) {
      if (identifier.scope) {
        unscoped = false;
        break;
      }
    }
  }
  TRY(steps.dumped("PruneUnusedLabelsHIR", run([&] { return opt::prune_unused_labels_hir(fn); })));
  TRY(steps.dumped("AlignReactiveScopesToBlockScopesHIR",
                   unless(unscoped, [&] { return inf::align_reactive_scopes_to_block_scopes_hir(fn, env); })));
  TRY(steps.dumped("MergeOverlappingReactiveScopesHIR",
                   unless(unscoped, [&] { return inf::merge_overlapping_reactive_scopes_hir(fn, env); })));
  TRY(steps.assertion("AssertValidBlockNesting", "MergeOverlappingReactiveScopesHIR"));
  TRY(steps.dumped("BuildReactiveScopeTerminalsHIR",
                   run([&] { return inf::build_reactive_scope_terminals_hir(fn, env); })));
  TRY(steps.assertion("AssertValidBlockNesting", "BuildReactiveScopeTerminalsHIR"));
  TRY(steps.dumped("FlattenReactiveLoopsHIR", unless(unscoped, [&] { return inf::flatten_reactive_loops_hir(fn); })));
  TRY(steps.dumped("FlattenScopesWithHooksOrUseHIR",
                   unless(unscoped, [&] { return inf::flatten_scopes_with_hooks_or_use_hir(fn, env); })));
  TRY(steps.assertion("AssertTerminalSuccessorsExist", "FlattenScopesWithHooksOrUseHIR"));
  TRY(steps.assertion("AssertTerminalPredsExist", "FlattenScopesWithHooksOrUseHIR"));
  TRY(steps.dumped("PropagateScopeDependenciesHIR",
                   unless(unscoped, [&] { return inf::propagate_scope_dependencies_hir(fn, env); })));

  std::optional<rs::ReactiveFunction> reactive_fn;
  steps.start("BuildReactiveFunction");
  {
    // The steps below read the reactive function and the environment only: the build moves the
    // instructions' values into the tree and frees the blocks and the instruction table, so they
    // are not held alongside the tree through the remaining steps and code generation.
    auto built = rs::build_reactive_function_consuming(fn, env, steps.prints_reactive());
    if (!built) return std::unexpected(std::move(built.error()));
    reactive_fn = std::move(*built);
  }
  steps.stop();
  auto& reactive = *reactive_fn;
  steps.reactive = &reactive;
  steps.dump("BuildReactiveFunction", "BuildReactiveFunction");
  steps.observe("BuildReactiveFunction");
  TRY(steps.checked("AssertWellFormedBreakTargets",
                    run([&] { return rs::assert_well_formed_break_targets(reactive, env); })));
  TRY(steps.dumped("PruneUnusedLabels", run([&] { return rs::prune_unused_labels(reactive, env); })));
  TRY(steps.checked("AssertScopeInstructionsWithinScopes",
                    run([&] { return rs::assert_scope_instructions_within_scopes(reactive, env); })));
  TRY(steps.dumped("PruneNonEscapingScopes", run([&] { return rs::prune_non_escaping_scopes(reactive, env); })));
  TRY(steps.dumped("PruneNonReactiveDependencies",
                   unless(unscoped, [&] { return rs::prune_non_reactive_dependencies(reactive, env); })));
  TRY(steps.dumped("PruneUnusedScopes", unless(unscoped, [&] { return rs::prune_unused_scopes(reactive, env); })));
  TRY(steps.dumped("MergeReactiveScopesThatInvalidateTogether", unless(unscoped, [&] {
                     return rs::merge_reactive_scopes_that_invalidate_together(reactive, env);
                   })));
  TRY(steps.dumped("PruneAlwaysInvalidatingScopes",
                   unless(unscoped, [&] { return rs::prune_always_invalidating_scopes(reactive, env); })));
  TRY(steps.dumped("PropagateEarlyReturns", unless(unscoped, [&] { rs::propagate_early_returns(reactive, env); })));
  TRY(steps.dumped("PruneUnusedLValues", run([&] { rs::prune_unused_lvalues(reactive, env); })));
  TRY(steps.dumped("PromoteUsedTemporaries", run([&] { return rs::promote_used_temporaries(reactive, env); })));
  TRY(steps.dumped("ExtractScopeDeclarationsFromDestructuring",
                   run([&] { return rs::extract_scope_declarations_from_destructuring(reactive, env); })));
  TRY(steps.dumped("StabilizeBlockIds", run([&] { rs::stabilize_block_ids(reactive, env); })));
  std::unordered_set<std::string> unique_names;
  TRY(steps.dumped("RenameVariables", run([&]() -> CompilerResult<void> {
                     auto names = rs::rename_variables(reactive, env);
                     if (!names) return std::unexpected(std::move(names.error()));
                     unique_names = std::move(*names);
                     s.context.merge_uid_known_names(unique_names);
                     return {};
                   })));
  TRY(steps.dumped("PruneHoistedContexts", run([&] { return rs::prune_hoisted_contexts(reactive, env); })));
  if (config.enable_preserve_existing_memoization_guarantees ||
      config.validate_preserve_existing_memoization_guarantees)
    TRY(steps.checked("ValidatePreservedManualMemoization",
                      run([&] { val::validate_preserved_manual_memoization(reactive, env); })));
  std::optional<CodegenFunction> generated;
  // Code generation takes the tree apart as it builds the output (nothing reads the tree after
  // it; the step's observers see it emptied), so the two are not held whole at once.
  TRY(steps.silent("codegen", run([&]() -> CompilerResult<void> {
                     auto result =
                         rs::codegen_function(std::move(reactive), env, std::move(unique_names), fbt_operands);
                     if (!result) return std::unexpected(std::move(result.error()));
                     generated = std::move(*result);
                     return {};
                   })));
#undef TRY
  return std::move(*generated);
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
  // The function's HIR locations live in one table until it is compiled; declared first, so
  // everything holding a handle into it goes before it does.
  const hir::LocationScope locations;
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
