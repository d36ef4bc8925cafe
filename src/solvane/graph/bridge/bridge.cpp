#include "solvane/graph/bridge/bridge.h"

namespace zoruz_compiler_bridge {

PluginOptions default_plugin_options() { return PluginOptions{}; }

TransformProgramResult transform_program(const ecma::Program&, std::string_view, PluginOptions) {
    // No compiler yet: every module stays as it was.
    return TransformProgramResult{};
}

}  // namespace zoruz_compiler_bridge
