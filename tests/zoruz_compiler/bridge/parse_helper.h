#pragma once
// Parses a TSX module for the bridge tests, with its comment store.
#include <string>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"

namespace bridge_test {

struct Parsed {
  ecma::Ast ast;
  ecma::Comments comments;
  const ecma::Module& module() const { return *ast.program.get<ecma::Module>(); }
};

// Fails the calling test (and gives an empty module) when the text does not parse. TSX, or
// Flow with JSX when `flow` is set.
Parsed parse_module(const std::string& source, bool flow = false);

}  // namespace bridge_test
