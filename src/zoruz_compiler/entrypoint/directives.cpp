/*
 * Reads the directives of a function body to find the one that opts it in, opts it out or gates it
 * on a name. The opt-in lookup tries the plain texts first, then falls back to the gating lookup,
 * whose errors it passes on. The gating lookup cuts the name out of the directive text and checks
 * it as a JavaScript identifier. Results point at elements of the caller's directive vector, so
 * that vector must outlive them unchanged.
 */
#include "zoruz_compiler/entrypoint/directives.h"

#include <algorithm>
#include <array>

#include "support/unicode.h"
#include "zoruz_compiler/entrypoint/ast_support.h"

namespace zoruz_compiler::entrypoint::directives {

namespace {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;

// The declared size has to match the list: a larger one would pad it with empty entries, a smaller
// one would not compile. The search is linear, so the order is free.
constexpr std::array<std::string_view, 45> RESERVED_WORDS = {
    "do",      "if",      "in",       "for",      "new",      "try",       "var",       "let",        "case",
    "else",    "this",    "void",     "with",     "enum",     "null",      "true",      "break",      "catch",
    "throw",   "while",   "class",    "const",    "super",    "yield",     "false",     "return",     "switch",
    "typeof",  "export",  "import",   "public",   "static",   "delete",    "default",   "finally",    "extends",
    "package", "private", "continue", "debugger", "function", "interface", "protected", "instanceof", "implements"};

// The opening parenthesis belongs to the prefix, so the name starts right after these 12
// characters.
constexpr std::string_view GATING_PREFIX = "use memo if(";

diag::CompilerErrorDetail gating_error(std::string reason, std::string description, const ast::Directive& directive) {
  return {diag::ErrorCategory::Gating, std::move(reason), std::move(description),
          to_diagnostic_location(directive.base.loc), std::nullopt};
}

}  // namespace

// Decodes the name step by step and gives up at the first malformed or disallowed character.
// Digits pass after the first position, so "a1" is accepted and "1a" is not.
bool is_valid_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    auto decoded = support::unicode::decode(name, pos);
    char32_t c = decoded.code_point;
    if (!decoded.valid) return false;
    bool ok = c == '_' || c == '$' || (pos == 0 ? is_unicode_alphabetic(c) : is_unicode_alphanumeric(c));
    if (!ok) return false;
    pos += decoded.length;
  }
  return std::find(RESERVED_WORDS.begin(), RESERVED_WORDS.end(), name) == RESERVED_WORDS.end();
}

diag::CompilerResult<std::optional<DynamicGating>> find_dynamic_gating_directive(
    const std::vector<ast::Directive>& directives, std::optional<std::string_view> gating_source) {
  // Without a gating module nothing is parsed, so even a bad name gives no error.
  if (!gating_source) return std::nullopt;
  diag::CompilerError invalid;
  std::vector<std::pair<const ast::Directive*, std::string_view>> valid;
  for (const auto& directive : directives) {
    std::string_view value = directive.value.value;
    if (!value.starts_with(GATING_PREFIX) || !value.ends_with(')') || value.size() < GATING_PREFIX.size() + 1) continue;
    // For "use memo if(flag)", 17 characters long, this takes 17 - 12 - 1 = 4 characters from
    // offset 12: "flag". Empty parentheses give an empty name, which is reported as invalid.
    std::string_view name = value.substr(GATING_PREFIX.size(), value.size() - GATING_PREFIX.size() - 1);
    // Text with another closing parenthesis inside is not treated as a gating directive and is
    // passed over without an error.
    if (name.find(')') != std::string_view::npos) continue;
    if (!is_valid_identifier(name)) {
      invalid.push_error_detail(gating_error("Dynamic gating directive is not a valid JavaScript identifier",
                                             "Found '" + std::string(value) + "'", directive));
      continue;
    }
    valid.emplace_back(&directive, name);
  }
  // One invalid name fails the lookup even if another directive is valid; the loop has collected
  // all invalid ones by now.
  if (!invalid.details.empty()) return std::unexpected(std::move(invalid));
  if (valid.empty()) return std::nullopt;
  if (valid.size() == 1) {
    return DynamicGating{std::string(*gating_source), std::string(valid[0].second), valid[0].first};
  }
  std::string joined;
  for (const auto& [directive, name] : valid) joined += (joined.empty() ? "" : ", ") + directive->value.value;
  diag::CompilerError multiple;
  multiple.push_error_detail(gating_error("Multiple dynamic gating directives found",
                                          "Expected a single directive but found [" + joined + "]", *valid[0].first));
  return std::unexpected(std::move(multiple));
}

diag::CompilerResult<const ast::Directive*> find_opt_in_directive(const std::vector<ast::Directive>& directives,
                                                                  std::optional<std::string_view> gating_source) {
  // A plain directive wins wherever it stands, so gating errors surface only when there is none.
  for (const auto& directive : directives) {
    if (directive.value.value == "use memo" || directive.value.value == "use rizize") return &directive;
  }
  auto gating = find_dynamic_gating_directive(directives, gating_source);
  if (!gating) return std::unexpected(std::move(gating.error()));
  return *gating ? (*gating)->directive : nullptr;
}

const ast::Directive* find_opt_out_directive(const std::vector<ast::Directive>& directives,
                                             const std::optional<std::vector<std::string>>& custom) {
  // A given custom list replaces the built-in texts, so an empty one matches nothing.
  for (const auto& directive : directives) {
    const auto& value = directive.value.value;
    if (custom ? std::find(custom->begin(), custom->end(), value) != custom->end()
               : value == "use no memo" || value == "use no rizize")
      return &directive;
  }
  return nullptr;
}

}  // namespace zoruz_compiler::entrypoint::directives
