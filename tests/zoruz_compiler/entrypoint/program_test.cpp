// compile_program on modules parsed by Babel, with stand-in function compilations: discovery and
// classification, the whole-module gates, directives, suppressions, error handling by the panic
// threshold, and the names of added imports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "driver_harness.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace program_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace diag = zoruz_compiler_diagnostics;
namespace program = zoruz_compiler::entrypoint::program;
namespace imports = zoruz_compiler::entrypoint::imports;

// All sources go to the parser in one batch, then each row is classified under its own mode. The
// row's expected text is the name, a colon and the type, as in "App:Component", with "-" for a
// function without a name and an empty string when nothing is found.
TEST(Discovery, ClassificationTable) {
  struct Case {
    std::string source;
    std::string mode;
    std::string expected;
  };
  // Many rows are near twins that differ in one detail, so a failing row points at one rule.
  // `useThing` is a Hook when it returns `useState(0)` but is not found when it returns 1. A
  // second parameter called `ref` or `forwardedRef` is accepted and `other` is not. The same
  // `outer` source gives Inner under "infer" and outer itself under "all".
  const std::vector<Case> cases = {
      {"function App() { return <div />; }", "infer", "App:Component"},
      {"function app() { return <div />; }", "infer", ""},
      {"function useThing() { return useState(0); }", "infer", "useThing:Hook"},
      {"function useThing() { return 1; }", "infer", ""},
      {"function user() { useState(); return 1; }", "infer", ""},
      {"function use1() { return <b />; }", "infer", "use1:Hook"},
      {"function useThing() { return useState?.(0); }", "infer", ""},
      {"function useThing() { return Zoruz.useState(0); }", "infer", "useThing:Hook"},
      {"function useThing() { return lib.useState(0); }", "infer", ""},
      {"function Émile() { return <b />; }", "infer", ""},
      // Wrappers name and type the function; any other call leaves it unnamed.
      {"const Button = memo(() => <b />);", "infer", "Button:Component"},
      {"const Button = Zoruz.forwardRef((props, ref) => <b />);", "infer", "Button:Component"},
      {"export default memo(function () { return <i />; });", "infer", "-:Component"},
      {"const Button = styled(() => <b />);", "infer", ""},
      {"const Button = function Other() { return <b />; };", "infer", "Button:Component"},
      // Parameters and annotations.
      {"function Box(props, ref) { return <div />; }", "infer", "Box:Component"},
      {"function Box(props, forwardedRef) { return <div />; }", "infer", "Box:Component"},
      {"function Box(props, other) { return <div />; }", "infer", ""},
      {"function Box(a, ref, c) { return <div />; }", "infer", ""},
      {"function Box(...props) { return <div />; }", "infer", ""},
      {"function Box(p: number) { return <div />; }", "infer", ""},
      {"function Box(p: { a: number }) { return <div />; }", "infer", "Box:Component"},
      {"function Box(p: Props) { return <div />; }", "infer", "Box:Component"},
      // Returns.
      {"function Box() { if (x) return <b />; return { a: 1 }; }", "infer", ""},
      {"function Box(x) { if (x) return null; return <b />; }", "infer", "Box:Component"},
      {"function Box() { <b />; return; }", "infer", ""},
      {"const Box = () => new Thing(<b />);", "infer", ""},
      // Nesting.
      {"function outer() { function Inner() { return <b />; } return Inner; }", "infer", "Inner:Component"},
      {"function App() { function Inner() { return <b />; } return <Inner />; }", "infer", "App:Component"},
      {"function outer() { function Inner() { return <b />; } return Inner; }", "all", "outer:Other"},
      {"{ function App() { return <b />; } }", "all", ""},
      {"while (() => <b />) {}", "all", ""},
      {"const f = () => 1;", "all", "f:Other"},
      {"const o = { m() { const Inner = () => <b />; return Inner; } };", "infer", "Inner:Component"},
      {"class A { m() { const Inner = () => <b />; } }", "infer", ""},
      // JSX and hooks seen through a class's JSON form; not through nested functions.
      {"function App() { class A { m() { return <b />; } } return A; }", "infer", "App:Component"},
      {"function App() { const f = () => <b />; return f; }", "infer", ""},
      {"function App() { return <></>; }", "infer", "App:Component"},
      // Opt-in directives.
      {"function f() { 'use memo'; return 1; }", "annotation", "f:Other"},
      {"function App() { 'use rizize'; return <b />; }", "annotation", "App:Component"},
      {"function App() { return <b />; }", "annotation", ""},
      {"function App() { 'use memo '; return <b />; }", "annotation", ""},
      {"function App() { return <b />; }", "syntax", ""},
  };
  std::vector<std::string> sources;
  // Built in the order of the cases, because the loop below pairs modules[i] with cases[i] by
  // index alone.
  for (const auto& c : cases) sources.push_back(c.source);
  const auto modules = driver_test::load_modules(sources);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A source that fails to parse ends the whole test here, since its discovery result would mean
    // nothing. A wrong classification is only recorded, and the remaining rows still run.
    ASSERT_EQ(modules[i].error, "") << cases[i].source;
    EXPECT_EQ(driver_test::discovered(modules[i], cases[i].mode), cases[i].expected)
        << cases[i].mode << ": " << cases[i].source;
  }
}

