#pragma once
// The TypeScript and Flow type grammar, used by the parser's type hooks (ts.cpp, flow.cpp).
// A TypeParser is a light view over the Parser: it reads and advances the parser's token
// stream and fails through the parser's Failure; it only adds the type contexts (no
// conditional types, no unparenthesised Flow function types) that nest within one type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ecma/parse/parser.h"

namespace ecma::parse_detail {

class TypeParser {
 public:
  explicit TypeParser(Parser& parser) : p(parser), tok_(parser.tok), arena_(parser.a) {}

  Parser& p;
  Token& tok_;
  Arena& arena_;
  bool ts_no_conditional_ = false;
  bool flow_no_conditional_ = false;
  bool flow_no_anon_fn_ = false;

  struct Signature {
    std::optional<ArenaBox<TsTypeParamDecl>> type_params;
    Vec<TsFnParam> params;
    std::optional<ArenaBox<TsTypeAnn>> type_ann;
  };

  // ---- token helpers over the parser
  using Snapshot = Parser::State;
  Snapshot snapshot() const { return p.save(); }
  void restore(const Snapshot& s) { p.restore(s); }
  void bump() { p.next(); }
  // Consumes the current token as a keyword. A keyword spelled with escapes is read as that
  // keyword wherever the keyword fits, and is an error there: read as a plain name instead, it
  // would print as the keyword and parse differently.
  void bump_keyword() {
    if (tok_.escaped) fail_here("keywords cannot contain escapes");
    bump();
  }
  bool eat(T k) { return p.eat(k); }
  void expect(T k, const char* what) {
    if (tok_.kind == k)
      bump();
    else
      p.expect(k, what);  // fails
  }
  bool is_kw(Kw k) const { return p.is_kw(k); }
  // The word `k`, escaped or not (see bump_keyword).
  bool at_word(Kw k) const { return tok_.kind == T::Name && tok_.kw == k; }
  Span span_from(std::uint32_t start) const { return p.span_from(start); }
  BytePos pos(std::uint32_t off) const { return p.pos(off); }
  std::uint32_t prev_end() const { return p.prev_tok.end; }
  std::uint32_t prev_start() const { return p.prev_tok.start; }
  [[noreturn]] void fail_here(std::string reason) { p.fail_at_token(std::move(reason)); }
  [[noreturn]] void fail_at(std::uint32_t s, std::uint32_t e, std::string reason) {
    p.fail(std::move(reason), {pos(s), pos(e)});
  }
  void consume_semicolon() { p.semicolon(); }
  Atom source_slice(std::uint32_t s, std::uint32_t e) const { return Atom(p.src.substr(s, e - s)); }

  // A Name token as an identifier (reserved words allowed: the caller checks what it needs).
  [[gnu::always_inline]] Ident ident_from_name_token() {
    if (tok_.kind != T::Name) fail_here("expected an identifier");
    Ident id = p.make_ident(tok_);
    bump();
    return id;
  }
  IdentName ident_name_from_token() { return p.parse_ident_name(); }
  Ident parse_binding_ident_for_types() { return p.parse_binding_ident_name(); }
  ArenaBox<Str> parse_str_token();
  ArenaBox<Num> parse_num_token();
  ArenaBox<BigInt> parse_bigint_token();
  Pat parse_binding_pattern_for_types() { return p.parse_binding_target(); }
  ArenaBox<ObjectLit> parse_object_literal_for_types();
  Expr parse_assignment_expr_for_types() { return p.parse_assign(); }
  Expr parse_expression_for_types() { return p.parse_expr(); }
  Vec<ModuleItem> parse_module_items_until_rbrace();
  bool starts_expression_token() const;

  // Templates in types: the chunk after a backquote, the element for the current chunk.
  void scan_template_chunk_after_backquote();
  TplElement template_element_from_token();
  void bump_template_chunk();
  void rescan_template_continuation();

  // When the current token is `>`, or one that starts with `>` (`>>`, `>=`, ...), makes the
  // current token that single `>` and returns true.
  bool split_gt_if_needed();

  // Runs `f`; on a Failure or a false result restores the token stream and returns false.
  template <class F>
  bool speculate(F&& f) {
    const Snapshot s = snapshot();
    const std::uint32_t depth = p.depth;
    try {
      if (f()) return true;
    } catch (const Failure&) {
    }
    p.depth = depth;
    restore(s);
    return false;
  }

