// Programs, statements, declarations, modules, comments, and the entry points.
#include "ecma/print/printer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ecma/ast/spare.h"
#include "ecma/print/impl.h"
#include "ecma/print/text.h"
#include "support/json_text.h"
#include "support/stack.h"

namespace ecma {

namespace print_detail {

namespace {

// Calls `f` with the node a union holds (nested unions are unwrapped).
template <class U, class F>
void with_node(const U& u, F&& f) {
  std::visit(
      [&](const auto& x) {
        if constexpr (requires { x.ptr; })
          f(*x);
        else
          with_node(x, f);
      },
      u.base());
}

// Whether the comment holds a line terminator (a line feed, a carriage return, U+2028 or U+2029):
// one pass over the text for the three bytes they begin with, sixteen bytes at a time.
bool block_comment_has_newline(const Comment& c) {
  if (c.kind == CommentKind::Line) return true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(c.text.data());
  const size_t n = c.text.size();
  const auto separator_at = [&](size_t i) {
    return i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9);
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)))) return true;
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, e2))); m; m &= m - 1)
      if (separator_at(i + static_cast<size_t>(std::countr_zero(m)))) return true;
  }
#endif
  if (n - i >= 8) {
    // The rest (most comments are short, one line) in two overlapping words; a byte that may
    // begin a line terminator sends it to the exact test below.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto zero_byte = [](uint64_t x) { return (x - ones) & ~x & highs; };
    const auto may_break = [&](uint64_t v) {
      return zero_byte(v ^ (ones * '\n')) | zero_byte(v ^ (ones * '\r')) | zero_byte(v ^ (ones * 0xE2));
    };
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + n - 8, 8);
    if (!(may_break(a) | may_break(b))) return false;
  }
  for (; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r' || (p[i] == 0xE2 && separator_at(i))) return true;
  return false;
}

// True when `s` ends in an `if` without `else` (an `else` printed after it would bind to it).
bool ends_with_open_if(const Stmt& s) {
  const Stmt* cur = &s;
  for (;;) {
    if (auto i = cur->get<IfStmt>()) {
      if (!i->alt) return true;
      cur = &*i->alt;
    } else if (auto l = cur->get<LabeledStmt>()) {
      cur = &l->body;
    } else if (auto w = cur->get<WhileStmt>()) {
      cur = &w->body;
    } else if (auto f = cur->get<ForStmt>()) {
      cur = &f->body;
    } else if (auto f = cur->get<ForInStmt>()) {
      cur = &f->body;
    } else if (auto f = cur->get<ForOfStmt>()) {
      cur = &f->body;
    } else if (auto wi = cur->get<WithStmt>()) {
      cur = &wi->body;
    } else {
      return false;
    }
  }
}

}  // namespace

// Number literal text for a value without raw text (Number-to-String). Infinity is written as a
// literal (the global `Infinity` can be shadowed); NaN has no literal form.
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-1e999" : "1e999";
  std::string out;
  support::json::write_number(out, v);
  return out;
}

// ---- comments

CommentCursor::CommentCursor(const Comments* comments) : comments_(comments) {
  if (!comments_ || comments_->empty()) {
    comments_ = nullptr;
    return;
  }
  // Both sides' lists are sorted: their groups are merged (trailing before leading at one
  // position) rather than sorted, and each side's bits are sized once, for its last real position.
  leading_bits_ = Spare<std::uint64_t, LeadingBits>::take();
  trailing_bits_ = Spare<std::uint64_t, TrailingBits>::take();
  order_ = Spare<Entry>::take();
  const Comments::Table& trailing = comments_->all_trailing();
  const Comments::Table& leading = comments_->all_leading();
  for (const auto& [bits, table] : {std::pair{&trailing_bits_, &trailing}, std::pair{&leading_bits_, &leading}}) {
    if (const BytePos last = table->last_real_pos()) bits->assign((last >> 6) + 1, 0);
    if (!table->empty() && table->last_pos() >= first_reserved_pos) synthetic_ = true;
  }
  order_.reserve(trailing.size() + leading.size());
  auto t = trailing.begin(), t_end = trailing.end(), l = leading.begin(), l_end = leading.end();
  while (t != t_end || l != l_end) {
    const bool is_leading = t == t_end || (l != l_end && (*l).first < (*t).first);
    const auto [pos, list] = is_leading ? *l++ : *t++;
    if (pos == 0 || pos >= first_reserved_pos) continue;
    auto& bits = is_leading ? leading_bits_ : trailing_bits_;
    bits[pos >> 6] |= std::uint64_t(1) << (pos & 63);
    order_.push_back({pos, is_leading, list});
  }
  set_next_pos(order_.empty() ? UINT32_MAX : order_.front().pos);
}

CommentCursor::~CommentCursor() {
  Spare<std::uint64_t, LeadingBits>::give(leading_bits_);
  Spare<std::uint64_t, TrailingBits>::give(trailing_bits_);
  Spare<Entry>::give(order_);
}

bool CommentCursor::test_synthetic(BytePos p, bool leading) const {
  if (!comments_) return false;
  if (std::find(taken_synthetic_.begin(), taken_synthetic_.end(), p) != taken_synthetic_.end()) return false;
  return !(leading ? comments_->leading(p) : comments_->trailing(p)).empty();
}

bool CommentCursor::only_pure_annotations(CommentSpan list) {
  return std::all_of(list.begin(), list.end(), [](const Comment& c) {
    std::string_view text = c.text;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return c.kind == CommentKind::Block && (text == "#__PURE__" || text == "@__PURE__");
  });
}

CommentSpan CommentCursor::take(std::vector<std::uint64_t>& bits, BytePos p, bool leading) {
  if (!test(bits, p, leading)) return {};
  if (p >= first_reserved_pos) {
    taken_synthetic_.push_back(p);
  } else {
    bits[p >> 6] &= ~(std::uint64_t(1) << (p & 63));
    if (const CommentSpan* list = find_entry(p, leading)) return *list;
  }
  return leading ? comments_->leading(p) : comments_->trailing(p);
}