// A compilation that hands back the source function, or the error the test sets for a name.
struct Recorder {
  // Names in the order the compile step was called, failed ones included. The list grows over
  // every compile that shares the recorder, so a test that compares it after several compiles has
  // to clear it or check it early.
  std::vector<std::string> compiled;
  // Looked up at call time by the function's name, so an entry added after fn() was taken still
  // counts. It stays in place and fails that name again in each later compile.
  std::map<std::string, diag::CompilerError> failures;
  // The returned callable holds a pointer to this recorder, so the recorder must outlive the
  // compile it is passed to.
  program::CompileFunction fn() {
    return [this](const program::DiscoveredFunction& f, const ast::scope::ScopeInfo&, program::CompilerOutputMode,
                  const program::EnvironmentConfig&,
                  imports::ProgramContext&) -> program::CompilerResult<program::CodegenFunction> {
      const auto name = f.name.value_or("-");
      // Recorded before the failure lookup. Thresholds depends on that: it expects {"A"} for a run
      // that stopped because A failed.
      compiled.push_back(name);
      if (auto it = failures.find(name); it != failures.end()) return std::unexpected(it->second);
      return driver_test::identity_function(f, 0);
    };
  }
};

// Builds an error with one detail per category, in the given order, so a test can match details or
// events to categories by index. All details share one location.
diag::CompilerError error_of(std::vector<diag::ErrorCategory> categories, bool thrown = true) {
  diag::CompilerError error;
  error.is_thrown = thrown;
  for (auto category : categories) {
    diag::CompilerErrorDetail detail;
    detail.category = category;
    detail.reason = fmt::format("{} problem", diag::category_name(category));
    detail.loc = diag::SourceLocation{{1, 9, std::nullopt}, {1, 12, std::nullopt}};
    error.push_error_detail(std::move(detail));
  }
  return error;
}

// Reduces a log to its event kinds so that order and count are compared in one step. In the tests
// below 0 is a function's success, 2 an error inside a function and 4 the UnexpectedError that
// comes before the details of a failed compilation.
std::vector<std::uint32_t> tags(const std::vector<br::LoggerEvent>& events) {
  std::vector<std::uint32_t> out;
  for (const auto& e : events) out.push_back(br::event_tag(e));
  return out;
}

// The recorder comes in by reference, so its names add up over the calls of one test and failures
// set between calls take effect.
br::CompileResult compile(const std::string& source, const br::PluginOptions& options, Recorder& recorder) {
  auto module = driver_test::load_module(source);
  return program::compile_program_with(std::move(module.file), module.scopes, options, recorder.fn());
}

// Unwraps a result that should be a success. A function that returns a value cannot use ASSERT, so
// a failure is recorded with EXPECT and an empty success is returned. The caller's later checks
// then run on empty data, and a check such as EXPECT_FALSE(out.ast) may hold although the test has
// already failed.
br::CompileSuccess success(br::CompileResult result) {
  auto* s = std::get_if<br::CompileSuccess>(&result);
  EXPECT_TRUE(s) << "expected a success";
  return s ? std::move(*s) : br::CompileSuccess{};
}

