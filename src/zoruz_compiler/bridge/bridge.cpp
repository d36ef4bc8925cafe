#include "zoruz_compiler/bridge/bridge.h"

#include <pthread.h>

#include "support/stack.h"
#include "zoruz_compiler/bridge/apply_renames.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/bridge/prefilter.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace zoruz_compiler_bridge {

bool is_script_source(std::string_view source) {
  std::string_view line = source.substr(0, source.find('\n'));
  if (line.size() < source.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.find("@script") != std::string_view::npos;
}

bool keep_source_nodes(const PluginOptions& options) {
  if (options.output_mode == "ssr") return true;
  if (options.output_mode == "lint") return false;
  return !options.no_emit;
}

namespace {

// `module` is read only for renames without a compiled program; `reacquire` makes it when it is
// null. Without `fix_parens` the caller adds the parentheses printing needs.
BridgeResult settle(const ecma::Module* module, const std::function<const ecma::Module*()>& reacquire,
                    CompileResult result, const convert_ast::ConvertedModule* converted, std::string_view source,
                    bool fix_parens = true) {
  BridgeResult out;
  out.diagnostics = diagnostics::compile_result_to_diagnostics(result);
  auto* success = std::get_if<CompileSuccess>(&result);
  if (!success) {
    out.events = std::move(std::get<CompileFailure>(result).events);
    return out;
  }
  out.events = std::move(success->events);
  if (success->ast) {
    // The file held U+FFFD where the module had lone surrogates, or was cut short: what came
    // back is not this module.
    if (converted && (converted->replaced_lone_surrogate || converted->too_deep)) return out;
    convert_ast_reverse::ReverseInput input;
    input.source = source;
    input.fix_parens = fix_parens;
    if (converted) {
      input.source_nodes = converted->source_nodes ? &*converted->source_nodes : nullptr;
      input.await_using_spans = &converted->await_using_spans;
      input.positions = &converted->positions;
    }
    auto back = convert_ast_reverse::convert_program(success->ast->program, input);
    if (!back) {
      out.diagnostics.push_back(
          BridgeDiagnostic{"[ZoruzCompiler] Unexpected error: " + back.error(), std::nullopt, false});
      return out;
    }
    ecma::Ast ast = std::move(back->ast);
    // The compiled program replaces the module whole: empty span, no interpreter line.
    auto* rebuilt = ast.program.get<ecma::Module>();
    rebuilt->span = {};
    if (!success->renames.empty()) apply_renames::apply_renames(*rebuilt, ast.arena, success->renames);
    out.module = std::move(ast);
    return out;
  }
  if (success->renames.empty()) return out;
  if (!module) module = reacquire();
  if (!module) {
    out.diagnostics.push_back(
        BridgeDiagnostic{"[ZoruzCompiler] Unexpected error: the module could not be read again", std::nullopt, false});
    return out;
  }
  ecma::Ast copy;
  auto* cloned = copy.arena.make<ecma::Module>(ecma::clone(copy.arena, *module));
  copy.program = ecma::Program(ecma::ArenaBox<ecma::Module>(cloned));
  apply_renames::apply_renames(*cloned, copy.arena, success->renames);
  out.module = std::move(copy);
  return out;
}

}  // namespace

BridgeResult settle_compile_result(const ecma::Module& module, CompileResult result,
                                   const convert_ast::ConvertedModule* converted, std::string_view source) {
  return settle(&module, {}, std::move(result), converted, source);
}

namespace {

// The compiler's walks stop at the nesting limit, which was sized for a build worker's stack.
constexpr std::size_t compiler_stack_size = std::size_t{64} << 20;

// The size of this thread's own stack, 0 when unknown. Asked once a thread: on the main thread
// pthread_getattr_np reads and scans /proc/self/maps, which cost more than the prefilter of a
// small module.
std::size_t thread_stack_size() {
  thread_local const std::size_t size = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::size_t{0};
    void* lo = nullptr;
    std::size_t have = 0;
    const bool known = pthread_attr_getstack(&attr, &lo, &have) == 0;
    pthread_attr_destroy(&attr);
    return known ? have : std::size_t{0};
  }();
  return size;
}

bool stack_smaller_than(std::size_t size) { return thread_stack_size() < size; }

// Conversion, scopes, the compilation and the way back.
BridgeResult compile_module(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                            PluginOptions options, const CompileStep& compile, const SourceTree& tree) {
  const bool keep = keep_source_nodes(options);
  convert_ast::ConvertedModule converted = convert_ast::convert_module(module, source, comments, keep);
  // Past the nesting limit the file is cut short: nothing of it is compiled.
  if (converted.too_deep) {
    BridgeResult result;
    result.diagnostics.push_back(
        BridgeDiagnostic{"[ZoruzCompiler] The module nests too deeply to be compiled", std::nullopt, true});
    return result;
  }
  const auto scope_info = convert_scope::build_scope_info(module);
  // The module as far as the bridge still holds it: null once the caller's tree is let go,
  // and again when the compiler asks for what it freed back or for renames of the module.
  const ecma::Module* held = &module;
  if (tree.release && tree.reacquire) {
    tree.release();
    held = nullptr;
  }
  const auto module_again = [&]() -> const ecma::Module* {
    if (!held) held = tree.reacquire();
    return held;
  };
  // The conversion is deterministic: the same module, text, comments and flag make the same file.
  options.convert_again = [&]() -> std::expected<zoruz_compiler_ast::File, std::string> {
    const ecma::Module* again = module_again();
    if (!again) return std::unexpected("the module could not be read again");
    convert_ast::ConvertedModule reconverted = convert_ast::convert_module(*again, source, comments, keep);
    if (reconverted.too_deep) return std::unexpected("the module converted again nests too deeply");
    return std::move(reconverted.file);
  };
  const bool fix_parens = !options.caller_fixes_parens;
  zoruz_compiler_ast::File file = std::move(converted.file);
  CompileResult compiled = compile(std::move(file), scope_info, std::move(options));
  return settle(held, module_again, std::move(compiled), &converted, source, fix_parens);
}

// The options are the public entry's own parameter, moved on only into a compilation: a module
// the gates stop costs no further move of them (one costs about as much as the prefilter of a
// small module).
BridgeResult transform_module(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                              PluginOptions& options, const CompileStep& compile, const SourceTree& tree) {
  BridgeResult result;
  const bool all = options.compilation_mode == "all";
  std::size_t candidate = 0;
  if (!all) {
    const auto first = prefilter::first_zoruz_like_item(module);
    if (!first) return result;
    candidate = *first;
  }
  if (!compile) return result;
  // Without JSX, hook names, hook or component keywords and directives no function is queued:
  // the compilation would give nothing but the events of a blocklisted import, so the module is
  // not converted at all.
  if (!all && !options.environment.validate_blocklisted_imports &&
      !prefilter::may_have_compiled_function(module, candidate))
    return result;
  // A hot refresh keeps a component's hook state, and with it its memo cache: without the reset
  // block the edited function would return the old version's cached values until an input
  // changes. The block compares a digest of the module's text, so it needs the text.
  if (options.zoruz_refresh) {
    auto& reset = options.environment.enable_reset_cache_on_source_file_changes;
    if (!reset) reset = true;
    if (*reset && !options.source_code) options.source_code = std::string(source);
  }
  // On a smaller stack (the main thread's) the whole compilation, the trees' release included,
  // runs on a fresh one.
  if (stack_smaller_than(compiler_stack_size)) {
    support::on_fresh_stack(
        [&] { result = compile_module(module, source, comments, std::move(options), compile, tree); });
    return result;
  }
  return compile_module(module, source, comments, std::move(options), compile, tree);
}

// A script never gets a new program.
TransformProgramResult transform_program_with(const ecma::Program& program, std::string_view source,
                                              const ecma::Comments& comments, PluginOptions& options,
                                              const CompileStep& compile, const SourceTree& tree) {
  TransformProgramResult out;
  const auto* module = program.get<ecma::Module>();
  if (!module) return out;
  BridgeResult result = transform_module(*module, source, comments, options, compile, tree);
  out.diagnostics = std::move(result.diagnostics);
  out.events = std::move(result.events);
  if (result.module) out.program = std::move(result.module);
  return out;
}

}  // namespace

BridgeResult transform(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                       PluginOptions options, const CompileStep& compile, const SourceTree& tree) {
  return transform_module(module, source, comments, options, compile, tree);
}

namespace {

const CompileStep& program_entry() {
  static const CompileStep entry = zoruz_compiler::entrypoint::program::compile_program;
  return entry;
}

}  // namespace

BridgeResult transform(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                       PluginOptions options, const SourceTree& tree) {
  return transform_module(module, source, comments, options, program_entry(), tree);
}

TransformProgramResult transform_program(const ecma::Program& program, std::string_view source,
                                         const ecma::Comments& comments, PluginOptions options,
                                         const SourceTree& tree) {
  return transform_program_with(program, source, comments, options, program_entry(), tree);
}

TransformProgramResult transform_program(const ecma::Program& program, std::string_view source,
                                         const ecma::Comments& comments, PluginOptions options,
                                         const CompileStep& compile, const SourceTree& tree) {
  return transform_program_with(program, source, comments, options, compile, tree);
}

}  // namespace zoruz_compiler_bridge
