#include "ecma/minify/minify.h"

#include "ecma/hygiene/hygiene.h"
#include "ecma/minify/internal.h"

namespace ecma::minify {

void minify(Program& program, Arena& arena, const MinifyOptions& options) {
  detail::PassContext cx{hygiene::context_of(options.unresolved_mark), arena, is_module(program)};
  detail::compress(program, cx);
  detail::mangle(program, cx);
}

}  // namespace ecma::minify
