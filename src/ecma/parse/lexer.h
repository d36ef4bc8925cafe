#pragma once
// The hand-written lexer. The parser pulls tokens one at a time and asks for re-scans where
// only it knows the goal: `/` as a regular expression, `}` as a template continuation, JSX
// text and names, and `>` split off `>>` (type arguments).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/spare.h"

namespace ecma::parse_detail {

enum class T : std::uint8_t {
  Eof,
  Name,         // identifier or keyword (see Kw)
  PrivateName,  // #name
  Num,
  BigInt,
  Str,
  Template,  // a template chunk: after ` or }, up to ${ or `
  Regex,
  JsxText,
  LBrace,
  RBrace,
  LParen,
  RParen,
  LBracket,
  RBracket,
  Dot,
  Ellipsis,
  Semi,
  Comma,
  Colon,
  Question,
  QuestionDot,
  Arrow,
  At,
  Hash,
  BackQuote,
  Lt,
  Gt,
  LtEq,
  GtEq,
  EqEq,
  NotEq,
  EqEqEq,
  NotEqEq,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  StarStar,
  PlusPlus,
  MinusMinus,
  LShift,
  RShift,
  URShift,
  Amp,
  Pipe,
  Caret,
  Bang,
  Tilde,
  AmpAmp,
  PipePipe,
  QuestionQuestion,
  Eq,
  PlusEq,
  MinusEq,
  StarEq,
  SlashEq,
  PercentEq,
  StarStarEq,
  LShiftEq,
  RShiftEq,
  URShiftEq,
  AmpEq,
  PipeEq,
  CaretEq,
  AmpAmpEq,
  PipePipeEq,
  QuestionQuestionEq,
};

// Reserved words and contextual keywords the parser asks about.
enum class Kw : std::uint8_t {
  None,
  // reserved words
  Await,
  Break,
  Case,
  Catch,
  Class,
  Const,
  Continue,
  Debugger,
  Default,
  Delete,
  Do,
  Else,
  Enum,
  Export,
  Extends,
  False,
  Finally,
  For,
  Function,
  If,
  Import,
  In,
  Instanceof,
  New,
  Null,
  Return,
  Super,
  Switch,
  This,
  Throw,
  True,
  Try,
  Typeof,
  Var,
  Void,
  While,
  With,
  Yield,
  // strict-mode reserved words
  Implements,
  Interface,
  Let,
  Package,
  Private,
  Protected,
  Public,
  Static,
  // contextual
  As,
  Async,
  From,
  Get,
  Of,
  Set,
  Target,
  Meta,
  Using,
  Accessor,
  Source,
  Defer,
  Arguments,
  Eval,
  // TypeScript and Flow contextual words
  Type,
  Declare,
  Abstract,
  Readonly,
  Namespace,
  Module,
  Global,
  Keyof,
  Unique,
  Infer,
  Is,
  Asserts,
  Satisfies,
  Override,
  Opaque,
  Out,
  Any,
  Unknown,
  Number,
  Object,
  Boolean,
  Bigint,
  String,
  Symbol,
  Undefined,
  Never,
  Require,
  Constructor,
  Intrinsic,
  Checks,
  Typeof_,
};

Kw keyword_of(std::string_view s);
inline bool is_reserved_word(Kw k) { return k >= Kw::Await && k <= Kw::Yield; }
inline bool is_strict_reserved(Kw k) { return k >= Kw::Implements && k <= Kw::Static; }

struct Token {
  T kind = T::Eof;
  Kw kw = Kw::None;
  bool nl_before = false;     // a line terminator precedes the token
  bool escaped = false;       // a Name spelled with \u escapes
  bool legacy_octal = false;  // 017, 08, or a string with an octal / \8 \9 escape
  bool tail = false;          // Template: ends with ` (not ${)
  bool cooked_ok = true;      // Template: every escape is valid
  std::uint32_t start = 0;    // byte offsets in the text
  std::uint32_t end = 0;
  Atom value;  // Name/PrivateName: decoded name; Str/cooked template: value; Num raw; JSX text
  Atom raw;    // Template raw; Regex pattern
  Atom flags;  // Regex flags
  double num = 0;
};

struct LexError {
  std::string reason;
  std::uint32_t start = 0, end = 0;
};

struct PendingComment {
  bool trailing;
  std::uint32_t key;  // byte offset the comment is filed at
  bool block;
  std::uint32_t start, end;
};

class Lexer {
 public:
  Lexer(Arena& arena, std::string_view text, bool collect_comments)
      : arena_(arena), src_(text), collect_(collect_comments), comments_(Spare<PendingComment>::take()) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;
  ~Lexer() { Spare<PendingComment>::give(comments_); }

