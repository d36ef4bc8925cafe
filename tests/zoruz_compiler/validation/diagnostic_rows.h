#pragma once
// Fixture tables of the validation passes: each row a small function compiled through the whole
// pipeline (the compile harness, HIR check after every step) under its own configuration keys
// and output mode, and the diagnostics it gives as one line each:
//
//   <channel>: Category | "reason" | "description" | details | hints | suggestions
//
// channel   "recorded" (the function failed after code generation ran), "returned" (a step's
//           error ended the compilation) or "logged" (a finding logged as an event that does
//           not fail the function);
// details   each error detail as `line:col-line:col (identifier) "message"`, joined by "; " (an
//           error-detail item shows its own span here);
// hints     each hint's "message", joined by "; ";
// suggestions  each as `"description": Op start-end "text"`, joined by "; ".
// An absent column is "-"; a line break inside a text is written \n. The code-generation
// stand-in's Todo, which ends every function that reaches it, is left out of the lines.
#include <string>
#include <string_view>
#include <vector>

#include "compile_harness.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/plugin/compile_result.h"

namespace validation_test {

std::string format_diagnostic(const zoruz_compiler_bridge::EventDetail& detail);
std::string format_diagnostic(const zoruz_compiler_diagnostics::CompilerErrorItem& item);
// Every item of the error, formatted, in order.
std::vector<std::string> format_diagnostics(const zoruz_compiler_diagnostics::CompilerError& error);

// Sets configuration keys by their option names, separated by spaces: "name=on" / "name=off"
// for switches, "validateNoCapitalizedCalls=A,B" for a list (nothing after "=" for the empty
// list), "validateExhaustiveEffectDependencies=all". An unknown key or value fails the test.
void apply_keys(std::string_view keys, zoruz_compiler_hir::environment::EnvironmentConfig& config);

struct DiagnosticRow {
  std::string name;
  std::string source;
  std::string keys;             // for apply_keys; "" keeps the defaults
  std::string mode = "client";  // output mode: "client", "ssr" or "lint"
  std::vector<std::string> expected;
};

// The lines of one compile of `source` (rows should hold one function; nested ones are fine).
std::vector<std::string> diagnostic_lines(
    std::string_view source, std::string_view keys, std::string_view mode,
    zoruz_compiler_bridge::PluginOptions options = compiler_test::default_options());

// Compiles each row twice and compares its lines with the expected ones (and the two compiles).
void expect_diagnostic_rows(const std::vector<DiagnosticRow>& rows,
                            zoruz_compiler_bridge::PluginOptions options = compiler_test::default_options());

}  // namespace validation_test
