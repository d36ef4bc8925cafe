// Every function of the compiler's corpus through our parser, the bridge and compile_program in
// compilation mode "all", with the HIR check after every step (the step observer every compiler
// test links). Each file parses; each function compiles or ends with a reason; the counts per
// outcome are printed. Later stages add their checks through the observer: BuildReactiveFunction
// runs twice on the HIR of every function that reaches it, and its stops are counted by reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "support/files.h"
#include "testlib/testlib.h"
#include "validation_keys.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/entrypoint/program.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_dependencies/non_null_paths.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace pipeline_sweep_test_file {

namespace fs = std::filesystem;
namespace br = zoruz_compiler_bridge;
namespace diag = zoruz_compiler_diagnostics;
namespace program = zoruz_compiler::entrypoint::program;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 16;

std::vector<std::string> files_below(const std::string& dir, std::initializer_list<std::string_view> suffixes) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string path = it->path().string();
    if (path.ends_with(".d.ts")) continue;
    for (auto suffix : suffixes) {
      if (path.ends_with(suffix)) {
        out.push_back(path);
        break;
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Modules one per file; not the single-function bundles.
std::vector<std::string> corpus_files() {
  const std::string m = testlib::corpus_dir() + "/node_modules/";
  std::vector<std::string> files;
  for (const auto& group :
       {files_below(m + "lodash-es", {".js"}), files_below(m + "rxjs/dist/esm", {".js"}),
        files_below(m + "zod/src", {".ts"}), files_below(m + "three/src", {".js"}),
        files_below(m + "date-fns", {".js"}), files_below(m + "@kobalte/core/dist", {".jsx"}),
        files_below(m + "@solidjs/router/dist", {".jsx"}),
        files_below(testlib::source_dir() + "/tests/e2e/fixtures/app", {".js", ".jsx", ".ts", ".tsx"})}) {
    files.insert(files.end(), group.begin(), group.end());
  }
  return files;
}

// The corpus modules that hold components: the JSX ones. The library modules hold no component or
// hook, so compilation mode "infer" finds nothing in them.
std::vector<std::string> component_modules() {
  std::vector<std::string> files;
  for (auto& file : corpus_files())
    if (file.ends_with(".jsx")) files.push_back(std::move(file));
  return files;
}

// The sources of the two small apps (the end-to-end fixture app and the example app), a few
// hundred lines of components in all.
std::vector<std::string> app_files() {
  const std::string root = testlib::source_dir();
  auto files = files_below(root + "/tests/e2e/fixtures/app", {".js", ".jsx", ".ts", ".tsx"});
  for (const auto& file : files_below(root + "/examples/app/src", {".ts", ".tsx"})) files.push_back(file);
  files.push_back(root + "/examples/app/index.tsx");
  return files;
}

ecma::Syntax syntax_of(const std::string& file, const std::string& source) {
  if (file.ends_with(".tsx")) return ecma::Syntax::Tsx;
  if (file.ends_with(".ts")) return ecma::Syntax::Ts;
  return source.find("@flow") != std::string::npos ? ecma::Syntax::FlowJsx : ecma::Syntax::EsJsx;
}

struct Report {
  std::size_t files = 0;
  std::size_t functions = 0;
  std::vector<std::string> file_errors;
  std::map<std::string, std::size_t> outcomes;  // "compiled", else "Category: reason" of the first item
  std::vector<std::string> invariants;          // the file, function and description of each Invariant stop
  // Every item of the functions' errors and every logged finding, by "Category: reason".
  std::map<std::string, std::size_t> findings;
  // BuildReactiveFunction on every function that reaches it: "built", else "Category: reason".
  std::map<std::string, std::size_t> reactive_builds;
  std::size_t unequal_rebuilds = 0;  // a second build gave another tree
  // PropagateScopeDependenciesHIR run twice, on two copies of what every function reaches it
  // with: the outcomes, and the runs whose scope records (or errors) differ.
  std::map<std::string, std::size_t> dependency_runs;
  std::size_t unequal_dependency_runs = 0;
  // The invoked-function and non-null path analyses on the same HIR: "ok", else "Category: reason".
  std::map<std::string, std::size_t> non_null_runs;
  // Functions whose compilation ran but that did not end in exactly one of success, errors or skip
  // (the file, function and endings found).
  std::vector<std::string> unsettled;
  std::string summary() const {
    std::string out = fmt::format("files {} functions {} file errors {}\n", files, functions, file_errors.size());
    for (const auto& [outcome, count] : outcomes) out += fmt::format("  {:6} {}\n", count, outcome);
    out += "findings:\n";
    for (const auto& [finding, count] : findings) out += fmt::format("  {:6} {}\n", count, finding);
    out += "BuildReactiveFunction:\n";
    for (const auto& [outcome, count] : reactive_builds) out += fmt::format("  {:6} {}\n", count, outcome);
    out += "PropagateScopeDependenciesHIR twice:\n";
    for (const auto& [outcome, count] : dependency_runs) out += fmt::format("  {:6} {}\n", count, outcome);
    if (!non_null_runs.empty()) out += "non-null paths:\n";
    for (const auto& [outcome, count] : non_null_runs) out += fmt::format("  {:6} {}\n", count, outcome);
    // Numbers (identifier and block ids) are written as N, so one fault counts under one reason.
    std::map<std::string, std::size_t> invariant_reasons;
    for (const auto& [finding, count] : findings) {
      if (!finding.starts_with("Invariant: ")) continue;
      std::string reason;
      for (std::size_t i = 0; i < finding.size(); ++i) {
        const bool digit = finding[i] >= '0' && finding[i] <= '9';
        if (!digit)
          reason += finding[i];
        else if (i == 0 || finding[i - 1] < '0' || finding[i - 1] > '9')
          reason += 'N';
      }
      invariant_reasons[reason] += count;
    }
    out += "Invariant stops by reason:\n";
    for (const auto& [reason, count] : invariant_reasons) out += fmt::format("  {:6} {}\n", count, reason);
    for (const auto& e : file_errors) out += "  file: " + e + "\n";
    for (const auto& e : unsettled) out += "  unsettled: " + e + "\n";
    for (const auto& e : invariants) out += "  invariant: " + e + "\n";
    return out;
  }
};

// The options of every function the sweep compiles; the variant sweep switches on the passes the
// default options leave out.
struct Variant {
  std::optional<std::string> output_mode;
  bool outline_jsx = false;
  bool name_functions = false;
  bool validation_keys = false;
  // Code generation on: each changed module is printed and kept for the parse checks.
  bool generate_code = false;
  std::string compilation_mode = "all";
};

// A module the compiler changed, printed.
struct Generated {
  std::string file;
  std::string code;
  bool flow = false;
};

// Builds the reactive function twice from the HIR every function reaches it with (after the
// HIR check the observer already runs), counting the outcomes by reason.
class ReactiveBuilds {
 public:
  explicit ReactiveBuilds(Report& report) {
    previous_ = pipeline::set_step_observer([this, &report](const pipeline::StepView& view) {
      if (previous_) previous_(view);
      if (view.step == "FlattenScopesWithHooksOrUseHIR" && view.hir != nullptr)
        return run_dependencies_twice(view, report);
      if (view.step != "PropagateScopeDependenciesHIR" || view.hir == nullptr) return;
      auto first = zoruz_compiler_reactive_scopes::build_reactive_function(*view.hir, view.env);
      auto second = zoruz_compiler_reactive_scopes::build_reactive_function(*view.hir, view.env);
      if (first.has_value() != second.has_value() || (first && !(*first == *second)) ||
          (!first && !(first.error() == second.error())))
        ++report.unequal_rebuilds;
      ++report.reactive_builds[first ? std::string("built")
                                     : fmt::format("{}: {}", diag::category_name(first.error().category),
                                                   first.error().reason)];
    });
  }
  ~ReactiveBuilds() { pipeline::set_step_observer(std::move(previous_)); }

 private:
  static void run_dependencies_twice(const pipeline::StepView& view, Report& report) {
    auto run = [&] {
      auto fn = *view.hir;
      auto env = view.env;
      auto result = zoruz_compiler_inference::propagate_scope_dependencies_hir(fn, env);
      return std::pair{std::move(result), std::move(env)};
    };
    auto [first, first_env] = run();
    auto [second, second_env] = run();
    bool equal = first.has_value() == second.has_value() && (first || first.error() == second.error());
    if (equal && first) {
      auto a = first_env.scopes.begin();
      auto b = second_env.scopes.begin();
      for (; a != first_env.scopes.end() && b != second_env.scopes.end(); ++a, ++b) equal = equal && *a == *b;
      equal = equal && a == first_env.scopes.end() && b == second_env.scopes.end();
    }
    if (!equal) ++report.unequal_dependency_runs;
    std::string outcome = "done";
    if (!first && first.error().details.empty()) outcome = "error without items";
    if (!first && !first.error().details.empty()) {
      const auto& item = first.error().details.front();
      outcome = fmt::format("{}: {}", diag::category_name(diag::item_category(item)), diag::item_reason(item));
    }
    ++report.dependency_runs[outcome];
  }

  pipeline::StepObserver previous_;
};

// Runs the invoked-function and non-null path analyses on the HIR the scope-dependency pass gets
// (without load temporaries or optional-chain objects), counting the outcomes by reason.
class NonNullPathRuns {
 public:
  explicit NonNullPathRuns(Report& report) {
    previous_ = pipeline::set_step_observer([this, &report](const pipeline::StepView& view) {
      if (previous_) previous_(view);
      if (view.step != "PropagateScopeDependenciesHIR" || view.hir == nullptr) return;
      namespace inf = zoruz_compiler_inference;
      inf::FunctionTemporaries function_temporaries;
      auto invoked = inf::find_invoked_functions(*view.hir, view.env, function_temporaries);
      if (!invoked) return count(report, invoked.error());
      inf::TemporaryPaths no_temporaries;
      inf::IdentifierIdSet no_params;
      inf::BlockObjectPaths no_objects;
      inf::PathTable table;
      auto collected = inf::collect_block_non_null_paths(
          *view.hir, view.env, {no_temporaries, no_params, no_objects, *invoked, std::nullopt}, table);
      if (!collected) return count(report, collected.error());
      (void)inf::propagate_non_null_paths(*view.hir, *collected, table);
      ++report.non_null_runs["ok"];
    });
  }
  ~NonNullPathRuns() { pipeline::set_step_observer(std::move(previous_)); }

 private:
  static void count(Report& report, const diag::CompilerError& error) {
    const auto& item = error.details.front();
    ++report.non_null_runs[fmt::format("{}: {}", diag::category_name(diag::item_category(item)),
                                       diag::item_reason(item))];
  }
  pipeline::StepObserver previous_;
};

// The location of a function as a key: its start and end line and column.
std::string location_key(const zoruz_compiler_ast::SourceLocation& loc) {
  return fmt::format("{}:{}-{}:{}", loc.start.line, loc.start.column, loc.end.line, loc.end.column);
}

// A function whose compilation ran: its name and location.
struct FoundFunction {
  std::optional<std::string> name;
  std::optional<zoruz_compiler_ast::SourceLocation> loc;
};

// Each function whose compilation ran ends in exactly one way among the events of its location:
// one CompileSuccess, one or more CompileErrorInFunction (each with its diagnostic) or one
// CompileSkip. The others are reported as unsettled. An unexpected-error event only goes along
// with an error's items; a pipeline error has no diagnostic, so it settles nothing.
void check_endings(const std::string& file, const std::vector<FoundFunction>& functions,
                   const std::vector<br::LoggerEvent>& events, Report& report) {
  struct Endings {
    std::size_t successes = 0;
    std::size_t errors = 0;
    std::size_t skips = 0;
    std::size_t faults = 0;  // pipeline errors and error items without a reason
  };
  std::unordered_map<std::string, Endings> by_location;
  const auto at = [&](const std::optional<zoruz_compiler_ast::SourceLocation>& loc) -> Endings* {
    return loc ? &by_location[location_key(*loc)] : nullptr;  // outlined functions' successes have none
  };
  for (const auto& event : events) {
    if (const auto* e = std::get_if<br::CompileSuccessEvent>(&event)) {
      if (auto* endings = at(e->fn_loc)) ++endings->successes;
    } else if (const auto* e = std::get_if<br::CompileSkipEvent>(&event)) {
      if (auto* endings = at(e->fn_loc)) ++endings->skips;
    } else if (const auto* e = std::get_if<br::CompileErrorInFunctionEvent>(&event)) {
      if (auto* endings = at(e->fn_loc)) ++(e->detail.reason.empty() ? endings->faults : endings->errors);
    } else if (const auto* e = std::get_if<br::PipelineErrorEvent>(&event)) {
      if (auto* endings = at(e->fn_loc)) ++endings->faults;
    }
  }
  for (const auto& function : functions) {
    const auto found = function.loc ? by_location.find(location_key(*function.loc)) : by_location.end();
    const Endings endings = found == by_location.end() ? Endings{} : found->second;
    const int ways = (endings.successes > 0) + (endings.errors > 0) + (endings.skips > 0);
    if (ways != 1 || endings.successes > 1 || endings.skips > 1 || endings.faults != 0)
      report.unsettled.push_back(fmt::format("{} ({}): success {} error items {} skip {} faults {}", file,
                                             function.name.value_or("<anonymous>"), endings.successes, endings.errors,
                                             endings.skips, endings.faults));
  }
}

void sweep_file(const std::string& file, Report& report, const Variant& variant = {},
                std::vector<Generated>* generated = nullptr) {
  ++report.files;
  auto source = support::files::read_file(file);
  if (!source) {
    report.file_errors.push_back(file + ": unreadable");
    return;
  }
  ecma::ParseOptions options;
  options.syntax = syntax_of(file, *source);
  options.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto parsed = ecma::parse_program(*source, options, &comments);
  const auto* module = parsed ? parsed->program.template get<ecma::Module>() : nullptr;
  if (module == nullptr) {
    report.file_errors.push_back(file + ": " + (parsed ? std::string("not a module") : parsed.error().display()));
    return;
  }
  auto plugin = br::default_plugin_options();
  plugin.compilation_mode = variant.compilation_mode;
  plugin.panic_threshold = "none";
  plugin.filename = file;
  plugin.source_code = *source;
  plugin.output_mode = variant.output_mode;
  plugin.environment.enable_jsx_outlining = variant.outline_jsx;
  plugin.environment.enable_name_anonymous_functions = variant.name_functions;
  if (variant.validation_keys) compiler_test::turn_on_validation_keys(plugin.environment);
  auto converted = br::convert_ast::convert_module(*module, *source, comments, br::keep_source_nodes(plugin));
  if (converted.too_deep) report.file_errors.push_back(file + ": nests too deep to convert");
  const auto scopes = br::convert_scope::build_scope_info(*module);
  std::vector<FoundFunction> compiled_functions;
  // compile_program's own function compilation, counted.
  auto counted = [&](const program::DiscoveredFunction& function,
                     const zoruz_compiler_ast::scope::ScopeInfo& scope_info, program::CompilerOutputMode mode,
                     const program::EnvironmentConfig& config,
                     zoruz_compiler::entrypoint::imports::ProgramContext& context) {
    ++report.functions;
    compiled_functions.push_back(FoundFunction{function.name, function.loc});
    const auto events_before = context.events.size();
    auto result =
        pipeline::compile_fn(function.node, function.name, scope_info, function.fn_type, mode, config, context);
    for (auto i = events_before; i < context.events.size(); ++i)
      if (const auto* logged = std::get_if<br::CompileErrorEvent>(&context.events[i]))
        ++report.findings[fmt::format("logged {}: {}", logged->detail.category, logged->detail.reason)];
    if (!result)
      for (const auto& item : result.error().details)
        ++report
              .findings[fmt::format("{}: {}", diag::category_name(diag::item_category(item)), diag::item_reason(item))];
    if (result) {
      ++report.outcomes["compiled"];
    } else if (result.error().details.empty()) {
      ++report.outcomes["error without items"];
    } else {
      const auto& item = result.error().details.front();
      ++report.outcomes[fmt::format("{}: {}", diag::category_name(diag::item_category(item)), diag::item_reason(item))];
      if (diag::item_category(item) == diag::ErrorCategory::Invariant) {
        const auto& description = diag::description_of(item);
        report.invariants.push_back(fmt::format("{} ({}): {}", file, function.name.value_or("<anonymous>"),
                                                description ? *description : std::string("no description")));
      }
    }
    return result;
  };
  if (!variant.generate_code) {
    (void)program::compile_program_with(std::move(converted.file), scopes, std::move(plugin), counted);
    return;
  }
  // The way back as the product takes it: the bridge converts the compiled file into a module.
  auto result =
      br::transform(*module, *source, comments, std::move(plugin),
                    [&](zoruz_compiler_ast::File file, const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
                        br::PluginOptions options) {
                      return program::compile_program_with(std::move(file), scope_info, std::move(options), counted);
                    });
  for (const auto& event : result.events)
    if (std::holds_alternative<br::CompileSkipEvent>(event)) ++report.outcomes["skipped"];
  check_endings(file, compiled_functions, result.events, report);
  for (const auto& d : result.diagnostics) ++report.findings["bridge: " + d.message];
  if (!result.module || generated == nullptr) return;
  // A Flow module prints its types in their Flow spelling (a cast as `(x: T)`), as parsers of
  // Flow read them.
  ecma::PrintOptions print_options;
  print_options.flow = ecma::syntax_is_flow(options.syntax);
  auto printed = ecma::print_program(result.module->program, print_options);
  if (!printed.ok()) report.file_errors.push_back(file + ": the generated module does not print");
  generated->push_back(Generated{file, std::move(printed.code), print_options.flow});
}

// Each printed module read again by our parser and by @babel/parser 7; "file: error" per refusal.
std::vector<std::string> refused_by_parsers(const std::vector<Generated>& generated) {
  std::vector<std::string> refused;
  boost::json::array input;
  for (const auto& g : generated) {
    ecma::ParseOptions options;
    options.syntax = g.flow ? ecma::Syntax::FlowJsx : (g.file.ends_with(".ts") ? ecma::Syntax::Ts : ecma::Syntax::Tsx);
    options.goal = ecma::Goal::Module;
    if (auto parsed = ecma::parse_program(g.code, options, nullptr); !parsed)
      refused.push_back(g.file + ": ours: " + parsed.error().display());
    boost::json::object entry;
    entry["name"] = g.file;
    entry["code"] = g.code;
    entry["flow"] = g.flow;
    input.push_back(std::move(entry));
  }
  if (input.empty()) return refused;
  testlib::RunOptions run;
  run.input = boost::json::serialize(input);
  const auto script = testlib::read_file(testlib::source_dir() + "/tests/zoruz_compiler/entrypoint/parse_oracle.js");
  const auto out = boost::json::parse(testlib::run_node(script, {}, run));
  for (const auto& entry : out.as_array()) {
    const auto& error = entry.as_object().at("error").as_string();
    if (!error.empty())
      refused.push_back(std::string(entry.as_object().at("name").as_string()) + ": babel: " + std::string(error));
  }
  return refused;
}

TEST(PipelineSweep, CorpusThroughTheWholePipeline) {
  const auto sample = testlib::sample_files("pipeline sweep", corpus_files(), kSample);
  ASSERT_GT(sample.found, 3000u);
  Report report;
  {
    ReactiveBuilds builds(report);
    NonNullPathRuns non_null_paths(report);
    for (const auto& file : sample.files) {
      SCOPED_TRACE(file);  // a failure of the HIR check names the file it met
      sweep_file(file, report);
    }
  }
  std::cout << report.summary() << std::flush;
  EXPECT_EQ(report.files, sample.files.size());
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_EQ(report.outcomes.count("error without items"), 0u) << "every stop carries a diagnostic";
  EXPECT_GT(report.reactive_builds["built"], 0u);
  EXPECT_EQ(report.unequal_rebuilds, 0u);
  EXPECT_EQ(report.unequal_dependency_runs, 0u);
  EXPECT_EQ(report.dependency_runs.size(), report.dependency_runs.count("done")) << "no internal fault";
  EXPECT_GT(report.non_null_runs["ok"], 0u);
  EXPECT_EQ(report.non_null_runs.size(), 1u) << "the non-null path analyses end without an error";
  EXPECT_GT(report.functions, sample.scaled(3000));
}

// Lint output over a smaller sample: the findings that only this output mode logs.
TEST(PipelineSweep, LintOutput) {
  const auto sample = testlib::sample_files("pipeline sweep (lint)", corpus_files(), kSample * 4);
  Report report;
  for (const auto& file : sample.files) {
    SCOPED_TRACE(file);
    sweep_file(file, report, Variant{"lint", false, false});
  }
  std::cout << report.summary() << std::flush;
  EXPECT_EQ(report.files, sample.files.size());
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_EQ(report.outcomes.count("error without items"), 0u) << "every stop carries a diagnostic";
}

// Server-rendering output with JSX outlining and name hints on, over a smaller sample: the passes
// that only run under these switches meet the corpus too.
TEST(PipelineSweep, ServerRenderingOutliningAndNames) {
  const auto sample = testlib::sample_files("pipeline sweep (ssr, outlining, names)", corpus_files(), kSample * 2);
  Report report;
  {
    ReactiveBuilds builds(report);
    for (const auto& file : sample.files) {
      SCOPED_TRACE(file);
      sweep_file(file, report, Variant{"ssr", true, true});
    }
  }
  std::cout << report.summary() << std::flush;
  EXPECT_EQ(report.files, sample.files.size());
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_EQ(report.outcomes.count("error without items"), 0u);
  EXPECT_EQ(report.unequal_rebuilds, 0u);
  EXPECT_GT(report.functions, sample.scaled(3000));
}

// Lint output with every validation key on (lint runs every check of client output
// and the lint checks besides), over a smaller sample; the summary counts the findings by reason.
TEST(PipelineSweep, LintWithValidationKeys) {
  const auto sample = testlib::sample_files("pipeline sweep (lint, validation keys)", corpus_files(), kSample * 2);
  Report report;
  for (const auto& file : sample.files) {
    SCOPED_TRACE(file);
    sweep_file(file, report, Variant{"lint", false, false, true});
  }
  std::cout << report.summary() << std::flush;
  EXPECT_TRUE(report.file_errors.empty());
}

// Client output with every validation key on, over a smaller sample: the checks that only run
// under their keys meet the corpus in the output mode users compile with.
TEST(PipelineSweep, ClientWithValidationKeys) {
  const auto sample = testlib::sample_files("pipeline sweep (client, validation keys)", corpus_files(), kSample * 2);
  Report report;
  for (const auto& file : sample.files) {
    SCOPED_TRACE(file);
    sweep_file(file, report, Variant{std::nullopt, false, false, true});
  }
  std::cout << report.summary() << std::flush;
  EXPECT_EQ(report.files, sample.files.size());
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_EQ(report.outcomes.count("error without items"), 0u) << "every stop carries a diagnostic";
}

// Code generation in `compilation_mode`, over a small sample: every function ends compiled,
// with a diagnostic or skipped, in exactly one of these ways, and every module the compiler
// changed prints to code that our parser and @babel/parser accept.
// `always` joins the sample whole.
void expect_generated_code_parses(const std::string& label, const std::string& compilation_mode,
                                  std::vector<std::string> files, const std::vector<std::string>& always = {}) {
  auto sample = testlib::sample_files(label, std::move(files), kSample * 4);
  for (const auto& file : always)
    if (std::find(sample.files.begin(), sample.files.end(), file) == sample.files.end()) sample.files.push_back(file);
  Report report;
  std::vector<Generated> generated;
  for (const auto& file : sample.files) {
    SCOPED_TRACE(file);
    Variant variant;
    variant.compilation_mode = compilation_mode;
    variant.generate_code = true;
    sweep_file(file, report, variant, &generated);
  }
  // SOLVANE_SWEEP_DUMP=DIR writes each changed module to DIR/LABEL/PATH, so a change meant to keep
  // the output can be checked byte for byte against an earlier build's dump.
  if (const char* dump = std::getenv("SOLVANE_SWEEP_DUMP"); dump != nullptr && *dump != '\0') {
    std::string folder = label;
    std::replace_if(
        folder.begin(), folder.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    for (const auto& g : generated) {
      std::string name = g.file;
      std::replace(name.begin(), name.end(), '/', '_');
      const auto path = std::filesystem::path(dump) / folder / name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << g.code;
    }
  }
  const auto refused = refused_by_parsers(generated);
  std::cout << report.summary() << "modules changed " << generated.size() << "\n" << std::flush;
  for (const auto& r : refused) std::cout << "  refused: " << r << "\n";
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_EQ(report.outcomes.count("error without items"), 0u) << "every stop carries a diagnostic";
  EXPECT_GT(report.outcomes["compiled"], 0u);
  EXPECT_TRUE(report.unsettled.empty());
  EXPECT_TRUE(refused.empty());
}

TEST(PipelineSweep, GeneratedCodeParses) {
  expect_generated_code_parses("pipeline sweep (code generation)", "all", corpus_files());
}

// Compilation mode "infer", the one users compile with: only components and hooks are found, so
// the sweep takes the modules that hold them, and the apps' sources whole.
TEST(PipelineSweep, GeneratedCodeParsesInferMode) {
  expect_generated_code_parses("pipeline sweep (code generation, infer)", "infer", component_modules(), app_files());
}

// The bridge frees each lowered function's source while the passes run and converts the module
// again for the functions left as they were. In mode "all" most modules mix compiled and failed
// functions: over a sample, and the apps whole, each module comes out as it does when the
// compiler is given no means to convert again (and keeps the file whole).
TEST(PipelineSweep, FreedSourcesGiveTheSameModules) {
  auto sample = testlib::sample_files("pipeline sweep (freed sources)", corpus_files(), kSample * 4);
  for (const auto& file : app_files())
    if (std::find(sample.files.begin(), sample.files.end(), file) == sample.files.end()) sample.files.push_back(file);
  std::size_t changed = 0;
  std::size_t converted_again = 0;
  std::vector<std::string> differing;
  for (const auto& file : sample.files) {
    SCOPED_TRACE(file);
    auto source = support::files::read_file(file);
    ASSERT_TRUE(source);
    ecma::ParseOptions options;
    options.syntax = syntax_of(file, *source);
    options.goal = ecma::Goal::Module;
    ecma::Comments comments;
    auto parsed = ecma::parse_program(*source, options, &comments);
    const auto* module = parsed ? parsed->program.template get<ecma::Module>() : nullptr;
    if (module == nullptr) continue;
    std::string printed[2];
    for (const bool freed : {false, true}) {
      auto plugin = br::default_plugin_options();
      plugin.compilation_mode = "all";
      plugin.panic_threshold = "none";
      plugin.filename = file;
      const br::CompileStep step = [&](zoruz_compiler_ast::File f, const zoruz_compiler_ast::scope::ScopeInfo& scopes,
                                       br::PluginOptions o) {
        if (!freed) {
          o.convert_again = nullptr;
        } else {
          o.convert_again = [inner = std::move(o.convert_again), &converted_again] {
            ++converted_again;
            return inner();
          };
        }
        return program::compile_program(std::move(f), scopes, std::move(o));
      };
      auto result = br::transform(*module, *source, comments, std::move(plugin), step);
      std::string& text = printed[freed];
      for (const auto& d : result.diagnostics) text += d.message + "\n";
      ecma::PrintOptions print_options;
      print_options.flow = ecma::syntax_is_flow(options.syntax);
      text += result.module ? ecma::print_program(result.module->program, print_options).code : "(unchanged)";
      if (freed && result.module) ++changed;
    }
    if (printed[0] != printed[1]) differing.push_back(file);
  }
  std::cout << "modules changed " << changed << ", converted again " << converted_again << "\n" << std::flush;
  EXPECT_TRUE(differing.empty()) << differing.size() << " differ, the first " << differing.front();
  EXPECT_GT(changed, 0u);
  EXPECT_GT(converted_again, 0u);
}

// The files SOLVANE_SWEEP_FILES names (separated by ':'), through the same sweep: one failing file
// of the full sweep runs again in seconds. Skipped when the variable is unset.
TEST(PipelineSweep, NamedFiles) {
  const char* names = std::getenv("SOLVANE_SWEEP_FILES");
  if (names == nullptr || *names == '\0') GTEST_SKIP() << "SOLVANE_SWEEP_FILES is not set";
  Report report;
  std::string_view rest(names);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string file(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (file.empty()) continue;
    SCOPED_TRACE(file);
    sweep_file(file, report);
  }
  std::cout << report.summary() << std::flush;
  EXPECT_TRUE(report.file_errors.empty());
}

}  // namespace pipeline_sweep_test_file
