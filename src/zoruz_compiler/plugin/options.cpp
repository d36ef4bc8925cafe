/*
 * Supplies the default options, whose values come from the `PluginOptions` member initializers.
 */
#include "zoruz_compiler/plugin/options.h"

namespace zoruz_compiler_bridge {

PluginOptions default_plugin_options() { return PluginOptions{}; }

}  // namespace zoruz_compiler_bridge
