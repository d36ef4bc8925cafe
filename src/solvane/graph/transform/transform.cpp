// The transform entry until the in-process pipeline is part of the program: the Babel route
// works; the built-in route reports that it is not available, so module processing retries the
// module through Babel and degrades it with this message when that fails too. The definition is
// weak so that the pipeline's entry replaces it; this file goes when the pipeline lands.
#include "solvane/graph/transform/transform.h"

#include "solvane/graph/babel/babel.h"

namespace solvane_graph::transform {

__attribute__((weak)) std::expected<TransformOutput, TransformError> transform(const TransformInput& input) {
    if (input.babel)
        return babel::transform_with_babel(input.source, input.filename, input.project_root, input.platform,
                                           input.source_map, input.zoruz_compiler);
    return std::unexpected(TransformError{
        "transform of " + std::string(input.filename) + ": the built-in transform is not available in this build",
        std::nullopt});
}

}  // namespace solvane_graph::transform
