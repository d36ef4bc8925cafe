#include "ecma/transforms/commonjs.h"

namespace ecma::transforms {

void common_js(Program& program, Arena& arena, const CommonJsOptions& options) {
  (void)program;
  (void)arena;
  (void)options;
}

}  // namespace ecma::transforms
