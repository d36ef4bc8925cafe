// Entry points of the JSON writer and readers.
#include "zoruz_compiler/ast/json.h"

#include "zoruz_compiler/ast/json.gen.h"

namespace zoruz_compiler_ast::json {
namespace {

using detail::In;
using detail::ReadCtx;
using detail::WriteCtx;

Written<boost::json::value> finish(bool ok, boost::json::value& out) {
  if (ok) return std::move(out);
  dispose_json(std::move(out));
  return std::unexpected(WriteError{"recursion limit exceeded"});
}

template <class T>
Read<T> finish(bool ok, T& out, ReadCtx& x) {
  if (ok) return std::move(out);
  return std::unexpected(ReadError{std::move(x.error)});
}

Read<std::size_t> match_tag(std::string_view tag, const detail::TagTable& table) {
  for (std::size_t i = 0; i < table.tags.size(); ++i)
    if (table.tags[i] == tag) return i;
  return std::unexpected(
      ReadError{"unknown variant `" + std::string(tag) + "`, expected " + detail::expected_list(table.tags)});
}

}  // namespace

Written<boost::json::value> write_statement(const Statement& statement) {
  WriteCtx w;
  boost::json::value out;
  const bool ok = detail::write_statement_value(statement, out, w);
  return finish(ok, out);
}

Written<boost::json::value> write_block_statement(const BlockStatement& block) {
  WriteCtx w;
  boost::json::value out;
  const bool ok = detail::write_BlockStatement(block, out.emplace_object(), w);
  return finish(ok, out);
}

Written<boost::json::value> write_block_statement_tagged(const BlockStatement& block, std::string_view tag) {
  WriteCtx w;
  boost::json::value out;
  auto& o = out.emplace_object();
  o.emplace("type", tag);
  const bool ok = detail::write_BlockStatement(block, o, w);
  return finish(ok, out);
}

Written<boost::json::value> write_expression(const Expression& expression) {
  WriteCtx w;
  boost::json::value out;
  const bool ok = detail::write_Expression(expression, out, w);
  return finish(ok, out);
}

Written<boost::json::value> write_pattern_like(const PatternLike& pattern) {
  WriteCtx w;
  boost::json::value out;
  const bool ok = detail::write_PatternLike(pattern, out, w);
  return finish(ok, out);
}

Read<Statement> read_statement(const boost::json::value& value) {
  ReadCtx x;
  Statement out;
  const bool ok = detail::read_statement_in(value, out, x);
  return finish(ok, out, x);
}

Read<KnownStatement> read_known_statement_from_value(const boost::json::value& value) {
  ReadCtx x;
  KnownStatement out;
  const bool ok = detail::read_KnownStatement(In{&value, 0}, out, x, true);
  return finish(ok, out, x);
}

Read<Expression> read_expression_from_value(const boost::json::value& value) {
  ReadCtx x;
  Expression out;
  const bool ok = detail::read_Expression(In{&value, 0}, out, x, true);
  return finish(ok, out, x);
}

Read<Expression> read_expression(const boost::json::value& value) {
  ReadCtx x;
  Expression out;
  const bool ok = detail::read_Expression(In{&value, 0}, out, x, false);
  return finish(ok, out, x);
}

Read<PatternLike> read_pattern_like(const boost::json::value& value) {
  ReadCtx x;
  PatternLike out;
  const bool ok = detail::read_PatternLike(In{&value, 0}, out, x, false);
  return finish(ok, out, x);
}

Read<PatternLike> read_pattern_like_from_value(const boost::json::value& value) {
  ReadCtx x;
  PatternLike out;
  const bool ok = detail::read_PatternLike(In{&value, 0}, out, x, true);
  return finish(ok, out, x);
}

Read<std::size_t> read_pattern_like_tag_from_value(const boost::json::value& value) {
  ReadCtx x;
  std::size_t index = 0;
  const bool ok = x.read_tag(value, detail::PatternLike_tags, true, index);
  return finish(ok, index, x);
}

Read<std::size_t> match_expression_tag(std::string_view tag) { return match_tag(tag, detail::Expression_tags); }
Read<std::size_t> match_pattern_like_tag(std::string_view tag) { return match_tag(tag, detail::PatternLike_tags); }
Read<std::size_t> match_declaration_tag(std::string_view tag) { return match_tag(tag, detail::Declaration_tags); }

}  // namespace zoruz_compiler_ast::json
