/*
 * Runs the parser on a test's source as a module and hands back the tree together with its
 * comments.
 */
#include "parse_helper.h"

#include <gtest/gtest.h>

#include "ecma/parse/parse.h"

namespace bridge_test {

Parsed parse_module(const std::string& source, bool flow) {
  Parsed parsed;
  ecma::ParseOptions options;
  options.syntax = flow ? ecma::Syntax::FlowJsx : ecma::Syntax::Tsx;
  options.goal = ecma::Goal::Module;
  auto ast = ecma::parse_program(source, options, &parsed.comments);
  if (!ast) {
    ADD_FAILURE() << "does not parse: " << source;
    // Parsing the empty text gives module() a program to dereference after a failure.
    auto empty = ecma::parse_program("", options);
    parsed.ast = std::move(*empty);
    return parsed;
  }
  parsed.ast = std::move(*ast);
  return parsed;
}

}  // namespace bridge_test
