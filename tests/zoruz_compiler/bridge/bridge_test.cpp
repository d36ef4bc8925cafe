/*
 * Follows a module through the bridge: the decisions taken from its text and options, the gate
 * that may end the work early, the compile step, and the settling of its outcome into a module,
 * diagnostics and events. Several tests pass transform a compile step of their own, which counts
 * calls or keeps the options it was given; others hand finished outcomes straight to
 * settle_compile_result. A result without a module means there is nothing to put in place of the
 * input. Rename positions are offsets into the source plus one.
 */
#include <gtest/gtest.h>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/fixer.h"
#include "parse_helper.h"
#include "zoruz_compiler/bridge/bridge.h"

namespace bridge_test_file {

namespace {

using zoruz_compiler_bridge::PluginOptions;

// The marker is plain, case-sensitive text, looked for up to the first line break. It need not be
// in a comment: a string literal or bare `@script` counts as well. A source that begins with a
// line break has an empty first line, so a marker on the second does not count.
TEST(Bridge, ScriptMarkerOnlyOnTheFirstLine) {
  struct Case {
    const char* source;
    bool script;
  };
  const Case cases[] = {
      {"// @script\nconst a = 1;", true},
      {"/* @script */ const a = 1;", true},
      {"const a = '@script';", true},
      {"@script", true},
      {"const a = 1;\n// @script", false},
      {"\r\n// @script", false},
      {"", false},
      {"// @Script", false},
      {"// @scrip\nt", false},
      {"// @script\r\nx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(zoruz_compiler_bridge::is_script_source(c.source), c.script) << c.source;
}

// The mode is looked at first: `ssr` keeps the nodes and `lint` drops them whatever no_emit says.
// With no mode or another value, including `SSR` and the empty string, the answer is the opposite
// of no_emit.
TEST(Bridge, KeepSourceNodesFollowsOutputModeThenNoEmit) {
  struct Case {
    std::optional<std::string> output_mode;
    bool no_emit;
    bool keep;
  };
  const Case cases[] = {
      {std::nullopt, false, true}, {std::nullopt, true, false}, {"ssr", true, true},  {"ssr", false, true},
      {"lint", false, false},      {"lint", true, false},       {"SSR", true, false}, {"SSR", false, true},
      {"client", false, true},     {"", true, false},
  };
  for (const Case& c : cases) {
    PluginOptions options;
    options.output_mode = c.output_mode;
    options.no_emit = c.no_emit;
    EXPECT_EQ(zoruz_compiler_bridge::keep_source_nodes(options), c.keep)
        << c.output_mode.value_or("(none)") << " " << c.no_emit;
  }
}

// Pins the defaults, so a changed one shows up here and not as different compiled code elsewhere.
TEST(Bridge, DefaultOptions) {
  const PluginOptions o = zoruz_compiler_bridge::default_plugin_options();
  EXPECT_EQ(o.compilation_mode, "infer");
  EXPECT_EQ(o.panic_threshold, "none");
  EXPECT_FALSE(o.filename);
  EXPECT_EQ(o.target, zoruz_compiler_bridge::CompilerTarget(zoruz_compiler_bridge::VersionTarget{"19"}));
  // These are optionals, so the check is that they are unset, not that their values are false or
  // empty.
  EXPECT_FALSE(o.gating || o.dynamic_gating || o.output_mode || o.eslint_suppression_rules ||
               o.custom_opt_out_directives || o.source_code);
  EXPECT_TRUE(o.compile_enabled);
  EXPECT_TRUE(o.flow_suppressions);
  EXPECT_FALSE(o.zoruz_refresh || o.no_emit || o.ignore_use_no_rizize || o.enable_timing || o.debug_logging);

  // The environment's 39 keys, in declaration order.
  const auto& e = o.environment;
  EXPECT_TRUE(e.custom_hooks.empty());
  // The cache reset option is an optional bool, and unset differs from false: an explicit false
  // would fail here. The refresh test below depends on that difference.
  EXPECT_FALSE(e.module_type_provider || e.custom_macros || e.enable_reset_cache_on_source_file_changes);
  EXPECT_EQ(e.validate_exhaustive_effect_dependencies,
            zoruz_compiler_hir::environment::ExhaustiveEffectDependenciesMode::Off);
  EXPECT_FALSE(e.validate_no_capitalized_calls || e.validate_blocklisted_imports || e.enable_emit_hook_guards ||
               e.enable_emit_instrument_rizize);
  // Each bool says whether the option has its expected default, so options that are off by default
  // are negated and every entry should be true. The thirty entries and the nine options checked
  // above make up the 39.
  const std::pair<const char*, bool> flags[] = {
      {"enablePreserveExistingMemoizationGuarantees", e.enable_preserve_existing_memoization_guarantees},
      {"validatePreserveExistingMemoizationGuarantees", e.validate_preserve_existing_memoization_guarantees},
      {"validateExhaustiveMemoizationDependencies", e.validate_exhaustive_memoization_dependencies},
      {"enableOptionalDependencies", e.enable_optional_dependencies},
      {"enableNameAnonymousFunctions", !e.enable_name_anonymous_functions},
      {"validateHooksUsage", e.validate_hooks_usage},
      {"validateRefAccessDuringRender", e.validate_ref_access_during_render},
      {"validateNoSetStateInRender", e.validate_no_set_state_in_render},
      {"enableUseKeyedState", !e.enable_use_keyed_state},
      {"validateNoSetStateInEffects", !e.validate_no_set_state_in_effects},
      {"validateNoDerivedComputationsInEffects", !e.validate_no_derived_computations_in_effects},
      {"validateNoDerivedComputationsInEffectsExp", !e.validate_no_derived_computations_in_effects_exp},
      {"validateNoJsxInTryStatements", !e.validate_no_jsx_in_try_statements},
      {"validateStaticComponents", !e.validate_static_components},
      {"validateSourceLocations", !e.validate_source_locations},
      {"validateNoImpureFunctionsInRender", !e.validate_no_impure_functions_in_render},
      {"validateNoFreezingKnownMutableFunctions", !e.validate_no_freezing_known_mutable_functions},
      {"enableAssumeHooksFollowRulesOfZoruz", e.enable_assume_hooks_follow_rules_of_zoruz},
      {"enableTransitivelyFreezeFunctionExpressions", e.enable_transitively_freeze_function_expressions},
      {"enableFunctionOutlining", e.enable_function_outlining},
      {"enableJsxOutlining", !e.enable_jsx_outlining},
      {"assertValidMutableRanges", !e.assert_valid_mutable_ranges},
      {"throwUnknownExceptionTestonly", !e.throw_unknown_exception_testonly},
      {"enableCustomTypeDefinitionForReanimated", !e.enable_custom_type_definition_for_reanimated},
      {"enableTreatRefLikeIdentifiersAsRefs", e.enable_treat_ref_like_identifiers_as_refs},
      {"enableTreatSetIdentifiersAsStateSetters", !e.enable_treat_set_identifiers_as_state_setters},
      {"validateNoVoidUseMemo", e.validate_no_void_use_memo},
      {"enableAllowSetStateFromRefsInEffects", e.enable_allow_set_state_from_refs_in_effects},
      {"enableVerboseNoSetStateInEffect", !e.enable_verbose_no_set_state_in_effect},
      {"enableForest", !e.enable_forest},
  };
  for (const auto& [key, as_listed] : flags) EXPECT_TRUE(as_listed) << key;
}

// A compile step that counts its calls and hands the file back unchanged.
struct IdentityCompiler {
  // The count lives in the test and is reached through a pointer, so the const call operator can
  // raise it and copies of this object share it.
  int* calls;
  zoruz_compiler_bridge::CompileResult operator()(zoruz_compiler_ast::File file,
                                                  const zoruz_compiler_ast::scope::ScopeInfo&, PluginOptions) const {
    ++*calls;
    zoruz_compiler_bridge::CompileSuccess success;
    // With a tree in the result, a run of this step counts as a compiled program, not as nothing
    // compiled.
    success.ast = std::move(file);
    return success;
  }
};

TEST(Bridge, PrefilterGateStopsBeforeTheCompiler) {
  struct Case {
    const char* source;
    const char* mode;
  };
  // The last two modes show that the mode is compared exactly: a capital letter or a trailing
  // space does not make it `all`.
  const Case cases[] = {
      {"const x = 1;", "infer"},
      {"export default () => null", "infer"},
      {"const x = 1;", "All"},
      {"const x = 1;", "all "},
  };
  for (const Case& c : cases) {
    auto parsed = bridge_test::parse_module(c.source);
    PluginOptions options;
    options.compilation_mode = c.mode;
    int calls = 0;
    auto result =
        zoruz_compiler_bridge::transform(parsed.module(), c.source, parsed.comments, options, IdentityCompiler{&calls});
    // Zero calls is the point of the test. An empty result alone would not show whether the
    // compiler had run and found nothing.
    EXPECT_EQ(calls, 0) << c.source;
    EXPECT_FALSE(result.module);
    EXPECT_TRUE(result.diagnostics.empty());
    EXPECT_TRUE(result.events.empty());
  }
}

// A module past the prefilter with nothing the compiler could queue is not converted: the step
// does not run, unless the mode is "all" or a blocklist of imports could report something.
TEST(Bridge, NothingToCompileStopsBeforeTheCompiler) {
  struct Case {
    const char* source;
    const char* mode;
    bool blocklist;
    int calls;
  };
  // ListCache has a capitalised name but no JSX and no directive, so `infer`, `syntax` and
  // `annotation` find nothing to queue and the step is not called. JSX is enough under `infer`,
  // and a 'use memo' directive under `annotation`.
  const Case cases[] = {
      {"function ListCache(entries) { this.size = entries; }", "infer", false, 0},
      {"function ListCache(entries) { this.size = entries; }", "syntax", false, 0},
      {"function ListCache(entries) { this.size = entries; }", "annotation", false, 0},
      {"function ListCache(entries) { this.size = entries; }", "all", false, 1},
      {"import x from 'blocked'; function ListCache() { return x; }", "infer", true, 1},
      {"function App() { return <div />; }", "infer", false, 1},
      {"function Cache() { 'use memo'; return 1; }", "annotation", false, 1},
  };
  for (const Case& c : cases) {
    auto parsed = bridge_test::parse_module(c.source);
    PluginOptions options;
    options.compilation_mode = c.mode;
    // The blocklist is set for one case, whose source imports from the listed module. That case
    // expects a call although its mode is `infer` and its function has no JSX.
    if (c.blocklist) options.environment.validate_blocklisted_imports = std::vector<std::string>{"blocked"};
    int calls = 0;
    auto result =
        zoruz_compiler_bridge::transform(parsed.module(), c.source, parsed.comments, options, IdentityCompiler{&calls});
    EXPECT_EQ(calls, c.calls) << c.mode << ": " << c.source;
    if (c.calls == 0) {
      EXPECT_FALSE(result.module) << c.source;
      EXPECT_TRUE(result.diagnostics.empty()) << c.source;
    }
  }
}

// A caller that adds the parentheses itself (the module transform does after its passes) gets a
// module that prints, once they are added, as the one the bridge fixes: compiled code whose
// precedence, callee, statement-start and arrow-body positions need parentheses.
TEST(Bridge, CallerAddedParenthesesPrintAsTheBridges) {
  // Each source needs parentheses somewhere else. In the first, `(a + b) * 2` without them would
  // read `a + b * 2`: for a = 1 and b = 2 that is 5 instead of 6.
  const char* const sources[] = {
      "export function Sum({ a, b }) { const x = (a + b) * 2; return <div>{x}</div>; }",
      "export function Pick({ p, q }) { const v = (p.a || q).c; return <span title={(p ? 1 : 2) + 3}>{v}</span>; }",
      "export function Make({ f }) { const o = new (f())(); const g = () => ({ o }); return <i>{g}</i>; }",
      "export function Run({ n }) { const r = (() => n)(); const s = ({}).toString(); return <b>{r}{s}</b>; }",
      "export function Neg({ a }) { const x = -(-a); const y = (a, 2) ** 2; return <u>{x}{y}</u>; }",
  };
  // Keeps the comparison from being empty: for at least one source the tree must print differently
  // before the caller adds the parentheses. Otherwise the option could do nothing and the other
  // checks would still hold.
  bool any_left_out = false;
  for (const char* source : sources) {
    // Compiles a fresh parse and returns two prints: the module as transform left it, and the same
    // module after fix_parens. No compile step is passed, so the bridge's own is used.
    const auto print_compiled = [&](bool caller_fixes) {
      auto parsed = bridge_test::parse_module(source);
      PluginOptions options = zoruz_compiler_bridge::default_plugin_options();
      options.caller_fixes_parens = caller_fixes;
      auto result = zoruz_compiler_bridge::transform(parsed.module(), source, parsed.comments, options);
      EXPECT_TRUE(result.module) << source;
      // The missing module is already reported, and the empty pair lets the remaining sources run
      // without reading a result that is not there.
      if (!result.module) return std::pair<std::string, std::string>{};
      // Has to be printed before the next line, because fix_parens changes the tree in place.
      std::string as_left = ecma::print_program(result.module->program).code;
      ecma::transforms::fix_parens(result.module->program, result.module->arena);
      return std::pair{std::move(as_left), ecma::print_program(result.module->program).code};
    };
    const auto [fixed, fixed_again] = print_compiled(false);
    const auto [left, added] = print_compiled(true);
    // Adding parentheses to a tree that already has them must change nothing, so a caller may run
    // the pass again.
    EXPECT_EQ(fixed, fixed_again) << source;
    EXPECT_EQ(added, fixed) << source;
    any_left_out = any_left_out || left != fixed;
  }
  EXPECT_TRUE(any_left_out);
}

// With Zoruz Refresh on, the compilation resets its caches on a changed module text (it gets the
// text for the digest) unless the configuration says otherwise; without it nothing is added.
TEST(Bridge, RefreshTurnsTheCacheResetOnUnlessConfigured) {
  struct Case {
    bool refresh;
    std::optional<bool> configured;
    std::optional<bool> reset;
    bool gets_source;
  };
  // A configured value is kept as it is; refresh fills in true just where none was set. The text
  // is handed over when refresh is on and the reset ends up true, so the row with refresh off and
  // the reset configured true gets no source.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, false}, {false, true, true, false}, {false, false, false, false},
      {true, std::nullopt, true, true},           {true, true, true, true},   {true, false, false, false},
  };
  const std::string source = "export function App() { return <div/>; }";
  for (const Case& c : cases) {
    auto parsed = bridge_test::parse_module(source);
    PluginOptions options;
    options.zoruz_refresh = c.refresh;
    options.environment.enable_reset_cache_on_source_file_changes = c.configured;
    // Filled by the step, so it also shows that the step ran. The assertion below has to come
    // before the options are read.
    std::optional<PluginOptions> seen;
    const zoruz_compiler_bridge::CompileStep step =
        [&](zoruz_compiler_ast::File file, const zoruz_compiler_ast::scope::ScopeInfo&, PluginOptions given) {
          seen = std::move(given);
          zoruz_compiler_bridge::CompileSuccess success;
          success.ast = std::move(file);
          return zoruz_compiler_bridge::CompileResult(std::move(success));
        };
    zoruz_compiler_bridge::transform(parsed.module(), source, parsed.comments, options, step);
    ASSERT_TRUE(seen) << c.refresh;
    EXPECT_EQ(seen->environment.enable_reset_cache_on_source_file_changes, c.reset) << c.refresh;
    EXPECT_EQ(seen->source_code, c.gets_source ? std::optional<std::string>(source) : std::nullopt) << c.refresh;
  }
}

// The source is a component that the gate lets through, so for the module goal it is the empty
// compile step that leaves the program alone. Neither case reports anything: a missing compiler is
// not an error here.
TEST(Bridge, ScriptsAndUnconnectedCompilerLeaveTheProgram) {
  const std::string source = "function App() { return <div/>; }";
  for (ecma::Goal goal : {ecma::Goal::Script, ecma::Goal::Module}) {
    ecma::ParseOptions options;
    options.syntax = ecma::Syntax::EsJsx;
    options.goal = goal;
    ecma::Comments comments;
    auto ast = ecma::parse_program(source, options, &comments);
    ASSERT_TRUE(ast);
    auto result = zoruz_compiler_bridge::transform_program(ast->program, source, comments,
                                                           zoruz_compiler_bridge::default_plugin_options(),
                                                           zoruz_compiler_bridge::CompileStep{});
    EXPECT_FALSE(result.program);
    EXPECT_TRUE(result.diagnostics.empty());
    EXPECT_TRUE(result.events.empty());
  }
}

}  // namespace

namespace {

using namespace zoruz_compiler_bridge;

TEST(Bridge, SettlingACompilation) {
  const std::string source = "#!/usr/bin/env node\nlet count = 1; export { count };";
  auto parsed = bridge_test::parse_module(source);

  // Nothing compiled, no renames: no module, whatever was logged.
  CompileSuccess quiet;
  // Two events but one diagnostic: events are passed on in full, while not each of them becomes a
  // message.
  quiet.events = {CompileSkipEvent{}, UnexpectedErrorEvent{std::nullopt, "x"}};
  auto result = settle_compile_result(parsed.module(), std::move(quiet));
  EXPECT_FALSE(result.module);
  EXPECT_EQ(result.events.size(), 2u);
  ASSERT_EQ(result.diagnostics.size(), 1u);

  // Renames alone: a copy of the module (interpreter line and span kept) with the new names.
  CompileSuccess renamed;
  // The position is the offset plus one. The interpreter line takes 20 characters and `let ` four
  // more, so `count` is at offset 24 and the record holds 25.
  renamed.renames = {RenameRecord{"count", "count2", static_cast<std::uint32_t>(source.find("count")) + 1}};
  result = settle_compile_result(parsed.module(), std::move(renamed));
  ASSERT_TRUE(result.module);
  const auto* module = result.module->program.get<ecma::Module>();
  ASSERT_TRUE(module);
  EXPECT_EQ(module->span, parsed.module().span);
  ASSERT_TRUE(module->shebang);
  // Both sides go through the same printer, so layout cannot make them differ. The export keeps
  // its public name, hence `count2 as count`.
  EXPECT_EQ(
      ecma::print_program(result.module->program).code,
      ecma::print_program(
          bridge_test::parse_module("#!/usr/bin/env node\nlet count2 = 1; export { count2 as count };").ast.program)
          .code);
  // The input module is only read.
  EXPECT_NE(ecma::print_program(parsed.ast.program).code.find("let count ="), std::string::npos);

  // A failed compilation: its error first, then its events, no module.
  CompileFailure failed;
  failed.reason = "Failed";
  failed.events = {PipelineErrorEvent{std::nullopt, "Error: unexpected error"}};
  result = settle_compile_result(parsed.module(), std::move(failed));
  EXPECT_FALSE(result.module);
  // One diagnostic comes from the reason and one from the logged event. The reason comes first and
  // carries the compiler's prefix.
  ASSERT_EQ(result.diagnostics.size(), 2u);
  EXPECT_EQ(result.diagnostics[0].message, "[ZoruzCompiler] Failed");
  EXPECT_EQ(result.events.size(), 1u);

  // A compiled program that cannot come back (an unknown statement): no module and one error.
  CompileSuccess compiled;
  compiled.ast = zoruz_compiler_ast::File{};
  boost::json::object raw;
  raw["type"] = "StrangeStatement";
  compiled.ast->program.body.emplace_back(*zoruz_compiler_ast::UnknownStatement::from_raw(std::move(raw)));
  // Renames are given as well to show that they are no way out: when the compiled program cannot
  // be converted back, they are not applied to the input alone, and there is still no module.
  compiled.renames = {RenameRecord{"count", "count2", static_cast<std::uint32_t>(source.find("count")) + 1}};
  result = settle_compile_result(parsed.module(), std::move(compiled));
  EXPECT_FALSE(result.module);
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_FALSE(result.diagnostics[0].is_warning);
}

// A caller's tree the bridge may drop while the compiler runs: released once it is converted,
// and read again only for renames that come without a compiled program.
TEST(Bridge, ReleasedTreeIsReadAgainOnlyWhenRenamesNeedIt) {
  const std::string source = "let count = 1; export { count };";
  // The two bools set up the situation; the last three fields are the expected number of
  // reacquisitions, whether there is a module, and the number of diagnostics.
  struct Case {
    const char* name;
    bool renames;
    bool reacquire_fails;
    int reacquired;
    bool module;
    std::size_t diagnostics;
  };
  const Case cases[] = {
      {"nothing compiled", false, false, 0, false, 0},
      {"renames alone", true, false, 1, true, 0},
      {"renames, tree not to be had again", true, true, 1, false, 1},
  };
  for (const Case& c : cases) {
    // Held in an optional so that releasing really destroys the parse. The module and comments
    // given to transform die with it, and a later read has to go through the second callback.
    std::optional<bridge_test::Parsed> tree(bridge_test::parse_module(source));
    int released = 0, reacquired = 0;
    // The first callback drops the tree, the second brings it back or returns null. The pointer it
    // returns points into `tree`, which outlives the transform call.
    SourceTree handle{[&] {
                        ++released;
                        tree.reset();
                      },
                      [&]() -> const ecma::Module* {
                        ++reacquired;
                        // Null means that the tree cannot be had again. The renames then have
                        // nothing to apply to, and the result is one diagnostic and no module.
                        if (c.reacquire_fails) return nullptr;
                        tree.emplace(bridge_test::parse_module(source));
                        return &tree->module();
                      }};
    CompileStep step = [&](zoruz_compiler_ast::File, const zoruz_compiler_ast::scope::ScopeInfo&,
                           PluginOptions) -> CompileResult {
      // Checked inside the step, since the count after transform could not tell whether the
      // release came before or after the compiler ran.
      EXPECT_EQ(released, 1) << c.name;
      CompileSuccess out;
      if (c.renames)
        out.renames = {RenameRecord{"count", "count2", static_cast<std::uint32_t>(source.find("count")) + 1}};
      // No tree is set in any case, so the step reports either nothing at all or renames alone.
      return out;
    };
    PluginOptions options;
    // The source has no function to queue, so another mode would end at the gate and the step
    // would not run.
    options.compilation_mode = "all";
    auto result = transform(tree->module(), source, tree->comments, options, step, handle);
    // Still one after the whole call: a tree that was brought back is not released a second time.
    EXPECT_EQ(released, 1) << c.name;
    EXPECT_EQ(reacquired, c.reacquired) << c.name;
    ASSERT_EQ(result.module.has_value(), c.module) << c.name;
    EXPECT_EQ(result.diagnostics.size(), c.diagnostics) << c.name;
    if (result.module) {
      EXPECT_NE(ecma::print_program(result.module->program).code.find("let count2 = 1"), std::string::npos);
    }
  }
}

}  // namespace

}  // namespace bridge_test_file