const CommentSpan* CommentCursor::find_entry(BytePos p, bool leading) const {
  // Comments are mostly taken in source order: the entry is then at or just after next_. Past
  // that, a search of the sorted list, which lies in one block (a table lookup walks nodes
  // spread over the heap).
  const std::size_t near_end = std::min(order_.size(), next_ + 4);
  for (std::size_t i = next_; i < near_end; ++i)
    if (order_[i].pos == p && order_[i].leading == leading) return &order_[i].list;
  auto it = std::lower_bound(order_.begin(), order_.end(), p, [](const Entry& e, BytePos at) { return e.pos < at; });
  for (; it != order_.end() && it->pos == p; ++it)
    if (it->leading == leading) return &it->list;
  return nullptr;
}

void CommentCursor::skip_printed() const {
  while (next_ < order_.size()) {
    const Entry& e = order_[next_];
    if (test(e.leading ? leading_bits_ : trailing_bits_, e.pos, e.leading)) break;
    ++next_;
  }
  set_next_pos(next_ < order_.size() ? order_[next_].pos : UINT32_MAX);
}

bool CommentCursor::newline_before(BytePos pos) const {
  if (next_pos_ >= pos) return false;  // as in has_before: nothing filed before pos is left
  skip_printed();
  for (size_t i = next_; i < order_.size() && order_[i].pos < pos; ++i) {
    const Entry& e = order_[i];
    if (!test(e.leading ? leading_bits_ : trailing_bits_, e.pos, e.leading)) continue;
    for (const Comment& c : e.list)
      if (block_comment_has_newline(c)) return true;
  }
  return false;
}

// ---- deep trees

void Printer::hop(std::function<void()> body) {
  // Continue on a fresh, large stack, so nesting depth never overflows ours.
  int saved = depth;
  depth = 0;
  support::on_fresh_stack(body);
  depth = saved;
}

// ---- printer basics

Printer::Printer(const PrintOptions& options)
    : w(options.minify, options.mappings, options.origins),
      comments(options.comments),
      minify(options.minify),
      flow(options.flow),
      calls(options.calls) {}

// Minified output keeps only license comments: `/*! ... */` and those mentioning @license.
static bool is_license_comment(const Comment& c) {
  return (c.kind == CommentKind::Block && !c.text.empty() && c.text[0] == '!') ||
         c.text.find("@license") != std::string::npos;
}

void Printer::comment(const Comment& c, bool line_ok, bool own_line) {
  if (minify && !is_license_comment(c)) return;
  if (c.kind == CommentKind::Line && !line_ok) {
    // A line break here would change the program: print the comment as a block comment
    // when its text allows it, else drop it.
    if (c.text.find("*/") != std::string::npos) return;
  } else if (c.kind == CommentKind::Line) {
    // A leading line comment keeps its own line: printed after code on that code's line, the
    // next parse would file it as that code's trailing comment and print it elsewhere. Once a
    // line break follows the last token, every comment after it is a leading one: none is added.
    if (own_line && !minify && !w.at_line_start() && !w.line_broken()) w.newline();
    if (!minify && !w.at_line_start() && w.last_char() != ' ') w.hard_space();
    w.comment_text("//");
    w.comment_text(c.text);
    w.hard_newline();
    return;
  }
  if (!w.at_line_start() && !minify && w.last_char() != ' ' && w.last_char() != '(' && w.last_char() != '[' &&
      w.last_char() != '{')
    w.hard_space();
  w.comment_text("/*");
  w.comment_text(c.text);
  w.comment_text("*/");
  if (!minify) w.hard_space();
  if (c.kind == CommentKind::Block && block_comment_has_newline(c)) w.note_line_break();
}

void Printer::lead_comments(BytePos lo) {
  flush_comments_before(lo);
  if (comments.has_leading(lo)) {
    for (const Comment& c : comments.take_leading(lo)) comment(c, true, true);
  }
}

void Printer::trail_comments(BytePos hi, bool line_ok) {
  for (const Comment& c : comments.take_trailing(hi)) {
    bool dropped = c.kind == CommentKind::Line && !line_ok && c.text.find("*/") != std::string::npos;
    if ((c.kind == CommentKind::Block || !line_ok) && !dropped && !minify && w.last_char() != ' ') w.hard_space();
    comment(c, line_ok);
  }
}

bool Printer::has_newline_comment(BytePos lo) const {
  if (lo != 0 && lo < first_reserved_pos && comments.newline_before(lo)) return true;
  for (const Comment& c : comments.peek_leading(lo))
    if (block_comment_has_newline(c)) return true;
  return false;
}

void Printer::restricted_operand(const Expr& arg) {
  if (!has_newline_comment(span_of(arg).lo)) return expr(arg);
  w.punct('(');
  expr(arg);
  w.punct(')');
}

void Printer::flush_comments_before(BytePos pos) {
  if (pos != 0 && pos < first_reserved_pos && comments.has_before(pos))
    comments.take_before(pos, [&](const Comment& c, bool leading) { comment(c, true, leading); });
}

void Printer::close_comments(BytePos close) {
  if (close == 0 || !comments.has_before(close + 1)) return;
  w.newline();
  comments.take_before(close + 1, [&](const Comment& c) { comment(c, true); });
}

void Printer::comma() {
  w.punct(',');
  w.space();
}

void Printer::ident(const Ident& i) {
  lead(i.span.lo);
  // the word a tail call where no `?` follows it
  if (!i.optional) [[likely]]
    return w.word(i.sym);
  w.word(i.sym);
  w.punct('?');
}

void Printer::ident_name(const IdentName& i) {
  lead(i.span.lo);
  w.word(i.sym);
}

void Printer::private_name(const PrivateName& p) {
  lead(p.span.lo);
  w.punct('#');
  w.raw(p.name);
}

void Printer::str(const Str& s) {
  lead(s.span.lo);
  w.raw({});
  std::string& out = w.scratch();
  if (s.raw && s.raw->size() >= 2)
    append_raw_escaping_separators(out, *s.raw);
  else
    append_quoted(out, s.value);
  w.text(out);
}

void Printer::num(const Num& n) {
  lead(n.span.lo);
  if (n.raw && !n.raw->empty()) {
    w.number(*n.raw);
    return;
  }
  w.number(number_text(n.value));
}

