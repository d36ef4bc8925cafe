#pragma once
// The parser class, shared by the source files of parse/: parser.cpp (programs, statements,
// modules), expr.cpp (expressions, patterns, functions, classes), jsx.cpp, and the typed
// dialects ts.cpp and flow.cpp, which implement the type hooks declared at the end.
//
// Failures throw Failure inside the parser; the entry points catch it and return ParseError.
// Speculative parses save a State, try, and restore it on Failure.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecma/parse/lexer.h"
#include "ecma/parse/parse.h"
#include "support/stack.h"

namespace ecma::parse_detail {

// A union of one-word arena boxes (Expr, TsType, TsEntityName, …) as two whole words: the
// node's pointer, then the variant's index. For `Expr(n)` g++ stores the one-byte index and, to
// return the value in registers, reads that byte back as part of a word, so the load waits on
// the store at every level a fresh operand is returned through. Built, kept and merged as words
// and turned into the union once, at the return, it passes in registers. Relies on the layout
// of std::variant of one-word alternatives, which the parser tests check.
template <class V>
struct BoxWords {
  std::uintptr_t ptr = 0, index = 0;
  BoxWords() = default;
  template <class N>
  explicit BoxWords(ArenaBox<N> n) : ptr(reinterpret_cast<std::uintptr_t>(n.get())), index(V(n).index()) {}
  // The pointer and the index byte are read one by one: read as one 16-byte value (a bit_cast of
  // the whole union), the load waits on the two 8-byte stores that spilled it just before.
  explicit BoxWords(const V& v) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v);
    std::memcpy(&ptr, bytes, sizeof ptr);
    index = bytes[sizeof ptr];
  }
  V value() const {
    static_assert(sizeof(BoxWords) == sizeof(V) && std::is_trivially_copyable_v<V>);
    return std::bit_cast<V>(*this);
  }
  // Whether it holds an N, and the node when it does.
  template <class N>
  bool is() const {
    return index == V(ArenaBox<N>()).index();
  }
  template <class N>
  N* get() const {
    return is<N>() ? reinterpret_cast<N*>(ptr) : nullptr;
  }
  // Stores the value into a node's field word by word, for the same reason.
  void put(V& to) const {
    auto* bytes = reinterpret_cast<unsigned char*>(&to);
    std::memcpy(bytes, &ptr, sizeof ptr);
    bytes[sizeof ptr] = static_cast<unsigned char>(index);
  }
};

// An Expr as words.
struct ExprWords : BoxWords<Expr> {
  using BoxWords::BoxWords;
  Expr expr() const { return value(); }
};

// A new last element of v, value-initialised, for the caller to fill in place: an element built
// apart and pushed is copied in pieces of other sizes than it was stored in (see ExprWords).
template <class T>
T& append_slot(Arena& arena, Vec<T>& v) {
  if (v.len == v.cap) v.reserve(arena, std::size_t(v.len) + 1);
  T* slot = new (v.data_ + v.len) T{};
  ++v.len;
  return *slot;
}

struct Failure {
  std::string reason;
  Span span;
  bool restart_as_module = false;
  // Thrown by the cover parse of `( … )` at a parameter's type annotation: the caller parses the
  // parentheses again as a typed arrow head.
  bool typed_param = false;
};

// Thrown when the nesting limit is reached. No speculative parse catches it: an alternative
// reading of the same text would nest as deep, and retrying each enclosing attempt would cost
// time exponential in the depth. The entry points turn it into the parse error.
struct TooDeep {
  std::string reason;
  Span span;
};

// Function-level context flags.
struct FnCtx {
  bool in_function = false;
  bool is_async = false;
  bool is_generator = false;
  bool is_arrow = false;
  bool allow_super_call = false;
  bool allow_super_prop = false;
  bool allow_new_target = false;
  bool in_class_field = false;   // `arguments` forbidden
  bool in_static_block = false;  // `await` forbidden as identifier, `arguments` forbidden
  bool allow_return = false;
};

