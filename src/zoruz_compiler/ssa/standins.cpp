#include "zoruz_compiler/ssa/ssa.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_ssa {

CompilerResult<void> eliminate_redundant_phi(HirFunction&, Environment&) { return {}; }
std::expected<void, SsaFailure> enter_ssa(HirFunction&, Environment&) { return {}; }
CompilerResult<void> rewrite_instruction_kinds_based_on_reassignment(HirFunction&, Environment&) { return {}; }

}  // namespace zoruz_compiler_ssa