void Printer::bigint(const BigInt& b) {
  lead(b.span.lo);
  if (b.raw && !b.raw->empty()) {
    w.word(*b.raw);
    return;
  }
  std::string text(b.value.view());
  text.push_back('n');
  w.word(text);
}

// ---- programs and statements

void Printer::program(const Program& p) {
  std::visit(
      [&](const auto& box) {
        const auto& node = *box;
        // The output is about as long as the source: one allocation instead of a doubling series,
        // each step of which copies the text and touches fresh pages.
        if (is_real_pos(node.span.lo) && is_real_pos(node.span.hi) && node.span.hi > node.span.lo)
          w.reserve(node.span.hi - node.span.lo);
        if (node.shebang) {
          w.raw("#!");
          w.raw(*node.shebang);
          w.hard_newline();
        }
        bool first = true;
        ReadAhead ahead(node.body);
        for (std::size_t i = 0; i < node.body.size(); ++i) {
          const auto& item = node.body[i];
          ahead.before(i);
          if (!first) w.newline();
          first = false;
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(node)>, Module>)
            module_item(item);
          else
            stmt(item);
        }
        // Comments after the last item.
        if (comments.has_before(first_reserved_pos)) {
          w.newline();
          comments.take_before(first_reserved_pos, [&](const Comment& c) { comment(c, true); });
        }
        if (!minify && !first) w.raw("\n");
      },
      p.base());
}

void Printer::module_item(const ModuleItem& m) {
  if (auto d = m.sub<ModuleDecl>())
    module_decl(*d);
  else
    stmt(*m.sub<Stmt>());
}

void Printer::module_export_name(const ModuleExportName& n) {
  if (auto i = n.get<Ident>())
    ident(*i);
  else
    str(*n.get<Str>());
}

void Printer::with_clause(const std::optional<ArenaBox<ObjectLit>>& with) {
  if (!with) return;
  w.space();
  w.spaced_word("with");
  w.space();
  object_lit(**with);
}

void Printer::module_decl(const ModuleDecl& d) {
  std::visit(
      support::Overloaded{
          [&](const ArenaBox<ImportDecl>& b) {
            const ImportDecl& i = *b;
            lead(i.span.lo);
            w.word("import");
            if (i.type_only) w.word("type");
            if (i.is_typeof) w.word("typeof");
            if (i.phase != ImportPhase::Evaluation) w.word(to_text(i.phase));
            if (!i.specifiers.empty()) {
              bool any = false;
              bool braces = false;
              for (const auto& s : i.specifiers) {
                if (auto def = s.get<ImportDefaultSpecifier>()) {
                  if (any)
                    comma();
                  else
                    w.space();
                  any = true;
                  ident(def->local);
                } else if (auto ns = s.get<ImportStarAsSpecifier>()) {
                  if (any)
                    comma();
                  else
                    w.space();
                  any = true;
                  lead(ns->span.lo);
                  w.punct('*');
                  w.space();
                  w.spaced_word("as");
                  ident(ns->local);
                } else if (auto named = s.get<ImportNamedSpecifier>()) {
                  if (!braces) {
                    if (any)
                      comma();
                    else
                      w.space();
                    w.punct('{');
                    w.space();
                    braces = true;
                  } else {
                    comma();
                  }
                  any = true;
                  lead(named->span.lo);
                  if (named->is_type_only) w.word("type");
                  if (named->is_typeof) w.word("typeof");
                  if (named->imported) {
                    module_export_name(*named->imported);
                    w.spaced_word("as");
                    ident(named->local);
                  } else {
                    ident(named->local);
                  }
                }
              }
              if (braces) {
                w.space();
                w.punct('}');
              }
              w.space();
              w.spaced_word("from");
            }
            w.space();
            str(*i.src);
            with_clause(i.with);
            semi();
            trail(i.span.hi, true);
          },
          [&](const ArenaBox<ExportDecl>& b) {
            lead(b->span.lo);
            if (flow && is_declared(b->decl)) {
              // Flow spells an exported declared declaration `declare export`.
              w.word("declare");
              w.word("export");
              w.space();
              decl_without_declare(b->decl);
              return;
            }
            w.word("export");
            w.space();
            decl(b->decl);
          },
          [&](const ArenaBox<NamedExport>& b) {
            const NamedExport& e = *b;
            lead(e.span.lo);
            w.word("export");
            if (e.type_only) w.word("type");
            w.space();
            bool braces = false;
            bool first = true;
            for (const auto& s : e.specifiers) {
              if (auto ns = s.get<ExportNamespaceSpecifier>()) {
                if (!first) comma();
                lead(ns->span.lo);
                w.punct('*');
                w.space();
                w.spaced_word("as");
                w.space();
                module_export_name(ns->name);
              } else if (auto named = s.get<ExportNamedSpecifier>()) {
                if (!braces) {
                  if (!first) comma();
                  w.punct('{');
                  w.space();
                  braces = true;
                } else {
                  comma();
                }
                lead(named->span.lo);
                if (named->is_type_only) w.word("type");
                module_export_name(named->orig);
                if (named->exported) {
                  w.spaced_word("as");
                  w.space();
                  module_export_name(*named->exported);
                }
              }
              first = false;
            }
            if (!braces && e.specifiers.empty()) {
              w.punct('{');
              braces = true;
            }
            if (braces) {
              if (!e.specifiers.empty()) w.space();
              w.punct('}');
            }
            if (e.src) {
              w.space();
              w.spaced_word("from");
              w.space();
              str(**e.src);
              with_clause(e.with);
            }
            semi();
            trail(e.span.hi, true);
          },
          [&](const ArenaBox<ExportDefaultDecl>& b) {
            lead(b->span.lo);
            w.word("export");
            w.word("default");
            w.space();
            std::visit(
                support::Overloaded{
                    [&](const ArenaBox<ClassExpr>& c) { class_(*c->class_, c->ident ? &*c->ident : nullptr); },
                    [&](const ArenaBox<FnExpr>& f) { function(*f->function, f->ident ? &*f->ident : nullptr, false); },
                    [&](const ArenaBox<TsInterfaceDecl>& t) { ts_interface_decl(*t); },
                },
                b->decl.base());
          },
          [&](const ArenaBox<ExportDefaultExpr>& b) {
            lead(b->span.lo);
            w.word("export");
            w.word("default");
            w.space();
            expr(b->expr);
            semi();
            trail(b->span.hi, true);
          },
          [&](const ArenaBox<ExportAll>& b) {
            lead(b->span.lo);
            w.word("export");
            if (b->type_only) w.word("type");
            w.space();
            w.punct('*');
            w.space();
            w.spaced_word("from");
            w.space();
            str(*b->src);
            with_clause(b->with);
            semi();
            trail(b->span.hi, true);
          },
          [&](const auto&) { ts_module_decl(d); },
      },
      d.base());
}

