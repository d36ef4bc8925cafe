// The per-function pipeline with the stand-in passes: its debug entries and timing entries, the
// step observer, the finishing rules, the outlined function's scope table, and the
// source-location check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "driver_harness.h"
#include "zoruz_compiler/entrypoint/outlined_scopes.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/entrypoint/validate_source_locations.h"

namespace pipeline_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;
namespace imports = zoruz_compiler::entrypoint::imports;
using Mode = hir::environment::CompilerOutputMode;

// These sources go through run() or outlined_from(), and first_function() takes the function from
// the first statement, so a new source has to begin with a function declaration.
constexpr const char* APP = "function App() { return <div />; }";
constexpr const char* APP_WITH_VAR = "function App() { var x = 1; return <div />; }";
// This pair is used together: the code comes from the first and the scope table from the second.
// Both name the function App, so the missing binding for `a` is what makes lowering fail.
constexpr const char* RENAMED_PARAM_A = "function App(a) { return a; }";
constexpr const char* RENAMED_PARAM_B = "function App() { return 1; }";

// GoogleTest calls SetUp before the first test runs, so the sources that run() loads are handed to
// the driver in one batch instead of test by test.
class Sources : public ::testing::Environment {
 public:
  void SetUp() override { driver_test::preload({APP, APP_WITH_VAR, RENAMED_PARAM_A, RENAMED_PARAM_B}); }
};
// The initializer runs during static initialization, before the tests start, and exists for its
// side effect; the variable is never read. GoogleTest takes ownership of the environment, so it
// must not be deleted here.
[[maybe_unused]] const auto* const sources_environment = ::testing::AddGlobalTestEnvironment(new Sources);

// The result refers into the module's syntax tree, so the module must outlive it. An empty program
// throws from at(), and a first statement of another kind throws from std::get.
const ast::FunctionDeclaration& first_function(const driver_test::Module& module) {
  return *std::get<ast::NodeBox<ast::FunctionDeclaration>>(
      std::get<ast::KnownStatement>(module.file.program.body.at(0)));
}

// A clock that moves one microsecond per reading.
zoruz_compiler::TimingClock ticking() {
  // The counter sits behind a shared pointer so that copies of the clock advance together.
  // Successive readings give 0, 1000 and 2000 nanoseconds, which keeps timings independent of the
  // machine.
  auto now = std::make_shared<std::int64_t>(0);
  return [now] { return std::chrono::nanoseconds((*now)++ * 1000); };
}

// What one call of run() leaves behind, copied out of the context so that tests can compare plain
// lists of names. An empty error means that compile_fn succeeded.
struct Outcome {
  std::vector<std::string> debug;   // names of the debug entries
  std::vector<std::string> timing;  // names of the timing entries
  std::vector<std::string> steps;   // names the observer saw
  std::optional<diag::CompilerError> error;
};

// Compiles the first function of the source with a fresh context and collects what the passes
// reported. When scopes_from is given, the syntax tree still comes from source but the scope table
// comes from the other text, which lets a test feed the pipeline a mismatched pair.
Outcome run(const std::string& source, Mode mode, bool debug, hir::environment::EnvironmentConfig config = {},
            const char* scopes_from = nullptr) {
  // The module stays in a local because compile_fn gets a pointer into its tree, which has to
  // remain valid for the whole call.
  auto module = driver_test::load_module(source);
  // The conditional produces a separate scope table, so it survives the temporary module that is
  // loaded when scopes_from is set.
  auto scopes = scopes_from ? driver_test::load_module(scopes_from).scopes : module.scopes;
  auto options = br::default_plugin_options();
  options.debug_logging = debug;
  // Timing is on whatever the debug argument says, so tests can read step names from the timing
  // entries even when debug logging is off.
  options.enable_timing = true;
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false, ticking());
  Outcome out;
  // The observer already installed (the HIR check) still sees every step.
  pipeline::StepObserver previous;
  // The lambda holds `previous` by reference, so the variable must exist before the lambda is
  // made, while its value arrives when set_step_observer returns the observer it replaced. Steps
  // run later, inside compile_fn, and by then the value is in place.
  previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    out.steps.emplace_back(view.step);
    // A step works on one representation at a time: exactly one of the two pointers is set, and
    // both set or both null fails the test with the step's name.
    EXPECT_TRUE((view.hir != nullptr) != (view.reactive != nullptr)) << view.step;
    if (previous) previous(view);
  });
  auto result = pipeline::compile_fn(&first_function(module), "App", scopes, hir::ZoruzFunctionType::Component, mode,
                                     config, context);
  // Restoring the old observer here is required, because the installed lambda refers to `out` and
  // `previous`, which die when this function returns.
  pipeline::set_step_observer(std::move(previous));
  if (!result) out.error = result.error();
  // std::get throws if the log holds anything but a debug event, so a run that logs, say, an error
  // event fails loudly instead of being skipped.
  for (const auto& e : context.ordered_log) out.debug.push_back(std::get<br::DebugEvent>(e).name);
  // Taking the entries consumes the timing data, which is fine because the context is local and is
  // not read again.
  for (const auto& t : std::move(context.timing).into_entries()) out.timing.push_back(t.name);
  return out;
}

