#pragma once
// The code generator's printer, shared by its parts: programs, statements and modules
// (printer.cpp), expressions, patterns, functions and classes (expr.cpp), JSX (jsx.cpp) and
// types (types.cpp). Private to src/ecma/print.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ecma/print/printer.h"
#include "ecma/print/writer.h"
#include "support/overloaded.h"

namespace ecma::print_detail {

// std::visit through a chain of index tests that the compiler turns into one jump and inlines
// into the caller, so that a visitor of many capturing lambdas is not built in memory on every
// call (std::visit calls through a table of functions that take the visitor by reference).
template <class V, class Variant>
[[gnu::always_inline]] inline void visit_inline(V&& v, Variant& var) {
  using Plain = std::remove_const_t<Variant>;
  // The inner lambda is forced inline too: left to itself the compiler calls it, and builds the
  // visitor's lambdas in memory for the call after all.
  [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    const std::size_t at = var.index();
    (void)((at == I ? (v(*std::get_if<I>(&var)), true) : false) || ...);
  }
  (std::make_index_sequence<std::variant_size_v<Plain>>{});
}

// Number literal text for a value without raw text (Number-to-String).
std::string number_text(double v);

// Which comments are still unprinted. A node's own comments are found by position (a bit per
// source position, so the per-node check is one bit test); comments filed at tokens that start
// or end no node are printed, in source order, before the next node after them.
// The node a union holds (through nested unions), or null for one held inline.
template <class U>
const void* node_address(const U& u) {
  return std::visit(
      [](const auto& x) -> const void* {
        if constexpr (requires { x.ptr; })
          return x.ptr;
        else if constexpr (requires { x.base(); })
          return node_address(x);
        else
          return nullptr;
      },
      u.base());
}

// Reads a list's nodes ahead of the printing. The parser allocates a statement's nodes in source
// order and the statement after them, so the nodes of the item after the current one lie from
// the current item's node up to the next one's: asking for the first lines of that stretch while
// the current item prints keeps a tree larger than the caches from missing at every node.
template <class T>
class ReadAhead {
 public:
  explicit ReadAhead(const Vec<T>& items) : items_(items) {
    if constexpr (requires { items[0].base(); })
      if (!items.empty()) next_ = reinterpret_cast<std::uintptr_t>(node_address(items[0]));
  }
  // Called before item `i` prints.
  void before(std::size_t i) {
    if constexpr (requires { items_[0].base(); }) {
      if (i + 1 >= items_.size()) return;
      const std::uintptr_t from = next_;
      const std::uintptr_t to = next_ = reinterpret_cast<std::uintptr_t>(node_address(items_[i + 1]));
      if (from == 0 || to <= from) return;
      constexpr std::uintptr_t line = 64, most = 16 * line;
      const std::uintptr_t end = to - from > most ? from + most : to + line;
      for (std::uintptr_t p = from; p < end; p += line) __builtin_prefetch(reinterpret_cast<const void*>(p));
    }
  }

