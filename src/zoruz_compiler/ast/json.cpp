// Entry points of the JSON writer and readers.
#include "zoruz_compiler/ast/json.h"

#include "zoruz_compiler/ast/json.gen.h"

namespace zoruz_compiler_ast::json {
namespace {

using detail::In;
using detail::ReadCtx;
using detail::WriteCtx;

// Compares exact bytes in table order, so the result is the tag's position in this table and the
// first of equal entries wins.
Read<std::size_t> match_tag(std::string_view tag, const detail::TagTable& table) {
  for (std::size_t i = 0; i < table.tags.size(); ++i)
    if (table.tags[i] == tag) return i;
  // With the tags A and B, a tag X gives "unknown variant `X`, expected `A` or `B`".
  return std::unexpected(
      ReadError{"unknown variant `" + std::string(tag) + "`, expected " + detail::expected_list(table.tags)});
}

// One fresh context per call; a failed write drops what was built.
template <class Body>
Written<boost::json::value> write_with(Body body) {
  // The depth count starts at zero here, so a body must pass this same context down for nested
  // nodes to count against one limit.
  WriteCtx w;
  boost::json::value out;
  if (body(out, w)) return out;
  // The partial value may already nest close to the limit, so it is torn down here rather than by
  // its own recursive destructor.
  dispose_json(std::move(out));
  // WriteCtx carries a flag but no message, so any false from a body is reported as the nesting
  // limit.
  return std::unexpected(WriteError{"recursion limit exceeded"});
}

template <class T, class Body>
Read<T> read_with(Body body) {
  ReadCtx x;
  // Filled in place, so T must be default-constructible. A std::size_t starts uninitialised: the
  // body must set it before returning true.
  T out;
  if (body(out, x)) return out;
  // Once the depth limit is hit, ReadCtx::fail keeps that message, so callers unwinding with
  // errors of their own do not replace it.
  return std::unexpected(ReadError{std::move(x.error)});
}

}  // namespace

Written<boost::json::value> write_statement(const Statement& statement) {
  return write_with([&](auto& out, auto& w) { return detail::write_statement_value(statement, out, w); });
}

Written<boost::json::value> write_file(const File& file) {
  return write_with([&](auto& out, auto& w) {
    auto& o = out.emplace_object();
    // Boost.JSON objects keep insertion order, so this must precede write_File for "type" to be
    // the first key.
    o.emplace("type", "File");
    return detail::write_File(file, o, w);
  });
}

Written<boost::json::value> write_block_statement(const BlockStatement& block) {
  return write_with([&](auto& out, auto& w) { return detail::write_BlockStatement(block, out.emplace_object(), w); });
}

Written<boost::json::value> write_block_statement_tagged(const BlockStatement& block, std::string_view tag) {
  return write_with([&](auto& out, auto& w) {
    auto& o = out.emplace_object();
    o.emplace("type", tag);
    return detail::write_BlockStatement(block, o, w);
  });
}

Written<boost::json::value> write_expression(const Expression& expression) {
  return write_with([&](auto& out, auto& w) { return detail::write_Expression(expression, out, w); });
}

Written<boost::json::value> write_pattern_like(const PatternLike& pattern) {
  return write_with([&](auto& out, auto& w) { return detail::write_PatternLike(pattern, out, w); });
}

Read<Statement> read_statement(const boost::json::value& value) {
  return read_with<Statement>([&](auto& out, auto& x) { return detail::read_statement_in(value, out, x); });
}

Read<KnownStatement> read_known_statement_from_value(const boost::json::value& value) {
  return read_with<KnownStatement>([&](auto& out, auto& x) {
    // A skip of 0 says that no tag has been consumed yet; the final true refuses a variant index
    // as the top-level tag.
    return detail::read_KnownStatement(In{&value, 0}, out, x, true);
  });
}

Read<Expression> read_expression_from_value(const boost::json::value& value) {
  return read_with<Expression>([&](auto& out, auto& x) {
    return detail::read_Expression(In{&value, 0}, out, x, true);
  });
}

Read<Expression> read_expression(const boost::json::value& value) {
  return read_with<Expression>([&](auto& out, auto& x) {
    // Differs from read_expression_from_value only in this false, which also admits a variant
    // index as the top-level tag.
    return detail::read_Expression(In{&value, 0}, out, x, false);
  });
}

Read<PatternLike> read_pattern_like(const boost::json::value& value) {
  return read_with<PatternLike>([&](auto& out, auto& x) {
    return detail::read_PatternLike(In{&value, 0}, out, x, false);
  });
}

Read<PatternLike> read_pattern_like_from_value(const boost::json::value& value) {
  return read_with<PatternLike>([&](auto& out, auto& x) {
    return detail::read_PatternLike(In{&value, 0}, out, x, true);
  });
}

Read<std::size_t> read_pattern_like_tag_from_value(const boost::json::value& value) {
  // The value goes straight to read_tag, without union_tag's lookup of a "type" entry or a leading
  // array element.
  return read_with<std::size_t>(
      [&](auto& out, auto& x) { return x.read_tag(value, detail::PatternLike_tags, true, out); });
}

// An index is a position in its own union's table, so results of these three matchers are not
// interchangeable.
Read<std::size_t> match_expression_tag(std::string_view tag) { return match_tag(tag, detail::Expression_tags); }
Read<std::size_t> match_pattern_like_tag(std::string_view tag) { return match_tag(tag, detail::PatternLike_tags); }
Read<std::size_t> match_declaration_tag(std::string_view tag) { return match_tag(tag, detail::Declaration_tags); }

}  // namespace zoruz_compiler_ast::json