// The expected debug log for APP under the default configuration. It is compared as a whole
// vector, so order and repeats count: PruneMaybeThrows, for example, is listed twice because it is
// logged both early and after DeadCodeElimination. These are log names, which can differ from
// timing names: SSA here is EnterSSA in the timing entries. A pass that is added, moved or renamed
// needs the same change here.
const std::vector<std::string> CLIENT_DEBUG = {"HIR",
                                               "PruneMaybeThrows",
                                               "ValidateContextVariableLValues",
                                               "ValidateUseMemo",
                                               "DropManualMemoization",
                                               "InlineImmediatelyInvokedFunctionExpressions",
                                               "MergeConsecutiveBlocks",
                                               "AssertConsistentIdentifiers",
                                               "AssertTerminalSuccessorsExist",
                                               "SSA",
                                               "EliminateRedundantPhi",
                                               "AssertConsistentIdentifiers",
                                               "ConstantPropagation",
                                               "InferTypes",
                                               "ValidateHooksUsage",
                                               "OptimizePropsMethodCalls",
                                               "AnalyseFunctions",
                                               "InferMutationAliasingEffects",
                                               "DeadCodeElimination",
                                               "PruneMaybeThrows",
                                               "InferMutationAliasingRanges",
                                               "ValidateLocalsNotReassignedAfterRender",
                                               "ValidateNoRefAccessInRender",
                                               "ValidateNoSetStateInRender",
                                               "ValidateNoFreezingKnownMutableFunctions",
                                               "InferReactivePlaces",
                                               "ValidateExhaustiveDependencies",
                                               "RewriteInstructionKindsBasedOnReassignment",
                                               "InferReactiveScopeVariables",
                                               "MemoizeFbtAndMacroOperandsInSameScope",
                                               "OutlineFunctions",
                                               "AlignMethodCallScopes",
                                               "AlignObjectMethodScopes",
                                               "PruneUnusedLabelsHIR",
                                               "AlignReactiveScopesToBlockScopesHIR",
                                               "MergeOverlappingReactiveScopesHIR",
                                               "AssertValidBlockNesting",
                                               "BuildReactiveScopeTerminalsHIR",
                                               "AssertValidBlockNesting",
                                               "FlattenReactiveLoopsHIR",
                                               "FlattenScopesWithHooksOrUseHIR",
                                               "AssertTerminalSuccessorsExist",
                                               "AssertTerminalPredsExist",
                                               "PropagateScopeDependenciesHIR",
                                               "BuildReactiveFunction",
                                               "AssertWellFormedBreakTargets",
                                               "PruneUnusedLabels",
                                               "AssertScopeInstructionsWithinScopes",
                                               "PruneNonEscapingScopes",
                                               "PruneNonReactiveDependencies",
                                               "PruneUnusedScopes",
                                               "MergeReactiveScopesThatInvalidateTogether",
                                               "PruneAlwaysInvalidatingScopes",
                                               "PropagateEarlyReturns",
                                               "PruneUnusedLValues",
                                               "PromoteUsedTemporaries",
                                               "ExtractScopeDeclarationsFromDestructuring",
                                               "StabilizeBlockIds",
                                               "RenameVariables",
                                               "PruneHoistedContexts",
                                               "ValidatePreservedManualMemoization"};

// Works on its own copy, so the shared CLIENT_DEBUG stays intact. All matches are removed, not
// just the first, which matters for names that are logged twice.
std::vector<std::string> without(std::vector<std::string> list, const std::string& name) {
  std::erase(list, name);
  return list;
}
// Inserts behind the first match. The `after` name must be in the list, since a failed search
// would give the end iterator, and that cannot be advanced. With InferMutationAliasingEffects as
// `after`, the new name lands just before DeadCodeElimination.
std::vector<std::string> with_after(std::vector<std::string> list, const std::string& after, const std::string& name) {
  list.insert(std::find(list.begin(), list.end(), after) + 1, name);
  return list;
}