// A comes before B, which lets a failure set on A show whether compilation goes on to B.
constexpr const char* TWO_COMPONENTS = "function A() { return <a />; }\nfunction B() { return <b />; }\n";
// The directive starts at column 15, counted from zero; OptOutDirectives checks that number, so
// changing the text before it moves the expected value.
constexpr const char* OPTED_OUT = "function A() { 'use no memo'; return <a />; }\n";
// A is covered by an ESLint comment, B by a Flow comment and C by neither. The apostrophe in B's
// JSX text is not the start of a string; a scan that took it for one would run past the Flow
// comment behind it.
constexpr const char* SUPPRESSED =
    "function A() {\n  // eslint-disable-next-line zoruz-hooks/rules-of-hooks\n  return <a />;\n}\n"
    "function B() {\n  return <b>it's</b>; // $FlowFixMe[zoruz-rule-hook]\n}\n"
    "function C() { return <c />; }\n";
constexpr const char* SUPPRESSED_OPTED_OUT =
    "function A() {\n  'use no memo';\n  // eslint-disable-next-line zoruz-hooks/rules-of-hooks\n  return <a />;\n}\n";
// The condition in A's directive is a number and the one in B's is an identifier, so A yields an
// error and B is gated.
constexpr const char* DYNAMIC_GATING =
    "function A() { 'use memo if(123)'; return <a />; }\nfunction B() { 'use memo if(isOn)'; return <b />; }\n";
// Both names are read without being declared. An added import called `_c` or `isOn` would capture
// these reads and change what the first line prints.
constexpr const char* GLOBALS = "console.log(_c, isOn);\nfunction A() { return <a />; }\n";
// One exported declaration, one arrow in a constant and one plain declaration, as the place of an
// outlined function depends on the form of its source function.
constexpr const char* OUTLINING =
    "export function A() { return <a />; }\nconst B = () => <b />;\nfunction C() { return <c />; }\n";
// Two components in one statement, a statement without any between them and the last ones.
constexpr const char* SWAPPED =
    "const A = () => <a />, B = () => <b />;\nconst x = 1;\nconst C = () => <c />;\nconst D = () => <d />;\n";

// Every module the tests below compile, parsed in one Node run.
class Modules : public ::testing::Environment {
 public:
  // GoogleTest calls this once before the first test runs, so the parsed modules are ready for
  // every test in the binary.
  void SetUp() override {
    // A std::string, because two string literals or `const char*` values cannot be joined with
    // `+`.
    const std::string two = TWO_COMPONENTS;
    // load_module is given nothing but the text, so each entry has to be the same string that the
    // test later passes. When a test's source changes, its entry here changes with it.
    driver_test::preload({two, "import { c as cache } from \"zoruz/compiler-runtime\";\n" + two,
                          "import { c } from \"zoruz-compiler-runtime\";\n" + two, "'use no memo';\n" + two,
                          "function A() { 'use memo'; return <a />; }\nfunction B() { return <b />; }\n",
                          "function f() { return 1; }", OPTED_OUT, "function A() { 'skip'; return <a />; }\n",
                          SUPPRESSED, SUPPRESSED_OPTED_OUT, "import x from \"lodash\";\n" + two, DYNAMIC_GATING,
                          GLOBALS, OUTLINING, SWAPPED});
  }
};
// The variable exists for its initializer, which registers the environment before main starts the
// tests. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] const auto* const modules_environment = ::testing::AddGlobalTestEnvironment(new Modules);