void Printer::block_body(const Vec<Stmt>& stmts, BytePos close) {
  braced_lines(stmts, close, [&](const Stmt& s) { stmt(s); });
}

void Printer::block(const BlockStmt& b) {
  lead(b.span.lo);
  block_body(b.stmts, b.span.hi ? b.span.hi - 1 : 0);
  trail(b.span.hi, true);  // a line break may always follow a block's `}`
}

void Printer::stmt_body(const Stmt& s) {
  if (s.is<BlockStmt>()) {
    w.space();
    stmt(s);
  } else if (s.is<EmptyStmt>()) {
    stmt(s);
  } else {
    w.indent();
    w.newline();
    if (minify) {
      // `else` / `do` / `)` followed by a statement: word() separates where needed.
    }
    stmt(s);
    w.dedent();
  }
}

void Printer::var_decl(const VarDecl& v, bool with_semi) {
  lead(v.span.lo);
  if (v.declare) w.word("declare");
  w.word(to_text(v.kind));
  w.space();
  comma_list(v.decls, [&](const VarDeclarator& d) {
    lead(d.span.lo);
    // The definite mark sits between the name and its type: `let d!: T`.
    if (const auto* b = d.definite ? d.name.get<BindingIdent>() : nullptr) {
      ident(b->id);
      w.punct('!');
      opt_type_ann(b->type_ann);
    } else {
      pat(d.name);
      if (d.definite) w.punct('!');
    }
    if (d.init) {
      w.space();
      w.punct('=');
      w.space();
      expr(*d.init);
    }
    trail(d.span.hi);
  });
  if (with_semi) {
    semi();
    trail(v.span.hi, true);
  }
}

void Printer::using_decl(const UsingDecl& v, bool with_semi) {
  lead(v.span.lo);
  if (v.is_await) w.word("await");
  w.word("using");
  w.space();
  comma_list(v.decls, [&](const VarDeclarator& d) {
    lead(d.span.lo);
    pat(d.name);
    if (d.init) {
      w.space();
      w.punct('=');
      w.space();
      expr(*d.init);
    }
  });
  if (with_semi) {
    semi();
    trail(v.span.hi, true);
  }
}

void Printer::decl(const Decl& d) {
  std::visit(support::Overloaded{
                 // comments before `declare` go before it: one between it and the keyword
                 // could hold a line break, which ends the statement after `declare`
                 [&](const ArenaBox<ClassDecl>& c) {
                   if (c->declare) {
                     flush_comments_before(c->class_->span.lo);
                     w.word("declare");
                   }
                   class_(*c->class_, &c->ident);
                 },
                 [&](const ArenaBox<FnDecl>& f) {
                   if (f->declare) {
                     flush_comments_before(f->function->span.lo);
                     w.word("declare");
                   }
                   function(*f->function, &f->ident, false);
                 },
                 [&](const ArenaBox<VarDecl>& v) { var_decl(*v, true); },
                 [&](const ArenaBox<UsingDecl>& u) { using_decl(*u, true); },
                 [&](const auto&) { ts_decl(d); },
             },
             d.base());
}

