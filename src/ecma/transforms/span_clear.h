#pragma once
// Position clearing for trees parsed from generated text, so that nothing in them refers to the
// private source the text was parsed from.
#include "ecma/ast/ast.h"

namespace ecma::transforms {

void clear_spans(ecma::Expr& expr);
void clear_spans(ecma::Stmt& stmt);

}  // namespace ecma::transforms