// One recorder serves all the blocks, and their order matters: the check that nothing was compiled
// works only while no earlier block has reached the compile step.
TEST(CompileProgram, Gates) {
  Recorder r;
  auto options = br::default_plugin_options();
  options.compile_enabled = false;
  // Debug logging lets the disabled compiler still leave a trace: the configuration entry goes to
  // ordered_log while events stays empty.
  options.debug_logging = true;
  {
    const auto out = success(compile(TWO_COMPONENTS, options, r));
    EXPECT_FALSE(out.ast);
    ASSERT_EQ(out.ordered_log.size(), 1u);
    EXPECT_EQ(std::get<br::DebugEvent>(out.ordered_log[0]).name, "EnvironmentConfig");
    EXPECT_TRUE(out.events.empty());
  }
  // Without this reset compile_enabled would still be false, and the next block would find no
  // output for the wrong reason.
  options = br::default_plugin_options();
  {
    // A module that already imports the cache function from the runtime counts as compiled and is
    // left alone. The local name `cache` shows that the imported name decides, not the local one.
    const auto out = success(
        compile(std::string("import { c as cache } from \"zoruz/compiler-runtime\";\n") + TWO_COMPONENTS, options, r));
    EXPECT_FALSE(out.ast);
    EXPECT_TRUE(out.events.empty());
    EXPECT_TRUE(r.compiled.empty());
  }
  // The old runtime module does not count for the default target.
  EXPECT_TRUE(
      success(compile(std::string("import { c } from \"zoruz-compiler-runtime\";\n") + TWO_COMPONENTS, options, r))
          .ast);
  {
    // A directive at the top of the module holds back the output but not the work: both components
    // are still compiled and reported as successes.
    const auto out = success(compile(std::string("'use no memo';\n") + TWO_COMPONENTS, options, r));
    EXPECT_FALSE(out.ast);
    EXPECT_EQ(tags(out.events), (std::vector<std::uint32_t>{0, 0}));
  }
  // Lint mode ends the same way, with a success event for each component and no changed module.
  options.output_mode = "lint";
  {
    const auto out = success(compile(TWO_COMPONENTS, options, r));
    EXPECT_FALSE(out.ast);
    EXPECT_EQ(tags(out.events), (std::vector<std::uint32_t>{0, 0}));
  }
  options = br::default_plugin_options();
  options.compilation_mode = "annotation";
  // Drops the names gathered by the blocks above, so that the list below shows this compile alone.
  r.compiled.clear();
  {
    const auto out =
        success(compile("function A() { 'use memo'; return <a />; }\nfunction B() { return <b />; }\n", options, r));
    EXPECT_TRUE(out.ast);
    EXPECT_EQ(r.compiled, (std::vector<std::string>{"A"}));
  }
  options = br::default_plugin_options();
  // `f` is neither a component nor a hook, so there is nothing to compile, and switching timing on
  // must not add entries for such a module.
  options.enable_timing = true;
  {
    const auto out = success(compile("function f() { return 1; }", options, r));
    EXPECT_FALSE(out.ast);
    EXPECT_TRUE(out.timings.empty());
    EXPECT_TRUE(out.events.empty());
  }
}

// An opt-out directive does not keep a function from the compile step. The last part shows this: a
// failure set for A is still logged. When compilation succeeds, its result is dropped and a skip
// event is reported instead.
TEST(CompileProgram, OptOutDirectives) {
  Recorder r;
  auto options = br::default_plugin_options();
  const std::string source = OPTED_OUT;
  {
    const auto out = success(compile(source, options, r));
    EXPECT_FALSE(out.ast);
    ASSERT_EQ(out.events.size(), 1u);
    const auto& skip = std::get<br::CompileSkipEvent>(out.events[0]);
    EXPECT_EQ(skip.reason, "Skipped due to 'use no memo' directive.");
    // One location is the directive's and the other the whole function's. Both are asserted before
    // the directive's is dereferenced.
    ASSERT_TRUE(skip.loc && skip.fn_loc);
    EXPECT_EQ(skip.loc->start.line, 1u);
    // Columns count from zero and lines from one: `function A() { ` takes columns 0 to 14, so the
    // directive's opening quote is at 15.
    EXPECT_EQ(skip.loc->start.column, 15u);
  }
  options.ignore_use_no_rizize = true;
  EXPECT_TRUE(success(compile(source, options, r)).ast);
  options = br::default_plugin_options();
  // A custom list replaces the built-in directives and does not extend them: 'use no memo' no
  // longer opts A out, while 'skip' now does.
  options.custom_opt_out_directives = std::vector<std::string>{"skip"};
  EXPECT_TRUE(success(compile(source, options, r)).ast);
  const auto out = success(compile("function A() { 'skip'; return <a />; }\n", options, r));
  EXPECT_FALSE(out.ast);
  EXPECT_EQ(std::get<br::CompileSkipEvent>(out.events.at(0)).reason, "Skipped due to 'skip' directive.");
  // A failure under an opt-out directive is only logged, whatever the threshold.
  options = br::default_plugin_options();
  // The reset just above also removes the custom list, without which 'use no memo' would be an
  // ordinary string and this threshold would turn the failure into a CompileFailure.
  options.panic_threshold = "all_errors";
  r.failures["A"] = error_of({diag::ErrorCategory::Hooks});
  const auto failed = success(compile(source, options, r));
  EXPECT_EQ(tags(failed.events), (std::vector<std::uint32_t>{4, 2}));
}

