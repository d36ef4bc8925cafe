#pragma once
// The directives of a function body that decide whether it is compiled: the opt-in directives,
// the opt-out directives and the dynamic gating directive "use memo if(name)".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler::entrypoint::directives {

struct DynamicGating {
  std::string source;
  std::string import_specifier_name;
  const zoruz_compiler_ast::Directive* directive = nullptr;
};

// Empty without a dynamic gating module (`gating_source`), and when no directive names one; an
// error for an invalid name or for more than one valid directive.
zoruz_compiler_diagnostics::CompilerResult<std::optional<DynamicGating>> find_dynamic_gating_directive(
    const std::vector<zoruz_compiler_ast::Directive>& directives, std::optional<std::string_view> gating_source);

// "use memo" or "use rizize", else the dynamic gating directive; null when there is none.
zoruz_compiler_diagnostics::CompilerResult<const zoruz_compiler_ast::Directive*> find_opt_in_directive(
    const std::vector<zoruz_compiler_ast::Directive>& directives, std::optional<std::string_view> gating_source);

// "use no memo" or "use no rizize", or when `custom` is given one of its texts instead.
const zoruz_compiler_ast::Directive* find_opt_out_directive(
    const std::vector<zoruz_compiler_ast::Directive>& directives,
    const std::optional<std::vector<std::string>>& custom);

// A JavaScript identifier that is not a reserved word.
bool is_valid_identifier(std::string_view name);

}  // namespace zoruz_compiler::entrypoint::directives
