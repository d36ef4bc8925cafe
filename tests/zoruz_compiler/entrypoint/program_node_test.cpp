// compile_program end to end with a pipeline that hands each function back unchanged: modules
// parsed by Babel, compiled, printed by @babel/generator and run by Node next to the source.
#include <gtest/gtest.h>

#include <fstream>

#include "driver_harness.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/bridge/bridge.h"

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

// Per option set, per source: the compiled module's run and the source's, from one Node run.
std::vector<std::vector<Compared>> compile_and_run(const std::vector<std::string>& sources,
                                                   const std::vector<program::PluginOptions>& option_sets,
                                                   std::uint32_t memo_slots, const std::string& node_path = "") {
  auto modules = load_modules(sources);
  std::vector<json::value> programs;
  for (const auto& options : option_sets) {
    for (const auto& module : modules) {
      EXPECT_EQ(module.error, "") << module.source;
      auto result = program::compile_program_with(module.file, module.scopes, options,
                                                  driver_test::identity_compile(memo_slots));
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
  auto runs = driver_test::run_programs(programs, node_path);
  std::vector<std::vector<Compared>> out(option_sets.size());
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2)
    out[i / 2 / sources.size()].push_back({runs[i], runs[i + 1]});
  return out;
}

TEST(ProgramNode, MemoCacheImportReachesOnlyCompiledCode) {
  // Two components and a hook use the cache; the module's own useMemoCache stays its own.
  const std::string source = R"(import { useState } from "zoruz";
function useMemoCache(n) { return "user cache " + n; }
function useCounter(start) { const [n] = useState(start); return n + 1; }
function Title({ text }) { return <h1>{text}</h1>; }
const Page = ({ n }) => { const count = useCounter(n); return <main><Title text={"count " + count} /></main>; };
console.log(useMemoCache(3));
console.log(__zoruz.renderToString(<Page n={1} />));
)";
  auto options = zoruz_compiler_bridge::default_plugin_options();
  auto runs = compile_and_run({source}, {options}, 2)[0];
  ASSERT_EQ(runs.size(), 1u);
  const auto& compiled = runs[0].compiled;
  EXPECT_EQ(compiled.status, 0) << compiled.stderr_text << "\n" << compiled.code;
  EXPECT_EQ(compiled.stdout_text, runs[0].source.stdout_text);
  EXPECT_EQ(compiled.stdout_text, "user cache 3\n<main><h1>count 2</h1></main>\n");
  EXPECT_EQ(count_text(compiled.code, "import { c as _c } from \"zoruz/compiler-runtime\";"), "1") << compiled.code;
  // Three compiled functions call the import; the user's declaration and call keep their name.
  EXPECT_EQ(count_text(compiled.code, "_c(2)"), "3") << compiled.code;
  EXPECT_EQ(count_text(compiled.code, "useMemoCache("), "2") << compiled.code;
}

// The same module parsed by our parser, converted by the bridge, compiled with the identity
// pipeline, converted back and printed by our printer.
TEST(ProgramNode, MemoCacheImportReachesOnlyCompiledCodeThroughTheBridge) {
  const std::string source = R"(import { useState } from "zoruz";
function useMemoCache(n) { return "user cache " + n; }
function useCounter(start) { const [n] = useState(start); return n + 1; }
function Title({ text }) { return <h1>{text}</h1>; }
const Page = ({ n }) => { const count = useCounter(n); return <main><Title text={"count " + count} /></main>; };
console.log(useMemoCache(3));
console.log(__zoruz.renderToString(<Page n={1} />));
)";
  ecma::ParseOptions parse;
  parse.syntax = ecma::Syntax::Tsx;
  parse.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto ast = ecma::parse_program(source, parse, &comments);
  ASSERT_TRUE(ast);
  const zoruz_compiler_bridge::CompileStep compile = [](ast::File file, const ast::scope::ScopeInfo& scopes,
                                                       program::PluginOptions options) {
    return program::compile_program_with(std::move(file), scopes, std::move(options), driver_test::identity_compile(2));
  };
  auto result = zoruz_compiler_bridge::transform(*ast->program.get<ecma::Module>(), source, comments,
                                                 zoruz_compiler_bridge::default_plugin_options(), compile);
  EXPECT_TRUE(result.diagnostics.empty());
  ASSERT_TRUE(result.module);
  const std::string code = ecma::print_program(result.module->program, ecma::PrintOptions{}).code;
  json::object compiled;
  compiled["source"] = code;
  json::object original;
  original["source"] = source;
  const auto runs = driver_test::run_programs({json::value(std::move(compiled)), json::value(std::move(original))});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].status, 0) << runs[0].stderr_text << "\n" << code;
  EXPECT_EQ(runs[0].stdout_text, runs[1].stdout_text);
  EXPECT_EQ(runs[0].stdout_text, "user cache 3\n<main><h1>count 2</h1></main>\n");
  EXPECT_EQ(count_text(code, "import { c as _c } from \"zoruz/compiler-runtime\";"), "1") << code;
  EXPECT_EQ(count_text(code, "_c(2)"), "3") << code;
  EXPECT_EQ(count_text(code, "useMemoCache("), "2") << code;
}