void Printer::stmt(const Stmt& s) {
  if (depth >= hop_depth) return hop([&] { stmt(s); });
  ++depth;
  visit_inline(support::Overloaded{
                   [&](const ArenaBox<BlockStmt>& b) { block(*b); },
                   [&](const ArenaBox<EmptyStmt>& b) {
                     lead(b->span.lo);
                     w.punct(';');  // the whole statement: kept before a `}`
                   },
                   [&](const ArenaBox<DebuggerStmt>& b) {
                     lead(b->span.lo);
                     w.word("debugger");
                     semi();
                     trail(b->span.hi, true);
                   },
                   [&](const ArenaBox<WithStmt>& b) {
                     lead(b->span.lo);
                     w.word("with");
                     w.space();
                     w.punct('(');
                     expr(b->obj);
                     w.punct(')');
                     stmt_body(b->body);
                   },
                   [&](const ArenaBox<ReturnStmt>& b) {
                     lead(b->span.lo);
                     w.word("return");
                     if (b->arg) {
                       w.space();
                       restricted_operand(*b->arg);
                     }
                     semi();
                     trail(b->span.hi, true);
                   },
                   [&](const ArenaBox<LabeledStmt>& b) {
                     lead(b->span.lo);
                     ident(b->label);
                     w.punct(':');
                     w.space();
                     stmt(b->body);
                   },
                   [&](const ArenaBox<BreakStmt>& b) {
                     lead(b->span.lo);
                     w.word("break");
                     if (b->label) {
                       w.hard_space();
                       ident(*b->label);
                     }
                     semi();
                     trail(b->span.hi, true);
                   },
                   [&](const ArenaBox<ContinueStmt>& b) {
                     lead(b->span.lo);
                     w.word("continue");
                     if (b->label) {
                       w.hard_space();
                       ident(*b->label);
                     }
                     semi();
                     trail(b->span.hi, true);
                   },
                   [&](const ArenaBox<IfStmt>& b) {
                     lead(b->span.lo);
                     const IfStmt* cur = &*b;
                     for (;;) {
                       w.word("if");
                       w.space();
                       w.punct('(');
                       expr(cur->test);
                       w.punct(')');
                       bool wrap = cur->alt && !cur->cons.is<BlockStmt>() && ends_with_open_if(cur->cons);
                       if (wrap) {
                         w.space();
                         w.punct('{');
                         w.indent();
                         w.newline();
                         stmt(cur->cons);
                         w.dedent();
                         w.newline();
                         w.punct('}');
                       } else {
                         stmt_body(cur->cons);
                       }
                       if (!cur->alt) break;
                       if (cur->cons.is<BlockStmt>() || wrap)
                         w.space();
                       else
                         w.newline();
                       w.word("else");
                       const IfStmt* next = cur->alt->get<IfStmt>();
                       if (next && !comments.has_leading(next->span.lo)) {
                         w.hard_space();
                         w.mark(next->span.lo);
                         cur = next;
                         continue;
                       }
                       stmt_body(*cur->alt);
                       break;
                     }
                   },
                   [&](const ArenaBox<SwitchStmt>& b) {
                     lead(b->span.lo);
                     w.word("switch");
                     w.space();
                     w.punct('(');
                     expr(b->discriminant);
                     w.punct(')');
                     w.space();
                     w.punct('{');
                     for (const auto& c : b->cases) {
                       w.newline();
                       lead(c.span.lo);
                       if (c.test) {
                         w.word("case");
                         w.space();
                         expr(*c.test);
                       } else {
                         w.word("default");
                       }
                       w.punct(':');
                       w.indent();
                       for (const auto& s2 : c.cons) {
                         w.newline();
                         stmt(s2);
                       }
                       w.dedent();
                     }
                     BytePos close = b->span.hi ? b->span.hi - 1 : 0;
                     w.indent();
                     close_comments(close);
                     w.dedent();
                     w.newline();
                     w.punct('}');
                     trail(b->span.hi, true);
                   },
                   [&](const ArenaBox<ThrowStmt>& b) {
                     lead(b->span.lo);
                     w.word("throw");
                     w.space();
                     restricted_operand(b->arg);
                     semi();
                     trail(b->span.hi, true);
                   },
                   [&](const ArenaBox<TryStmt>& b) {
                     lead(b->span.lo);
                     w.word("try");
                     w.space();
                     block(b->block);
                     if (b->handler) {
                       w.space();
                       lead(b->handler->span.lo);
                       w.word("catch");
                       if (b->handler->param) {
                         w.space();
                         w.punct('(');
                         pat(*b->handler->param);
                         w.punct(')');
                       }
                       w.space();
                       block(b->handler->body);
                     }
                     if (b->finalizer) {
                       w.space();
                       w.word("finally");
                       w.space();
                       block(*b->finalizer);
                     }
                   },
                   [&](const ArenaBox<WhileStmt>& b) {
                     lead(b->span.lo);
                     w.word("while");
                     w.space();
                     w.punct('(');
                     expr(b->test);
                     w.punct(')');
                     stmt_body(b->body);
                   },
                   [&](const ArenaBox<DoWhileStmt>& b) {
                     lead(b->span.lo);
                     w.word("do");
                     stmt_body(b->body);
                     if (b->body.is<BlockStmt>())
                       w.space();
                     else
                       w.newline();
                     w.word("while");
                     w.space();
                     w.punct('(');
                     expr(b->test);
                     w.punct(')');
                     semi();
                     trail(b->span.hi, true);
                   },
                   [&](const ArenaBox<ForStmt>& b) {
                     lead(b->span.lo);
                     w.word("for");
                     w.space();
                     w.punct('(');
                     if (b->init) {
                       std::visit(support::Overloaded{
                                      [&](const ArenaBox<VarDecl>& v) { var_decl(*v, false); },
                                      [&](const ArenaBox<UsingDecl>& u) { using_decl(*u, false); },
                                      [&](const Expr& e) { expr(e); },
                                  },
                                  b->init->base());
                     }
                     semi();
                     if (b->test) {
                       w.space();
                       expr(*b->test);
                     }
                     semi();
                     if (b->update) {
                       w.space();
                       expr(*b->update);
                     }
                     w.punct(')');
                     stmt_body(b->body);
                   },
                   [&](const ArenaBox<ForInStmt>& b) {
                     lead(b->span.lo);
                     w.word("for");
                     w.space();
                     w.punct('(');
                     std::visit(support::Overloaded{
                                    [&](const ArenaBox<VarDecl>& v) { var_decl(*v, false); },
                                    [&](const ArenaBox<UsingDecl>& u) { using_decl(*u, false); },
                                    [&](const Pat& p) { pat(p); },
                                },
                                b->left.base());
                     w.spaced_word("in");
                     w.space();
                     expr(b->right);
                     w.punct(')');
                     stmt_body(b->body);
                   },
                   [&](const ArenaBox<ForOfStmt>& b) {
                     lead(b->span.lo);
                     w.word("for");
                     if (b->is_await) w.word("await");
                     w.space();
                     w.punct('(');
                     std::visit(support::Overloaded{
                                    [&](const ArenaBox<VarDecl>& v) { var_decl(*v, false); },
                                    [&](const ArenaBox<UsingDecl>& u) { using_decl(*u, false); },
                                    [&](const Pat& p) { pat(p); },
                                },
                                b->left.base());
                     w.spaced_word("of");
                     w.space();
                     expr(b->right);
                     w.punct(')');
                     stmt_body(b->body);
                   },
                   [&](const Decl& d) { decl(d); },
                   [&](const ArenaBox<ExprStmt>& b) {
                     lead(b->span.lo);
                     expr(b->expr);
                     semi();
                     trail(b->span.hi, true);
                   },
               },
               s.base());
  --depth;
}

}  // namespace print_detail

void print_detail::Printer::invalid(const Invalid& i) {
  if (invalid_nodes_++ == 0) first_invalid_ = i.span;
  lead(i.span.lo);
  w.word("_invalid");
}

Printed print_detail::Printer::finish() { return Printed{w.take(), invalid_nodes_, first_invalid_}; }

// ---- entry points

Printed print_program(const Program& program, const PrintOptions& options) {
  print_detail::Printer p(options);
  p.program(program);
  return p.finish();
}

Printed print_expr(const Expr& expr, const PrintOptions& options) {
  print_detail::Printer p(options);
  p.expr(expr);
  return p.finish();
}

Printed print_stmt(const Stmt& stmt, const PrintOptions& options) {
  print_detail::Printer p(options);
  p.stmt(stmt);
  return p.finish();
}

