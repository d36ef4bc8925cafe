#pragma once
// Small readings of compiler AST values that several driver steps share.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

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

// What a walk over a raw JSON value does after an object.
enum class JsonStep : std::uint8_t { Descend, Skip, Stop };
// Offers every object in the value to `visit`, outer ones first, without recursion; true when
// `visit` stopped the walk.
bool walk_json_objects(const boost::json::value& root,
                       const std::function<JsonStep(const boost::json::object&)>& visit);

// The identifier a JSX tag name starts with (a member name's innermost object); null for a
// namespaced name.
const zoruz_compiler_ast::JSXIdentifier* jsx_root_identifier(const zoruz_compiler_ast::JSXElementName& name);
zoruz_compiler_ast::JSXIdentifier* jsx_root_identifier(zoruz_compiler_ast::JSXElementName& name);

// The statement as the compiler models it, or null for one kept as raw JSON.
inline const zoruz_compiler_ast::KnownStatement* known(const zoruz_compiler_ast::Statement& statement) {
  return std::get_if<zoruz_compiler_ast::KnownStatement>(&statement);
}

}  // namespace zoruz_compiler::entrypoint
