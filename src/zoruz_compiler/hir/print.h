#pragma once
// The text forms of HIR pieces: places, identifiers, types, reactive scopes, instruction values,
// aliasing effects, patterns, arguments and recorded errors, as indented lines. Dumps of whole
// functions are composed from these by the driver and the reactive passes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::environment {
class Environment;
}

namespace zoruz_compiler_hir::print {

// "{start_line}:{start_column}-{end_line}:{end_column}".
std::string format_loc(const SourceLocation& loc);
// The same, "generated" when absent.
std::string format_loc(const Loc& loc);
// The text as JSON.stringify writes a string.
std::string format_js_string(std::string_view text);
// The text in double quotes with `"`, `\`, line feed, carriage return, tab and NUL escaped by a
// backslash and other control characters as "\u{hex}"; the single quote stays.
std::string format_debug_string(std::string_view text);
std::string format_primitive(const PrimitiveValue& value);
std::string format_non_local_binding(const NonLocalBinding& binding);
std::string format_object_property_key(const ObjectPropertyKey& key);

class PrintFormatter;

// Prints a lowered nested function into the formatter at its current depth.
using NestedPrinter = std::function<void(PrintFormatter&, const HirFunction&)>;

class PrintFormatter {
 public:
  explicit PrintFormatter(const environment::Environment& environment) : env(environment) {}

  const environment::Environment& env;
  std::vector<std::string> output;
  std::uint32_t indent = 0;
  std::unordered_set<IdentifierId> seen_identifiers;
  std::unordered_set<ScopeId> seen_scopes;

  // The finished lines joined with "\n".
  std::string text() const;

  // Appends the text indented two spaces per level.
  void line(std::string_view text);
  void deeper() { ++indent; }
  void shallower() {
    if (indent > 0) --indent;
  }

  // An identifier or scope is printed in full the first time and by its id after that. Ids the
  // environment does not hold print in their short forms.
  void format_place_field(std::string_view name, const Place& place);
  void format_identifier(IdentifierId id);
  std::string format_type_value(const Type& type) const;
  void format_scope_field(std::string_view name, ScopeId id);
  void format_lvalue(std::string_view name, const LValue& lvalue);
  void format_pattern(const Pattern& pattern);
  void format_argument(const CallArgument& argument, std::size_t index);
  std::string format_effect(const AliasingEffect& effect) const;
  void format_errors(const zoruz_compiler_diagnostics::CompilerError& errors);
  // Without a nested printer, a nested function prints as "  <function {id}>".
  void format_instruction_value(const InstructionValue& value, const NestedPrinter* nested = nullptr);

 private:
  std::string format_type_at(const Type& type, unsigned depth) const;
  void format_array_items(const std::vector<ArrayElement>& items);
  void format_object_entries(const std::vector<ObjectPropertyOrSpread>& entries);
  void format_nested_function(FunctionId id, const NestedPrinter* nested);
  void format_spread(std::size_t index, const Place& place);
};

}  // namespace zoruz_compiler_hir::print
