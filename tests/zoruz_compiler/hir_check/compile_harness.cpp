/*
 * Runs source snippets through the parser, the bridge and the compiler, then reads results back
 * out of the compile result. Both `parse` and `compile` go through `parse_keeping`; a parser
 * refusal ends the run there, and the stored error text makes the readers return early without
 * consulting the result. After a compile, the log readers walk one ordered event log that exists
 * on success and on failure alike. `observe` wraps the same compile with a step observer for its
 * duration, and `expect_golden_dumps` compiles each row twice and compares its dump with a file.
 */
#include "compile_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace compiler_test {

namespace br = zoruz_compiler_bridge;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;

namespace compile_harness_detail {

// Both outcomes carry a log, so callers can read the steps of a failed compile too. The reference
// points into `result`, which must outlive it.
const std::vector<br::LoggerEvent>& ordered_log(const br::CompileResult& result) {
  if (const auto* success = std::get_if<br::CompileSuccess>(&result)) return success->ordered_log;
  return std::get<br::CompileFailure>(result).ordered_log;
}

// The extension decides first; the source text matters only for names ending in neither .ts nor
// .tsx. There "@flow" is looked for anywhere in the text, so "a.js" containing it gives FlowJsx
// and without it EsJsx.
ecma::Syntax syntax_of(std::string_view filename, std::string_view source) {
  if (filename.ends_with(".tsx")) return ecma::Syntax::Tsx;
  if (filename.ends_with(".ts")) return ecma::Syntax::Ts;
  return source.find("@flow") != std::string_view::npos ? ecma::Syntax::FlowJsx : ecma::Syntax::EsJsx;
}

}  // namespace compile_harness_detail

// A step that ran for three functions gives three entries. After a parse error the result was
// never filled in, so the log is not touched and the list is empty.
std::vector<std::string> Compilation::dumps(std::string_view step) const {
  std::vector<std::string> out;
  if (!parse_error.empty()) return out;
  for (const auto& event : compile_harness_detail::ordered_log(result)) {
    const auto* entry = std::get_if<br::DebugEvent>(&event);
    if (entry && entry->name == step) out.push_back(entry->value);
  }
  return out;
}

// The failure is recorded without stopping the test, so the caller goes on with an empty string.
// Callers that expect several functions should use `dumps`, since this keeps only the first entry.
std::string Compilation::dump(std::string_view step) const {
  auto all = dumps(step);
  if (all.empty()) {
    // Say where the compilation stopped, so a fixture that no longer reaches its step shows why.
    std::string why = parse_error;
    if (why.empty()) {
      // The last debug entry stands for how far the compile got; "(none)" means that no step
      // logged anything.
      const auto ran = steps();
      why = "last step " + (ran.empty() ? std::string("(none)") : ran.back());
      if (const auto* failure = std::get_if<br::CompileFailure>(&result))
        why += ", failed: " + failure->reason + (failure->description ? " (" + *failure->description + ")" : "");
      for (const auto& event : compile_harness_detail::ordered_log(result))
        if (const auto* error = std::get_if<br::CompileErrorInFunctionEvent>(&event))
          why += "; " + error->detail.category + ": " + error->detail.reason;
    }
    ADD_FAILURE() << "no debug entry for step " << step << ": " << why;
    return {};
  }
  return std::move(all.front());
}

std::vector<std::string> Compilation::steps() const {
  std::vector<std::string> out;
  if (!parse_error.empty()) return out;
  for (const auto& event : compile_harness_detail::ordered_log(result)) {
    if (const auto* entry = std::get_if<br::DebugEvent>(&event)) out.push_back(entry->name);
  }
  return out;
}

// An empty list does not by itself mean success: a snippet the parser refused also gives one, so
// check `parse_error` as well.
std::vector<std::string> Compilation::errors() const {
  std::vector<std::string> out;
  if (!parse_error.empty()) return out;
  for (const auto& event : compile_harness_detail::ordered_log(result)) {
    // An event holds one alternative at a time, so at most one of these two tests matches and an
    // error is listed once.
    if (const auto* e = std::get_if<br::CompileErrorEvent>(&event))
      out.push_back(e->detail.category + ": " + e->detail.reason);
    if (const auto* e = std::get_if<br::CompileErrorInFunctionEvent>(&event)) {
      out.push_back(e->detail.category + ": " + e->detail.reason);
    }
  }
  return out;
}

// Each way of having no program gives its own text in place of code, so a comparison against
// expected output shows the reason in its diff. The checks run from the earliest stage to the
// latest, and each one guards the access that follows it.
std::string Compilation::printed() const {
  if (!parse_error.empty()) return "parse error: " + parse_error;
  const auto* success = std::get_if<br::CompileSuccess>(&result);
  if (success == nullptr) return "compilation failed: " + std::get<br::CompileFailure>(result).reason;
  if (!success->ast) return "(no program)";
  auto reversed = br::convert_ast_reverse::convert_program(success->ast->program, {});
  if (!reversed) return "reverse conversion failed: " + reversed.error();
  return ecma::print_program(reversed->ast.program, ecma::PrintOptions{}).code;
}

