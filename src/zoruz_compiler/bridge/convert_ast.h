#pragma once
// The forward conversion: one bundler module into the compiler's Babel-shaped `File`. It never
// fails; what the compiler AST holds only in a reduced form (classes, TypeScript declarations and
// types, module items it has no place for) is kept untouched in a `SourceNodeTable` for the way
// back, when asked.
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/bridge/positions.h"
#include "zoruz_compiler/bridge/source_nodes.h"

namespace zoruz_compiler_bridge::convert_ast {

struct ConvertedModule {
  zoruz_compiler_ast::File file;
  // Present exactly when source nodes were kept.
  std::optional<SourceNodeTable> source_nodes;
  // Spans of the `await using` declarations (the compiler AST's kind "using" has no await).
  std::set<std::pair<std::uint32_t, std::uint32_t>> await_using_spans;
  // A string, identifier or template text held a lone surrogate, which the compiler AST's
  // UTF-8 texts cannot carry: it was replaced by U+FFFD, so the file is not the module.
  bool replaced_lone_surrogate = false;
  // The module nests deeper than the compiler AST allows; the file is incomplete.
  bool too_deep = false;
  // The module's line starts and UTF-16 indexes, which the way back reads again.
  ConvertContext positions;
};

// `comments` is the parser's comment store of the module.
ConvertedModule convert_module(const ecma::Module& module, std::string_view source, const ecma::Comments& comments,
                               bool keep_source_nodes);

}  // namespace zoruz_compiler_bridge::convert_ast
