// Inputs that nest past the compiler's depth guards, through the parser, the bridge and the
// program entry as the bundler runs them: each ends in one guard's Todo (or, past the module's
// nesting limit, in the bridge's diagnostic), never in an internal error, on a build-driver
// worker's stack.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ecma/parse/parse.h"
#include "worker_stack.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace deep_guard_test_file {

namespace {

namespace br = zoruz_compiler_bridge;

// What compiling the module ended in, as the bundler would report it: per function "compiled"
// or "Category: reason" of its error (joined by " | "); the bridge's own diagnostic when no
// function was compiled at all; "parse error" when the parser refused the source.
std::string outcome_of(const std::string& source) {
  ecma::ParseOptions options;
  options.syntax = ecma::Syntax::EsJsx;
  options.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto parsed = ecma::parse_program(source, options, &comments);
  if (!parsed) return "parse error";
  auto plugin = br::default_plugin_options();
  plugin.filename = "deep.jsx";
  plugin.panic_threshold = "none";
  const br::CompileStep step = zoruz_compiler::entrypoint::program::compile_program;
  const auto result = br::transform_program(parsed->program, source, comments, std::move(plugin), step);
  std::string out;
  auto add = [&](const std::string& item) { out += (out.empty() ? "" : " | ") + item; };
  for (const auto& event : result.events) {
    if (const auto* e = std::get_if<br::CompileErrorInFunctionEvent>(&event))
      add(e->detail.category + ": " + e->detail.reason);
    else if (const auto* e = std::get_if<br::CompileErrorEvent>(&event))
      add(e->detail.category + ": " + e->detail.reason);
    else if (std::holds_alternative<br::CompileSuccessEvent>(event))
      add("compiled");
    else if (std::holds_alternative<br::PipelineErrorEvent>(event))
      add("pipeline error");
  }
  if (out.empty())
    for (const auto& d : result.diagnostics) add(d.message);
  return out;
}

std::string repeated(int n, const std::string& first, const std::string& rest) {
  std::string out = first;
  for (int i = 1; i < n; ++i) out += rest;
  return out;
}

std::string num(int i) { return std::to_string(i); }

std::string chain(int n, const char* op) {
  std::string out = "a.x0";
  for (int i = 1; i < n; ++i) out += std::string(" ") + op + " a.x" + num(i);
  return out;
}

std::string ternaries(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "a.c" + num(i) + " ? " + num(i) + " : ";
  return out + "null";
}

const std::string compiled = "compiled";
const std::string lowering = "Todo: [BuildHIR] Input nests too deeply to compile";
const std::string codegen = "Todo: [Codegen] Input nests too deeply to compile";
const std::string module_too_deep = "[ZoruzCompiler] The module nests too deeply to be compiled";
const std::string parse_error = "parse error";

// Each shape at lengths around the lowering's guard (2500 levels): 2000 and 2400 under it, 2600
// just over, 5000, 10000 and 20000 (2x, 4x, 8x) far over. Under it a chain may still meet code
// generation's guard; past the parser's or the bridge's nesting limit the module is not compiled
// at all. Past the lowering's guard a chain used to leave unfinished blocks behind, reported as
// "[HIRBuilder] expected block 1 to exist"; an optional chain under it met an Invariant in code
// generation.
TEST(DeepGuards, EachShapeEndsInItsGuardsDiagnostic) {
  struct Row {
    std::string name;
    std::function<std::string(int)> value;  // the component's value at length n
    std::vector<std::pair<int, std::string>> outcomes;
  };
  const std::vector<std::pair<int, std::string>> chains_meet_codegen = {
      {2000, compiled}, {2400, codegen},          {2600, lowering},
      {5000, lowering}, {10000, module_too_deep}, {20000, module_too_deep}};
  const std::vector<std::pair<int, std::string>> nests_meet_the_parser = {{2000, compiled},     {2400, compiled},
                                                                          {2600, lowering},     {5000, lowering},
                                                                          {10000, parse_error}, {20000, parse_error}};
  const std::vector<Row> rows = {
      {"?? chain", [](int n) { return chain(n, "??"); }, chains_meet_codegen},
      {"|| chain", [](int n) { return chain(n, "||"); }, chains_meet_codegen},
      {"&& chain", [](int n) { return chain(n, "&&"); }, chains_meet_codegen},
      {"member chain",
       [](int n) { return "a" + repeated(n, ".b", ".b"); },
       {{2000, compiled},
        {2400, compiled},
        {2600, lowering},
        {5000, lowering},
        {10000, module_too_deep},
        {20000, module_too_deep}}},
      {"optional chain",
       [](int n) { return "a" + repeated(n, "?.b", "?.b"); },
       {{2000, codegen},
        {2400, codegen},
        {2600, lowering},
        {5000, lowering},
        {10000, module_too_deep},
        {20000, module_too_deep}}},
      {"nested ternaries", ternaries, nests_meet_the_parser},
      {"nested arrows", [](int n) { return repeated(n, "() => ", "() => ") + "<div>{a.x}</div>"; },
       nests_meet_the_parser},
      {"nested JSX", [](int n) { return repeated(n, "<i>", "<i>") + "{a.x}" + repeated(n, "</i>", "</i>"); },
       nests_meet_the_parser},
      {"nested calls", [](int n) { return repeated(n, "f(", "f(") + "a.x" + repeated(n, ")", ")"); },
       nests_meet_the_parser},
      {"nested arrays", [](int n) { return repeated(n, "[", "[") + "a.x" + repeated(n, "]", "]"); },
       nests_meet_the_parser},
  };
  ast_test::on_worker_stack([&] {
    for (const Row& row : rows) {
      for (const auto& [n, expected] : row.outcomes) {
        SCOPED_TRACE(row.name + " of " + std::to_string(n));
        const std::string source =
            "export function App(a) {\n  const v = " + row.value(n) + ";\n  return <div>{v}</div>;\n}\n";
        EXPECT_EQ(outcome_of(source), expected);
      }
    }
  });
}

}  // namespace

}  // namespace deep_guard_test_file
