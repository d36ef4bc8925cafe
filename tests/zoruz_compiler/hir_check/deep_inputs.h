#pragma once
// The deep and long inputs of the compiler tests, built in one place: as compiler AST (for the
// tests that lower a tree against a scope table of the program scope alone, so every name is a
// global) and as source text (for inputs that need locals, such as loops around a variable).
#include <string>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"

namespace deep_inputs {

namespace ast = zoruz_compiler_ast;

// `text` `times` times over.
std::string repeat(const std::string& text, int times);

ast::Expression identifier(const char* name);
ast::Expression call_of(ast::Expression callee);
ast::Statement expression_statement(ast::Expression e);
// g();
ast::Statement call_statement();
ast::Statement return_of(ast::Expression value);

// 1;
ast::Statement literal_statement();

// try { g(); ... } catch {} with `statements` statements made by `make`.
std::vector<ast::Statement> long_try_body(int statements, ast::Statement (*make)() = call_statement);
// { { ... { g(); } ... } } with `depth` blocks around the call.
std::vector<ast::Statement> nested_blocks(int depth);
// a || a || ... with `terms` terms, nesting to the left one level per term.
ast::Expression or_chain(int terms);
// return a || a || ...;
std::vector<ast::Statement> return_or_chain(int terms);

// A function declaration with this body and no parameters.
ast::FunctionDeclaration function_of(std::vector<ast::Statement> body);
// A scope table holding the program scope alone.
ast::scope::ScopeInfo program_scope();

// `function <name>(a) { ... }` with `depth` loops nested in each other, `while` and `for` in
// turn, around `x = x + y`: x is reassigned in the innermost loop, y only read, so every loop
// header joins both.
std::string nested_loops_source(int depth, const std::string& name = "f");

}  // namespace deep_inputs
