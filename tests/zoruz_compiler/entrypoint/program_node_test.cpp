// compile_program end to end with a pipeline that hands each function back unchanged, run by
// Node next to the source, on two roads: modules parsed by Babel and printed by
// @babel/generator, and modules parsed by our parser, converted by the bridge and printed by our
// printer.
#include <gtest/gtest.h>

#include <fstream>

#include "driver_harness.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/bridge/bridge.h"

namespace program_node_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace json = boost::json;
namespace program = zoruz_compiler::entrypoint::program;
using driver_test::load_modules;

std::string count_text(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return std::to_string(n);
}

// The compiled module's and the source's runs.
struct Compared {
  driver_test::Run compiled;
  driver_test::Run source;
};

// The programs, compiled and source in turn for each option set and source, run in one Node run:
// per option set, per source, the two runs.
std::vector<std::vector<Compared>> run_pairs(const std::vector<json::value>& programs, std::size_t option_sets,
                                             std::size_t sources, const std::string& node_path) {
  auto runs = driver_test::run_programs(programs, node_path);
  std::vector<std::vector<Compared>> out(option_sets);
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2) out[i / 2 / sources].push_back({runs[i], runs[i + 1]});
  return out;
}

// Per option set, per source: the compiled module's run and the source's.
std::vector<std::vector<Compared>> compile_and_run(const std::vector<std::string>& sources,
                                                   const std::vector<program::PluginOptions>& option_sets,
                                                   std::uint32_t memo_slots, const std::string& node_path = "") {
  auto modules = load_modules(sources);
  std::vector<json::value> programs;
  for (const auto& options : option_sets) {
    for (const auto& module : modules) {
      EXPECT_EQ(module.error, "") << module.source;
      auto result =
          program::compile_program_with(module.file, module.scopes, options, driver_test::identity_compile(memo_slots));
      auto* success = std::get_if<zoruz_compiler_bridge::CompileSuccess>(&result);
      EXPECT_TRUE(success && success->ast) << module.source;
      json::object compiled;
      if (success && success->ast)
        compiled["file"] = driver_test::file_json(*success->ast);
      else
        compiled["source"] = "throw new Error('not compiled')";
      programs.emplace_back(std::move(compiled));
      json::object source;
      source["source"] = module.source;
      programs.emplace_back(std::move(source));
    }
  }
  return run_pairs(programs, option_sets.size(), sources.size(), node_path);
}

// The same through our own road: each source parsed by our parser, converted by the bridge,
// compiled with the identity pipeline, converted back and printed by our printer.
std::vector<std::vector<Compared>> compile_through_bridge_and_run(
    const std::vector<std::string>& sources, const std::vector<program::PluginOptions>& option_sets,
    std::uint32_t memo_slots, const std::string& node_path = "") {
  const zoruz_compiler_bridge::CompileStep compile = [memo_slots](ast::File file, const ast::scope::ScopeInfo& scopes,
                                                                  program::PluginOptions options) {
    return program::compile_program_with(std::move(file), scopes, std::move(options),
                                         driver_test::identity_compile(memo_slots));
  };
  std::vector<json::value> programs;
  for (const auto& options : option_sets) {
    for (const auto& source : sources) {
      ecma::ParseOptions parse;
      parse.syntax = ecma::Syntax::Tsx;
      parse.goal = ecma::Goal::Module;
      ecma::Comments comments;
      auto parsed = ecma::parse_program(source, parse, &comments);
      EXPECT_TRUE(parsed) << source;
      std::string code = "throw new Error('not compiled')";
      if (parsed) {
        auto result =
            zoruz_compiler_bridge::transform(*parsed->program.get<ecma::Module>(), source, comments, options, compile);
        EXPECT_TRUE(result.diagnostics.empty()) << source;
        EXPECT_TRUE(result.module) << source;
        if (result.module) {
          auto printed = ecma::print_program(result.module->program, ecma::PrintOptions{});
          EXPECT_TRUE(printed.ok()) << printed.code;
          code = std::move(printed.code);
        }
      }
      json::object compiled;
      compiled["source"] = code;
      programs.emplace_back(std::move(compiled));
      json::object original;
      original["source"] = source;
      programs.emplace_back(std::move(original));
    }
  }
  return run_pairs(programs, option_sets.size(), sources.size(), node_path);
}

