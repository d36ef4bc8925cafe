#include "zoruz_compiler/inference/inference.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_inference {

void propagate_scope_dependencies_hir(HirFunction&, Environment&) {}

}  // namespace zoruz_compiler_inference
