// `solvane bundle` of deeply nested code, with the compiler on and off: parenthesised arrows,
// object literals, JSX elements, arrays, calls and templates 2,000 levels deep bundle and run in
// Node with the values their nesting gives, transformed on the main thread and on the workers;
// past the parser's limit the module's error names it.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace nesting_test_file {

using cli_test::node_with_deep_stack;
using cli_test::Project;
using cli_test::solvane;

struct Form {
  const char* name;
  // The module's text for `levels` levels; its default export is a component whose result the
  // entry measures with `measure` (a function of the result giving a number).
  std::function<std::string(int)> module;
  const char* measure;
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The element makes the function one the compiler takes as a component, whatever it returns.
std::string component(const std::string& body) {
  return "export default function Deep() {\n  const mark = <i />;\n  return " + body + ";\n}\n";
}

// Depth of a chain of single-key objects, of nested arrays, of nested elements.
constexpr const char* kKeyDepth =
    "(v) => { let n = 0; while (v && typeof v === 'object' && 'a' in v) { v = v.a; ++n; } return n; }";
constexpr const char* kArrayDepth = "(v) => { let n = 0; while (Array.isArray(v)) { v = v[0]; ++n; } return n; }";
constexpr const char* kElementDepth =
    "(v) => { let n = 0; while (v && v.type === 'b') { v = v.props.children; ++n; } return n; }";
constexpr const char* kValue = "(v) => typeof v === 'string' ? v.length : v";

const std::vector<Form>& forms() {
  static const std::vector<Form> table = {
      // ((x) => ((x) => … x …)(x + 1))(x + 1): every level adds one
      {"arrows",
       [](int n) { return component("((x) => " + repeat("((x) => ", n) + "x" + repeat(")(x + 1)", n) + ")(0)"); },
       kValue},
      {"objects", [](int n) { return component(repeat("{ a: ", n) + "null" + repeat(" }", n)); }, kKeyDepth},
      {"elements", [](int n) { return component(repeat("<b>", n) + "x" + repeat("</b>", n)); }, kElementDepth},
      {"arrays", [](int n) { return component(repeat("[", n) + "0" + repeat("]", n)); }, kArrayDepth},
      {"calls", [](int n) { return "const f = (x) => x + 1;\n" + component(repeat("f(", n) + "0" + repeat(")", n)); },
       kValue},
      // `a${`a${…}`}`: one character a level
      {"templates", [](int n) { return component(repeat("`a${", n) + "''" + repeat("}`", n)); }, kValue},
  };
  return table;
}

// A project with one module per form at `levels` levels; its entry prints each measured value.
std::string write_project(const Project& project, int levels) {
  project.write("node_modules/zoruz/package.json", R"({"name": "zoruz"})");
  project.write("node_modules/zoruz/index.js", "module.exports = {};\n");
  project.write("node_modules/zoruz/compiler-runtime.js",
                "exports.c = (n) => new Array(n).fill(Symbol.for('zoruz.memo_cache_sentinel'));\n");
  project.write("node_modules/zoruz/jsx-dev-runtime.js", "exports.jsxDEV = (type, props) => ({ type, props });\n");
  std::string entry;
  std::string printed;
  for (const Form& f : forms()) {
    project.write(std::string(f.name) + ".js", f.module(levels));
    entry += "import " + std::string(f.name) + " from './" + f.name + ".js';\n";
    printed += std::string(printed.empty() ? "" : ", ") + "(" + f.measure + ")(" + f.name + "())";
  }
  entry += "console.log(" + printed + ");\n";
  return project.write("index.js", entry);
}

void check_forms(const char* compiler) {
  constexpr int levels = 2000;
  Project project;
  write_project(project, levels);
  const std::string n = std::to_string(levels);
  // Every form measures its own depth; the template adds one character a level.
  const std::string expected = n + " " + n + " " + n + " " + n + " " + n + " " + n + "\n";
  // The sequential build transforms on the main thread, the other on the build's workers.
  struct Variant {
    bool minify;
    bool sequential;
  };
  for (const Variant v : {Variant{false, false}, Variant{true, false}, Variant{false, true}}) {
    SCOPED_TRACE(std::string("compiler ") + compiler + (v.minify ? " minified" : "") +
                 (v.sequential ? " main thread" : " workers"));
    testlib::TempDir out;
    std::vector<std::string> args{"bundle",   "--project-root", project.root(), "--entry",
                                  "index.js", "--output",       out / "app.js"};
    if (v.minify) args.emplace_back("--minify");
    std::vector<std::pair<std::string, std::string>> env{{"SOLVANE_ZORUZ_COMPILER", compiler}};
    if (v.sequential) env.emplace_back("SOLVANE_SEQUENTIAL", "1");
    auto run = solvane(args, out.path(), env);
    ASSERT_EQ(run.exit_code, 0) << run.err.substr(0, 3000);
    EXPECT_EQ(run.err.find("degraded"), std::string::npos) << run.err;
    EXPECT_EQ(node_with_deep_stack(out / "app.js", out.path()), expected);
  }
}

TEST(BundleNesting, TwoThousandLevelsOfEachFormBundleAndRunWithTheCompilerOff) { check_forms("0"); }

TEST(BundleNesting, TwoThousandLevelsOfEachFormBundleAndRunWithTheCompilerOn) { check_forms("1"); }

TEST(BundleNesting, PastTheLimitTheModuleErrorNamesIt) {
  Project project;
  project.write("deep.js", "export default " + repeat("[", 10001) + "0" + repeat("]", 10001) + ";\n");
  project.write("index.js", "import deep from './deep.js';\nconsole.log(Array.isArray(deep));\n");
  testlib::TempDir out;
  auto run = solvane({"bundle", "--project-root", project.root(), "--entry", "index.js", "--output", out / "app.js"},
                     out.path(), {{"SOLVANE_ZORUZ_COMPILER", "0"}});
  EXPECT_NE(run.err.find("deep.js"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("nesting too deep: more than 10000 levels"), std::string::npos) << run.err;
}

}  // namespace nesting_test_file