// A fails with the row's categories and B always compiles. The threshold then decides whether A's
// error ends the whole run or is only logged.
TEST(CompileProgram, Thresholds) {
  using C = diag::ErrorCategory;
  struct Case {
    std::string threshold;
    std::vector<C> categories;
    bool stops;
  };
  const std::vector<Case> cases = {
      {"none", {C::Hooks}, false},
      {"critical_errors", {C::Todo, C::UnsupportedSyntax}, false},
      {"critical_errors", {C::Todo, C::UnsupportedSyntax, C::Immutability}, true},
      {"critical_errors", {C::PreserveManualMemo, C::IncompatibleLibrary, C::EffectDependencies}, false},
      {"all_errors", {C::Todo}, true},
      {"none", {C::Config}, true},
      {"All_Errors", {C::Todo}, false},
      {"critical", {C::Immutability}, false},
  };
  // Loaded once and compiled again for every row, so a compile must leave this module as it found
  // it.
  auto module = driver_test::load_module(TWO_COMPONENTS);
  for (const auto& c : cases) {
    // A fresh recorder per row, because the names are compared as a whole list.
    Recorder r;
    r.failures["A"] = error_of(c.categories);
    auto options = br::default_plugin_options();
    options.panic_threshold = c.threshold;
    auto result = program::compile_program_with(module.file, module.scopes, options, r.fn());
    SCOPED_TRACE(c.threshold);
    if (c.stops) {
      ASSERT_TRUE(std::holds_alternative<br::CompileFailure>(result));
      // The run ends at A, so B never reaches the compile step.
      EXPECT_EQ(r.compiled, (std::vector<std::string>{"A"}));
      const auto& failure = std::get<br::CompileFailure>(result);
      EXPECT_EQ(failure.details.size(), c.categories.size());
      // The failure's headline is the reason of the first detail, so the order of the categories
      // matters.
      EXPECT_EQ(failure.reason, failure.details.at(0).reason);
      EXPECT_TRUE(failure.timings.empty());
    } else {
      const auto out = success(result);
      // A's failure does not hold B back, and B's compiled form is enough for the result to carry
      // a module.
      EXPECT_EQ(r.compiled, (std::vector<std::string>{"A", "B"}));
      EXPECT_TRUE(out.ast);
      // An UnexpectedError, then one event per item, then B's success.
      std::vector<std::uint32_t> expected{4};
      for (std::size_t i = 0; i < c.categories.size(); ++i) expected.push_back(2);
      expected.push_back(0);
      EXPECT_EQ(tags(out.events), expected);
    }
  }
}

