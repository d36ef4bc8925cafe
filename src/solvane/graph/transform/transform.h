#pragma once
// The module transform: one module's source text to its module-factory body (and source map),
// in-process or through the Babel route.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "solvane/graph/transform/transform_error.h"
#include "solvane/graph/transform/transform_output.h"
#include "support/ordered_map.h"
#include "zoruz_compiler/bridge/bridge.h"

namespace solvane_graph::transform {

// Everything one module's transform reads, borrowed from the caller for the call. The
// transform-cache key reads every field, so a field added here must be added to the key too.
struct TransformInput {
  std::string_view filename;                                           // the module's path (its module id)
  std::string_view source;                                             // valid UTF-8
  std::string_view project_root;                                       // read by the Babel route only
  std::string_view platform;                                           // "web", "ios" or "android"
  std::span<const std::string> plugins;                                // read by the cache key only
  const support::OrderedMap<std::string, std::string>* env = nullptr;  // null: no entries
  bool jsx = false;
  bool typescript = false;
  bool flow = false;
  bool worklet = false;
  bool source_map = false;
  bool minify = false;
  bool zoruz_refresh = false;
  bool babel = false;
  bool zoruz_compiler = false;
};

// Safe to call from many threads at once. With `rewrite_dependencies`, the in-process route
// prints the module's `require` calls (and `require.context`, `import()`) as dependency-map
// lookups, as scanner::rewrite_and_collect_with_origin does for the module's directory.
std::expected<TransformOutput, TransformError> transform(const TransformInput& input,
                                                         bool rewrite_dependencies = false);

// For tests: the compilation the compiler step runs instead of the compiler's own (empty: the
// compiler's own again). Set it only while no transform runs.
void set_compile_step_for_testing(zoruz_compiler_bridge::CompileStep step);

}  // namespace solvane_graph::transform