// Two components and a hook use the cache; the module's own useMemoCache stays its own.
const std::string MEMO_CACHE_MODULE = R"(import { useState } from "zoruz";
function useMemoCache(n) { return "user cache " + n; }
function useCounter(start) { const [n] = useState(start); return n + 1; }
function Title({ text }) { return <h1>{text}</h1>; }
const Page = ({ n }) => { const count = useCounter(n); return <main><Title text={"count " + count} /></main>; };
console.log(useMemoCache(3));
console.log(__zoruz.renderToString(<Page n={1} />));
)";

void expect_memo_cache_reaches_only_compiled_code(const std::vector<std::vector<Compared>>& all_runs) {
  ASSERT_EQ(all_runs.size(), 1u);
  ASSERT_EQ(all_runs[0].size(), 1u);
  const auto& compiled = all_runs[0][0].compiled;
  EXPECT_EQ(compiled.status, 0) << compiled.stderr_text << "\n" << compiled.code;
  EXPECT_EQ(compiled.stdout_text, all_runs[0][0].source.stdout_text);
  EXPECT_EQ(compiled.stdout_text, "user cache 3\n<main><h1>count 2</h1></main>\n");
  EXPECT_EQ(count_text(compiled.code, "import { c as _c } from \"zoruz/compiler-runtime\";"), "1") << compiled.code;
  // Three compiled functions call the import; the user's declaration and call keep their name.
  EXPECT_EQ(count_text(compiled.code, "_c(2)"), "3") << compiled.code;
  EXPECT_EQ(count_text(compiled.code, "useMemoCache("), "2") << compiled.code;
}

TEST(ProgramNode, MemoCacheImportReachesOnlyCompiledCode) {
  expect_memo_cache_reaches_only_compiled_code(
      compile_and_run({MEMO_CACHE_MODULE}, {zoruz_compiler_bridge::default_plugin_options()}, 2));
}

TEST(ProgramNode, MemoCacheImportReachesOnlyCompiledCodeThroughTheBridge) {
  expect_memo_cache_reaches_only_compiled_code(
      compile_through_bridge_and_run({MEMO_CACHE_MODULE}, {zoruz_compiler_bridge::default_plugin_options()}, 2));
}

// One module per gated form, with the pieces of text, in order, that show the form in the
// compiled code (our printer keeps a conditional in parentheses, Babel's does not).
struct GatedForm {
  std::string source;
  std::vector<std::string> marks;
};

// Where the marks do not all appear in order: the first missing one, else empty.
std::string missing_mark(const std::string& code, const std::vector<std::string>& marks) {
  std::size_t at = 0;
  for (const auto& mark : marks) {
    at = code.find(mark, at);
    if (at == std::string::npos) return mark;
    at += mark.size();
  }
  return "";
}

