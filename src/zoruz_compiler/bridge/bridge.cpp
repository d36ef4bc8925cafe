#include "zoruz_compiler/bridge/bridge.h"

#include "zoruz_compiler/bridge/prefilter.h"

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

BridgeResult transform(const ecma::Module& module, std::string_view source, const ecma::Comments&,
                       PluginOptions options, const CompileStep& compile) {
    BridgeResult result;
    if (options.compilation_mode != "all" && !prefilter::has_zoruz_like_function(module)) return result;
    if (!compile) return result;
    [[maybe_unused]] const bool script = is_script_source(source);
    [[maybe_unused]] const bool keep = keep_source_nodes(options);
    // The conversion into the compiler AST is not part of the bridge yet: without it there is
    // no file to compile, so the module stays as it was.
    return result;
}

TransformProgramResult transform_program(const ecma::Program& program, std::string_view source,
                                         const ecma::Comments& comments, PluginOptions options) {
    TransformProgramResult out;
    const auto* module = program.get<ecma::Module>();
    if (!module) return out;
    BridgeResult result = transform(*module, source, comments, std::move(options), CompileStep{});
    out.diagnostics = std::move(result.diagnostics);
    out.events = std::move(result.events);
    if (result.module) out.program = std::move(result.module);
    return out;
}

}  // namespace zoruz_compiler_bridge
