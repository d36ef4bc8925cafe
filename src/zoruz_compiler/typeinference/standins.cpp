#include "zoruz_compiler/typeinference/typeinference.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_typeinference {

DiagnosticResult infer_types(HirFunction&, Environment&) { return {}; }

}  // namespace zoruz_compiler_typeinference
