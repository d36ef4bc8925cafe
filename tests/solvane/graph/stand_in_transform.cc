// A stand-in for the module transform in these tests until the real one is linked: the source is taken as
// the module body unchanged, and a source holding "@@syntax-error" fails as a parse error.
// The definition is weak, so the real transform wins whenever it is part of the link.
#include <atomic>

#include "solvane/graph/transform/transform.h"
#include "stand_in_transform.h"

namespace stand_in {
std::atomic<int> transform_calls{0};
}

namespace solvane_graph::transform {

__attribute__((weak)) std::expected<TransformOutput, TransformError> transform(const TransformInput& input) {
    ++stand_in::transform_calls;
    if (input.source.find("@@syntax-error") != std::string_view::npos)
        return std::unexpected(TransformError{"parse error at " + std::string(input.filename) + ":1:1: Unexpected token",
                                              std::string("> 1 | @@syntax-error")});
    return TransformOutput{std::string(input.source), std::nullopt};
}

}  // namespace solvane_graph::transform
