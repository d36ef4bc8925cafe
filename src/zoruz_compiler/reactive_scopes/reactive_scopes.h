#pragma once
// The reactive function (the tree form of a function that the scope passes work on), its passes
// and code generation.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/function_ref.h"
#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/print.h"
#include "zoruz_compiler/reactive_scopes/reactive_function.h"

namespace zoruz_compiler_reactive_scopes {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::DiagnosticResult;
using zoruz_compiler_diagnostics::PassResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;

struct OutlinedFunction;

// A compiled function as compiler AST, with its memoisation counters and the functions that
// outlining moved out of it.
struct CodegenFunction {
  std::optional<zoruz_compiler_ast::SourceLocation> loc;
  std::optional<zoruz_compiler_ast::Identifier> id;
  std::optional<std::string> name_hint;
  std::vector<zoruz_compiler_ast::PatternLike> params;
  zoruz_compiler_ast::BlockStatement body;
  bool generator = false;
  bool is_async = false;
  std::uint32_t memo_slots_used = 0;
  std::uint32_t memo_blocks = 0;
  std::uint32_t memo_values = 0;
  std::uint32_t pruned_memo_blocks = 0;
  std::uint32_t pruned_memo_values = 0;
  std::vector<OutlinedFunction> outlined;
};

struct OutlinedFunction {
  CodegenFunction fn;
  std::optional<zoruz_compiler_hir::ZoruzFunctionType> type;
};

// The identifier code generation writes its memo-cache calls against; the driver renames it to
// the runtime import's local name.
inline constexpr const char* MEMO_CACHE_PLACEHOLDER = "useMemoCache";

// The tree of a function whose scopes have their terminals, made afresh on each call; the HIR is
// only read. A failure is the diagnostic that ends the function's compilation. Without
// `keep_effects` the instructions carry no effects (only a printed tree shows them).
std::expected<ReactiveFunction, CompilerDiagnostic> build_reactive_function(const HirFunction& fn,
                                                                            const Environment& env,
                                                                            bool keep_effects = true);
// The same for a function whose body the caller no longer needs: instruction values and effects
// are moved into the tree, and the blocks and the instruction table are freed (on failure too).
// The failure is the error that ends the function's compilation.
CompilerResult<ReactiveFunction> build_reactive_function_consuming(HirFunction& fn, const Environment& env,
                                                                   bool keep_effects);
// An Invariant diagnostic with the reason and description, no details and no suggestions.
CompilerDiagnostic make_invariant_error(std::string reason, std::optional<std::string> description = std::nullopt);
PassResult assert_well_formed_break_targets(ReactiveFunction& fn, Environment& env);
PassResult assert_scope_instructions_within_scopes(ReactiveFunction& fn, Environment& env);

PassResult prune_unused_labels(ReactiveFunction& fn, Environment& env);
PassResult prune_non_escaping_scopes(ReactiveFunction& fn, Environment& env);
PassResult prune_unused_scopes(ReactiveFunction& fn, Environment& env);
PassResult merge_reactive_scopes_that_invalidate_together(ReactiveFunction& fn, Environment& env);
PassResult prune_always_invalidating_scopes(ReactiveFunction& fn, Environment& env);
PassResult extract_scope_declarations_from_destructuring(ReactiveFunction& fn, Environment& env);
PassResult prune_hoisted_contexts(ReactiveFunction& fn, Environment& env);

PassResult prune_non_reactive_dependencies(ReactiveFunction& fn, Environment& env);
PassResult propagate_early_returns(ReactiveFunction& fn, Environment& env);
PassResult prune_unused_lvalues(ReactiveFunction& fn, Environment& env);
// The same, handing `on_read` the declaration of every place the walk reads (the places a
// `ReactiveFunctionVisitor` visits, nested functions' captured ones included), once per read.
PassResult prune_unused_lvalues(ReactiveFunction& fn, Environment& env,
                                support::FunctionRef<void(hir::DeclarationId)> on_read);
PassResult promote_used_temporaries(ReactiveFunction& fn, Environment& env);
PassResult stabilize_block_ids(ReactiveFunction& fn, Environment& env);

// The names given to variables, which code generation keeps clear of.
CompilerResult<std::unordered_set<std::string>> rename_variables(ReactiveFunction& fn, Environment& env);

struct PrintOptions {};
// The text form, followed by the environment's recorded errors; nested lowered functions print
// through `nested` (when it is empty, as a one-line placeholder).
std::string debug_reactive_function_with_formatter(const ReactiveFunction& fn, const Environment& env,
                                                   const PrintOptions& options,
                                                   const zoruz_compiler_hir::print::NestedPrinter& nested);
std::string print_reactive_function(const ReactiveFunction& fn, const Environment& env);

}  // namespace zoruz_compiler_reactive_scopes