// Calls handle_error directly, without a module, to check the fields of the failure it builds. The
// three blocks share one context and therefore one event log.
TEST(HandleError, ResultRecords) {
  auto options = br::default_plugin_options();
  options.panic_threshold = "all_errors";
  options.source_code = "function A() { return <a />; }\n";
  imports::ProgramContext context(options, std::nullopt, options.source_code, {}, false);
  // Differs from the file name given to the function below, so that the checks can tell which of
  // the two a location received.
  context.loc_filename = "App.js";
  {
    // An error without details still stops under "all_errors". It gets a fallback reason and logs
    // nothing, as there is no detail to report.
    auto result = program::handle_error(diag::CompilerError{}, std::nullopt, context);
    ASSERT_TRUE(result);
    const auto& failure = std::get<br::CompileFailure>(*result);
    EXPECT_EQ(failure.reason, "Unknown error");
    EXPECT_FALSE(failure.description);
    EXPECT_TRUE(failure.details.empty());
    EXPECT_TRUE(context.events.empty());
  }
  {
    // A single Invariant detail with this reason and no location is treated as a plain thrown
    // error: the text goes to raw_message, no formatted message is made, and the one event is a
    // pipeline error whose data begins with "Error: ".
    diag::CompilerError marker;
    marker.push_error_detail(
        {diag::ErrorCategory::Invariant, "unexpected error", std::nullopt, std::nullopt, std::nullopt});
    auto result = program::handle_error(marker, std::nullopt, context);
    const auto& failure = std::get<br::CompileFailure>(*result);
    EXPECT_EQ(failure.reason, "unexpected error");
    EXPECT_EQ(failure.raw_message, "unexpected error");
    EXPECT_FALSE(failure.formatted_message);
    ASSERT_EQ(failure.events.size(), 1u);
    EXPECT_EQ(std::get<br::PipelineErrorEvent>(failure.events[0]).data, "Error: unexpected error");
  }
  {
    // Empties the log that the previous block wrote to, so that the two events counted below
    // belong to this call alone.
    context.events.clear();
    ast::SourceLocation fn_loc{{1, 0, 0}, {1, 30, 30}, {}};
    fn_loc.rare.edit().filename = std::string("src/A.js");
    // PreserveManualMemo comes first because it is the category whose severity differs between the
    // event and the result; Hooks is an "Error" in the result.
    auto error = error_of({diag::ErrorCategory::PreserveManualMemo, diag::ErrorCategory::Hooks});
    auto result = program::handle_error(error, fn_loc, context);
    const auto& failure = std::get<br::CompileFailure>(*result);
    ASSERT_EQ(failure.events.size(), 2u);
    for (const auto& e : failure.events) {
      const auto& in_fn = std::get<br::CompileErrorInFunctionEvent>(e);
      EXPECT_EQ(in_fn.fn_loc, fn_loc);
      ASSERT_TRUE(in_fn.detail.loc);
      // The detail was built without a file name, so this one was taken from the function's
      // location.
      EXPECT_EQ(in_fn.detail.loc->rare->filename, "src/A.js");
    }
    // The events and the result's list differ in one severity; the result's locations carry
    // the program's file name.
    EXPECT_EQ(std::get<br::CompileErrorInFunctionEvent>(failure.events[0]).detail.severity, "Error");
    EXPECT_EQ(failure.details[0].severity, "Warning");
    EXPECT_EQ(failure.details[1].severity, "Error");
    EXPECT_EQ(failure.details[0].loc->rare->filename, "App.js");
    ASSERT_TRUE(failure.formatted_message);
    EXPECT_NE(failure.formatted_message->find("Found 2 errors:"), std::string::npos) << *failure.formatted_message;
    // The formatted message uses the context's file name with the line and column set in error_of.
    EXPECT_NE(failure.formatted_message->find("App.js:1:9"), std::string::npos) << *failure.formatted_message;
  }
}

