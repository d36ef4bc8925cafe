#include "ecma/transforms/strip_types.h"

namespace ecma::transforms {

void strip_types(Program& program, Arena& arena, const StripTypesOptions& options) {
  (void)program;
  (void)arena;
  (void)options;
}

}  // namespace ecma::transforms
