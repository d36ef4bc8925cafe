#pragma once
// Small readings of compiler AST values that several driver steps share.
#include <optional>
#include <string>
#include <string_view>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler::entrypoint {

// The diagnostics form of an AST location (lines, columns and indices kept).
zoruz_compiler_diagnostics::SourceLocation to_diagnostic_location(const zoruz_compiler_ast::SourceLocation& loc);
std::optional<zoruz_compiler_diagnostics::SourceLocation> to_diagnostic_location(
    const std::optional<zoruz_compiler_ast::SourceLocation>& loc);

// Unicode's Alphabetic and alphanumeric classes, by the UTF-8 C locale's character tables.
bool is_unicode_alphabetic(char32_t c);
bool is_unicode_alphanumeric(char32_t c);
// The text with every character lower-cased by the same tables; invalid bytes stay as they are.
std::string unicode_lowercase(std::string_view text);

}  // namespace zoruz_compiler::entrypoint
