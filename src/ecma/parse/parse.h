#pragma once
// The ecma parser: ECMAScript (sloppy scripts with Annex B, strict modules), JSX, and the
// TypeScript and Flow dialects. Every failure is fatal: one error with a reason and a span.
// Early errors (redeclarations, invalid targets, strict-mode violations, misplaced
// super/new.target/await/yield, undefined labels) are fatal too.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/ast/source.h"

namespace ecma {

enum class Syntax : std::uint8_t { Es, EsJsx, Ts, Tsx, Flow, FlowJsx };

inline bool syntax_has_jsx(Syntax s) { return s == Syntax::EsJsx || s == Syntax::Tsx || s == Syntax::FlowJsx; }
inline bool syntax_is_ts(Syntax s) { return s == Syntax::Ts || s == Syntax::Tsx; }
inline bool syntax_is_flow(Syntax s) { return s == Syntax::Flow || s == Syntax::FlowJsx; }

// Auto: a module when the text has an import or export declaration or other module-only syntax
// (import.meta, top-level await), else a script.
enum class Goal : std::uint8_t { Auto, Script, Module };

struct ParseOptions {
  Syntax syntax = Syntax::Es;
  Goal goal = Goal::Auto;
  // A .d.ts file: ambient context throughout (read by the TypeScript parser).
  bool dts = false;
  // Deepest nesting of statements, expressions, patterns and types before a fatal error: levels as
  // written (brackets, operators, elements); the parse continues on fresh stacks as it deepens.
  std::uint32_t max_depth = 10000;
  // When set, receives the parse's cost counters (also when the parse fails).
  struct ParseStats* stats = nullptr;
  // The text outlives the tree: the tree's names and literals then point into the text itself,
  // which is not copied into the tree's arena.
  bool text_outlives_tree = false;
};

// What a parse cost: tokens read, re-reads after a failed speculative parse included.
struct ParseStats {
  std::uint64_t tokens = 0;
};

struct ParseError {
  std::string reason;
  Span span;
  // "{reason}" or, with a located span, "{reason} at {lo}..{hi}".
  std::string display() const;
};

// Parses a whole file. The file's text must outlive nothing: the parser copies it into the
// AST's arena (unless options.text_outlives_tree). Comments, when a store is given, are added to it.
std::expected<Ast, ParseError> parse_program(const SourceFile& file, const ParseOptions& options = {},
                                             Comments* comments = nullptr);

// Parses text that starts at `start_pos` (1 for a file of its own).
std::expected<Ast, ParseError> parse_program(std::string_view text, const ParseOptions& options = {},
                                             Comments* comments = nullptr, BytePos start_pos = 1);

// A single expression (the whole text must be one expression), with its arena.
struct ExprAst {
  Arena arena;
  Expr expr;
};
std::expected<ExprAst, ParseError> parse_expression(std::string_view text, const ParseOptions& options = {},
                                                    Comments* comments = nullptr, BytePos start_pos = 1);

}  // namespace ecma