// Client and lint output must log the same list for this source, while server output differs from
// it by one entry removed and one added.
TEST(Pipeline, DebugEntriesByMode) {
  const auto client = run(APP, Mode::Client, true);
  EXPECT_EQ(client.debug, CLIENT_DEBUG);
  EXPECT_EQ(run(APP, Mode::Lint, true).debug, CLIENT_DEBUG);
  const auto ssr = run(APP, Mode::Ssr, true);
  // The expected list is derived from the client list, so a pass added for all modes needs one
  // edit. Full equality also pins the place of OptimizeForSSR, not just its presence.
  EXPECT_EQ(ssr.debug, with_after(without(CLIENT_DEBUG, "InferReactiveScopeVariables"), "InferMutationAliasingEffects",
                                  "OptimizeForSSR"));
  // Every debug entry is in the ordered log only, and the function compiles.
  EXPECT_FALSE(client.error);
}

// Flips configuration flags away from the setup used for the plain runs, then counts timing
// entries to see which steps appear in lint and client output.
TEST(Pipeline, GatedSteps) {
  hir::environment::EnvironmentConfig config;
  config.validate_no_set_state_in_effects = true;
  // This flag and the next are both set on purpose: the counts of 1 further down then show that
  // asking for both variants still gives a single entry.
  config.validate_no_derived_computations_in_effects_exp = true;
  config.validate_no_derived_computations_in_effects = true;
  config.validate_no_jsx_in_try_statements = true;
  config.validate_static_components = true;
  // The list is empty but present, and the step is still expected to run once, so it is the
  // presence of a list that turns the check on, not its contents.
  config.validate_no_capitalized_calls = std::vector<std::string>{};
  config.enable_jsx_outlining = true;
  config.enable_name_anonymous_functions = true;
  config.enable_function_outlining = false;
  config.validate_hooks_usage = false;
  // Both memoization flags are cleared together, and ValidatePreservedManualMemoization is
  // expected to vanish. The test does not show which of the two decides it.
  config.enable_preserve_existing_memoization_guarantees = false;
  config.validate_preserve_existing_memoization_guarantees = false;
  // Timing entries are used because OutlineJsx would not show up in the debug log. Debug logging
  // is off, so no dump entries mix with the step names.
  auto lint = run(APP, Mode::Lint, false, config).timing;
  auto client = run(APP, Mode::Client, false, config).timing;
  // Returns a count rather than a yes or no, so a step that runs twice fails the checks for 1 as
  // well.
  auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::count(list.begin(), list.end(), name);
  };
  // These checks are enabled in the configuration for both runs, yet they are expected in lint
  // output alone, so the flag by itself is not enough to run them.
  for (const char* step : {"ValidateNoSetStateInEffects", "ValidateNoJSXInTryStatement", "ValidateStaticComponents"}) {
    EXPECT_EQ(has(lint, step), 1) << step;
    EXPECT_EQ(has(client, step), 0) << step;
  }
  // One variant of the derived-computation check runs in either mode.
  EXPECT_EQ(has(lint, "ValidateNoDerivedComputationsInEffects"), 1);
  EXPECT_EQ(has(client, "ValidateNoDerivedComputationsInEffects"), 1);
  for (const char* step : {"ValidateNoCapitalizedCalls", "OutlineJsx", "NameAnonymousFunctions"})
    EXPECT_EQ(has(client, step), 1) << step;
  for (const char* step : {"OutlineFunctions", "ValidateHooksUsage", "ValidatePreservedManualMemoization"})
    EXPECT_EQ(has(client, step), 0) << step;
  // OutlineJsx and codegen never log a debug entry.
  const auto debug = run(APP, Mode::Client, true, config).debug;
  EXPECT_EQ(has(debug, "OutlineJsx"), 0);
  EXPECT_EQ(has(debug, "codegen"), 0);
  // A positive control: a gated step does reach this log, so the zeros above cannot come from an
  // empty log.
  EXPECT_EQ(has(debug, "NameAnonymousFunctions"), 1);
}