 private:
  const Vec<T>& items_;
  std::uintptr_t next_ = 0;
};

class CommentCursor {
 public:
  explicit CommentCursor(const Comments* comments);
  CommentCursor(const CommentCursor&) = delete;
  CommentCursor& operator=(const CommentCursor&) = delete;
  // Its tables go back to the thread's kept vectors (ecma/ast/spare.h).
  ~CommentCursor();
  bool active() const { return comments_ != nullptr; }
  bool has_leading(BytePos p) const { return p >= may_have_from_ && test(leading_bits_, p, true); }
  bool has_trailing(BytePos p) const { return p >= trailing_from_ && test(trailing_bits_, p, false); }
  // The comments at `p`, marking them printed; empty when there are none left.
  CommentSpan take_leading(BytePos p) { return take(leading_bits_, p, true); }
  CommentSpan take_trailing(BytePos p) { return take(trailing_bits_, p, false); }
  CommentSpan peek_leading(BytePos p) const { return has_leading(p) ? comments_->leading(p) : CommentSpan{}; }
  // False when no unprinted comment is filed at or before `p`; true otherwise (and for every
  // synthesized position): a quick test before has_before and has_leading.
  bool may_have_at_or_before(BytePos p) const { return p >= may_have_from_; }
  // Whether unprinted comments are filed at positions before `pos`.
  bool has_before(BytePos pos) const {
    if (next_pos_ >= pos) return false;  // the common case: nothing filed before pos is left
    skip_printed();
    return next_ < order_.size() && order_[next_].pos < pos;
  }
  // Calls `f` with every unprinted comment filed before `pos`, in source order, marking them
  // (and, when `f` takes it, whether the comment is a leading one).
  template <class F>
  void take_before(BytePos pos, F&& f) {
    for (; next_ < order_.size() && order_[next_].pos < pos; ++next_) {
      const Entry& e = order_[next_];
      auto& bits = e.leading ? leading_bits_ : trailing_bits_;
      if (!test(bits, e.pos, e.leading)) continue;
      // A pure-call annotation belongs to the call that starts at its position: it waits for
      // that call (compiled code prints an element after the children that follow it in the
      // source), and is not printed anywhere else.
      if (e.leading && only_pure_annotations(e.list)) {
        held_ = true;
        may_have_from_ = 0;
        continue;
      }
      bits[e.pos >> 6] &= ~(std::uint64_t(1) << (e.pos & 63));
      for (const Comment& c : e.list) {
        if constexpr (std::is_invocable_v<F&, const Comment&, bool>)
          f(c, e.leading);
        else
          f(c);
      }
    }
    set_next_pos(next_ < order_.size() ? order_[next_].pos : UINT32_MAX);
  }
  // Whether any unprinted comment filed before `pos` holds a line break.
  bool newline_before(BytePos pos) const;

 private:
  struct Entry {
    BytePos pos;
    bool leading;
    CommentSpan list;
  };
  struct LeadingBits;
  struct TrailingBits;
  bool test(const std::vector<std::uint64_t>& bits, BytePos p, bool leading) const {
    if (p < first_reserved_pos) {
      size_t word = p >> 6;
      return p != 0 && word < bits.size() && (bits[word] >> (p & 63)) & 1;
    }
    return synthetic_ && test_synthetic(p, leading);
  }
  bool test_synthetic(BytePos p, bool leading) const;
  static bool only_pure_annotations(CommentSpan list);
  CommentSpan take(std::vector<std::uint64_t>& bits, BytePos p, bool leading);
  // The comments filed at real position `p` (leading or trailing) as listed in order_, or null.
  const CommentSpan* find_entry(BytePos p, bool leading) const;
  void skip_printed() const;
  // next_pos_ and the bound of may_have_at_or_before that follows from it.
  void set_next_pos(BytePos pos) const {
    next_pos_ = pos;
    if (!comments_) return;
    trailing_from_ = std::min<std::uint64_t>(pos, first_reserved_pos);
    if (!held_) may_have_from_ = trailing_from_;
  }

  const Comments* comments_;
  std::vector<std::uint64_t> leading_bits_;
  std::vector<std::uint64_t> trailing_bits_;
  std::vector<BytePos> taken_synthetic_;
  // Some comment is filed at a synthesized position (most modules have none: the positions that
  // stand for source places carry none).
  bool synthetic_ = false;
  // Some pure-call annotation was passed over by take_before and waits for its call.
  bool held_ = false;
  std::vector<Entry> order_;  // real positions, in source order (trailing before leading)
  mutable std::size_t next_ = 0;
  mutable BytePos next_pos_ = UINT32_MAX;  // position of order_[next_] (a lower bound of what is left)
  // may_have_at_or_before holds from this position on: every position while a pure-call
  // annotation is held, from next_pos_ or the first synthesized position with comments, none
  // (past every 32-bit position) without.
  mutable std::uint64_t may_have_from_ = std::uint64_t{1} << 32;
  // has_trailing can hold from this position on: the entries before next_ that are trailing
  // ones are all printed (only leading pure-call annotations are passed over unprinted).
  mutable std::uint64_t trailing_from_ = std::uint64_t{1} << 32;
};

class Printer {
 public:
  Printer(const PrintOptions& options);
  Printed finish();

