// The sources of lowered functions freed while the passes run and given back where the written
// program holds them: through our parser, the bridge and compile_program, each module printed
// once with the bridge's means to convert again (sources freed) and once without (the file stays
// whole), which must print the same.
#include <gtest/gtest.h>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace released_sources_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace program = zoruz_compiler::entrypoint::program;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;

struct Outcome {
  std::string printed;  // the new module, or "(unchanged)"
  std::vector<std::uint32_t> event_tags;
  std::vector<std::string> diagnostics;
  int conversions = 0;  // the new conversions the compiler asked for
};

// Whether the compiler is given the bridge's `convert_again` (its calls counted), and whether
// the new conversion then fails.
enum class Sources { KeptWhole, Freed, FreedNotConvertible };

// Compiles the module through the bridge.
Outcome compile(const std::string& source, br::PluginOptions options, Sources sources,
                const program::CompileFunction* compile_function = nullptr) {
  Outcome out;
  ecma::ParseOptions parse;
  parse.syntax = ecma::Syntax::Tsx;
  parse.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto parsed = ecma::parse_program(source, parse, &comments);
  EXPECT_TRUE(parsed) << source;
  if (!parsed) return out;
  const br::CompileStep step = [&](ast::File file, const ast::scope::ScopeInfo& scopes, br::PluginOptions o) {
    if (sources == Sources::KeptWhole) {
      o.convert_again = nullptr;
    } else if (o.convert_again) {
      const bool fails = sources == Sources::FreedNotConvertible;
      o.convert_again = [inner = std::move(o.convert_again), &out, fails]() -> br::ConvertAgain::result_type {
        ++out.conversions;
        if (fails) return std::unexpected("gone");
        return inner();
      };
    }
    if (compile_function)
      return program::compile_program_with(std::move(file), scopes, std::move(o), *compile_function);
    return program::compile_program(std::move(file), scopes, std::move(o));
  };
  auto result = br::transform(*parsed->program.get<ecma::Module>(), source, comments, std::move(options), step);
  for (const auto& event : result.events) out.event_tags.push_back(br::event_tag(event));
  for (const auto& diagnostic : result.diagnostics) out.diagnostics.push_back(diagnostic.message);
  out.printed = result.module ? ecma::print_program(result.module->program, ecma::PrintOptions{}).code : "(unchanged)";
  return out;
}

br::PluginOptions product_options() {
  auto options = br::default_plugin_options();
  options.filename = "module.jsx";
  options.panic_threshold = "none";
  return options;
}

constexpr std::uint32_t success_tag = 0;
constexpr std::uint32_t error_in_function_tag = 2;
constexpr std::uint32_t skip_tag = 3;

// A component that compiles, with a comment, a directive and parameters the compiled one keeps.
const std::string GOOD = R"(/** The good one. */
export function Good({ a, b = 2 }) {
  "use strict";
  const x = a + b;
  return <div title={x}>{a}</div>;
}
)";
// Components that lower and then fail a validation (a hook called conditionally), one per
// function kind, the arrow with an expression body.
const std::string BAD_DECLARATION = R"(export function Bad({ a }) {
  if (a) { useThing(a); }
  return <span>{a}</span>;
}
)";
const std::string BAD_EXPRESSION = R"(export const BadExpression = function ({ a, ...rest }) {
  if (a) { useThing(rest); }
  return <i {...rest} />;
};
)";
const std::string BAD_ARROW = "export const BadArrow = ({ a }) => (a ? useThing(a) : <b>{a}</b>);\n";
const std::string HEADER = "import { useThing } from \"./things\";\n";

