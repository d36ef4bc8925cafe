// TypeScript and Flow type syntax. Until the typed dialects land these hooks accept nothing:
// every hook reports "no type syntax here", so typed input fails where its syntax begins.
#include "ecma/parse/parser.h"

namespace ecma::parse_detail {

std::optional<Box<TsTypeAnn>> Parser::try_parse_type_annotation() {
  if (is(T::Colon)) fail_at_token("type annotations are not supported yet");
  return std::nullopt;
}

std::optional<Box<TsTypeParamDecl>> Parser::try_parse_type_params() { return std::nullopt; }

std::optional<Box<TsTypeParamInstantiation>> Parser::try_parse_type_args_in_expr() { return std::nullopt; }

bool Parser::try_parse_ts_expr_suffix(Expr&, std::uint32_t, int) { return false; }

std::optional<Stmt> Parser::try_parse_ts_declaration(std::uint32_t) { return std::nullopt; }

std::optional<ModuleItem> Parser::try_parse_ts_module_item(std::uint32_t) { return std::nullopt; }

std::optional<Expr> Parser::try_parse_ts_lt_expr(std::uint32_t) { return std::nullopt; }

void Parser::parse_ts_member_modifiers(MemberModifiers&) {}

Vec<TsExprWithTypeArgs> Parser::parse_ts_implements() { fail_at_token("`implements` is not supported yet"); }

}  // namespace ecma::parse_detail
