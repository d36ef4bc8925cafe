/*
 * Builds one context from the options and runs compression, mangling and, if asked, a last walk
 * for literals and parentheses over the same program.
 */
#include "ecma/minify/minify.h"

#include "ecma/hygiene/hygiene.h"
#include "ecma/minify/compress_shared.h"
#include "ecma/minify/internal.h"

namespace ecma::minify {

void minify(Program& program, Arena& arena, const MinifyOptions& options) {
  std::string_view text;
  // While the text stays empty, mangling keeps its built-in letter order.
  if (options.sources) {
    BytePos lo = std::visit([](const auto& box) { return box->span.lo; }, program.base());
    if (const SourceFile* f = options.sources->file_at(lo)) text = f->text();
  }
  detail::PassContext cx{hygiene::context_of(options.unresolved_mark),
                         arena,
                         is_module(program),
                         text,
                         options.comments,
                         options.constant_notes};
  detail::compress(program, cx, !options.fix_parens);
  // Runs after compression so that names are shared out by the uses that remain.
  detail::mangle(program, cx);
  if (options.fix_parens) detail::spell_literals_and_fix_parens(program, cx);
}

}  // namespace ecma::minify
