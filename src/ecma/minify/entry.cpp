// The library-level entry: parse, resolve, minify (which fixes parentheses in its last walk),
// print minified.

#include <string>

#include "ecma/hygiene/hygiene.h"
#include "ecma/minify/internal.h"
#include "ecma/minify/minify.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"

namespace ecma::minify {

std::expected<std::string, MinifyError> minify_source(std::string_view source, std::string_view filename, bool module) {
  hygiene::HygieneScope scope;
  SourceRegistry sources;
  // The text outlives the registry, which lives only for this call: no copy of it.
  const SourceFile& file = sources.add_borrowed_file(std::string(filename), source);
  Comments comments;
  ParseOptions po;
  po.goal = module ? Goal::Module : Goal::Script;
  auto ast = parse_program(file, po, &comments);
  if (!ast) return std::unexpected(MinifyError{std::string(filename) + ": " + ast.error().display()});
  MinifyOptions mo;
  mo.unresolved_mark = Mark::fresh();
  mo.top_level_mark = Mark::fresh();
  mo.comments = &comments;
  mo.sources = &sources;
  mo.fix_parens = true;
  // The resolver's walk takes the notes for relaxing constants, sparing the minifier a walk.
  detail::ConstantNotes notes;
  hygiene::ResolverOptions ro{mo.unresolved_mark, mo.top_level_mark, false};
  ro.observer = &notes;
  hygiene::resolve(ast->program, ro);
  mo.constant_notes = &notes;
  minify(ast->program, ast->arena, mo);
  PrintOptions print;
  print.minify = true;
  print.comments = &comments;
  Printed printed = print_program(ast->program, print);
  if (!printed.ok())
    return std::unexpected(MinifyError{std::string(filename) + ": the minified program holds an invalid node"});
  return std::move(printed.code);
}

}  // namespace ecma::minify