  // Scans the next token into tok. Returns false (with err set) on a lexical error.
  bool next(Token& tok);
  // Re-scan the current `/` or `/=` token (starting at start) as a regular expression.
  bool rescan_regex(Token& tok);
  // Re-scan from the `}` at tok.start as a template continuation.
  bool rescan_template(Token& tok);
  // Scan a template chunk right after a backquote at tok.start.
  bool scan_template(Token& tok, std::uint32_t from);
  // JSX: text up to `{` or `<`, starting at offset from.
  bool scan_jsx_text(Token& tok, std::uint32_t from);
  // JSX: an identifier with dashes, re-scanned from tok.start.
  bool rescan_jsx_name(Token& tok);
  // JSX: an attribute string (no escapes), re-scanned from tok.start.
  bool rescan_jsx_string(Token& tok);
  // Set around the scan of the token after a JSX attribute's `=`: a quote there starts an
  // attribute string, which has no escapes and may span lines. The parser clears it after that
  // scan; only the scan of a string reads it, so that no other token pays for it.
  bool jsx_string_next = false;
  // Restart scanning at a byte offset (speculation, splitting `>>`).
  void reset(std::uint32_t pos, std::uint32_t prev_end, std::size_t comment_count) {
    pos_ = pos;
    prev_end_ = prev_end;
    if (comments_.size() != comment_count) comments_.resize(comment_count);
  }
  std::uint32_t pos() const { return pos_; }
  std::uint32_t prev_end() const { return prev_end_; }
  void set_prev_end(std::uint32_t e) { prev_end_ = e; }

  // Annex B HTML-like comments (scripts only).
  bool html_comments = true;
  // JSX mode changes nothing in plain scanning but `<` handling is up to the parser.
  const LexError& error() const { return err_; }
  std::vector<PendingComment>& comments() { return comments_; }
  std::string_view text() const { return src_; }

 private:
  bool skip_trivia(bool& nl);
  template <bool FromNext>
  bool scan_token(Token& tok, std::uint32_t s, bool nl);
  bool punct(Token& tok, std::uint32_t s, bool nl, T k, std::uint32_t len);
  void begin(Token& tok, std::uint32_t s, bool nl);
  // The ends of next() out of line: trivia before the token, the longer scans (each also sets
  // prev_end_), an unexpected character.
  [[gnu::noinline]] bool next_after_trivia(Token& tok, bool nl);
  [[gnu::noinline]] bool scan_ascii_name(Token& tok, std::uint32_t s, bool nl);
  [[gnu::noinline]] bool scan_long_ascii_name(Token& tok, std::uint32_t s);
  [[gnu::noinline]] bool scan_decimal(Token& tok, std::uint32_t s);
  [[gnu::noinline]] bool finish_name(Token& tok, std::uint32_t s, bool private_name);
  [[gnu::noinline]] bool finish_number(Token& tok, std::uint32_t s);
  [[gnu::noinline]] bool finish_string(Token& tok, std::uint32_t s, char quote);
  [[gnu::noinline]] bool fail_unexpected(std::uint32_t s);
  // The token ends at e, and the next one is read from there.
  bool end_token(Token& tok, std::uint32_t e) {
    tok.end = e;
    pos_ = e;
    prev_end_ = e;
    return true;
  }
  bool fail(std::string reason, std::uint32_t s, std::uint32_t e) {
    err_ = {std::move(reason), s, e};
    return false;
  }
  bool scan_name(Token& tok, std::uint32_t s, bool private_name);
  bool scan_number(Token& tok, std::uint32_t s);
  bool scan_string(Token& tok, std::uint32_t s, char quote);
  bool read_escape_in_string(std::string& out, std::uint32_t& i, bool& legacy, bool in_template, bool& bad);
  bool read_unicode_escape(std::uint32_t& i, char32_t& cp);
  void add_comment(bool block, std::uint32_t s, std::uint32_t e, bool nl_before);

  Arena& arena_;
  std::string_view src_;
  std::uint32_t pos_ = 0;
  std::uint32_t prev_end_ = 0;
  bool collect_;
  LexError err_;
  std::vector<PendingComment> comments_;
  std::string buf_;
};

}  // namespace ecma::parse_detail