namespace {

// How far forwards the source is walked to a token's position rather than looked up.
constexpr std::uint32_t far_jump = 512;

// Walks the source from `off` forwards to `target`, counting lines and UTF-16 columns.
void walk_source(const unsigned char* p, std::size_t size, std::uint32_t target, std::uint32_t& off,
                 std::uint32_t& line, std::uint32_t& col16) {
  // Forwards, sixteen bytes at a time while they are ASCII (most tokens lie a few bytes
  // after the previous one, mostly on the same line); a non-ASCII byte is stepped over alone.
  while (off < target) {
#if defined(__SSE2__)
    // A long stretch (a doc comment, a run of types the output leaves out): sixty-four bytes at
    // a time while they are ASCII.
    while (target - off >= 64 && off + 64 <= size) {
      std::uint64_t high = 0, lfs = 0;
      for (unsigned k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off + 16 * k));
        high |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v))} << (16 * k);
        lfs |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))}
               << (16 * k);
      }
      if (high) break;
      if (lfs) {
        for (std::uint64_t x = lfs; x; x &= x - 1) ++line;
        col16 = 64 - static_cast<std::uint32_t>(std::bit_width(lfs));
      } else {
        col16 += 64;
      }
      off += 64;
    }
    if (off == target) break;
    if (off + 16 <= size) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off));
      const std::uint32_t gap = target - off;
      const std::uint32_t step = gap < 16 ? gap : 16;
      const unsigned in_gap = (1u << step) - 1;
      const unsigned wide = static_cast<unsigned>(_mm_movemask_epi8(v)) & in_gap;
      const unsigned plain = wide ? static_cast<unsigned>(std::countr_zero(wide)) : step;
      const unsigned lf =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) & ((1u << plain) - 1);
      if (lf) {
        for (unsigned x = lf; x; x &= x - 1) ++line;                       // few per block: no popcnt needed
        col16 = plain - (static_cast<std::uint32_t>(std::bit_width(lf)));  // bytes after the last one
      } else {
        col16 += plain;
      }
      off += plain;
      if (!wide) continue;
    }
#endif
    unsigned char c = p[off++];
    if (c == '\n') {
      ++line;
      col16 = 0;
    } else if ((c & 0xC0) != 0x80) {
      col16 += c >= 0xF0 ? 2 : 1;
    }
  }
}

// Moves the walk (`off`, `line`, `col16`) to `target`, the offset of `pos` in `file`.
inline void seek_source(const SourceFile& file, const unsigned char* p, std::size_t size, BytePos pos,
                        std::uint32_t target, std::uint32_t& off, std::uint32_t& line, std::uint32_t& col16) {
  if (target - off > far_jump) {  // also when target < off: the difference wraps
    // A far jump either way is looked up: walking a long stretch forwards for every token
    // that returns to a far position would cost the distance each time.
    LineCol lc = file.locate(pos);
    off = target;
    line = lc.line - 1;
    col16 = lc.utf16_column;
    return;
  }
#if defined(__SSE2__)
  // Most tokens lie a few ASCII bytes after the previous one: one block settles them.
  const std::uint32_t gap = target - off;
  if (gap < 16 && off + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off));
    const unsigned in_gap = (1u << gap) - 1;
    if ((static_cast<unsigned>(_mm_movemask_epi8(v)) & in_gap) == 0) {
      const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) & in_gap;
      if (lf) {
        for (unsigned x = lf; x; x &= x - 1) ++line;
        col16 = gap - static_cast<std::uint32_t>(std::bit_width(lf));
      } else {
        col16 += gap;
      }
      off = target;
      return;
    }
  } else if (gap < 64 && off + 64 <= size) {
    // A line break and its indentation, or a short comment: four blocks at once, without a loop.
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t high = 0, lfs = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + off + 16 * k));
      high |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v))} << (16 * k);
      lfs |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))} << (16 * k);
    }
    const std::uint64_t in_gap = (std::uint64_t{1} << gap) - 1;
    if ((high & in_gap) == 0) {
      if (const std::uint64_t breaks = lfs & in_gap) {
        for (std::uint64_t x = breaks; x; x &= x - 1) ++line;
        col16 = gap - static_cast<std::uint32_t>(std::bit_width(breaks));
      } else {
        col16 += gap;
      }
      off = target;
      return;
    }
  }
#endif
  // Through copies: the walk's state stays in the caller's registers, where a reference passed
  // on would keep it in memory, reloaded after every byte the caller stores.
  std::uint32_t o = off, l = line, c = col16;
  walk_source(p, size, target, o, l, c);
  off = o;
  line = l;
  col16 = c;
}

// Calls `each(token)` with the source-map token of every recorded token in `file`, in order.
template <class F>
void for_each_source_map_token(std::span<const TokenMapping> tokens, const SourceFile& file, F&& each) {
  // Tokens come mostly in source order: walk the text forwards from the last one, and look a
  // position up only when printing went backwards or far ahead.
  std::string_view text = file.text();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint32_t off = 0, line = 0, col16 = 0;
  for (const TokenMapping& t : tokens) {
    if (!is_real_pos(t.pos) || !file.contains(t.pos)) continue;
    seek_source(file, p, size, t.pos, t.pos - file.start_pos(), off, line, col16);
    sourcemap::Token tok;
    tok.generated_line = t.line;
    tok.generated_column = t.column;
    tok.source = 0;
    tok.original_line = line;
    tok.original_column = col16;
    each(tok);
  }
}

}  // namespace

std::vector<sourcemap::Token> to_source_map_tokens(std::span<const TokenMapping> tokens, const SourceFile& file) {
  std::vector<sourcemap::Token> out;
  out.reserve(tokens.size());
  for_each_source_map_token(tokens, file, [&out](const sourcemap::Token& t) { out.push_back(t); });
  return out;
}

