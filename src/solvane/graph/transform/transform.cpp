// The transform entry: the Babel route, or parsing in-process followed by the worklet, Flow
// class-field and compiler steps and the pass pipeline.
#include "solvane/graph/transform/transform.h"

#include <fmt/format.h>

#include <malloc.h>

#include <memory>
#include <mutex>

#include "ecma/ast/comments.h"
#include "ecma/ast/source.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/transforms/helpers.h"
#include "solvane/graph/babel/babel.h"
#include "solvane/graph/diagnostics/diagnostic.h"
#include "solvane/graph/switches.h"
#include "solvane/graph/transform/passes.h"
#include "solvane/graph/transform/pipeline.h"
#include "solvane/graph/worklet/worklet.h"
#include "zoruz_compiler/bridge/bridge.h"

namespace solvane_graph::transform {

namespace {

// A tree this large is given back to the system when dropped; smaller ones cost less to keep
// than the trim costs.
constexpr std::size_t large_tree_bytes = std::size_t{8} << 20;

// A `#!` first line cannot stand inside a module factory: keep it as a line comment of the
// same length, so lines, columns and maps stay as they are.
void comment_out_shebang(std::string& code) {
  if (code.starts_with("#!")) code.replace(0, 2, "//");
}

ecma::Syntax syntax_of(const TransformInput& input) {
  if (input.flow) return input.jsx ? ecma::Syntax::FlowJsx : ecma::Syntax::Flow;
  if (input.typescript) return input.jsx ? ecma::Syntax::Tsx : ecma::Syntax::Ts;
  return input.jsx ? ecma::Syntax::EsJsx : ecma::Syntax::Es;
}

TransformError parse_failure(const TransformInput& input, const ecma::SourceRegistry& registry,
                             const ecma::ParseError& error) {
  const ecma::BytePos lo = error.span.lo;
  const bool unknown = (error.span.lo == 0 && error.span.hi == 0) || lo >= ecma::first_reserved_pos;
  std::optional<ecma::LineCol> at;
  if (!unknown) at = registry.locate(lo);
  if (!at) return TransformError{fmt::format("parse error in {}: {}", input.filename, error.reason), std::nullopt};
  return TransformError{
      fmt::format("parse error at {}:{}:{}: {}", input.filename, at->line, at->column + 1, error.reason),
      diagnostics::Diagnostic::render_frame(input.source, at->line, at->column)};
}

// Finds an `await` (or `for await`, `await using`) outside every function.
class TopLevelAwaitFinder : public ecma::Visit {
 public:
  ecma::BytePos found = ecma::dummy_pos;
  bool any = false;

  void visit_function(const ecma::Function&) override {}
  void visit_arrow_expr(const ecma::ArrowExpr&) override {}
  void visit_constructor(const ecma::Constructor&) override {}
  void visit_await_expr(const ecma::AwaitExpr& n) override { note(n.span); }
  void visit_for_of_stmt(const ecma::ForOfStmt& n) override {
    if (n.is_await) note(n.span);
    if (!any) Visit::visit_for_of_stmt(n);
  }
  void visit_using_decl(const ecma::UsingDecl& n) override {
    if (n.is_await) note(n.span);
    if (!any) Visit::visit_using_decl(n);
  }