// A set of bytes, for a test by table look-up.
struct ByteSet {
  bool of[256] = {};
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) of[static_cast<unsigned char>(c)] = true;
  }
};
// The punctuators after which Parser::arrow_may_follow() answers false at once.
inline constexpr ByteSet punct_before_no_arrow{"()[]{};,:?!+*%&|^~>@"};
// The bytes that are, where met, the first byte of the next token: printable ASCII but `/`
// (a comment), `<` and `-` (HTML-like comments) and `\` (an escaped name, whose keyword the byte
// does not show).
inline constexpr ByteSet next_shown_by_first_byte{
    "!\"#$%&'()*+,.0123456789:;=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~"};

class Parser {
 public:
  Parser(Arena& arena, std::string_view text, BytePos base, const ParseOptions& opts, bool collect_comments,
         bool module_goal);
  ~Parser() {
    if (opts.stats) opts.stats->tokens += tokens_read;
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Program parse_program(bool auto_goal);
  Expr parse_single_expression();
  void flush_comments(Comments& out);

  // ---- state
  Arena& a;
  std::string_view src;
  BytePos base;
  ParseOptions opts;
  Lexer lex;
  Token tok;  // current token
  struct TokenExtent {
    std::uint32_t start = 0, end = 0;
  };
  TokenExtent prev_tok;  // where the token before it stands
  bool module = false;
  bool auto_goal = false;
  bool restart_as_module = false;  // set when an auto-goal script turned out to be a module
  bool strict = false;
  bool jsx = false;
  bool ts = false;
  bool flow = false;
  bool in_ambient = false;           // TypeScript `declare` context
  bool saw_async_generator = false;  // an async generator function or method was parsed
  FnCtx fn;
  bool in_iteration = false;
  bool in_switch = false;
  bool no_in = false;  // the `in` operator is not allowed (for-init)
  // Nesting levels open: guarded calls that started at distinct tokens (see DepthGuard).
  std::uint32_t depth = 0;
  std::uint32_t cover_init_err = 0;  // offset+1 of an unconverted `{a = 1}`, or 0
  // The token offset where the innermost counted level began; no offset (UINT32_MAX) at depth 0.
  // Not next to depth: a level reads them one by one, as they are stored, never as one word.
  std::uint32_t depth_at_ = UINT32_MAX;
  std::uint64_t tokens_read = 0;

  struct Label {
    Atom name;
    bool is_loop;
  };
  std::vector<Label> labels;
  std::size_t fresh_labels = 0;  // labels whose statement has not started yet

  // ---- positions and errors
  BytePos pos(std::uint32_t off) const { return base + off; }
  Span span_from(std::uint32_t start_off) const { return {pos(start_off), pos(prev_tok.end)}; }
  Span tok_span() const { return {pos(tok.start), pos(tok.end)}; }
  [[noreturn]] void fail(std::string reason, Span span);
  [[noreturn]] void fail_at_token(std::string reason = {});
  [[noreturn, gnu::noinline, gnu::cold]] void fail_expected(const char* what);
  [[noreturn]] void unexpected();
  // A depth-limit failure: it ends the parse (see TooDeep).
  [[noreturn]] void fail_too_deep(std::string reason, Span span) {
    depth_exceeded_ = true;
    throw TooDeep{std::move(reason), span};
  }

  // ---- tokens
  // Inline: it runs once a token, from every file of the parser.
  [[gnu::always_inline]] void next() {
    prev_tok = {tok.start, tok.end};
    ++tokens_read;
    if (peeked_.valid && take_peeked()) return;
    if (!lex.next(tok)) [[unlikely]]
      fail_lex();
  }
  // next() taking the token peek() lexed from the same state; false when there is none.
  [[gnu::noinline]] bool take_peeked();
  [[noreturn, gnu::noinline]] void fail_lex();
  bool is(T k) const { return tok.kind == k; }
  bool is_kw(Kw k) const { return tok.kind == T::Name && tok.kw == k && !tok.escaped; }
  bool is_name() const { return tok.kind == T::Name; }
  bool eat(T k) {
    if (tok.kind != k) return false;
    next();
    return true;
  }
  bool eat_kw(Kw k) {
    if (!is_kw(k)) return false;
    next();
    return true;
  }
  // Inline: it runs for most brackets and separators.
  void expect(T k, const char* what) {
    if (tok.kind != k) [[unlikely]]
      fail_expected(what);
    next();
  }
  void expect_kw(Kw k, const char* what);
  // With automatic semicolon insertion; inline for a `;`.
  void semicolon() {
    if (tok.kind == T::Semi) [[likely]]
      return next();
    semicolon_inserted();
  }
  void semicolon_inserted();
  bool can_insert_semicolon() const { return is(T::Semi) || is(T::RBrace) || is(T::Eof) || tok.nl_before; }

  struct State {
    Token tok;
    TokenExtent prev_tok;
    std::uint32_t lex_pos, lex_prev_end;
    std::size_t comments;
    std::uint32_t cover_init_err;
  };
  State save() const {
    return {tok, prev_tok, lex.pos(), lex.prev_end(), const_cast<Lexer&>(lex).comments().size(), cover_init_err};
  }
  void restore(const State& s) {
    tok = s.tok;
    prev_tok = s.prev_tok;
    lex.reset(s.lex_pos, s.lex_prev_end, s.comments);
    cover_init_err = s.cover_init_err;
  }
  // The token after the current one, without consuming anything. The reference holds until the
  // next peek.
  const Token& peek();
  // False when the text right after the current name shows that the next token is not `=>` and
  // lexes without an error, so that peek() can be skipped: past spaces, tabs and line breaks it
  // starts with a punctuator that begins no comment, number or `=>`, or with an ASCII name.
  // Inline for its common cases, a punctuator that cannot begin `=>`, a comment or a number (one
  // of those the switch of arrow_may_follow_scan() answers false for) right after the name or
  // after one space, there also `=` not before `>` (`a = b`, `a === b`), and right after it a
  // member's `.`.
  bool arrow_may_follow() const {
    const std::uint32_t j = tok.end;
    const std::string_view text = lex.text();
    if (lex.pos() == j && j + 2 < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[j]);
      if (punct_before_no_arrow.of[c]) return false;
      if (c == '.') return text[j + 1] >= '0' && text[j + 1] <= '9';  // a member, not `.5`
      if (c == ' ') {
        const unsigned char d = static_cast<unsigned char>(text[j + 1]);
        if (punct_before_no_arrow.of[d] || (d == '=' && text[j + 2] != '>')) return false;
      }
    }
    return arrow_may_follow_scan();
  }
  bool arrow_may_follow_scan() const;
  // False when the text right after the current token shows that the next token starts with
  // none of the bytes `firsts`, so that a peek for a keyword or punctuator spelled from them can
  // be skipped. Past spaces and tabs, and line breaks too when `across_lines`; true whenever it
  // cannot tell.
  bool next_may_begin_with(std::string_view firsts, bool across_lines) const {
    if (lex.pos() != tok.end) return true;
    const std::string_view text = lex.text();
    std::size_t j = tok.end;
    while (j < text.size() &&
           (text[j] == ' ' || text[j] == '\t' || (across_lines && (text[j] == '\n' || text[j] == '\r'))))
      ++j;
    if (j >= text.size() || !next_shown_by_first_byte.of[static_cast<unsigned char>(text[j])]) return true;
    return firsts.find(text[j]) != std::string_view::npos;
  }
  // The token peek() lexed last and the lexer state before and after it: next() from that same
  // state takes it instead of lexing the text again.
  struct Peeked {
    bool valid = false;
    std::uint32_t from_pos = 0, from_prev_end = 0;
    std::size_t from_comments = 0;
    Token tok;
    std::uint32_t pos = 0, prev_end = 0;
    std::vector<PendingComment> comments;  // the comments lexed before it
  };
  Peeked peeked_;
  bool peeked_from_here() {
    return peeked_.valid && lex.pos() == peeked_.from_pos && lex.prev_end() == peeked_.from_prev_end &&
           lex.comments().size() == peeked_.from_comments;
  }