TEST(Pipeline, TimingEntries) {
  const auto quiet = run(APP, Mode::Client, false);
  // Four names are checked below (lower, EnterSSA, PruneMaybeThrows2 and codegen), so fewer
  // entries cannot be right. Stopping here also keeps front() and back() from being called on an
  // empty vector.
  ASSERT_GE(quiet.timing.size(), 4u);
  EXPECT_EQ(quiet.timing.front(), "lower");
  EXPECT_EQ(quiet.timing.back(), "codegen");
  EXPECT_EQ(std::count(quiet.timing.begin(), quiet.timing.end(), "EnterSSA"), 1);
  EXPECT_EQ(std::count(quiet.timing.begin(), quiet.timing.end(), "PruneMaybeThrows2"), 1);
  // No timing entry for rows that only log, and none for dumps without debug logging.
  for (const auto& name : quiet.timing) {
    // The same pass is listed twice in CLIENT_DEBUG, so its absence here shows that logging a step
    // and timing it are separate.
    EXPECT_NE(name, "AssertValidBlockNesting");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the name begins with the prefix.
    EXPECT_NE(name.rfind("debug_print:", 0), 0u) << name;
  }
  EXPECT_EQ(quiet.debug.size(), 0u);
  // With debug logging off, the observer is called as often as there are timing entries. Log-only
  // rows such as AssertValidBlockNesting therefore do not reach the observer.
  EXPECT_EQ(quiet.steps.size(), quiet.timing.size());
  const auto loud = run(APP, Mode::Client, true);
  // Gives the entry right behind the first match, or an empty string when the name is missing or
  // last. A wrong name then shows up as a failed comparison instead of a read past the end.
  auto after = [&](const std::string& name) {
    auto it = std::find(loud.timing.begin(), loud.timing.end(), name);
    return it == loud.timing.end() || it + 1 == loud.timing.end() ? std::string() : *(it + 1);
  };
  EXPECT_EQ(after("lower"), "debug_print:HIR");
  // A dump's name does not always repeat the step's timing name: EnterSSA is dumped as SSA.
  // PruneMaybeThrows2 in the next check keeps its number, although its debug entry is plain
  // PruneMaybeThrows.
  EXPECT_EQ(after("EnterSSA"), "debug_print:SSA");
  EXPECT_EQ(after("PruneMaybeThrows2"), "debug_print:PruneMaybeThrows2");
  // ValidateUseMemo does log a debug entry, but no timed dump comes between it and the next step.
  EXPECT_EQ(after("ValidateUseMemo"), "DropManualMemoization");
  EXPECT_EQ(after("BuildReactiveFunction"), "debug_print:BuildReactiveFunction");
}

// Covers three ways a function can fail: an error that is held until the end, an invariant that
// stops the run early, and a failure marked as thrown.
TEST(Pipeline, FinishingRules) {
  // An error recorded by lowering fails the function only after code generation.
  const auto var = run(APP_WITH_VAR, Mode::Client, true);
  ASSERT_TRUE(var.error);
  EXPECT_FALSE(var.error->is_thrown);
  EXPECT_FALSE(run(APP, Mode::Client, false).error);
  ASSERT_EQ(var.error->details.size(), 1u);
  EXPECT_EQ(diag::item_category(var.error->details[0]), diag::ErrorCategory::Todo);
  // Together with the next check this shows that the whole pipeline ran despite the recorded
  // error: the log reaches its usual last entry and code generation was timed.
  EXPECT_EQ(var.debug.back(), "ValidatePreservedManualMemoization");
  EXPECT_EQ(var.timing.back(), "codegen");
  // An invariant recorded by lowering ends the function right after it: here a parameter that
  // the scope table does not bind.
  const auto invariant = run(RENAMED_PARAM_A, Mode::Client, true, {}, RENAMED_PARAM_B);
  ASSERT_TRUE(invariant.error);
  // Without this guard an empty list would skip the loop, and the category check would pass
  // without testing anything.
  ASSERT_FALSE(invariant.error->details.empty());
  for (const auto& item : invariant.error->details)
    EXPECT_EQ(diag::item_category(item), diag::ErrorCategory::Invariant);
  // Debug logging is on in this run, so the empty log means that the stop comes before even the
  // HIR entry is written. The timing list agrees: it has no debug_print:HIR behind lower.
  EXPECT_TRUE(invariant.debug.empty());
  EXPECT_EQ(invariant.timing, (std::vector<std::string>{"lower"}));
  // The test-only failure.
  hir::environment::EnvironmentConfig config;
  config.throw_unknown_exception_testonly = true;
  const auto thrown = run(APP, Mode::Client, false, config);
  ASSERT_TRUE(thrown.error);
  // This flag separates the failure from the recorded error above, where is_thrown is false.
  EXPECT_TRUE(thrown.error->is_thrown);
  ASSERT_EQ(thrown.error->details.size(), 1u);
  EXPECT_EQ(diag::item_reason(thrown.error->details[0]), "unexpected error");
}