// Returns a fresh copy, so a test can change single fields before passing it to `compile` without
// affecting other tests.
br::PluginOptions default_options() {
  br::PluginOptions options = br::default_plugin_options();
  options.compilation_mode = "all";
  options.panic_threshold = "none";
  options.debug_logging = true;
  return options;
}

// The pointer leads into `file`, so this object must stay alive while it is used. Only the first
// statement is looked at: a function after an import gives null.
const zoruz_compiler_ast::FunctionDeclaration* Parsed::first_function() const {
  if (!error.empty() || file.program.body.empty()) return nullptr;
  const auto* known = std::get_if<zoruz_compiler_ast::KnownStatement>(&file.program.body.front());
  return known ? zoruz_compiler_ast::node_if<zoruz_compiler_ast::FunctionDeclaration>(known) : nullptr;
}

namespace compile_harness_detail {

// The comments are collected during parsing and handed to the AST conversion along with the
// source. On failure `error` is set and both `file` and `scopes` stay at their defaults, so
// callers must test `error` first.
Parsed parse_keeping(std::string_view source, std::string_view filename, bool keep_source_nodes) {
  Parsed out;
  ecma::ParseOptions parse_options;
  parse_options.syntax = syntax_of(filename, source);
  parse_options.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto parsed = ecma::parse_program(source, parse_options, &comments);
  // Null covers two cases, a failed parse and a program that is not a module; the error text below
  // tells them apart.
  const auto* module = parsed ? parsed->program.template get<ecma::Module>() : nullptr;
  if (module == nullptr) {
    out.error = parsed ? "not a module" : parsed.error().display();
    return out;
  }
  out.file = br::convert_ast::convert_module(*module, source, comments, keep_source_nodes).file;
  out.scopes = br::convert_scope::build_scope_info(*module);
  return out;
}

}  // namespace compile_harness_detail

Parsed parse(std::string_view source, std::string_view filename) {
  return compile_harness_detail::parse_keeping(source, filename, false);
}

Compilation compile(std::string_view source, br::PluginOptions options, std::string_view filename) {
  Compilation out;
  // Whether source nodes are kept depends on the options, so it is worked out here, before the
  // options are moved into the compile call.
  auto parsed = compile_harness_detail::parse_keeping(source, filename, br::keep_source_nodes(options));
  if (!parsed.error.empty()) {
    out.parse_error = std::move(parsed.error);
    return out;
  }
  // Overwrites any filename and source the caller put in the options, so they match the text that
  // was really parsed.
  options.filename = std::string(filename);
  options.source_code = std::string(source);
  out.result =
      zoruz_compiler::entrypoint::program::compile_program(std::move(parsed.file), parsed.scopes, std::move(options));
  return out;
}

// `see` may refer to locals of the caller, because it is called only while this function runs. If
// parsing fails it is not called at all.
Compilation observe(std::string_view source, std::string_view step, const std::function<void(const StepView&)>& see,
                    br::PluginOptions options, std::string_view filename) {
  // Chains to the observer already installed, so the HIR check still runs. The previous observer
  // goes back however this scope ends: a lambda over this frame must not outlive it.
  struct Restore {
    pipeline::StepObserver previous;
    ~Restore() { pipeline::set_step_observer(std::move(previous)); }
  } restore;
  restore.previous = pipeline::set_step_observer([&](const StepView& view) {
    // The earlier observer sees each step first, and it is called for steps other than `step` too.
    if (restore.previous) restore.previous(view);
    if (view.step == step) see(view);
  });
  return compile(source, std::move(options), filename);
}

// Rows use the default filename, so they are parsed as TSX.
void expect_golden_dumps(std::string_view dir, const std::vector<GoldenRow>& rows, br::PluginOptions options) {
  const bool write = std::getenv("WRITE_GOLDEN") != nullptr;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path =
        testlib::source_dir() + "/tests/zoruz_compiler/" + std::string(dir) + "/" + row.name + ".txt";
    const auto compiled = compile(row.source, options);
    // A fatal assertion returns from this function, so a row that does not parse also ends the
    // rows after it.
    ASSERT_EQ(compiled.parse_error, "") << row.source;
    const std::string text = compiled.dump(row.step);
    // Written before the comparison below, which then reads back the new text.
    if (write) testlib::write_file(path, text);
    EXPECT_EQ(text, testlib::read_file(path)) << "source: " << row.source << "\nstep: " << row.step;
    // Catches output that varies between runs in one process, such as text that follows hash order
    // or a counter that is not reset.
    EXPECT_EQ(compile(row.source, options).dump(row.step), text) << "a second compile differs";
  }
}

}  // namespace compiler_test
