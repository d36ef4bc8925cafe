#pragma once
// The helper registry: passes record the runtime helpers their output calls; inject_helpers
// later emits each recorded helper once, inline, as function declarations at the top of the
// program, in the fixed order of Helper. No helper module is ever imported.
//
// The registry is per thread; install a fresh one around each unit of work with HelperScope.

#include <cstdint>

#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/transforms/added_names.h"

namespace ecma::transforms {

// In emission order.
enum class Helper : std::uint8_t {
  InteropRequireDefault,   // _interop_require_default
  InteropRequireWildcard,  // _interop_require_wildcard
  ExportStar,              // _export_star
  AsyncToGenerator,        // _async_to_generator
  WrapAsyncGenerator,      // _wrap_async_generator
  AwaitAsyncGenerator,     // _await_async_generator
  AsyncGeneratorDelegate,  // _async_generator_delegate
  AsyncIterator,           // _async_iterator
};
inline constexpr std::uint32_t helper_count = 8;

// The helper's function name, e.g. "_interop_require_default".
std::string_view helper_name(Helper h);

struct HelperData;

// Installs a fresh, empty registry on this thread for the guard's lifetime and restores the
// previous one afterwards. Helpers are always inlined.
class HelperScope {
 public:
  HelperScope();
  ~HelperScope();
  HelperScope(const HelperScope&) = delete;
  HelperScope& operator=(const HelperScope&) = delete;

 private:
  HelperData* data_;
  HelperData* previous_;
};

// Records that the output calls `h` (and whatever `h` itself needs).
void use_helper(Helper h);
bool helper_used(Helper h);

// An identifier expression naming the helper, for a call the pass builds. It carries the
// helpers' own syntax context, so the hygiene renamer keeps it apart from user bindings of the
// same name. Records the helper as used.
Expr helper_expr(Arena& arena, Helper h);
Ident helper_ident(Helper h);

// The names of the declarations `inject_helpers` would add for the recorded helpers and the
// free names they refer to (a declaration other than a function's sets `other`: its names are
// not listed). The record stays.
void recorded_helper_names(AddedNames& names);

// Prepends the declarations of every recorded helper to the program (after a leading
// "use strict" directive, when there is one). Free names inside the helpers (Object, Symbol,
// Promise, ...) get the context of `global_mark`, the resolver's unresolved mark. The
// registry's record is cleared. With `fix_parens` the declarations get the parentheses
// printing needs (what fix_parens does), for a program whose own statements have them already.
// Without `resolve` the declarations keep no contexts, for a program that no pass after reads
// contexts of (no renamer, no minifier). With `printed_only` as well (a program that is printed
// and dropped, changed by nothing after this) the declarations are the parsed helpers' own
// statements, shared and never copied.
void inject_helpers(Program& program, Arena& arena, Mark global_mark, bool fix_parens = false, bool resolve = true,
                    bool printed_only = false);

}  // namespace ecma::transforms