TEST(ReleasedSources, TheWrittenProgramIsTheSameWithSourcesFreed) {
  struct Case {
    const char* name;
    std::string source;
    std::function<void(br::PluginOptions&)> configure;
    int conversions;  // with the sources freed
    bool written;
    std::vector<std::uint32_t> tags;
  };
  const auto none = [](br::PluginOptions&) {};
  const auto gating = [](br::PluginOptions& o) { o.gating = br::ExternalFunction{"flags", "isOn"}; };
  const std::vector<Case> cases = {
      // Freed and replaced by its compiled form: nothing to give back.
      {"compiled alone", HEADER + GOOD, none, 0, true, {success_tag}},
      // The failed functions stay as written; one conversion gives all three back.
      {"failed next to compiled",
       HEADER + BAD_DECLARATION + GOOD + BAD_EXPRESSION + BAD_ARROW,
       none,
       1,
       true,
       {error_in_function_tag, success_tag, error_in_function_tag, error_in_function_tag}},
      // Nothing is written when every function fails: nothing comes back.
      {"all failed",
       HEADER + BAD_DECLARATION + BAD_ARROW,
       none,
       0,
       false,
       {error_in_function_tag, error_in_function_tag}},
      // A gated function keeps its source beside the compiled one: it is not freed.
      {"gated", HEADER + GOOD, gating, 0, true, {success_tag}},
      // Gating for the module gates every function: none is freed.
      {"gated next to failed", HEADER + GOOD + BAD_DECLARATION, gating, 0, true, {success_tag, error_in_function_tag}},
      // Only the function with the directive is gated; the failed one is freed and comes back.
      {"dynamically gated next to compiled and failed",
       HEADER + "export function Flagged({ a }) {\n  \"use memo if(isOn)\";\n  return <p>{a}</p>;\n}\n" + GOOD +
           BAD_DECLARATION,
       [](br::PluginOptions& o) { o.dynamic_gating = "flags"; },
       1,
       true,
       {success_tag, success_tag, error_in_function_tag}},
      // Lint mode writes no program: every source may go and none comes back.
      {"lint",
       HEADER + GOOD + BAD_DECLARATION,
       [](br::PluginOptions& o) { o.output_mode = "lint"; },
       0,
       false,
       {success_tag, error_in_function_tag}},
      // An opted-out function is compiled for its diagnostics only and stays: not freed.
      {"opted out next to compiled",
       HEADER + "export function Kept({ a }) {\n  \"use no memo\";\n  return <p>{a}</p>;\n}\n" + GOOD,
       none,
       0,
       true,
       {skip_tag, success_tag}},
      {"module opted out",
       "\"use no memo\";\n" + HEADER + GOOD + BAD_DECLARATION,
       none,
       0,
       false,
       {success_tag, error_in_function_tag}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = product_options();
    c.configure(options);
    const Outcome whole = compile(c.source, options, Sources::KeptWhole);
    const Outcome freed = compile(c.source, options, Sources::Freed);
    EXPECT_EQ(freed.printed, whole.printed);
    EXPECT_EQ(freed.event_tags, whole.event_tags);
    EXPECT_EQ(freed.diagnostics, whole.diagnostics);
    EXPECT_EQ(whole.conversions, 0);
    EXPECT_EQ(freed.conversions, c.conversions);
    EXPECT_EQ(freed.printed != "(unchanged)", c.written) << freed.printed;
    EXPECT_EQ(freed.event_tags, c.tags);
  }
}

TEST(ReleasedSources, FailedFunctionsComeBackAsWritten) {
  const std::string source = HEADER + BAD_DECLARATION + GOOD + BAD_EXPRESSION + BAD_ARROW;
  const Outcome freed = compile(source, product_options(), Sources::Freed);
  ASSERT_EQ(freed.conversions, 1);
  // Each failed function whole, with its parameters and body; the good one compiled.
  for (const char* text :
       {"export function Bad({ a }) {\n    if (a) {\n        useThing(a);\n    }\n    return <span>{a}</span>;",
        "function({ a, ...rest }) {\n    if (a) {\n        useThing(rest);\n    }\n    return <i {...rest} />;",
        "= ({ a }) => (a ? useThing(a) : <b>{a}</b>);", "_c("})
    EXPECT_NE(freed.printed.find(text), std::string::npos) << text << "\nin\n" << freed.printed;
}

// Without the sources of the failed functions the program is not written: the module stays as
// it was, with the failure as an error and the functions' events after it.
TEST(ReleasedSources, AModuleThatCannotBeConvertedAgainStays) {
  const std::string source = HEADER + BAD_DECLARATION + GOOD;
  const Outcome outcome = compile(source, product_options(), Sources::FreedNotConvertible);
  EXPECT_EQ(outcome.conversions, 1);
  EXPECT_EQ(outcome.printed, "(unchanged)");
  EXPECT_EQ(outcome.event_tags, (std::vector<std::uint32_t>{error_in_function_tag, success_tag}));
  ASSERT_FALSE(outcome.diagnostics.empty());
  EXPECT_EQ(outcome.diagnostics.front(),
            "[ZoruzCompiler] Unexpected error: the functions left as they were could not get their sources back. gone");
  // Nothing to give back: the conversion is not asked for.
  EXPECT_EQ(compile(HEADER + GOOD, product_options(), Sources::FreedNotConvertible).conversions, 0);
}

TEST(ReleasedSources, TheSourceIsGoneWhileThePassesRunAndTheLocationCheckKeepsIt) {
  // The discovered node being compiled, looked at by the step observer after lowering.
  const program::DiscoveredFunction* current = nullptr;
  const program::CompileFunction watched = [&](const program::DiscoveredFunction& function,
                                               const ast::scope::ScopeInfo& scopes, program::CompilerOutputMode mode,
                                               const program::EnvironmentConfig& config,
                                               zoruz_compiler::entrypoint::imports::ProgramContext& context) {
    current = &function;
    auto result = pipeline::compile_fn(function.node, function.name, scopes, function.fn_type, mode, config, context);
    current = nullptr;
    return result;
  };
  std::vector<std::size_t> body_sizes;
  auto previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    if (view.step != "InferTypes" || !current) return;
    const auto* declaration = std::get<const ast::FunctionDeclaration*>(current->node);
    body_sizes.push_back(declaration->body.body.size() + declaration->params.size());
  });
  const std::string source = HEADER + GOOD;
  struct Case {
    Sources sources;
    bool validate_source_locations;
    std::size_t body_and_params;
  };
  // Two statements and one parameter when the source stays.
  const Case cases[] = {{Sources::Freed, false, 0}, {Sources::KeptWhole, false, 3}, {Sources::Freed, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.sources) << " " << c.validate_source_locations);
    auto options = product_options();
    options.environment.validate_source_locations = c.validate_source_locations;
    body_sizes.clear();
    const Outcome outcome = compile(source, options, c.sources, &watched);
    EXPECT_EQ(body_sizes, std::vector<std::size_t>{c.body_and_params});
    EXPECT_EQ(outcome.conversions, 0);
  }
  pipeline::set_step_observer(std::move(previous));
}

}  // namespace

}  // namespace released_sources_test_file