namespace {

// The Base64 VLQ digits of every value of magnitude below 512 (at most two), between `before`
// and `after` (each none when 0), as W bytes stored at once: the text, then its length in the
// last byte.
template <std::size_t W>
struct VlqText {
  char text[W - 1];
  std::uint8_t size;
};
constexpr std::int64_t vlq_text_limit = 512;
template <std::size_t W>
using VlqTexts = std::array<VlqText<W>, 2 * vlq_text_limit - 1>;

template <std::size_t W>
constexpr VlqTexts<W> make_vlq_texts(char before, char after) {
  VlqTexts<W> table{};
  for (std::int64_t v = 1 - vlq_text_limit; v < vlq_text_limit; ++v) {
    char text[8] = {};
    char* e = text;
    if (before) *e++ = before;
    e = sourcemap::detail::put_vlq(e, v);
    if (after) *e++ = after;
    VlqText<W>& entry = table[static_cast<std::size_t>(v + vlq_text_limit - 1)];
    entry.size = static_cast<std::uint8_t>(e - text);
    for (std::size_t k = 0; k < W - 1; ++k) entry.text[k] = text[k];
  }
  return table;
}
// A segment is a generated column with source 0 ("A"), a source line, and a source column with
// the comma that ends it; most segments stay on the source line of the one before ("A").
constexpr VlqTexts<4> vlq_then_source = make_vlq_texts<4>('\0', 'A');
constexpr VlqTexts<4> vlq_alone = make_vlq_texts<4>('\0', '\0');
constexpr VlqTexts<4> vlq_then_comma = make_vlq_texts<4>('\0', ',');
constexpr VlqTexts<8> same_line_vlq_then_comma = make_vlq_texts<8>('A', ',');

// Writes `v` with what its table adds around it; stores W bytes for a short value.
template <std::size_t W>
[[gnu::always_inline]] inline char* put_vlq_text(char* d, const VlqTexts<W>& table, char before, char after,
                                                 std::int64_t v) {
  using Word = std::conditional_t<W == 8, std::uint64_t, std::uint32_t>;
  static_assert(sizeof(Word) == W && sizeof(VlqText<W>) == W);
  const std::uint64_t index = static_cast<std::uint64_t>(v + (vlq_text_limit - 1));
  if (index < table.size()) [[likely]] {
    Word word;
    std::memcpy(&word, &table[index], W);
    std::memcpy(d, &word, W);
    return d + static_cast<std::size_t>(std::endian::native == std::endian::little ? word >> (8 * (W - 1))
                                                                                   : word & 0xFF);
  }
  if (before) *d++ = before;
  d = sourcemap::detail::put_vlq(d, v);
  if (after) *d++ = after;
  return d;
}

// What the mappings encoder knows of the source around its last token: the line the token is
// on (from the file's line table) and a stretch of text known to be ASCII, within which a
// token's column is its distance from its line's start.
struct SourceLines {
  const SourceFile* file;
  const unsigned char* p;
  std::uint32_t size;
  std::uint32_t last;  // the offset of the last real position in the file
  const std::uint32_t* starts;
  std::uint32_t count;
  std::uint32_t line = 0, line_start = 0;
  std::uint32_t line_end = 0;  // the next line's start; past any offset for the last line
  std::uint32_t ascii_from = 0, ascii_to = 0;  // no byte from ascii_from up to ascii_to is >= 0x80
  // The last position whose column was counted through its non-ASCII text, to count on from.
  std::uint32_t counted = 0, counted_line = UINT32_MAX, counted_column = 0;
};

// How far past a token the scan for non-ASCII bytes reads ahead, so that the tokens after it
// find their text already known to be ASCII.
constexpr std::uint32_t ascii_read_ahead = 4096;

// Extends the known ASCII stretch from its end up to the first non-ASCII byte, or to a little
// past `off`; not past the file's last real position, so that a token within the stretch is in
// the file.
void extend_ascii(SourceLines& s, std::uint32_t off) {
  const std::uint32_t limit = s.last - off > ascii_read_ahead ? off + ascii_read_ahead : s.last;
  const unsigned char* p = s.p;
  std::uint32_t i = s.ascii_to;
#if defined(__SSE2__)
  for (; i + 64 <= limit; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, e))) != 0) break;
  }
  for (; i + 16 <= limit; i += 16) {
    const unsigned high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (high) {
      s.ascii_to = i + static_cast<std::uint32_t>(std::countr_zero(high));
      return;
    }
  }
#endif
  for (; i < limit; ++i)
    if (p[i] >= 0x80) {
      s.ascii_to = i;
      return;
    }
  s.ascii_to = limit;
}

// A token's column, and how far past its line's start later tokens may lie and still count their
// column as that distance.
struct SourceColumn {
  std::uint32_t column;
  std::uint32_t ascii_span;
};
// The column of a token whose position is not in the file.
constexpr std::uint32_t not_in_file = UINT32_MAX;

// Moves to the line of `off` and counts its column there: by a difference of offsets within
// ASCII text, else through the text from the last position counted so, or by the file's lookup.
[[gnu::noinline]] SourceColumn seek_line_column_slow(SourceLines& s, std::uint32_t off) {
  if (off > s.last) return {not_in_file, 0};
  if (off >= s.line_end || off < s.line_start) {
    std::uint32_t l = s.line;
    const std::uint32_t* starts = s.starts;
    if (off >= s.line_end) {
      // A few lines forwards by steps, farther by a search.
      for (int k = 0; k < 8 && l + 1 < s.count && starts[l + 1] <= off; ++k) ++l;
      if (l + 1 < s.count && starts[l + 1] <= off)
        l = static_cast<std::uint32_t>(std::upper_bound(starts + l + 1, starts + s.count, off) - starts) - 1;
    } else {
      l = static_cast<std::uint32_t>(std::upper_bound(starts, starts + l, off) - starts) - 1;
    }
    s.line = l;
    s.line_start = starts[l];
    s.line_end = l + 1 < s.count ? starts[l + 1] : UINT32_MAX;
  }
  const std::uint32_t ls = s.line_start;
  if (s.ascii_to < ls) s.ascii_from = s.ascii_to = ls;  // the stretch starts anew on this line
  if (ls >= s.ascii_from) {
    if (off > s.ascii_to) extend_ascii(s, off);
    if (off <= s.ascii_to) return {off - ls, std::min(s.ascii_to, s.line_end - 1) - ls};
  }
  std::uint32_t column;
  if (s.counted_line == s.line && s.counted <= off && off - s.counted <= far_jump) {
    std::uint32_t o = s.counted, lines = 0;
    column = s.counted_column;
    walk_source(s.p, s.size, off, o, lines, column);
  } else {
    column = s.file->locate(s.file->start_pos() + off).utf16_column;
  }
  s.counted = off;
  s.counted_line = s.line;
  s.counted_column = column;
  return {column, 0};
}

