#include "zoruz_compiler/optimization/optimization.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_optimization {

void outline_functions(HirFunction&, Environment&, const FbtOperands&) {}

}  // namespace zoruz_compiler_optimization