const std::vector<GatedForm>& gated_forms() {
  static const std::string render = "const render = (e) => __zoruz.renderToString(e);\n";
  static const std::vector<GatedForm> forms = {
      // The gated constant: every use comes after the declaration.
      {render + "function App() { return <div>a</div>; }\nconsole.log(render(<App />));\n",
       {"const App = ", "isO", "? function App() {", ": function App() {"}},
      // Hoisted: a JSX use and a call above the declaration.
      {render + "console.log(render(<App />));\nconsole.log(App().type);\nfunction App() { return <p>b</p>; }\n",
       {"_result = isO", "render(<App />)", "function App_optimized()", "function App_unoptimized()",
        "function App() {", "return App_optimized();", "return App_unoptimized();"}},
      // Hoisted by a JSX use alone.
      {render + "const shown = render(<Card title=\"t\" />);\nfunction Card({ title }) { return <i>{title}</i>; }\n"
                "console.log(shown);\n",
       {"_result = isO", "render(<Card", "function Card_optimized({", "function Card_unoptimized({",
        "function Card(arg0)", "return Card_optimized(arg0);", "return Card_unoptimized(arg0);"}},
      // Exported declarations stay tracked to the end, so these are used inside functions only.
      {render + "export default function Main() { return <b>c</b>; }\nconst show = () => render(<Main />);\n"
                "console.log(show());\n",
       {"const Main = ", "? function Main() {", "export default Main;"}},
      {render + "export function Named({ n }) { return <s>{n}</s>; }\nconst show = () => render(<Named n={4} />);\n"
                "console.log(show());\n",
       {"export const Named = ", "? function Named({"}},
      {render + "const Arrow = ({ x }) => <em>{x}</em>;\nconsole.log(render(<Arrow x=\"y\" />));\n",
       {"const Arrow = ", "isO", "? (", ": ("}},
      // The dispatcher passes rest arguments on as a spread.
      {"import { useState } from \"zoruz\";\nconsole.log(useRest(1, 2, 3));\n"
       "function useRest(a, ...more) { const [n] = useState(a + more.length); return n; }\n",
       {"function useRest(arg0, ...arg1)", "(arg0, ...arg1)"}},
  };
  return forms;
}

const std::vector<std::string> GATES = {"isOn", "isOff"};

std::vector<std::string> gated_sources() {
  std::vector<std::string> out;
  for (const auto& form : gated_forms()) out.push_back(form.source);
  return out;
}

std::vector<program::PluginOptions> gated_option_sets() {
  std::vector<program::PluginOptions> out;
  for (const auto& gate : GATES) {
    out.push_back(zoruz_compiler_bridge::default_plugin_options());
    out.back().gating = zoruz_compiler_bridge::ExternalFunction{"gates", gate};
  }
  return out;
}

std::string gates_path() { return testlib::source_dir() + "/tests/zoruz_compiler/entrypoint/fixtures"; }

// Per gate, per form: the compiled module prints what the source prints, imports the gate and
// shows the form.
void expect_gated_forms_run_as_the_source(const std::vector<std::vector<Compared>>& all_runs) {
  const auto& forms = gated_forms();
  ASSERT_EQ(all_runs.size(), GATES.size());
  for (std::size_t g = 0; g < GATES.size(); ++g) {
    const auto& gate = GATES[g];
    const auto& runs = all_runs[g];
    ASSERT_EQ(runs.size(), forms.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(gate + ": " + forms[i].source);
      const auto& compiled = runs[i].compiled;
      EXPECT_EQ(runs[i].source.status, 0) << runs[i].source.stderr_text;
      EXPECT_EQ(compiled.status, 0) << compiled.stderr_text << "\n" << compiled.code;
      EXPECT_EQ(compiled.stdout_text, runs[i].source.stdout_text) << compiled.code;
      EXPECT_NE(compiled.code.find("import { " + gate + " } from \"gates\";"), std::string::npos) << compiled.code;
      EXPECT_EQ(missing_mark(compiled.code, forms[i].marks), "") << compiled.code;
    }
  }
}

TEST(ProgramNode, EveryGatedFormRunsAsTheSource) {
  expect_gated_forms_run_as_the_source(compile_and_run(gated_sources(), gated_option_sets(), 0, gates_path()));
}

TEST(ProgramNode, EveryGatedFormRunsAsTheSourceThroughTheBridge) {
  expect_gated_forms_run_as_the_source(
      compile_through_bridge_and_run(gated_sources(), gated_option_sets(), 0, gates_path()));
}

}  // namespace

}  // namespace program_node_test_file
