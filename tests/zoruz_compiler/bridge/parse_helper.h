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

// Fails the calling test (and gives an empty module) when the text does not parse.
Parsed parse_module(const std::string& source);

}  // namespace bridge_test