TEST(ProgramNode, EveryGatedFormRunsAsTheSource) {
  const std::string render = "const render = (e) => __zoruz.renderToString(e);\n";
  const std::vector<std::string> sources = {
      // The gated constant: every use comes after the declaration.
      render + "function App() { return <div>a</div>; }\nconsole.log(render(<App />));\n",
      // Hoisted: a JSX use and a call above the declaration.
      render + "console.log(render(<App />));\nconsole.log(App().type);\nfunction App() { return <p>b</p>; }\n",
      // Hoisted by a JSX use alone.
      render + "const shown = render(<Card title=\"t\" />);\nfunction Card({ title }) { return <i>{title}</i>; }\n"
               "console.log(shown);\n",
      // Exported declarations stay tracked to the end, so these are used inside functions only.
      render + "export default function Main() { return <b>c</b>; }\nconst show = () => render(<Main />);\n"
               "console.log(show());\n",
      render + "export function Named({ n }) { return <s>{n}</s>; }\nconst show = () => render(<Named n={4} />);\n"
               "console.log(show());\n",
      render + "const Arrow = ({ x }) => <em>{x}</em>;\nconsole.log(render(<Arrow x=\"y\" />));\n",
      "import { useState } from \"zoruz\";\nconsole.log(useRest(1, 2, 3));\n"
      "function useRest(a, ...more) { const [n] = useState(a + more.length); return n; }\n",
  };
  const std::string fixtures = testlib::source_dir() + "/tests/zoruz_compiler/entrypoint/fixtures";
  const std::vector<std::string> gates = {"isOn", "isOff"};
  std::vector<program::PluginOptions> option_sets;
  for (const auto& gate : gates) {
    option_sets.push_back(zoruz_compiler_bridge::default_plugin_options());
    option_sets.back().gating = zoruz_compiler_bridge::ExternalFunction{"gates", gate};
  }
  const auto all_runs = compile_and_run(sources, option_sets, 0, fixtures);
  for (std::size_t g = 0; g < gates.size(); ++g) {
    const auto& gate = gates[g];
    const auto& runs = all_runs[g];
    ASSERT_EQ(runs.size(), sources.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(gate + ": " + sources[i]);
      EXPECT_EQ(runs[i].source.status, 0) << runs[i].source.stderr_text;
      EXPECT_EQ(runs[i].compiled.status, 0) << runs[i].compiled.stderr_text << "\n" << runs[i].compiled.code;
      EXPECT_EQ(runs[i].compiled.stdout_text, runs[i].source.stdout_text) << runs[i].compiled.code;
      EXPECT_NE(runs[i].compiled.code.find(std::string("import { ") + gate + " } from \"gates\";"), std::string::npos)
          << runs[i].compiled.code;
    }
    // The forms themselves.
    EXPECT_NE(runs[0].compiled.code.find("const App = isO"), std::string::npos) << runs[0].compiled.code;
    EXPECT_NE(runs[1].compiled.code.find("function App_optimized()"), std::string::npos) << runs[1].compiled.code;
    EXPECT_NE(runs[2].compiled.code.find("function Card_unoptimized({"), std::string::npos) << runs[2].compiled.code;
    EXPECT_NE(runs[3].compiled.code.find("export default Main;"), std::string::npos) << runs[3].compiled.code;
    EXPECT_NE(runs[4].compiled.code.find("export const Named = "), std::string::npos) << runs[5].compiled.code;
    EXPECT_NE(runs[6].compiled.code.find("...arg1"), std::string::npos) << runs[7].compiled.code;
  }
}

}  // namespace