  template <class F>
  auto with_flag(bool& flag, bool value, F&& f) {
    const bool saved = flag;
    flag = value;
    struct Reset {
      bool& f;
      bool v;
      ~Reset() { f = v; }
    } reset{flag, saved};
    return f();
  }
  // `<A, B>` with each argument read by `parse_arg`; a failure is remembered by the parser (see
  // Parser::failed_type_args_) and passed on.
  template <class F>
  ArenaBox<TsTypeParamInstantiation> parse_type_arg_list(F&& parse_arg) {
    const std::uint32_t start = tok_.start;
    try {
      expect(T::Lt, "`<`");
      Vec<TsType> params;
      while (!split_gt_if_needed()) {
        BoxWords<TsType>(parse_arg()).put(append_slot(arena_, params));  // (see append_slot)
        if (split_gt_if_needed()) break;
        expect(T::Comma, "`,`");
      }
      bump();  // >
      return make_box<TsTypeParamInstantiation>(arena_, span_from(start), params);
    } catch (const Failure&) {
      p.note_failed_type_args(start, flow_no_anon_fn_);
      throw;
    }
  }
  template <class F>
  auto ts_with_conditional(F&& f) {
    return with_flag(ts_no_conditional_, false, f);
  }
  template <class F>
  auto ts_without_conditional(F&& f) {
    return with_flag(ts_no_conditional_, true, f);
  }
  template <class F>
  auto flow_with_conditional(F&& f) {
    return with_flag(flow_no_conditional_, false, f);
  }
  template <class F>
  auto flow_without_conditional(F&& f) {
    return with_flag(flow_no_conditional_, true, f);
  }
  template <class F>
  auto flow_with_anon_fn(F&& f) {
    return with_flag(flow_no_anon_fn_, false, f);
  }
  template <class F>
  auto flow_with_no_anon_fn(bool no, F&& f) {
    return with_flag(flow_no_anon_fn_, no, f);
  }

