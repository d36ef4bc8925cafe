#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_reactive_scopes {

namespace diag = zoruz_compiler_diagnostics;



}  // namespace zoruz_compiler_reactive_scopes
