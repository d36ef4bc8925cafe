#include "solvane/graph/bridge/bridge.h"

#include <mutex>

#include "support/fd.h"

namespace zoruz_compiler_bridge {

PluginOptions default_plugin_options() { return PluginOptions{}; }

TransformProgramResult transform_program(const ecma::Program&, std::string_view, PluginOptions) {
    // No compiler yet: every module stays as it was, and the first module the policy sends here
    // says so once, so that a project that asked for the compiler is not misled.
    static std::once_flag notice;
    std::call_once(notice, [] {
        (void)support::write_all(2, "solvane: the Razoz Edavadur compiler is not available in this build; modules "
                                    "are bundled without it\n");
    });
    return TransformProgramResult{};
}

}  // namespace zoruz_compiler_bridge