  // One level of nesting. The guarded calls that one construct passes through before it reads a
  // token (an assignment, its unary operand, its primary expression) start at the same token and
  // count once, so the limit counts brackets, operators and elements as written.
  // The level and its token are put back as they were, counted or not, without a test.
  struct DepthGuard {
    Parser& p;
    std::uint32_t outer_depth, outer_at;
    explicit DepthGuard(Parser& pp) : p(pp), outer_depth(pp.depth), outer_at(pp.depth_at_) {
      if (pp.tok.start == pp.depth_at_) return;
      if (++p.depth > p.opts.max_depth) p.fail_depth_limit();
      p.depth_at_ = p.tok.start;
    }
    ~DepthGuard() {
      p.depth = outer_depth;
      p.depth_at_ = outer_at;
    }
  };
  [[noreturn]] void fail_depth_limit();

  // The recursive descent goes on on a fresh stack when this one runs low, or when it has used
  // hop_size of it: failures are thrown through the frames of at most that much stack (the
  // sanitizers do not follow a throw through many more).
  static constexpr std::uintptr_t hop_size = std::uintptr_t{32} << 20;
  std::uintptr_t stack_floor_ = 0;
  // Where the stack stands now (the stack pointer: reading it makes the caller set up no frame).
  static std::uintptr_t stack_address() { return support::detail::stack_pointer(); }
  static std::uintptr_t floor_below(std::uintptr_t at) { return at > hop_size ? at - hop_size : 0; }
  bool stack_deep() const { return stack_address() < stack_floor_ || support::stack_low(); }
  // Calls f() on a fresh stack and gives back its result; a failure thrown there is thrown again here.
  // Out of line: inlined, its state would widen the frame of every recursive call that may take it.
  template <class F>
  [[gnu::noinline, gnu::cold]] std::invoke_result_t<F&> on_fresh_stack_call(F&& f) {
    std::optional<std::invoke_result_t<F&>> r;
    std::exception_ptr thrown;
    const std::uintptr_t floor = stack_floor_;
    support::on_fresh_stack([&] {
      stack_floor_ = floor_below(stack_address());
      try {
        r.emplace(f());
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    stack_floor_ = floor;
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*r);
  }

  // ---- names
  Atom atom(std::string_view s) { return Atom(s); }
  Ident make_ident(const Token& t) { return Ident{{pos(t.start), pos(t.end)}, t.value, {}, false}; }
  // An identifier in a reference or binding position; checks reserved words.
  Ident parse_binding_ident_name();
  Ident parse_ident_ref();
  IdentName parse_ident_name();  // any name, reserved words included
  // Inline for a name that is no keyword, the common one.
  void check_identifier(const Token& t, bool binding) {
    if (t.kw != Kw::None) check_keyword_identifier(t, binding);
  }
  void check_keyword_identifier(const Token& t, bool binding);
  void check_binding_name(Atom name, Span span);  // eval/arguments in strict code

  // Literal tokens as nodes (the current token; consumes it).
  ArenaBox<Str> take_str();
  ArenaBox<Num> take_num();
  ArenaBox<BigInt> take_bigint();
  Atom raw_of(const Token& t) const { return Atom(src.substr(t.start, t.end - t.start)); }
  // The optional name of a function, read in the function's own async/generator context.
  std::optional<Ident> parse_fn_name(bool is_async, bool is_generator);

  // ---- programs and statements (parser.cpp)
  Vec<Stmt> parse_stmt_list(T end, bool directives, bool* saw_use_strict = nullptr);
  Stmt parse_stmt_list_item();
  Stmt parse_stmt();
  Stmt parse_stmt_inner(bool declaration_allowed);
  ArenaBox<BlockStmt> parse_block();
  BlockStmt parse_block_inline();
  Stmt parse_var_stmt(VarDeclKind kind, std::uint32_t start);
  ArenaBox<VarDecl> parse_var_decl(VarDeclKind kind, std::uint32_t start, bool in_for);
  ArenaBox<UsingDecl> parse_using_decl(bool is_await, std::uint32_t start, bool in_for);
  Stmt parse_if();
  // `( expr )` after the keyword of an `if` or `while`: reads the keyword too.
  Expr parse_keyword_head();
  Stmt parse_for();
  Stmt parse_while();
  Stmt parse_do_while();
  Stmt parse_return();
  Stmt parse_break_continue(bool is_break);
  Stmt parse_throw();
  Stmt parse_try();
  Stmt parse_switch();
  Stmt parse_with();
  Stmt parse_labeled_or_expr_stmt();
  Stmt parse_loop_body();
  bool at_let_declaration();
  bool at_using_declaration();
  bool at_await_using_declaration();
  ModuleItem parse_module_item();
  ModuleDecl parse_import_decl(std::uint32_t start);
  ModuleDecl parse_export(std::uint32_t start);
  ModuleExportName parse_module_export_name();
  ArenaBox<Str> parse_module_src();
  std::optional<ArenaBox<ObjectLit>> parse_import_attributes();

  // ---- expressions (expr.cpp)
  Expr parse_expr();        // an expression; a leftover `{a = 1}` is an error
  Expr parse_expr_cover();  // an expression that may still become a pattern
  Expr parse_assign();
  ExprWords parse_assign_words();  // parse_assign on a stack that is not low
  [[gnu::noinline]] Expr parse_assign_on_fresh_stack();
  Expr parse_cond();
  // These four take and give their operands as words (see ExprWords).
  ExprWords parse_cond_after_operand(ExprWords operand, std::uint32_t start);
  Expr parse_cond_rest(Expr test, std::uint32_t start);
  ExprWords parse_binary(ExprWords left, int min_prec, std::uint32_t start);
  ExprWords parse_binary_ops(ExprWords left, int min_prec, std::uint32_t start);
  Expr parse_unary();
  Expr parse_postfix();
  Expr parse_postfix_update(Expr e, std::uint32_t start);
  Expr parse_lhs();
  ExprWords parse_member_suffixes(ExprWords e, std::uint32_t start, bool no_call);
  ExprWords parse_member_suffix_chain(ExprWords operand, std::uint32_t start, bool no_call);  // at a suffix
  Expr parse_new();
  Expr parse_primary();
  // A number, a string or an identifier that is no keyword, contextual or not: most operands, and
  // ones that parse_unary and parse_primary read with nothing to decide first.
  bool at_plain_primary() const {
    return (tok.kind == T::Name && tok.kw == Kw::None && !tok.escaped) || tok.kind == T::Num || tok.kind == T::Str;
  }
  Expr parse_plain_primary();  // at_plain_primary(): what parse_primary reads
  Expr parse_paren_or_arrow();
  Expr parse_paren_cover(std::uint32_t start);
  bool typed_param_after_names(std::uint32_t from) const;
  Expr parse_async_start(std::uint32_t start);
  Expr parse_async_call_or_arrow(std::uint32_t start, const Token& async_tok);
  // `: R` before an arrow's `=>`; none (the stream restored) when no `=>` follows the type.
  std::optional<ArenaBox<TsTypeAnn>> try_parse_arrow_return_type();
  Expr parse_array_lit();
  Expr parse_object_lit();
  Expr parse_template(bool tagged, std::uint32_t start);
  ArenaBox<Tpl> parse_tpl(bool tagged);
  Expr parse_regex();
  Expr parse_yield(std::uint32_t start);
  Expr parse_await(std::uint32_t start);
  Expr parse_import_expr(std::uint32_t start);
  Expr parse_super(std::uint32_t start);
  ExprOrSpread parse_arg();
  Vec<ExprOrSpread> parse_args();
  PropName parse_prop_name();
  Prop parse_object_member(bool& proto_dup_seen);
  Expr parse_arrow_body_and_build(std::uint32_t start, Vec<Pat> params, bool is_async, bool simple_params,
                                  std::optional<ArenaBox<TsTypeParamDecl>> type_params,
                                  std::optional<ArenaBox<TsTypeAnn>> return_type);
  Expr parse_fn_expr(std::uint32_t start, bool is_async);
  ArenaBox<Function> parse_function_rest(std::uint32_t start, bool is_async, bool is_generator, bool is_method,
                                         bool is_ctor_like, bool is_getter, bool is_setter, Atom name_for_checks);
  Vec<Param> parse_params();
  void parse_function_body(Function& f, bool simple_params, const std::vector<std::pair<Atom, Span>>& param_names,
                           bool is_arrow_or_method);
  ArenaBox<Class> parse_class_rest(std::uint32_t start, bool is_expr);
  ClassMember parse_class_member(bool has_super, bool& seen_ctor);
  void check_cover_init();

  // ---- patterns
  Pat parse_binding_target();
  Pat parse_binding_element();  // target with optional default
  Pat parse_array_pattern();
  Pat parse_object_pattern();
  Pat expr_to_binding(const Expr& e);
  Pat expr_to_assign_pat(const Expr& e);
  AssignTarget expr_to_assign_target(const Expr& e, bool compound);
  Pat pat_to_binding(const Pat& p);
  Pat expr_to_assign_elem(const Expr& e);
  bool await_seen_in(const Expr& e);
  bool is_simple_target(const Expr& e) const;
  bool in_params_ = false;
  std::uint32_t yield_count_ = 0, await_count_ = 0;  // yield/await expressions parsed so far
  bool label_fn_ok_ = false;                         // a labelled function declaration is allowed here
  bool in_async_params_ = false;
  std::optional<Pat> rest_pat_;
  void collect_bound_names(const Pat& p, std::vector<std::pair<Atom, Span>>& out);
  // The index of the first name that an earlier one repeats, or the count when none does.
  static std::size_t first_repeated_name(const std::vector<std::pair<Atom, Span>>& names);
  std::vector<std::uint32_t> trailing_comma_after_rest;  // starts of literals `[...a,]` / `{...a,}`

  // ---- JSX (jsx.cpp)
  Expr parse_jsx_element_or_fragment(std::uint32_t start, bool in_child);
  JSXElementName parse_jsx_element_name();
  JSXAttrValue parse_jsx_attr_value();
  Vec<JSXElementChild> parse_jsx_children();
  void next_jsx_close_(std::uint32_t start);

  // ---- scopes: redeclaration checks
  enum class BindKind : std::uint8_t { Var, Lexical, Function, Param, CatchParam, SimpleCatchParam, Import };
  // The names of a large scope with their kinds: open addressing in one array, so that a lookup
  // costs a hash and a probe or two, and an insertion no allocation of its own.
  class NameIndex {
   public:
    bool empty() const { return count_ == 0; }
    // The kind the name is bound with, or null; valid until the next insertion.
    BindKind* find(std::string_view name) {
      if (count_ == 0) return nullptr;
      for (std::size_t i = hash(name) & mask();; i = (i + 1) & mask()) {
        Slot& s = slots_[i];
        if (!s.name) return nullptr;
        if (std::string_view(s.name, s.len) == name) return &s.kind;
      }
    }
    // Adds the name unless it is there already.
    void insert(std::string_view name, BindKind kind) {
      if ((count_ + 1) * 4 > slots_.size() * 3) grow();
      std::size_t i = hash(name) & mask();
      for (; slots_[i].name; i = (i + 1) & mask())
        if (std::string_view(slots_[i].name, slots_[i].len) == name) return;
      // an empty name still marks its slot as used
      slots_[i] = {name.data() ? name.data() : "", static_cast<std::uint32_t>(name.size()), kind};
      ++count_;
    }
    // Empties the index and gives its storage back (most scopes need none).
    void reset() {
      std::vector<Slot>().swap(slots_);
      count_ = 0;
    }

   private:
    struct Slot {
      const char* name = nullptr;  // null: an empty slot
      std::uint32_t len = 0;
      BindKind kind = BindKind::Var;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    // The length and the first and last eight bytes (all of a shorter name), mixed: names are
    // short, and a longer one that shares both ends with another costs a probe more, no more.
    static std::size_t hash(std::string_view s) {
      const std::size_t n = s.size();
      std::uint64_t head = 0, tail = 0;
      if (n >= 8) {
        std::memcpy(&head, s.data(), 8);
        std::memcpy(&tail, s.data() + n - 8, 8);
      } else {
        for (std::size_t i = 0; i < n; ++i) head = head << 8 | static_cast<unsigned char>(s[i]);
      }
      std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
      h ^= h >> 32;
      h *= 0xD6E8FEB86659FD93ull;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
    void grow() {
      std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
      old.swap(slots_);
      count_ = 0;
      for (const Slot& s : old)
        if (s.name) insert({s.name, s.len}, s.kind);
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
  };
  // A scope keeps its names in a list searched in order until it holds more than this many.
  static constexpr std::size_t kSmallScopeNames = 16;
  struct Scope {
    bool is_function;
    std::uint32_t small_count = 0;
    std::array<std::pair<Atom, BindKind>, kSmallScopeNames> small;  // small scopes: linear search
    NameIndex index;                                                // the names once there are more
    std::vector<std::string_view> var_names;                        // vars declared in or below this block
  };
  // The open scopes, innermost last. A popped scope keeps its lists' storage for the next scope
  // pushed at its depth: a program opens a scope per block and function, and fresh lists would
  // cost an allocation each.
  class ScopeStack {
   public:
    void push(bool is_function) {
      if (open_ == items_.size()) items_.emplace_back();
      items_[open_++].is_function = is_function;
    }
    void pop() {
      Scope& s = items_[--open_];
      s.small_count = 0;
      s.var_names.clear();
      // A name index (only scopes of many names have one) is dropped with its storage: the next
      // scope at this depth is most likely a small one.
      if (!s.index.empty()) s.index.reset();
    }
    bool empty() const { return open_ == 0; }
    std::size_t size() const { return open_; }
    Scope& back() { return items_[open_ - 1]; }
    Scope& front() { return items_[0]; }
    Scope& operator[](std::size_t i) { return items_[i]; }

   private:
    std::vector<Scope> items_;
    std::size_t open_ = 0;
  };
  ScopeStack scopes;
  void push_scope(bool is_function);
  void pop_scope();
  void declare(Atom name, Span span, BindKind kind);
  void declare_pat(const Pat& p, BindKind kind);
  // Inline: it runs for every scope a declaration is checked against.
  [[gnu::always_inline]] static BindKind* find_in_scope(Scope& s, std::string_view name) {
    if (!s.index.empty()) [[unlikely]]
      return s.index.find(name);
    for (std::uint32_t i = 0; i < s.small_count; ++i)
      if (s.small[i].first.view() == name) return &s.small[i].second;
    return nullptr;
  }
  [[gnu::always_inline]] static void add_to_scope(Scope& s, Atom name, BindKind kind) {
    if (s.small_count < kSmallScopeNames) [[likely]]
      s.small[s.small_count++] = {name, kind};
    else
      add_to_large_scope(s, name, kind);
  }
  [[gnu::noinline]] static void add_to_large_scope(Scope& s, Atom name, BindKind kind);
  [[noreturn, gnu::noinline, gnu::cold]] void fail_redeclared(Atom name, Span span);
  std::unordered_set<std::string_view> exported_names;  // views of the names' atoms
  std::vector<std::pair<Atom, Span>> exported_locals;   // `export { x }` without `from`

  // private names: per class, declared names and unresolved uses
  struct ClassPrivates {
    std::vector<std::pair<std::string_view, int>> declared;  // 1 getter, 2 setter, 3 other, plus static bit 4
    std::vector<std::pair<Atom, Span>> used;
  };
  std::vector<ClassPrivates> class_privates;
  void use_private_name(Atom name, Span span);

  // ---- type hooks (ts.cpp, flow.cpp); called only when ts or flow is set
  bool types() const { return ts || flow; }
  // `: T` after a binding, parameter, property or before an arrow body; none when no `:`.
  // Return types may be type predicates (and, in Flow, carry `%checks`); an arrow's return
  // type ends before its `=>`.
  enum class AnnKind : std::uint8_t { Binding, Return, ArrowReturn, DeclaredReturn };
  std::optional<ArenaBox<TsTypeAnn>> try_parse_type_annotation(AnnKind kind = AnnKind::Binding);
  // `<T, U>` type parameters (functions, classes, arrows, methods); none when no `<`.
  std::optional<ArenaBox<TsTypeParamDecl>> try_parse_type_params();
  // `<T>` type arguments before a call's `(`, a template or after `new C`; restores and
  // returns none when the `<` is not type arguments.
  std::optional<ArenaBox<TsTypeParamInstantiation>> try_parse_type_args_in_expr();
  // Postfix type operators on an expression: `as T`, `as const`, `satisfies T`, `!`.
  // Returns true when it consumed one (the caller loops).
  bool try_parse_ts_expr_suffix(Expr& e, std::uint32_t start, int min_prec);
  // Statement-level TypeScript/Flow declarations at the current token (type, interface, enum,
  // namespace, module, declare, abstract class, opaque, ...).
  std::optional<Stmt> try_parse_ts_declaration(std::uint32_t start);
  // Whether a statement that starts with this word may be one of those declarations: in
  // TypeScript only these words start one (Flow's `hook` and `component` are no keywords).
  bool may_start_ts_declaration(Kw k) const {
    switch (k) {
      case Kw::Type:
      case Kw::Interface:
      case Kw::Enum:
      case Kw::Const:
      case Kw::Namespace:
      case Kw::Module:
      case Kw::Global:
      case Kw::Abstract:
      case Kw::Opaque:
      case Kw::Declare:
        return true;
      default:
        return flow;
    }
  }
  std::optional<ModuleItem> try_parse_ts_module_item(std::uint32_t start);
  // `<T>expr` assertions or generic arrows at `<` in expression position (not TSX/JSX).
  std::optional<Expr> try_parse_ts_lt_expr(std::uint32_t start);
  // Class member modifiers (public, private, protected, readonly, abstract, override, declare);
  // fills the out-parameters and consumes them.
  struct MemberModifiers {
    Accessibility accessibility = Accessibility::None;
    bool is_readonly = false, is_abstract = false, is_override = false, is_declare = false;
  };
  void parse_ts_member_modifiers(MemberModifiers& m);
  // `implements A, B` after the super class.
  Vec<TsExprWithTypeArgs> parse_ts_implements();
  // Typed arrow functions `(x: T): R => ...` (with type parameters already parsed, or none).
  std::optional<Expr> try_parse_typed_arrow(std::uint32_t start, std::optional<ArenaBox<TsTypeParamDecl>> tps,
                                            bool is_async);
  std::unordered_set<std::uint32_t> failed_arrow_starts_;  // `(` offsets that began no arrow
  // `<` offsets where type arguments failed to parse, keyed with the context bits that can change
  // the outcome (strictness, async, generator, ambient, no-anonymous-function types). A chain
  // `a < (a < (…` parses the inner `<` as type arguments inside the outer attempt; remembering
  // that failure keeps the later expression-level attempt from scanning the rest again, so the
  // chain costs linear time. Once a depth limit has failed, outcomes depend on the depth, and
  // nothing more is remembered.
  std::unordered_set<std::uint64_t> failed_type_args_;
  bool depth_exceeded_ = false;
  std::uint64_t type_args_key(std::uint32_t lt, bool no_anon_fn) const {
    const unsigned bits = unsigned(strict) | unsigned(fn.is_async) << 1 | unsigned(fn.is_generator) << 2 |
                          unsigned(in_ambient) << 3 | unsigned(no_anon_fn) << 4;
    return std::uint64_t(lt) << 8 | bits;
  }
  void note_failed_type_args(std::uint32_t lt, bool no_anon_fn) {
    if (!depth_exceeded_) failed_type_args_.insert(type_args_key(lt, no_anon_fn));
  }
  bool type_args_failed_at(std::uint32_t lt) const {
    return !failed_type_args_.empty() && failed_type_args_.count(type_args_key(lt, false));
  }
  // The expression of a computed key `[e]` (object literals, type members), with `in` allowed.
  // In TypeScript and Flow a `<` before `{[` or `[{[` is tried as type arguments, whose type
  // literal reads the same key again: a chain `a<{[a<{[…` would reparse each key once per
  // enclosing attempt. A key that failed is remembered with its failure, keyed by its offset and
  // the context bits that can change the outcome, and fails at once when met again.
  Expr parse_computed_key_expr();
  std::unordered_map<std::uint64_t, Failure> failed_computed_keys_;
  // Balanced skips over a `{`/`[` pattern in a function type's lookahead, by start offset: the
  // end offset of the closing bracket, or no_skip when the text ends first. Each `(` of a chain
  // `({a = b<c[[({…` looks ahead over all that follows; remembered, each pattern is skipped once.
  static constexpr std::uint32_t no_skip = UINT32_MAX;
  std::unordered_map<std::uint32_t, std::uint32_t> skipped_patterns_;
  Stmt parse_ts_abstract_class(std::uint32_t start);
  // `<T>` where only type arguments can stand (JSX element names, class heritage).
  ArenaBox<TsTypeParamInstantiation> parse_type_args_required();
  std::optional<ArenaBox<TsIndexSignature>> try_parse_class_index_signature(std::uint32_t start, bool is_static,
                                                                            bool readonly);
  // Constructor parameters with accessibility/readonly/override (parameter properties), by index.
  std::vector<std::pair<std::size_t, MemberModifiers>> param_props_;
  Stmt parse_flow_declare_function(std::uint32_t start);
  // Flow hook and component declarations (flow.cpp).
  bool at_flow_hook_or_component();
  Stmt parse_flow_hook_or_component(bool declared);
  Vec<Param> parse_flow_component_params();
  bool flow_component_next_ = false;  // parse_function_rest reads component parameters
  // At `@@iterator` or `@@asyncIterator` (Flow declared classes and object types): turns the
  // current token into a name token holding that text.
  bool flow_take_at_at_name();
};

}  // namespace ecma::parse_detail
