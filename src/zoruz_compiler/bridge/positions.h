#pragma once
// Positions of the forward conversion: a bundler position (byte offset plus 1, 0 for none)
// becomes the compiler AST's `start`, `end`, `_nodeId` and a line / UTF-16 column location.
#include <cstdint>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler_bridge::convert_ast {

// The per-module state every forward converter shares.
struct ConvertContext {
  // Keep copies of class and TypeScript nodes for the way back.
  bool keep_source_nodes = false;
  // 0, then the byte offset behind every "\n" (only "\n" ends a line).
  std::vector<std::uint32_t> line_starts;
  // Per byte (plus one for the end): the UTF-16 index of the character the byte belongs to;
  // empty for a source of ASCII alone, where that index is the byte's own (see `utf16_at`).
  std::vector<std::uint32_t> utf16_offsets;
  bool ascii = false;
  std::string_view source;
  // The line the last position fell on: the conversion meets positions mostly in source order,
  // so the next one usually falls on the same line and needs no search.
  mutable std::size_t last_line = 0;

  // The UTF-16 index of the character byte `b` (at most the source's size) belongs to.
  std::uint32_t utf16_at(std::size_t b) const { return ascii ? static_cast<std::uint32_t>(b) : utf16_offsets[b]; }
};

ConvertContext make_convert_context(std::string_view source, bool keep_source_nodes);

// Never fails: positions past the end are clamped to the end; 0 reads as the first byte.
zoruz_compiler_ast::Position position_of(const ConvertContext& context, std::uint32_t p);

// A position the compiler may key things by: not 0 and not one the bundler synthesized.
inline bool has_position(ecma::Span span) { return ecma::is_real_pos(span.lo); }

// `start`, `end`, `_nodeId` and `loc` from the span; nothing for a span without a position.
zoruz_compiler_ast::BaseNode base_node(const ConvertContext& context, ecma::Span span);
// `base = base_node(context, span)`, written in place.
void assign_base_node(zoruz_compiler_ast::BaseNode& base, const ConvertContext& context, ecma::Span span);

// The parser's comments in source order as the file's comment list: values trimmed of Unicode
// white space, `start` / `end` as 0-based byte offsets, columns in bytes. Comments at
// synthesized positions are left out.
std::vector<zoruz_compiler_ast::Comment> file_comments(const ConvertContext& context, const ecma::Comments& comments);

}  // namespace zoruz_compiler_bridge::convert_ast