// Calls the logging function directly on hand-built errors, one diagnostic with details and one
// plain error detail, and checks what each becomes as an event.
TEST(Pipeline, ValidationErrorsBecomeEventsWithoutLocations) {
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  // Set so that the test can follow it: the name has to reappear on the location of the first
  // event's detail.
  context.loc_filename = "App.js";
  diag::CompilerError errors;
  diag::CompilerDiagnostic d;
  d.category = diag::ErrorCategory::UseMemo;
  d.reason = "r";
  d.details.push_back(
      diag::DiagnosticErrorDetail{diag::SourceLocation{{1, 2, std::nullopt}, {1, 4, std::nullopt}}, "m", "x"});
  d.details.push_back(diag::DiagnosticHintDetail{"hint"});
  // One default suggestion is enough here, because the test checks that the event carries no
  // suggestions even when the diagnostic has some.
  d.suggestions = std::vector<diag::CompilerSuggestion>{{}};
  errors.push_diagnostic(d);
  errors.push_error_detail({diag::ErrorCategory::Todo, "t", "why", diag::SourceLocation{}, std::nullopt});
  pipeline::log_validation_errors(errors, context);
  ASSERT_EQ(context.events.size(), 2u);
  // The errors must reach both lists with the same content and in the same order, since the
  // vectors are compared whole.
  EXPECT_EQ(context.ordered_log, context.events);
  const auto& first = std::get<br::CompileErrorEvent>(context.events[0]);
  EXPECT_FALSE(first.fn_loc);
  EXPECT_EQ(first.detail.severity, "Error");
  EXPECT_FALSE(first.detail.suggestions);
  ASSERT_TRUE(first.detail.details);
  ASSERT_EQ(first.detail.details->size(), 2u);
  EXPECT_EQ((*first.detail.details)[0].loc->rare->filename, "App.js");
  // The identifier name was given on the diagnostic's detail, next to its message, and is expected
  // to move onto the event's location.
  EXPECT_EQ((*first.detail.details)[0].loc->rare->identifier_name, "x");
  EXPECT_EQ((*first.detail.details)[1], (br::EventDetailItem{"hint", "hint", std::nullopt}));
  const auto& second = std::get<br::CompileErrorEvent>(context.events[1]);
  EXPECT_EQ(second.detail.severity, "Hint");
  // The plain error was built with a location, yet the event must have none.
  EXPECT_FALSE(second.detail.loc);
  EXPECT_FALSE(second.detail.details);
}

// ---- outlined functions

pipeline::CodegenFunction outlined_from(const std::string& source) {
  // The module dies on return, so the name, parameters and body are copied out of it. The result
  // has the shape of a generated function without any pass having run.
  auto module = driver_test::load_module(source);
  const auto& f = first_function(module);
  pipeline::CodegenFunction out;
  out.id = f.id;
  out.params = f.params;
  out.body = f.body;
  return out;
}

// Flattens the table into one line for comparison. Bindings come first, as
// name@start:kind:declaration, and the references follow the bar, as position->name. A missing
// start prints as 0, and any kind other than Param prints as Let.
std::string scope_text(const ast::scope::ScopeInfo& info) {
  std::string out;
  for (const auto& b : info.bindings)
    out += fmt::format("{}@{}:{}:{} ", b.name, b.declaration_start.value_or(0),
                       b.kind == ast::scope::BindingKind::Param ? "Param" : "Let", b.declaration_type);
  out += "|";
  for (const auto& [position, binding] : info.reference_to_binding)
    out += fmt::format(" {}->{}", position, info.bindings[binding.value].name);
  return out;
}

TEST(OutlinedScopes, Examples) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // Positions are running numbers, not source offsets. In the second case the parameter y is 1,
  // the initializer y is 2 and the declared x is 3, so the initializer is numbered before the name
  // it initializes; the x inside the element is 5. In the fourth case `var a` makes no new
  // binding: positions 1, 2 and 3 all lead to the parameter.
  const std::vector<Case> cases = {
      {"function o({ a, b }) {}", "a@1:Param:VariableDeclarator b@2:Param:VariableDeclarator | 1->a 2->b"},
      {"function o(y) { const x = y; return <X x={x} />; }",
       "y@1:Param:VariableDeclarator x@3:Let:VariableDeclarator | 1->y 2->y 3->x 5->x"},
      {"function o(a) { return f(a); }", "a@1:Param:VariableDeclarator | 1->a"},
      {"function o(a) { var a = 1; a; }", "a@1:Param:VariableDeclarator | 1->a 2->a 3->a"},
      {"function o([p, , ...q] = [], { r: s }) { return <><A.B.C>{p}</A.B.C></>; }",
       "p@1:Param:VariableDeclarator q@2:Param:VariableDeclarator s@3:Param:VariableDeclarator | 1->p 2->q 3->s 5->p"},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.push_back(c.source);
  driver_test::preload(sources);
  for (const auto& c : cases) {
    auto outlined = outlined_from(c.source);
    const auto info = pipeline::outlined_scope_info(outlined);
    EXPECT_EQ(scope_text(info), c.expected) << c.source;
    // Guards the index used on the next line. The table holds two scopes, and the function's own
    // is the second.
    ASSERT_EQ(info.scopes.size(), 2u);
    EXPECT_EQ(info.scopes[1].kind, ast::scope::ScopeKind::Function);
    // Position 0 stands for the function itself, so it must resolve to the function scope at index
    // 1 and not to the scope at index 0.
    EXPECT_EQ(info.resolve_scope_for_node(0u), ast::AstScopeId{1});
  }
}