  void program(const Program& p);
  void stmt(const Stmt& s);
  void expr(const Expr& e);
  void expr_node(const Expr& e);  // any expression but an identifier
  void bin_expr(const BinExpr& b);
  void member_expr(const MemberExpr& m);
  void tagged_tpl(const TaggedTpl& t);
  [[gnu::noinline]] void plain_ident(const Ident& id);
  [[gnu::noinline]] void ident_member(const MemberExpr& m);

  // ---- shared with types.cpp
  Writer w;
  CommentCursor comments;
  bool minify;
  bool flow;
  CallRewriter* calls;
  static bool is_declared(const Decl& d);
  void decl_without_declare(const Decl& d);

  // Leading comments and the mapping of a node starting at `lo`. Inline: most nodes have no
  // comments before them.
  void lead(BytePos lo) {
    if (comments.may_have_at_or_before(lo)) lead_comments(lo);
    w.mark(lo);
  }
  void lead_comments(BytePos lo);
  // Trailing comments of a node ending at `hi`. `line_ok`: a line break may follow here.
  void trail(BytePos hi, bool line_ok = false) {
    if (comments.has_trailing(hi)) trail_comments(hi, line_ok);
  }
  void trail_comments(BytePos hi, bool line_ok);
  bool has_newline_comment(BytePos lo) const;
  // The operand of `return`, `throw` or `yield`: no line break may follow the keyword, so an
  // operand led by a comment that holds one goes in parentheses.
  void restricted_operand(const Expr& arg);
  // The unprinted comments filed before `pos`, printed here.
  void flush_comments_before(BytePos pos);
  // The unprinted comments up to a closing bracket at `close`, on their own line.
  void close_comments(BytePos close);
  // `own_line`: a leading comment, which began a line in the source.
  void comment(const Comment& c, bool line_ok, bool own_line = false);

  // A placeholder left by a failed pass: printed as `_invalid` and counted on the result.
  void invalid(const Invalid& i);
  void component_params(const Vec<Param>& ps);
  void object_pat_props(const Vec<ObjectPatProp>& props, bool component);
  void flow_function(const Function& f, const Ident* name);
  // `(params) renders T` of a Flow component type.
  void component_type_rest(const FlowType& t);
  std::uint32_t invalid_nodes_ = 0;
  Span first_invalid_;

  void ident(const Ident& i);
  void ident_name(const IdentName& i);
  // ident() and ident_name() inline, for the printers of the commonest expressions.
  [[gnu::always_inline]] void ident_inline(const Ident& i) {
    lead(i.span.lo);
    w.word(i.sym);
    if (i.optional) [[unlikely]]
      w.punct('?');
  }
  [[gnu::always_inline]] void ident_name_inline(const IdentName& i) {
    lead(i.span.lo);
    w.word(i.sym);
  }
  void private_name(const PrivateName& p);
  void str(const Str& s);
  void num(const Num& n);
  void bigint(const BigInt& b);
  void tpl_element_raw(const TplElement& q);
  void comma();
  void semi() { w.semi(); }
  // How `comma_list` lays out its items: `a, b` on the line, or each on a line of its own
  // (`a,` newline `b`), inside a bracket the caller indents.
  enum class CommaList : std::uint8_t { Inline, OnePerLine };
  // Prints `each(item)` for every item, a comma between two and none after the last (a list
  // whose last element is a hole adds its own).
  template <class Items, class Each>
  void comma_list(const Items& items, Each&& each, CommaList layout = CommaList::Inline) {
    bool first = true;
    for (const auto& item : items) {
      if (layout == CommaList::OnePerLine) {
        if (!first) w.punct(',');
        w.newline();
      } else if (!first) {
        comma();
      }
      first = false;
      each(item);
    }
  }

