#pragma once
// The entry through which the module transform runs the Razoz Edavadur on one parsed module:
// prefilter, conversion into the compiler AST with its scope information, one compilation, its
// events as diagnostics and, when the compiler changed something, a new module.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/diagnostics.h"
#include "zoruz_compiler/plugin/compile_result.h"
#include "zoruz_compiler/plugin/options.h"

namespace zoruz_compiler_bridge {

struct TransformProgramResult {
  // A new module (with the arena that owns it) when the compiler changed the module.
  std::optional<ecma::Ast> program;
  std::vector<BridgeDiagnostic> diagnostics;
  std::vector<LoggerEvent> events;
};

struct BridgeResult {
  std::vector<BridgeDiagnostic> diagnostics;
  std::vector<LoggerEvent> events;
  // Absent when nothing changed: the caller keeps its module.
  std::optional<ecma::Ast> module;
};

// The compilation of one program: takes the converted file and the options, reads the scopes.
// The product runs the compiler's program entry; tests put their own steps in.
// The bridge sets the options' `convert_again`, which makes the file again while the step runs.
using CompileStep = std::function<CompileResult(
    zoruz_compiler_ast::File file, const zoruz_compiler_ast::scope::ScopeInfo& scope_info, PluginOptions options)>;

// The caller's tree of the module, which the bridge may let go of while the compiler runs: its
// converted copy and the scopes hold all that the compilation reads, and the tree is about as
// large as that copy. `release` frees the tree once it is converted (the bridge reads it no more
// after); `reacquire` makes it again as it was, for a road that needs the unchanged module after
// all, and returns it (null when it cannot). With either empty the tree stays.
struct SourceTree {
  std::function<void()> release;
  std::function<const ecma::Module*()> reacquire;
};

// A script never gets a new program. `comments` is the parser's comment store of the program;
// `compile` is the compilation to run, as for `transform`.
TransformProgramResult transform_program(const ecma::Program& program, std::string_view source,
                                         const ecma::Comments& comments, PluginOptions options,
                                         const CompileStep& compile, const SourceTree& tree = {});

// As above, with the compiler's own program entry as the compilation.
TransformProgramResult transform_program(const ecma::Program& program, std::string_view source,
                                         const ecma::Comments& comments, PluginOptions options,
                                         const SourceTree& tree = {});

// Reads the module only; `compile` is the compilation to run (empty: none, and the module stays).
// `tree`, when given, is the module's own, as for `transform_program`.
BridgeResult transform(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                       PluginOptions options, const CompileStep& compile, const SourceTree& tree = {});

// As above, with the compiler's own program entry as the compilation.
BridgeResult transform(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                       PluginOptions options, const SourceTree& tree = {});

// The road after the compilation: its diagnostics and events, and the new module. A compiled
// program that cannot be converted back gives no module and one error; one whose forward
// conversion lost text (`converted`) gives no module. Renames without a compiled program apply
// to a copy of `module`. `converted` also holds the kept source nodes for the way back;
// `source` is the module's text, against which compiled nodes with only a location get spans.
BridgeResult settle_compile_result(const ecma::Module& module, CompileResult result,
                                   const convert_ast::ConvertedModule* converted = nullptr,
                                   std::string_view source = {});

// The "@script" marker: anywhere on the source's first line.
bool is_script_source(std::string_view source);

// Whether the forward conversion keeps class and TypeScript nodes for the way back: always for
// output mode "ssr", never for "lint", otherwise unless `no_emit` is set.
bool keep_source_nodes(const PluginOptions& options);

}  // namespace zoruz_compiler_bridge