TEST(OutlinedPipeline, ACleanFunctionCompilesQuietly) {
  // Compiled, and nothing of it (events, timing) reaches the context.
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  auto result = pipeline::compile_outlined_fn(outlined_from(APP), "App", hir::ZoruzFunctionType::Component,
                                              Mode::Client, {}, context);
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(context.events.empty());
  EXPECT_TRUE(std::move(context.timing).into_entries().empty());
}

// Builds the expected list from a live main run rather than a fixed one, so reordering the shared
// steps needs no edit here.
TEST(OutlinedPipeline, RunsTheMainStepsInTheirOrderLessTheMainOnlyOnes) {
  // Every gated step on, in lint output: the outlined function's run sees the main run's steps,
  // in the same order, without the steps only a function of the program runs.
  hir::environment::EnvironmentConfig config;
  config.validate_no_set_state_in_effects = true;
  config.validate_no_derived_computations_in_effects_exp = true;
  config.validate_no_jsx_in_try_statements = true;
  config.validate_static_components = true;
  config.validate_no_capitalized_calls = std::vector<std::string>{};
  config.enable_jsx_outlining = true;
  config.enable_name_anonymous_functions = true;
  auto main = run(APP, Mode::Lint, false, config);
  ASSERT_FALSE(main.error);
  // Functions the main run outlined are compiled after its code generation.
  const auto codegen = std::find(main.steps.begin(), main.steps.end(), "codegen");
  // Must stop the test when codegen is missing, because the next statement steps one past this
  // iterator.
  ASSERT_NE(codegen, main.steps.end());
  // The erase starts behind codegen, so codegen stays in the list and the outlined run has to end
  // with it as well.
  main.steps.erase(codegen + 1, main.steps.end());

  std::vector<std::string> outlined;
  pipeline::StepObserver previous;
  previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    outlined.emplace_back(view.step);
    if (previous) previous(view);
  });
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  auto result = pipeline::compile_outlined_fn(outlined_from(APP), "App", hir::ZoruzFunctionType::Component, Mode::Lint,
                                              config, context);
  // The old observer goes back before the next ASSERT, because a failing ASSERT returns from the
  // test at once and would leave an installed lambda that refers to dead locals.
  pipeline::set_step_observer(std::move(previous));
  ASSERT_TRUE(result.has_value());

  auto expected = main.steps;
  for (const char* step : {"ValidateContextVariableLValues", "ValidateUseMemo", "ValidateNoCapitalizedCalls",
                           "ValidateNoDerivedComputationsInEffects", "ValidateNoSetStateInEffects",
                           "ValidateNoJSXInTryStatement", "ValidateStaticComponents", "OutlineJsx"}) {
    // Confirms that the main run really had the step before it is removed. A renamed or disabled
    // step then fails here by name, instead of the erase quietly doing nothing.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), step), 1) << step;
    std::erase(expected, step);
  }
  EXPECT_EQ(outlined, expected);
}

// The source calls useState inside an `if`, which breaks the rule that hooks are not called
// conditionally.
TEST(OutlinedPipeline, ARecordedErrorFailsTheOutlinedFunction) {
  // The hooks check records its error and the passes go on; the error then fails the function,
  // as it fails any other.
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  auto result =
      pipeline::compile_outlined_fn(outlined_from("function App(c) { if (c) { useState(0); } return <div />; }"), "App",
                                    hir::ZoruzFunctionType::Component, Mode::Client, {}, context);
  ASSERT_FALSE(result.has_value());
  ASSERT_FALSE(result.error().details.empty());
  EXPECT_EQ(diag::item_category(result.error().details[0]), diag::ErrorCategory::Hooks);
  EXPECT_TRUE(context.events.empty());
}

TEST(OutlinedPipeline, AStepThatEndsTheCompilationEndsItHereToo) {
  // Lowering refuses a parameter named `this`; the error comes back at once, and nothing of the
  // failed compilation reaches the context.
  auto outlined = outlined_from(APP);
  // `this` is a reserved word that a plain JavaScript parameter list cannot hold, so the parameter
  // node is built by hand and appended to a function that otherwise compiles.
  ast::Identifier self;
  self.base.node_type = "Identifier";
  self.name = "this";
  outlined.params.emplace_back(std::move(self));
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  auto result = pipeline::compile_outlined_fn(std::move(outlined), "App", hir::ZoruzFunctionType::Component,
                                              Mode::Client, {}, context);
  ASSERT_FALSE(result.has_value());
  // Exactly one detail shows that the run ended at the refusal and that later steps added no
  // errors of their own.
  ASSERT_EQ(result.error().details.size(), 1u);
  EXPECT_EQ(diag::item_reason(result.error().details[0]), "Expected a non-reserved identifier name");
  EXPECT_TRUE(context.events.empty());
  EXPECT_TRUE(context.ordered_log.empty());
  EXPECT_TRUE(std::move(context.timing).into_entries().empty());
}

