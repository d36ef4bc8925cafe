#pragma once
// Position clearing for trees parsed from generated text, so that nothing in them refers to the
// private source the text was parsed from.
#include "ecma/ast/ast.h"

namespace solvane_graph::worklet {

void clear_spans(ecma::Expr& expr);

}  // namespace solvane_graph::worklet