// seek_line_column_slow with the common move inline: to the next line, within the known ASCII
// stretch (and so in the file).
[[gnu::always_inline]] inline SourceColumn seek_line_column(SourceLines& s, std::uint32_t off) {
  const std::uint32_t next = s.line + 1;
  if (off >= s.line_end && next + 1 < s.count) {
    const std::uint32_t next_end = s.starts[next + 1];
    if (off < next_end && s.line_end >= s.ascii_from && off <= s.ascii_to) {
      s.line = next;
      s.line_start = s.line_end;
      s.line_end = next_end;
      return {off - s.line_start, std::min(s.ascii_to, next_end - 1) - s.line_start};
    }
  }
  return seek_line_column_slow(s, off);
}

// The general encoder: the source-map tokens sorted and freed of repeats.
[[gnu::noinline]] void append_mappings_sorted(std::string& out, std::span<const TokenMapping> tokens,
                                              const SourceFile& file) {
  sourcemap::append_mappings(out, to_source_map_tokens(tokens, file));
}

}  // namespace

void append_source_map_mappings(std::string& out, std::span<const TokenMapping> tokens, const SourceFile& file) {
  if (tokens.empty()) return;
  // Printing records tokens in output order, so they go straight to the encoder, without a list
  // of source-map tokens in between; a list out of that order goes to the general encoder,
  // which sorts it. Every token has source 0 and no name. Segments are encoded into a
  // per-thread buffer with room for the longest possible text, then appended at once: a
  // segment takes at most three values of seven digits, "A" and a comma, and a short value's
  // store of four or eight bytes up to four bytes more; each line break one byte.
  const std::uint32_t last_line = tokens.back().line;
  const BytePos file_start = file.start_pos();
  const BytePos last = std::min<BytePos>(file.end_pos(), first_reserved_pos - 1);
  // A file at the dummy position, or no real position in it: the general encoder.
  if (file_start == dummy_pos || last < file_start) return append_mappings_sorted(out, tokens, file);
  const std::size_t bound = tokens.size() * 28 + last_line + 16;
  // Not zeroed: only what is written is touched (a vector's resize would clear the whole bound).
  thread_local std::unique_ptr<char[]> scratch;
  thread_local std::size_t scratch_size = 0;
  if (scratch_size < bound) {
    scratch_size = std::max(bound, scratch_size * 2);
    scratch.reset(new char[scratch_size]);
  }
  const std::string_view text = file.text();
  const std::span<const std::uint32_t> starts = file.line_starts();
  SourceLines lines{.file = &file,
                    .p = reinterpret_cast<const unsigned char*>(text.data()),
                    .size = static_cast<std::uint32_t>(text.size()),
                    .last = last - file_start,
                    .starts = starts.data(),
                    .count = static_cast<std::uint32_t>(starts.size())};
  lines.line_end = starts.size() > 1 ? starts[1] : UINT32_MAX;
  if (file.ascii()) lines.ascii_to = lines.last;  // all of it known: no scan for non-ASCII bytes
  // Every segment is written with its comma after it: a line break turns the last comma into
  // ";", and the first segment's is dropped at the end. The byte before the first segment stands
  // for the comma of a segment before it: it is dropped, or turned into the first line break.
  char* const start = scratch.get();
  *start = ',';
  char* d = start + 1;
  // The last segment's generated line (high half) and column (low half), source line and column.
  std::uint64_t previous_key = 0;
  std::uint32_t previous_line = 0, previous_column = 0;
  // The source line of the last token, its start, and how far past it a column is a distance.
  std::uint32_t line = 0, line_start = 0, ascii_span = 0;
  static_assert(offsetof(TokenMapping, column) == offsetof(TokenMapping, line) + 4);
  for (const TokenMapping& t : tokens) {
    // A position before the file wraps around: all that are not in it take the slow seek.
    const std::uint32_t off = t.pos - file_start;
    std::uint64_t line_column;  // the generated line, then the column: one load
    std::memcpy(&line_column, reinterpret_cast<const char*>(&t) + offsetof(TokenMapping, line), 8);
    const std::uint64_t key = std::endian::native == std::endian::little
                                  ? std::rotl(line_column, 32)
                                  : line_column;
    std::uint32_t column = off - line_start;
    if (column > ascii_span) [[unlikely]] {
      const SourceColumn c = seek_line_column(lines, off);
      if (c.column == not_in_file) continue;
      line = lines.line;
      line_start = lines.line_start;
      ascii_span = c.ascii_span;
      column = c.column;
    }
    if (key <= previous_key) [[unlikely]] {
      if (key < previous_key) return append_mappings_sorted(out, tokens, file);
      // The segment just written again.
      if (d != start + 1 && line == previous_line && column == previous_column) continue;
    }
    std::uint64_t generated = key - previous_key;
    if ((key ^ previous_key) >> 32) {
      const std::uint32_t generated_line = static_cast<std::uint32_t>(key >> 32);
      // A line past the last token's: not in order (and past the room reserved for breaks).
      if (generated_line > last_line) [[unlikely]]
        return append_mappings_sorted(out, tokens, file);
      const std::uint32_t breaks = generated_line - static_cast<std::uint32_t>(previous_key >> 32);
      d[-1] = ';';
      if (breaks > 1) {
        std::memset(d, ';', breaks - 1);
        d += breaks - 1;
      }
      generated = static_cast<std::uint32_t>(key);
    }
    d = put_vlq_text(d, vlq_then_source, '\0', 'A', static_cast<std::int64_t>(generated));
    const std::int64_t column_delta = std::int64_t{column} - previous_column;
    if (line == previous_line) {
      d = put_vlq_text(d, same_line_vlq_then_comma, 'A', ',', column_delta);
    } else {
      d = put_vlq_text(d, vlq_alone, '\0', '\0', std::int64_t{line} - previous_line);
      d = put_vlq_text(d, vlq_then_comma, '\0', ',', column_delta);
    }
    previous_key = key;
    previous_line = line;
    previous_column = column;
  }
  if (d == start + 1) return;  // no segment
  out.append(*start == ',' ? start + 1 : start, d - 1);
}

}  // namespace ecma