TEST(OutlinedPipeline, AFailedOutlinedFunctionFailsItsParent) {
  // The parent calls each outlined function by name. Without a failing one, an untyped outlined
  // function is kept as it came and a typed one that compiles is kept, compiled, each in its
  // place; a typed one that lowering refuses gives its error, which fails the parent.
  const auto refused = [] {
    // Makes the same refused function as the test above, fresh on each call because the vectors
    // below take the functions over.
    auto fn = outlined_from(APP);
    ast::Identifier self;
    self.base.node_type = "Identifier";
    self.name = "this";
    fn.params.emplace_back(std::move(self));
    return fn;
  };
  const auto untyped = [] {
    auto fn = outlined_from(APP);
    // The hint is a marker: finding it again after the call shows that the untyped function came
    // through with its data intact.
    fn.name_hint = "kept";
    return fn;
  };
  auto options = br::default_plugin_options();
  {
    // The passing case has its own scope and context, so nothing from it carries over into the
    // failing case below.
    pipeline::CodegenFunction generated;
    generated.outlined.push_back({untyped(), std::nullopt});
    generated.outlined.push_back({outlined_from(APP), hir::ZoruzFunctionType::Hook});
    imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
    // The list is updated in place, so the checks that follow read `generated` itself; the return
    // value tells only success or failure.
    ASSERT_TRUE(pipeline::compile_outlined_functions(generated, Mode::Client, {}, context));
    ASSERT_EQ(generated.outlined.size(), 2u);
    EXPECT_FALSE(generated.outlined[0].type.has_value());
    EXPECT_EQ(generated.outlined[0].fn.name_hint, std::optional<std::string>("kept"));
    EXPECT_EQ(generated.outlined[1].type, std::optional(hir::ZoruzFunctionType::Hook));
  }
  pipeline::CodegenFunction generated;
  generated.outlined.push_back({untyped(), std::nullopt});
  // The refused function stands between one that is skipped and one that would compile, so the
  // error has to surface from the middle of the list.
  generated.outlined.push_back({refused(), hir::ZoruzFunctionType::Component});
  generated.outlined.push_back({outlined_from(APP), hir::ZoruzFunctionType::Hook});
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  auto result = pipeline::compile_outlined_functions(generated, Mode::Client, {}, context);
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().details.size(), 1u);
  EXPECT_EQ(diag::item_reason(result.error().details[0]), "Expected a non-reserved identifier name");
}

// ---- source locations

ast::SourceLocation span(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  // Makes a span within one line; the optional index of both ends stays unset, so tests describe
  // places by line and column alone.
  return {{line, start, std::nullopt}, {line, end, std::nullopt}, {}};
}

// Runs the source-location check on the first function of the input against a hand-made generated
// body, and returns one line of text for each report. No compilation happens, so a test decides
// exactly which spans the output contains.
std::vector<std::string> located(const std::string& input, const std::vector<ast::Statement>& generated) {
  auto module = driver_test::load_module(input);
  pipeline::CodegenFunction out;
  out.body.body = generated;
  // The check reports through the environment's error list, so the environment has to stay
  // available after the call.
  auto env = hir::environment::Environment::with_config({});
  zoruz_compiler::entrypoint::validate_source_locations::validate_source_locations(
      ast::visit_node(
          [](const auto& s) -> pipeline::FunctionNode {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ast::FunctionDeclaration>) {
              return &s;
            } else if constexpr (std::is_same_v<S, ast::VariableDeclaration>) {
              // Takes the address of the arrow function inside the module's tree, so `module` must
              // live through the call. A declaration without an initializer throws from value().
              return &*std::get<ast::NodeBox<ast::ArrowFunctionExpression>>(*s.declarations.at(0).init.value());
            } else {
              // Other statement kinds give a null function. The cast names the pointer type, since
              // a bare nullptr would not say which kind of function node is meant.
              return static_cast<const ast::FunctionDeclaration*>(nullptr);
            }
          },
          static_cast<const ast::KnownStatement::variant&>(
              std::get<ast::KnownStatement>(module.file.program.body.at(0)))),
      out, env);
  std::vector<std::string> reports;
  for (const auto& item : env.errors.details) {
    const auto& d = std::get<diag::CompilerDiagnostic>(item);
    EXPECT_EQ(d.category, diag::ErrorCategory::Todo);
    const auto* loc = d.primary_location();
    std::string description = d.description.value_or("");
    // Drops the fixed explanation behind the first sentence to keep the expected strings short. If
    // the phrase is not found, find() gives npos and substr() keeps the whole text.
    description = description.substr(0, description.find(". This can cause"));
    // Prints line:start-end, as in 1:15-21. The end line is left out, which is enough because the
    // inputs are single-line sources.
    reports.push_back(fmt::format("{}:{}-{} {}", loc->start.line, loc->start.column, loc->end.column, description));
  }
  return reports;
}