TEST(CompileProgram, SuppressionsStopTheFunctionsTheyCover) {
  Recorder r;
  auto options = br::default_plugin_options();
  options.environment.validate_hooks_usage = false;  // ESLint comments are looked for only then
  const std::string source = SUPPRESSED;
  const auto out = success(compile(source, options, r));
  // A and B are turned away before the compile step, so the recorder sees C only.
  EXPECT_EQ(r.compiled, (std::vector<std::string>{"C"}));
  EXPECT_EQ(tags(out.events), (std::vector<std::uint32_t>{2, 2, 0}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(std::get<br::CompileErrorInFunctionEvent>(out.events[i]).detail.category, "Suppression");
  // With "use no memo" the suppression error is only logged.
  options.panic_threshold = "all_errors";
  // The threshold would stop on this error if the function had not opted out. No 4 comes before
  // the 2, as the error comes from the suppression and not from a failed compilation.
  const auto opted_out = success(compile(SUPPRESSED_OPTED_OUT, options, r));
  EXPECT_EQ(tags(opted_out.events), (std::vector<std::uint32_t>{2}));
}

// A blocked import is a fault of the whole module, so no function is compiled and a single event
// is logged. The default threshold turns this into a success without a module, and "all_errors"
// into a failure.
TEST(CompileProgram, RestrictedImports) {
  Recorder r;
  auto options = br::default_plugin_options();
  options.environment.validate_blocklisted_imports = std::vector<std::string>{"lodash"};
  const std::string source = std::string("import x from \"lodash\";\n") + TWO_COMPONENTS;
  const auto out = success(compile(source, options, r));
  EXPECT_FALSE(out.ast);
  EXPECT_TRUE(r.compiled.empty());
  EXPECT_EQ(tags(out.events), (std::vector<std::uint32_t>{1}));
  options.panic_threshold = "all_errors";
  EXPECT_TRUE(std::holds_alternative<br::CompileFailure>(compile(source, options, r)));
}

TEST(CompileProgram, DynamicGatingDirectives) {
  Recorder r;
  auto options = br::default_plugin_options();
  // Names the module that gates are imported from; the gate itself comes from each function's
  // directive, so `if(isOn)` becomes an import of `isOn` from "flags".
  options.dynamic_gating = "flags";
  auto module = driver_test::load_module(DYNAMIC_GATING);
  auto result = program::compile_program_with(module.file, module.scopes, options, r.fn());
  const auto out = success(result);
  EXPECT_EQ(r.compiled, (std::vector<std::string>{"B"}));
  // Asserted, as the next check reads the first event by index.
  ASSERT_EQ(tags(out.events), (std::vector<std::uint32_t>{2, 0}));
  EXPECT_EQ(std::get<br::CompileErrorInFunctionEvent>(out.events[0]).detail.reason,
            "Dynamic gating directive is not a valid JavaScript identifier");
  const auto printed = driver_test::print_files({&*out.ast});
  EXPECT_NE(printed[0].find("import { isOn } from \"flags\";"), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("const B = isOn() ?"), std::string::npos) << printed[0];
}

TEST(CompileProgram, AddedNamesAvoidEveryNameTheModuleUses) {
  // An undeclared global `_c` and a global read under the gate's name are not shadowed.
  const std::string source = GLOBALS;
  auto options = br::default_plugin_options();
  options.gating = br::ExternalFunction{"gates", "isOn"};
  auto module = driver_test::load_module(source);
  // One cache slot makes the compiled function call the cache, and so makes the runtime import
  // necessary.
  auto result = program::compile_program_with(module.file, module.scopes, options, driver_test::identity_compile(1));
  const auto out = success(result);
  const auto printed = driver_test::print_files({&*out.ast});
  // `_c` is taken by the global, so the import moves on to `_c2`; in the same way the gate becomes
  // `_isOn`. The compiled body has to call the cache by the new name too.
  EXPECT_NE(printed[0].find("import { c as _c2 } from \"zoruz/compiler-runtime\";"), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("import { isOn as _isOn } from \"gates\";"), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("console.log(_c, isOn);"), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("const $ = _c2(1);"), std::string::npos) << printed[0];
}

TEST(CompileProgram, OutlinedFunctionsAreReportedAndPlaced) {
  auto module = driver_test::load_module(OUTLINING);
  // Hides the file's compile helper inside this test. For A and B it adds two outlined functions
  // with the same name, and for C none.
  auto compile = [](const program::DiscoveredFunction& f, const ast::scope::ScopeInfo&, program::CompilerOutputMode,
                    const program::EnvironmentConfig&,
                    imports::ProgramContext&) -> program::CompilerResult<program::CodegenFunction> {
    auto out = driver_test::identity_function(f, 0);
    if (f.name == "C") return out;
    program::CodegenFunction outlined;
    ast::Identifier id;
    id.base.node_type = "Identifier";
    id.name = "_" + f.name.value_or("") + "Outlined";
    outlined.id = id;
    // A value found nowhere else in the test, so that the event checked below is known to come
    // from the outlined function.
    outlined.memo_blocks = 7;
    out.outlined.push_back({outlined, program::ZoruzFunctionType::Component});
    // The same function again without a type: it is placed in the module like the typed one but
    // gets no event, which leaves one extra success each for A and B.
    out.outlined.push_back({outlined, std::nullopt});
    return out;
  };
  auto result = program::compile_program_with(module.file, module.scopes, br::default_plugin_options(), compile);
  const auto out = success(result);
  // Three successes, then one for each typed outlined function, without a location.
  ASSERT_EQ(tags(out.events), (std::vector<std::uint32_t>{0, 0, 0, 0, 0}));
  // The successes of A, B and C take indexes 0 to 2, so index 3 is A's typed outlined function.
  const auto& outlined_event = std::get<br::CompileSuccessEvent>(out.events[3]);
  EXPECT_EQ(outlined_event.fn_name, "_AOutlined");
  EXPECT_EQ(outlined_event.memo_blocks, 7u);
  EXPECT_FALSE(outlined_event.fn_loc);
  const auto printed = driver_test::print_files({&*out.ast});
  // A's outlined functions follow its own statement, even though that is an export. B is an arrow
  // inside a constant, so its outlined functions go to the end of the module, after C.
  EXPECT_EQ(printed[0],
            "export function A() {\n  return <a />;\n}\nfunction _AOutlined() {}\nfunction _AOutlined() {}\n"
            "const B = () => {\n  return <b />;\n};\nfunction C() {\n  return <c />;\n}\n"
            "function _BOutlined() {}\nfunction _BOutlined() {}");
}

// Every compiled function is swapped in, also where a statement's range does not hold the
// functions inside it (the swaps look at a statement only when its range holds a pending start):
// the stand-in gives each arrow a block body, so an arrow left alone still has its expression.
TEST(CompileProgram, EveryCompiledFunctionIsSwappedIn) {
  // 99 lies beyond the four statements and leaves the module as parsed, 0 is the statement that
  // holds both A and B, and 3 is the last one, which holds D.
  for (const std::size_t shrunk : {std::size_t{99}, std::size_t{0}, std::size_t{3}}) {
    auto module = driver_test::load_module(SWAPPED);
    if (shrunk < module.file.program.body.size())
      std::visit(
          [](auto& alt) {
            auto& node = ast::visitor::detail::unbox_mut(alt);
            // Makes the statement's range empty while the functions inside keep their own
            // positions, so a search by range alone would pass over them.
            node.base.end = node.base.start;
          },
          std::get<ast::KnownStatement>(module.file.program.body[shrunk]));
    auto result = program::compile_program_with(module.file, module.scopes, br::default_plugin_options(),
                                                driver_test::identity_compile());
    const auto out = success(result);
    EXPECT_EQ(tags(out.events), (std::vector<std::uint32_t>{0, 0, 0, 0})) << shrunk;
    const auto printed = driver_test::print_files({&*out.ast});
    // An arrow that was not replaced prints as `=> <a />`, while a replaced one has a brace after
    // the arrow.
    EXPECT_EQ(printed[0].find("=> <"), std::string::npos) << shrunk << "\n" << printed[0];
    for (const char* tag : {"return <a />", "return <b />", "return <c />", "return <d />"})
      EXPECT_NE(printed[0].find(tag), std::string::npos) << shrunk << " " << tag << "\n" << printed[0];
  }
}

TEST(CompileProgram, CacheCalleeTakesTheImportNameWithOrWithoutTheModuleText) {
  // With the module's text at hand the cache declaration's callee alone is renamed unless the
  // text could name the placeholder; without it every compiled body is walked. Both must print
  // the same module.
  const std::vector<std::string> sources = {
      "function A() { return <a />; }\nconst B = () => <b />;\n",
      "function A() { const f = () => useMemoCache(2); return <a f={f} />; }\n",
      "function A() { return <a x={\\u0075seMemoCache} />; }\n",
      "function useMemoCache(n) { return n; }\nfunction A() { return <a />; }\nuseMemoCache(1);\n",
  };
  const auto modules = driver_test::load_modules(sources);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    const auto& module = modules[i];
    std::vector<std::string> printed;
    // The run without text comes first, so printed[0] is the full walk and printed[1] the run that
    // had the text at hand.
    for (const bool with_text : {false, true}) {
      auto options = br::default_plugin_options();
      if (with_text) options.source_code = source;
      auto result = program::compile_program_with(module.file, module.scopes, options, driver_test::identity_compile(1));
      const auto out = success(result);
      printed.push_back(driver_test::print_files({&*out.ast})[0]);
    }
    EXPECT_EQ(printed[0], printed[1]) << source;
    // Equal output alone would also hold if both runs had left the placeholder in place, so the
    // final name is checked as well.
    EXPECT_NE(printed[1].find("const $ = _c(1);"), std::string::npos) << printed[1];
  }
}

}  // namespace

}  // namespace program_test_file