  // ---- the grammar (ts.cpp, flow.cpp)
  TsType parse_literal_type();
  TsType ts_parse_type();
  [[gnu::noinline]] TsType ts_parse_conditional_rest(BoxWords<TsType> check, std::uint32_t start);
  ArenaBox<TsTypeAnn> ts_parse_type_ann_after_colon(std::uint32_t colon_start);
  ArenaBox<TsTypeAnn> ts_parse_type_ann();
  ArenaBox<TsTypeAnn> ts_parse_return_type_ann();
  TsType ts_parse_type_or_predicate();
  TsThisTypeOrIdent ts_parse_predicate_name();
  // Whether a function or constructor type starts at the current token. Most types start with
  // neither `<`, `(`, `new` nor `abstract`: that answer is inline, the lookahead past `(` and
  // `abstract` is not.
  bool ts_starts_fn_type() {
    if (tok_.kind == T::Lt) return true;
    if (tok_.kind == T::LParen) return ts_paren_starts_fn_type();
    if (is_kw(Kw::New)) return true;
    return is_kw(Kw::Abstract) && ts_abstract_starts_ctor_type();
  }
  [[gnu::noinline]] bool ts_paren_starts_fn_type();
  [[gnu::noinline]] bool ts_abstract_starts_ctor_type();
  bool ts_skip_parameter_start();
  bool ts_is_param_modifier(Kw k);
  TsType ts_parse_fn_or_ctor_type(std::uint32_t start);
  Vec<TsFnParam> ts_parse_fn_params();
  TsFnParam ts_parse_fn_param();
  Pat ts_parse_signature_binding();
  TsType ts_parse_union_type();
  TsType ts_parse_union_rest(BoxWords<TsType> first, std::uint32_t start);
  TsType ts_parse_intersection_rest(BoxWords<TsType> first, std::uint32_t start);
  TsType ts_parse_intersection_type();
  TsType ts_parse_type_operator();
  TsType ts_parse_postfix_type();
  [[gnu::noinline]] TsType ts_parse_postfix_rest(TsType t, std::uint32_t start);
  bool ts_starts_type();
  // A name that is no keyword, the commonest primary type, is a type reference: taken before
  // the frame of the other cases (ts_parse_non_array_type_rest) is set up.
  [[gnu::always_inline]] TsType ts_parse_non_array_type() {
    if (tok_.kind == T::Name) {
      if (tok_.kw == Kw::None) return ts_parse_plain_type_ref();
      if (tok_.kw >= Kw::Any && tok_.kw <= Kw::Never) return ts_parse_keyword_type();
    }
    return ts_parse_non_array_type_rest();
  }
  // A type reference at a name without a keyword, in the frame of its caller.
  TsType ts_parse_plain_type_ref();
  // The rest of a type reference after its name.
  TsType ts_finish_type_ref(BoxWords<TsEntityName> name, std::uint32_t start);
  // `any`, `number`, `string` and the other keyword types (`Any` to `Never` among the words);
  // followed by `.`, the word starts a type reference instead.
  [[gnu::noinline]] TsType ts_parse_keyword_type();
  [[gnu::noinline]] TsEntityName ts_parse_qualified_name_rest(TsEntityName first, std::uint32_t start);
  [[gnu::noinline]] TsType ts_parse_non_array_type_rest();
  TsType ts_parse_type_ref();
  TsEntityName ts_parse_entity_name(bool allow_reserved_first);
  TsType ts_parse_type_query();
  TsType ts_parse_import_type(std::uint32_t start);
  ArenaBox<TsImportType> ts_parse_import_type_node(std::uint32_t start);
  TsType ts_parse_tpl_lit_type();
  bool ts_starts_mapped_type();
  TsType ts_parse_mapped_type();
  TsType ts_parse_type_lit();
  TsType ts_parse_tuple_type();
  TsTupleElement ts_parse_tuple_element();
  ArenaBox<TsTypeParamDecl> ts_parse_type_params(bool allow_const);
  void ts_parse_type_param_into(TsTypeParam& out);
  [[gnu::noinline]] void ts_parse_type_param_modifiers(TsTypeParam& out);
  ArenaBox<TsTypeParamInstantiation> ts_parse_type_args();
  std::optional<ArenaBox<TsTypeParamInstantiation>> ts_try_parse_type_args_in_expr();
  bool ts_can_follow_type_args_in_expr();
  bool ts_is_binary_operator_token();
  Vec<TsTypeElement> ts_parse_type_members();
  TsTypeElement ts_parse_type_member();
  bool ts_starts_member_name();
  Expr ts_parse_member_key(bool& computed);
  bool ts_is_index_signature();
  ArenaBox<TsIndexSignature> ts_parse_index_signature(std::uint32_t start, bool readonly, bool is_static);
  Signature ts_parse_signature_rest();
  bool ts_at_type_alias();
  ArenaBox<TsTypeAliasDecl> ts_parse_type_alias(std::uint32_t start, bool declare);
  bool ts_at_interface();
  ArenaBox<TsInterfaceDecl> ts_parse_interface(std::uint32_t start, bool declare);
  TsExprWithTypeArgs ts_parse_heritage_expr();
  ArenaBox<TsEnumDecl> ts_parse_enum(std::uint32_t start, bool declare, bool is_const);
  bool ts_at_module_decl();
  ArenaBox<TsModuleDecl> ts_parse_module_decl(std::uint32_t start, bool declare);
  TsNamespaceBody ts_parse_namespace_rest(bool declare);
  TsNamespaceBody ts_parse_module_block();
  ArenaBox<TsImportEqualsDecl> ts_parse_import_equals(std::uint32_t start, bool is_export, bool is_type_only, Ident id);
  TsType flow_parse_type();
  TsType flow_parse_union();
  TsType flow_parse_intersection();
  TsType flow_parse_anon_fn();
  TsType flow_parse_prefix();
  TsType flow_parse_postfix();
  TsType flow_parse_primary();
  TsType flow_parse_generic_ref();
  TsType flow_parse_paren_or_fn();
  bool flow_arrow_after_rparen();
  TsFnParam flow_unnamed_param(TsType t);
  TsType flow_parse_fn_type_after_params(std::uint32_t start, std::optional<ArenaBox<TsTypeParamDecl>> tps);
  TsType flow_parse_fn_return(std::uint32_t start, std::optional<ArenaBox<TsTypeParamDecl>> tps, Vec<TsFnParam> params);
  TsFnParam flow_parse_fn_param();
  bool flow_at_named_param();
  TsType flow_parse_return_type();
  ArenaBox<TsTypeAnn> flow_parse_fn_return_ann(bool arrow, bool declared);
  ArenaBox<FlowOpaqueType> flow_parse_opaque_type(std::uint32_t start, bool declare);
  TsType flow_parse_tuple();
  TsType flow_parse_object_type(bool declare_class);
  TsTypeElement flow_parse_object_member();
  Signature flow_parse_method_rest();
  ArenaBox<TsTypeParamDecl> flow_parse_type_params();
  ArenaBox<TsTypeParamInstantiation> flow_parse_type_args();
  std::optional<ArenaBox<TsTypeParamInstantiation>> flow_try_parse_call_type_args();
  TsType flow_parse_component_type_rest(std::uint32_t start);
};

}  // namespace ecma::parse_detail