// The statement's span is separate from the expression's, so a test can cover one of them and
// leave the other missing.
ast::Statement expression_statement(ast::Expression e, const ast::SourceLocation& loc) {
  ast::ExpressionStatement s;
  s.base.loc = loc;
  s.expression = ast::NodeBox<ast::Expression>(std::move(e));
  return ast::Statement(ast::KnownStatement(std::move(s)));
}

ast::Expression identifier(std::string name, const ast::SourceLocation& loc) {
  ast::Identifier id;
  id.name = std::move(name);
  id.base.loc = loc;
  return ast::Expression(std::move(id));
}

TEST(SourceLocations, Reports) {
  driver_test::preload({"const f = () => {};", "function f() { let x; }", "function f() { a; }",
                        "function f() { a || b; }", "function f(a) { useMemo(() => x); }"});
  // The empty arrow function gives no report although nothing was generated, so the span of the
  // checked function itself is not demanded.
  EXPECT_TRUE(located("const f = () => {};", {}).empty());
  // The generated code keeps the identifier's span but not the declarator's kind.
  EXPECT_EQ(
      located("function f() { let x; }", {expression_statement(identifier("x", span(1, 19, 20)), span(1, 30, 31))}),
      (std::vector<std::string>{"1:9-10 Source location for Identifier is missing in the generated output",
                                "1:15-21 Source location for VariableDeclaration is missing in the generated output",
                                "1:19-20 Source location for VariableDeclarator is missing in the generated output"}));
  // With nothing generated, the identifier and the declarator share the span 19-20 and are merged
  // into one report that names both. In the case above, the identifier was found there, so the
  // declarator was reported alone.
  EXPECT_EQ(located("function f() { let x; }", {}),
            (std::vector<std::string>{
                "1:9-10 Source location for Identifier is missing in the generated output",
                "1:15-21 Source location for VariableDeclaration is missing in the generated output",
                "1:19-20 Source location for Identifier, VariableDeclarator is missing in the generated output"}));
  // An identifier's span under a member expression only.
  ast::MemberExpression member;
  member.base.loc = span(1, 15, 16);
  member.object = ast::NodeBox<ast::Expression>(identifier("o", span(2, 0, 1)));
  member.property = ast::NodeBox<ast::Expression>(identifier("p", span(2, 2, 3)));
  // The statement's span 15-17 is that of `a;` in the input, so the statement itself is covered
  // and gives no report.
  EXPECT_EQ(located("function f() { a; }", {expression_statement(ast::Expression(std::move(member)), span(1, 15, 17))}),
            (std::vector<std::string>{"1:9-10 Source location for Identifier is missing in the generated output",
                                      "1:15-16 Source location for Identifier exists in the generated output but with "
                                      "wrong node type(s): MemberExpression"}));
  // Non-strict types are not compared once their span exists; reports go outermost first.
  EXPECT_EQ(
      located("function f() { a || b; }", {expression_statement(identifier("z", span(1, 15, 21)), span(1, 15, 22)),
                                           expression_statement(identifier("a", span(1, 15, 16)), span(2, 0, 1)),
                                           expression_statement(identifier("b", span(1, 20, 21)), span(2, 2, 3))}),
      (std::vector<std::string>{"1:9-10 Source location for Identifier is missing in the generated output"}));
  // The same input with nothing generated shows the order of reports: the statement 15-22, then
  // the logical expression 15-21, then `a` at 15-16. All three start at column 15, and the wider
  // span comes first.
  EXPECT_EQ(
      located("function f() { a || b; }", {}),
      (std::vector<std::string>{"1:9-10 Source location for Identifier is missing in the generated output",
                                "1:15-22 Source location for ExpressionStatement is missing in the generated output",
                                "1:15-21 Source location for LogicalExpression is missing in the generated output",
                                "1:15-16 Source location for Identifier is missing in the generated output",
                                "1:20-21 Source location for Identifier is missing in the generated output"}));
  // The memoisation call's statement is not important, its parts are; so are the name and
  // parameters, which the generated function's own name and parameters do not cover.
  EXPECT_EQ(located("function f(a) { useMemo(() => x); }", {}),
            (std::vector<std::string>{
                "1:9-10 Source location for Identifier is missing in the generated output",
                "1:11-12 Source location for Identifier is missing in the generated output",
                "1:16-23 Source location for Identifier is missing in the generated output",
                "1:24-31 Source location for ArrowFunctionExpression is missing in the generated output",
                "1:30-31 Source location for Identifier is missing in the generated output"}));
}

}  // namespace

}  // namespace pipeline_test_file