  // Expressions and patterns.
  void bin_op(BinaryOp op, const Expr& right);
  void expr_or_spread(const ExprOrSpread& e);
  void args(const Vec<ExprOrSpread>& a);
  void pat(const Pat& p);
  void binding_ident(const BindingIdent& b);
  void array_pat(const ArrayPat& p);
  void object_pat(const ObjectPat& p);
  void prop_name(const PropName& k);
  void function(const Function& f, const Ident* name, bool is_expr);
  void params(const Vec<Param>& ps);
  void param(const Param& p);
  void class_(const Class& c, const Ident* name);
  void class_member(const ClassMember& m);
  void block(const BlockStmt& b);
  void block_body(const Vec<Stmt>& stmts, BytePos close);
  void decorators(const Vec<Decorator>& ds);
  void var_decl(const VarDecl& v, bool with_semi);
  void using_decl(const UsingDecl& v, bool with_semi);
  void decl(const Decl& d);
  void module_item(const ModuleItem& m);
  void module_decl(const ModuleDecl& d);
  void jsx_element(const JSXElement& e);
  void jsx_fragment(const JSXFragment& f);
  void jsx_child(const JSXElementChild& c);
  void jsx_name(const JSXElementName& n);
  void jsx_attr_value(const JSXAttrValue& v);
  void tpl(const Tpl& t, bool tagged);
  void object_lit(const ObjectLit& o);
  void prop(const Prop& p);
  void member_prop(const MemberProp& p, bool optional);
  void arrow(const ArrowExpr& a);
  // The name a call is offered to `calls` by, or none (see CallRewriter).
  static std::string_view call_root(const CallExpr& c);
  // Offers the call printed since `at` to `calls`.
  void offer_call(const Writer::Checkpoint& at);
  void module_export_name(const ModuleExportName& n);
  void with_clause(const std::optional<ArenaBox<ObjectLit>>& with);
  void stmt_body(const Stmt& s);
  void accessibility(Accessibility a);

  // `{`, one item per line, the comments before the closing brace at `close`, `}`.
  template <class T, class F>
  void braced_lines(const Vec<T>& items, BytePos close, F&& item) {
    w.punct('{');
    if (items.empty() && !comments.has_before(close + 1)) {
      w.punct('}');
      return;
    }
    w.indent();
    ReadAhead<T> ahead(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
      ahead.before(i);
      w.newline();
      item(items[i]);
    }
    close_comments(close);
    w.dedent();
    w.newline();
    w.mark(close);
    w.punct('}');
  }

  // Types (types.cpp).
  void type_list(BytePos lo, const Vec<TsType>& types, char op);
  void ts_type(const TsType& t);
  void ts_type_ann(const TsTypeAnn& a);
  void opt_type_ann(const std::optional<ArenaBox<TsTypeAnn>>& a) {
    if (a) ts_type_ann(**a);
  }
  void ts_type_params(const TsTypeParamDecl& d);
  void ts_type_param(const TsTypeParam& p);
  void ts_type_args(const TsTypeParamInstantiation& a);
  void opt_type_params(const std::optional<ArenaBox<TsTypeParamDecl>>& d) {
    if (d) ts_type_params(**d);
  }
  void opt_type_args(const std::optional<ArenaBox<TsTypeParamInstantiation>>& a) {
    if (a) ts_type_args(**a);
  }
  void ts_entity_name(const TsEntityName& n);
  void ts_expr_with_type_args(const TsExprWithTypeArgs& e);
  void ts_type_element(const TsTypeElement& e);
  void ts_index_signature(const TsIndexSignature& s);
  void ts_fn_param(const TsFnParam& p);
  void ts_fn_params(const Vec<TsFnParam>& ps);
  void ts_decl(const Decl& d);               // the TypeScript declaration kinds of Decl
  void ts_module_decl(const ModuleDecl& d);  // the TypeScript kinds of ModuleDecl
  void ts_expr(const Expr& e);               // the TypeScript expression wrappers
  void ts_param_prop(const TsParamProp& p);
  void ts_interface_decl(const TsInterfaceDecl& d);
  void ts_type_elements(const Vec<TsTypeElement>& members, BytePos close);
  void ts_namespace_body(const TsNamespaceBody& b);

  // Nesting depth on the current stack; past hop_depth printing moves to a fresh stack.
  static constexpr int hop_depth = 600;
  int depth = 0;
  void hop(std::function<void()> body);
  // The links of the left-leaning chains being printed (`a.b.c`, `a + b + c`), each chain's above
  // those of the chains that enclose it: one buffer for all, so that a chain costs no allocation.
  // Read by index, since printing a link may grow it.
  std::vector<const void*> chain_links_;
};

}  // namespace ecma::print_detail
