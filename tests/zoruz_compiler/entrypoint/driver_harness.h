#pragma once
// Test support for the compiler driver: whole modules built from source text by Babel 7 (the
// file in its JSON form read by the AST's readers, and the scope table as @babel/traverse sees
// it), the file written back as JSON, programs run by Node, and a stand-in for the pipeline that
// hands the source function back as its compiled form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace driver_test {

struct Module {
  std::string source;
  std::string error;  // non-empty when Babel or the readers refused the source
  zoruz_compiler_ast::File file;
  zoruz_compiler_ast::scope::ScopeInfo scopes;
};

// One Node run for all sources.
std::vector<Module> load_modules(const std::vector<std::string>& sources);
// Keeps the sources for load_module, which parses them all in one Node run when first called.
void preload(const std::vector<std::string>& sources);
// A copy of a preloaded module, else one parsed on its own.
Module load_module(const std::string& source);

// The file as JSON that @babel/generator prints.
boost::json::value file_json(const zoruz_compiler_ast::File& file);

struct Run {
  std::string code;
  std::string stdout_text;
  std::string stderr_text;
  int status = -1;
};
// Each program ({"file": ...} or {"source": ...}) printed, its JSX compiled, run by Node with the
// stub packages of tests/e2e/fixtures/packages and `extra_node_path` on NODE_PATH.
std::vector<Run> run_programs(const std::vector<boost::json::value>& programs, const std::string& extra_node_path = "");
// The files as @babel/generator prints them, from one Node run.
std::vector<std::string> print_files(const std::vector<const zoruz_compiler_ast::File*>& files);

// What discovery queues from the module in this compilation mode: "name:Type" per function
// ("-" for an unnamed one), joined by spaces.
std::string discovered(const Module& module, const std::string& mode);

// The source function's parameters and body as its compiled form, named as declared. With
// `memo_slots`, the body starts with `const $ = useMemoCache(n)` and uses n slots.
zoruz_compiler::entrypoint::program::CompileFunction identity_compile(std::uint32_t memo_slots = 0);
zoruz_compiler::entrypoint::program::CodegenFunction identity_function(
    const zoruz_compiler::entrypoint::program::DiscoveredFunction& function, std::uint32_t memo_slots);

}  // namespace driver_test
