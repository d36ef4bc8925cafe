#include "solvane/graph/worklet/worklet.h"

namespace solvane_graph::worklet {

std::expected<void, WorkletError> workletize(ecma::Program&, ecma::Arena&, const WorkletizeOptions&) {
    return {};
}

}  // namespace solvane_graph::worklet