 private:
  void note(ecma::Span span) {
    if (!any) found = span.lo;
    any = true;
  }
};

std::optional<TransformError> check_top_level_await(const TransformInput& input, const ecma::Ast& ast,
                                                    const ecma::SourceRegistry& registry, const SourceWords& words) {
  if (!ecma::is_module(ast.program) || !words.await) return std::nullopt;
  TopLevelAwaitFinder finder;
  visit_items(ast.program, finder);
  if (!finder.any) return std::nullopt;
  std::string where(input.filename);
  if (auto at = ecma::is_real_pos(finder.found) ? registry.locate(finder.found) : std::nullopt)
    where = fmt::format("{}:{}:{}", input.filename, at->line, at->column + 1);
  return TransformError{
      fmt::format("top-level await is not supported at {}: a module runs as a synchronous factory function", where),
      std::nullopt};
}

// The tree of a registered file: the parse, the top-level await check, worklets and the Flow
// class fields. Deterministic, so that the tree can be made again from the same file.
std::expected<ecma::Ast, TransformError> parse_tree(const TransformInput& input, const ecma::SourceRegistry& registry,
                                                    const ecma::SourceFile& file, ecma::Comments& comments,
                                                    const SourceWords& words) {
  ecma::ParseOptions parse_options;
  parse_options.syntax = syntax_of(input);
  // The registry's file outlives every tree made of it here (the pipeline's and the compiler's).
  parse_options.text_outlives_tree = true;
  auto parsed = ecma::parse_program(file, parse_options, &comments);
  // A parse failure is the module's error, with a code frame where its position is known.
  if (!parsed) return std::unexpected(parse_failure(input, registry, parsed.error()));
  ecma::Ast ast = std::move(*parsed);
  if (auto error = check_top_level_await(input, ast, registry, words)) return std::unexpected(std::move(*error));

  // Worklets: marked functions and the callbacks of worklet APIs become factory calls.
  if (input.worklet) {
    worklet::WorkletizeOptions options;
    options.typescript = input.typescript;
    options.jsx = input.jsx;
    options.flow = input.flow;
    options.filename = input.filename;
    options.plugin_version = "0.8.3";
    if (input.jsx) options.jsx_pragmas = ecma::transforms::read_jsx_pragmas(ast.program, comments);
    if (auto done = worklet::workletize(ast.program, ast.arena, options); !done)
      return std::unexpected(TransformError{done.error().message, std::nullopt});
  }

  // Flow: type-only class fields go.
  if (input.flow) {
    FlowTypeOnlyClassFieldStripper stripper;
    visit_items(ast.program, stripper);
  }
  return ast;
}

// Frees a tree to the system: the compiler runs on a thread of its own, whose allocations the
// blocks would not serve from this thread's pool or heap.
void release_tree(ecma::Ast& ast) {
  const bool large = ast.arena.bytes_reserved() >= large_tree_bytes;
  ast.arena.free_blocks();
  ast = ecma::Ast{};
  if (large) malloc_trim(0);
}

std::mutex compile_step_mutex;
std::shared_ptr<const zoruz_compiler_bridge::CompileStep> compile_step_for_testing;

// A test's own compilation, or none: the bridge then runs the compiler's program entry.
std::shared_ptr<const zoruz_compiler_bridge::CompileStep> compile_step_of_test() {
  std::lock_guard lock(compile_step_mutex);
  return compile_step_for_testing;
}

}  // namespace

void set_compile_step_for_testing(zoruz_compiler_bridge::CompileStep step) {
  std::lock_guard lock(compile_step_mutex);
  compile_step_for_testing =
      step ? std::make_shared<const zoruz_compiler_bridge::CompileStep>(std::move(step)) : nullptr;
}

std::expected<TransformOutput, TransformError> transform(const TransformInput& input, bool rewrite_dependencies) {
  // The Babel route: the whole module goes to the project's own Babel.
  if (input.babel) {
    auto result = babel::transform_with_babel(input.source, input.filename, input.project_root, input.platform,
                                              input.source_map, input.zoruz_compiler);
    if (result) comment_out_shebang(result->code);
    return result;
  }

  // The source registered, scanned for the words the cheap text tests look for, and parsed.
  ecma::SourceRegistry registry;
  ecma::Comments comments;
  // The input's text outlives the registry, which is this call's.
  const ecma::SourceFile& file = registry.add_borrowed_file(std::string(input.filename), input.source);
  const SourceWords words = scan_source_words(input.source);
  auto parsed = parse_tree(input, registry, file, comments, words);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  ecma::Ast ast = std::move(*parsed);

  bool large_compiled = false;
  // The Razoz Edavadur, for modules with JSX while the in-process compiler is on.
  if (input.zoruz_compiler && input.jsx && ecma::is_module(ast.program) && switches::read_native_rc()) {
    zoruz_compiler_bridge::PluginOptions options = zoruz_compiler_bridge::default_plugin_options();
    options.filename = std::string(input.filename);
    options.panic_threshold = "none";
    options.zoruz_refresh = input.zoruz_refresh;
    // The pass pipeline (pipeline.cpp) ends in adding the parentheses printing needs.
    options.caller_fixes_parens = true;
    const auto test_step = compile_step_of_test();
    // The tree is let go while the compiler runs (its converted copy holds all that the
    // compilation reads) and parsed again, as it was, when the module stays unchanged.
    bool released = false;
    std::optional<TransformError> reparse_error;
    const auto reparse = [&]() -> const ecma::Module* {
      comments = ecma::Comments{};
      auto again = parse_tree(input, registry, file, comments, words);
      if (!again) {
        reparse_error = std::move(again.error());
        return nullptr;
      }
      ast = std::move(*again);
      released = false;
      return ast.program.get<ecma::Module>();
    };
    const zoruz_compiler_bridge::SourceTree tree{[&] {
                                                   release_tree(ast);
                                                   released = true;
                                                 },
                                                 reparse};
    auto compiled = test_step ? zoruz_compiler_bridge::transform_program(ast.program, input.source, comments,
                                                                         std::move(options), *test_step, tree)
                              : zoruz_compiler_bridge::transform_program(ast.program, input.source, comments,
                                                                         std::move(options), tree);
    if (compiled.program) {
      ast = std::move(*compiled.program);
      large_compiled = ast.arena.bytes_reserved() >= large_tree_bytes;
    } else if (released) {
      reparse();
    }
    if (reparse_error) return std::unexpected(std::move(*reparse_error));
  }

  // The pass pipeline, with a fresh hygiene table and helper registry on this thread.
  ecma::hygiene::HygieneScope hygiene_scope;
  ecma::transforms::HelperScope helper_scope;
  PipelineContext context{std::move(ast), input.source,     input.jsx,    input.typescript,    input.flow,
                          input.env,      input.source_map, input.minify, input.zoruz_refresh, &registry,
                          &file,          &comments,        words,        rewrite_dependencies};
  auto output = run_pass_pipeline(std::move(context));
  // The compiler's large tree went into this thread's pool of blocks: the blocks and the pages
  // the compilation freed go back to the system before the next module.
  if (large_compiled) {
    ecma::Arena::free_pooled_blocks();
    malloc_trim(0);
  }
  if (output) comment_out_shebang(output->code);
  return output;
}

}  // namespace solvane_graph::transform
