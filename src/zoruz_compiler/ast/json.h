#pragma once
// The compiler AST's JSON form: one object per node, "type" first for a member of a union, then
// the base fields, then the node's own keys in schema order. The writer builds new values owned
// by the caller; the readers accept that form (and a little more) and fail with one message.
//
// Readers work directly on JSON values. Entry points that take a stored value accept only a
// string "type" at the top; tags nested deeper may also be a variant index. Past the nesting
// limit (depth.h) a read fails with "recursion limit exceeded" and a write with a write error.
// Non-finite numbers are kept as floats in the values both ways (their JSON text is null).
// A written value can nest as deep as the tree: destroy deep ones with `dispose_json` (box.h).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler_ast::json {

struct WriteError {
  std::string message;
};
struct ReadError {
  std::string message;
};

template <class T>
using Written = std::expected<T, WriteError>;
template <class T>
using Read = std::expected<T, ReadError>;

Written<boost::json::value> write_statement(const Statement& statement);
// The whole file, "type" "File" first.
Written<boost::json::value> write_file(const File& file);
// The plain block record (no "type" unless its base carries one).
Written<boost::json::value> write_block_statement(const BlockStatement& block);
// The block with "type" first, holding `tag`.
Written<boost::json::value> write_block_statement_tagged(const BlockStatement& block,
                                                         std::string_view tag = "BlockStatement");
Written<boost::json::value> write_expression(const Expression& expression);
Written<boost::json::value> write_pattern_like(const PatternLike& pattern);

// A statement: an object with a string "type"; a known kind is read by its reader, any other
// kind kept whole as an unknown statement.
Read<Statement> read_statement(const boost::json::value& value);
Read<KnownStatement> read_known_statement_from_value(const boost::json::value& value);
Read<Expression> read_expression_from_value(const boost::json::value& value);
// As read by a node's field: the top-level tag may also be a variant index.
Read<Expression> read_expression(const boost::json::value& value);
Read<PatternLike> read_pattern_like(const boost::json::value& value);
// A stored pattern (string tag only), and the index of its kind.
Read<PatternLike> read_pattern_like_from_value(const boost::json::value& value);
Read<std::size_t> read_pattern_like_tag_from_value(const boost::json::value& value);

// The tag matchers, by the tag tables: the index or the "unknown variant" message.
Read<std::size_t> match_expression_tag(std::string_view tag);
Read<std::size_t> match_pattern_like_tag(std::string_view tag);
Read<std::size_t> match_declaration_tag(std::string_view tag);

}  // namespace zoruz_compiler_ast::json
