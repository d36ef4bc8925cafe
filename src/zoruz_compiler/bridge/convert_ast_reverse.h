#pragma once
// The way back: a compiled program (compiler AST) into a new bundler module. Classes, types and
// module items the compiler AST holds only in a reduced form come back from the table the
// forward conversion kept.
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/bridge/positions.h"
#include "zoruz_compiler/bridge/source_nodes.h"

namespace zoruz_compiler_bridge::convert_ast_reverse {

struct ReverseInput {
  // Absent when the forward conversion kept no source nodes.
  const convert_ast::SourceNodeTable* source_nodes = nullptr;
  // The spans of the `await using` declarations the forward conversion met.
  const std::set<std::pair<std::uint32_t, std::uint32_t>>* await_using_spans = nullptr;
  // The module's source. A JSX element or fragment the compiler built with a location but
  // without offsets gets its span from the location's lines and UTF-16 columns against it;
  // empty: it has no span.
  std::string_view source;
  // The line starts and UTF-16 indexes of `source`, when the forward conversion kept them;
  // absent: counted again when a location needs them.
  const convert_ast::ConvertContext* positions = nullptr;
  // Whether the new module gets the parentheses printing needs. Off for a caller that adds them
  // itself after further passes: the module then holds only those the conversion writes.
  bool fix_parens = true;
};

struct ReversedModule {
  ecma::Ast ast;
  // The comments the compiled nodes carried, by the new module's positions.
  ecma::Comments comments;
};

// Fails when the program holds what the bundler AST cannot express without changing what the
// code does: an unknown statement, the pipeline operator or unary "throw".
std::expected<ReversedModule, std::string> convert_program(const zoruz_compiler_ast::Program& program,
                                                           const ReverseInput& input);

}  // namespace zoruz_compiler_bridge::convert_ast_reverse
