/*
 * Turns compiler diagnostics into single comparable lines and runs tables of small sources through
 * the compile harness to check them. expect_diagnostic_rows calls diagnostic_lines twice for a
 * row; that writes the row's keys and mode into its own copy of the options, compiles, and walks
 * the event log in order. Error events go through format_diagnostic, and a plain error item is
 * first converted to an event detail, so both give the same line form. Bad keys and parse errors
 * are added as test failures and not written into the lines.
 */
#include "diagnostic_rows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <utility>

#include "zoruz_compiler/entrypoint/events.h"
#include "zoruz_compiler/entrypoint/pipeline.h"

namespace validation_test {

namespace br = zoruz_compiler_bridge;
namespace diag = zoruz_compiler_diagnostics;
namespace env = zoruz_compiler_hir::environment;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;

namespace {

// Escapes only line breaks, which keeps a diagnostic on one line. Double quotes and backslashes
// pass through unchanged, so an expected line has bare inner quotes wherever the message has them.
std::string text(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "\"";
}

// Character indexes are not printed: a location from {9, 0, 100} to {9, 9, 109} becomes 9:0-9:9.
std::string span(const zoruz_compiler_ast::SourceLocation& loc) {
  return fmt::format("{}:{}-{}:{}", loc.start.line, loc.start.column, loc.end.line, loc.end.column);
}

// An empty list must give "-" so that a line keeps its six columns.
std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "-";
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

std::string_view op_name(diag::CompilerSuggestionOp op) {
  switch (op) {
    case diag::CompilerSuggestionOp::InsertBefore:
      return "InsertBefore";
    case diag::CompilerSuggestionOp::InsertAfter:
      return "InsertAfter";
    case diag::CompilerSuggestionOp::Remove:
      return "Remove";
    case diag::CompilerSuggestionOp::Replace:
      return "Replace";
  }
  return "?";
}

}  // namespace

// Hints and other details arrive mixed in one list but are printed in separate columns, so they
// are collected apart before the line is built. Absent and empty lists both end as "-".
std::string format_diagnostic(const br::EventDetail& detail) {
  std::vector<std::string> details;
  std::vector<std::string> hints;
  if (detail.loc) details.push_back(span(*detail.loc));
  if (detail.details) {
    for (const auto& item : *detail.details) {
      // A hint's location is ignored, and a hint without a message still takes its place as "".
      // Any other kind counts as an error detail.
      if (item.kind == "hint") {
        hints.push_back(text(item.message.value_or("")));
        continue;
      }
      // The identifier name is stored with the location, so an item without a location prints "no
      // span" and no identifier.
      std::string one = item.loc ? span(*item.loc) : "no span";
      if (item.loc && item.loc->rare->identifier_name) one += " (" + *item.loc->rare->identifier_name + ")";
      if (item.message) one += " " + text(*item.message);
      details.push_back(std::move(one));
    }
  }
  std::vector<std::string> suggestions;
  if (detail.suggestions) {
    for (const auto& s : *detail.suggestions) {
      std::string one = fmt::format("{}: {} {}-{}", text(s.description), op_name(s.op), s.range.first, s.range.second);
      // A suggestion without text, such as a removal, ends after its range.
      if (s.text) one += " " + text(*s.text);
      suggestions.push_back(std::move(one));
    }
  }
  return fmt::format("{} | {} | {} | {} | {} | {}", detail.category, text(detail.reason),
                     detail.description ? text(*detail.description) : "-", joined(details), joined(hints),
                     joined(suggestions));
}

std::string format_diagnostic(const diag::CompilerErrorItem& item) {
  const zoruz_compiler::entrypoint::events::DetailForm form{nullptr, false, true, true};
  return format_diagnostic(zoruz_compiler::entrypoint::events::make_event_detail(item, form));
}

std::vector<std::string> format_diagnostics(const diag::CompilerError& error) {
  std::vector<std::string> out;
  for (const auto& item : error.details) out.push_back(format_diagnostic(item));
  return out;
}

// Assigns from left to right: a repeated key keeps its last valid value, and a field that no key
// names keeps what the caller had set. A bad piece adds a test failure and the loop goes on, so
// the keys after it still take effect.
void apply_keys(std::string_view keys, env::EnvironmentConfig& c) {
  // Pairs each option name with a pointer to its bool field; a switch without an entry here is
  // reported as unknown. Names are compared whole, so validateNoDerivedComputationsInEffects does
  // not also match the name ending in Exp.
  const std::pair<std::string_view, bool env::EnvironmentConfig::*> switches[] = {
      {"enablePreserveExistingMemoizationGuarantees",
       &env::EnvironmentConfig::enable_preserve_existing_memoization_guarantees},
      {"validatePreserveExistingMemoizationGuarantees",
       &env::EnvironmentConfig::validate_preserve_existing_memoization_guarantees},
      {"validateExhaustiveMemoizationDependencies",
       &env::EnvironmentConfig::validate_exhaustive_memoization_dependencies},
      {"enableOptionalDependencies", &env::EnvironmentConfig::enable_optional_dependencies},
      {"enableNameAnonymousFunctions", &env::EnvironmentConfig::enable_name_anonymous_functions},
      {"validateHooksUsage", &env::EnvironmentConfig::validate_hooks_usage},
      {"validateRefAccessDuringRender", &env::EnvironmentConfig::validate_ref_access_during_render},
      {"validateNoSetStateInRender", &env::EnvironmentConfig::validate_no_set_state_in_render},
      {"enableUseKeyedState", &env::EnvironmentConfig::enable_use_keyed_state},
      {"validateNoSetStateInEffects", &env::EnvironmentConfig::validate_no_set_state_in_effects},
      {"validateNoDerivedComputationsInEffects", &env::EnvironmentConfig::validate_no_derived_computations_in_effects},
      {"validateNoDerivedComputationsInEffectsExp",
       &env::EnvironmentConfig::validate_no_derived_computations_in_effects_exp},
      {"validateNoJsxInTryStatements", &env::EnvironmentConfig::validate_no_jsx_in_try_statements},
      {"validateStaticComponents", &env::EnvironmentConfig::validate_static_components},
      {"validateSourceLocations", &env::EnvironmentConfig::validate_source_locations},
      {"validateNoImpureFunctionsInRender", &env::EnvironmentConfig::validate_no_impure_functions_in_render},
      {"validateNoFreezingKnownMutableFunctions",
       &env::EnvironmentConfig::validate_no_freezing_known_mutable_functions},
      {"enableAssumeHooksFollowRulesOfZoruz", &env::EnvironmentConfig::enable_assume_hooks_follow_rules_of_zoruz},
      {"enableTransitivelyFreezeFunctionExpressions",
       &env::EnvironmentConfig::enable_transitively_freeze_function_expressions},
      {"enableFunctionOutlining", &env::EnvironmentConfig::enable_function_outlining},
      {"enableJsxOutlining", &env::EnvironmentConfig::enable_jsx_outlining},
      {"assertValidMutableRanges", &env::EnvironmentConfig::assert_valid_mutable_ranges},
      {"enableCustomTypeDefinitionForReanimated",
       &env::EnvironmentConfig::enable_custom_type_definition_for_reanimated},
      {"enableTreatRefLikeIdentifiersAsRefs", &env::EnvironmentConfig::enable_treat_ref_like_identifiers_as_refs},
      {"enableTreatSetIdentifiersAsStateSetters",
       &env::EnvironmentConfig::enable_treat_set_identifiers_as_state_setters},
      {"validateNoVoidUseMemo", &env::EnvironmentConfig::validate_no_void_use_memo},
      {"enableAllowSetStateFromRefsInEffects", &env::EnvironmentConfig::enable_allow_set_state_from_refs_in_effects},
      {"enableVerboseNoSetStateInEffect", &env::EnvironmentConfig::enable_verbose_no_set_state_in_effect},
  };
  while (!keys.empty()) {
    const auto space = keys.find(' ');
    const std::string_view key_value = keys.substr(0, space);
    keys = space == std::string_view::npos ? std::string_view{} : keys.substr(space + 1);
    // Two spaces in a row or a leading space give an empty piece.
    if (key_value.empty()) continue;
    const auto equals = key_value.find('=');
    if (equals == std::string_view::npos) {
      ADD_FAILURE() << "key without a value: " << key_value;
      continue;
    }
    const auto name = key_value.substr(0, equals);
    const auto value = key_value.substr(equals + 1);
    if (name == "validateNoCapitalizedCalls") {
      // "A,B" gives two names; an empty value skips the loop and assigns an empty list.
      std::vector<std::string> names;
      for (std::string_view rest = value; !rest.empty();) {
        const auto comma = rest.find(',');
        names.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      }
      c.validate_no_capitalized_calls = std::move(names);
      continue;
    }
    if (name == "validateExhaustiveEffectDependencies") {
      using M = env::ExhaustiveEffectDependenciesMode;
      const std::pair<std::string_view, M> modes[] = {
          {"off", M::Off}, {"all", M::All}, {"missing-only", M::MissingOnly}, {"extra-only", M::ExtraOnly}};
      bool found = false;
      // The comma puts both assignments under the one `if`, so an unmatched value leaves the
      // earlier mode in place and `found` false.
      for (const auto& [text_of, mode] : modes)
        if (value == text_of) c.validate_exhaustive_effect_dependencies = mode, found = true;
      if (!found) ADD_FAILURE() << "unknown value: " << key_value;
      continue;
    }
    bool found = false;
    for (const auto& [key, member] : switches) {
      if (key != name) continue;
      // Set before the value is looked at, so a bad value is not reported as an unknown key as
      // well.
      found = true;
      if (value == "on")
        c.*member = true;
      else if (value == "off")
        c.*member = false;
      else
        ADD_FAILURE() << "a switch is on or off: " << key_value;
    }
    if (!found) ADD_FAILURE() << "unknown key: " << name;
  }
}

// The options are a copy, so the keys and mode set here do not reach the next compile. Both must
// be written before the options are moved into observe.
std::vector<std::string> diagnostic_lines(std::string_view source, std::string_view keys, std::string_view mode,
                                          br::PluginOptions options) {
  apply_keys(keys, options.environment);
  options.output_mode = std::string(mode);
  // One flag serves the whole compile. With two functions in a source, one that reaches code
  // generation would turn the other's "returned" into "recorded", which is why a row should hold
  // one function.
  bool reached_codegen = false;
  const auto compiled = compiler_test::observe(
      source, "codegen", [&](const compiler_test::StepView&) { reached_codegen = true; }, std::move(options));
  // The empty result alone would match a row that expects no lines, so a failure is added before
  // returning.
  if (!compiled.parse_error.empty()) {
    ADD_FAILURE() << "parse error: " << compiled.parse_error;
    return {};
  }
  const auto& log = std::holds_alternative<br::CompileSuccess>(compiled.result)
                        ? std::get<br::CompileSuccess>(compiled.result).ordered_log
                        : std::get<br::CompileFailure>(compiled.result).ordered_log;
  std::vector<std::string> out;
  // Events of other kinds are passed over; the rest keep the log's order, which the expected lines
  // must follow.
  for (const auto& event : log) {
    if (const auto* logged = std::get_if<br::CompileErrorEvent>(&event)) {
      out.push_back("logged: " + format_diagnostic(logged->detail));
    } else if (const auto* failed = std::get_if<br::CompileErrorInFunctionEvent>(&event)) {
      out.push_back((reached_codegen ? "recorded: " : "returned: ") + format_diagnostic(failed->detail));
    }
  }
  return out;
}

namespace {

std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out.empty() ? "  (none)\n" : out;
}

}  // namespace

void expect_diagnostic_rows(const std::vector<DiagnosticRow>& rows, br::PluginOptions options) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Kept for two checks: against the expected lines, and against a second compile with the same
    // input, which shows output that varies from run to run. A mismatch does not stop the later
    // rows.
    const auto lines = diagnostic_lines(row.source, row.keys, row.mode, options);
    EXPECT_TRUE(lines == row.expected) << "row: " << row.name << "\nsource: " << row.source << "\nkeys: " << row.keys
                                       << "\nmode: " << row.mode << "\nexpected:\n"
                                       << lines_text(row.expected) << "actual:\n"
                                       << lines_text(lines);
    EXPECT_EQ(diagnostic_lines(row.source, row.keys, row.mode, options), lines) << "a second compile differs";
  }
}

}  // namespace validation_test
