// The compiler road on any module text: parsed as the bundler parses a module with JSX (JSX, or
// TSX where that fails), run through the bridge with the compiler; the result is a module left
// as it was or a new module that prints valid code that parses again. The new module gets the
// parentheses the bundler's pipeline adds before it prints (the fixer), so that what is checked is
// what ships.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/fixer.h"
#include "fault.h"
#include "support/unicode.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/entrypoint/program.h"
#include "zoruz_compiler/plugin/options.h"

using fuzz::fault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the compilation mode and the refresh switch; the rest is the text.
  const std::uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  ecma::ParseOptions opts;
  opts.syntax = ecma::Syntax::EsJsx;
  ecma::Comments comments;
  auto ast = ecma::parse_program(text, opts, &comments);
  if (!ast) {
    opts.syntax = ecma::Syntax::Tsx;
    comments = ecma::Comments();
    ast = ecma::parse_program(text, opts, &comments);
  }
  if (!ast || !ecma::is_module(ast->program)) return 0;

  zoruz_compiler_bridge::PluginOptions options = zoruz_compiler_bridge::default_plugin_options();
  options.filename = opts.syntax == ecma::Syntax::Tsx ? "fuzz.tsx" : "fuzz.jsx";
  options.panic_threshold = "none";
  options.compilation_mode = (mode & 1) ? "all" : "infer";
  options.zoruz_refresh = (mode & 2) != 0;
  const zoruz_compiler_bridge::CompileStep compile = zoruz_compiler::entrypoint::program::compile_program;
  auto result = zoruz_compiler_bridge::transform_program(ast->program, text, comments, std::move(options), compile);
  for (const auto& d : result.diagnostics)
    if (!support::unicode::is_valid_utf8(d.message)) fault("a diagnostic is not UTF-8", text, d.message);
  if (!result.program) return 0;

  ecma::transforms::fix_parens(result.program->program, result.program->arena);
  const ecma::Printed printed = ecma::print_program(result.program->program);
  if (!printed.ok()) fault("the new module printed an Invalid node", text, printed.code);
  if (!support::unicode::is_valid_utf8(printed.code)) fault("the new module's text is not UTF-8", text, printed.code);
  ecma::ParseOptions again = opts;
  again.goal = ecma::Goal::Module;
  auto reparsed = ecma::parse_program(printed.code, again);
  if (!reparsed) fault("the new module does not parse", text, printed.code + "\n" + reparsed.error().display());
  return 0;
}
