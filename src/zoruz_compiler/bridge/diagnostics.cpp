/*
 * Flattens a compile result into tagged messages: the failure's own error, if there is one, then
 * whatever each logged event yields. Both kinds of result carry an event list, so a successful
 * compilation can still produce warnings. None of the diagnostics built here carries a span.
 */
#include "zoruz_compiler/bridge/diagnostics.h"

#include <type_traits>

namespace zoruz_compiler_bridge::diagnostics {
namespace {

constexpr std::string_view tag = "[ZoruzCompiler] ";

std::string with_tag(std::string_view text) {
  std::string out(tag);
  out += text;
  return out;
}

// Category "A", reason "B" and description "C" give "[ZoruzCompiler] A: B. C"; without a
// description the text ends after the reason.
BridgeDiagnostic from_detail(const EventDetail& detail) {
  std::string text = detail.category + ": " + detail.reason;
  if (detail.description) text += ". " + *detail.description;
  return BridgeDiagnostic{with_tag(text), std::nullopt, true};
}

}  // namespace

std::optional<BridgeDiagnostic> event_to_diagnostic(const LoggerEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<BridgeDiagnostic> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CompileErrorEvent> || std::is_same_v<E, CompileErrorInFunctionEvent>) {
          return from_detail(e.detail);
        } else if constexpr (std::is_same_v<E, UnexpectedErrorEvent>) {
          return BridgeDiagnostic{with_tag("Unexpected error: " + e.data), std::nullopt, false};
        } else if constexpr (std::is_same_v<E, PipelineErrorEvent>) {
          return BridgeDiagnostic{with_tag("Pipeline error: " + e.data), std::nullopt, false};
        } else {
          // Checked at compile time for whatever type falls through to here, so a new event
          // alternative breaks the build until someone decides what it yields.
          static_assert(std::is_same_v<E, CompileSuccessEvent> || std::is_same_v<E, CompileSkipEvent> ||
                        std::is_same_v<E, DebugEvent>);
          return std::nullopt;
        }
      },
      event);
}

std::vector<BridgeDiagnostic> compile_result_to_diagnostics(const CompileResult& result) {
  std::vector<BridgeDiagnostic> out;
  // Points into `result`, so the events are not copied; both branches below set it before the loop
  // dereferences it.
  const std::vector<LoggerEvent>* events = nullptr;
  if (const auto* failure = std::get_if<CompileFailure>(&result)) {
    std::string text = failure->reason;
    if (failure->description) text += ". " + *failure->description;
    out.push_back(BridgeDiagnostic{with_tag(text), std::nullopt, false});
    events = &failure->events;
  } else {
    events = &std::get<CompileSuccess>(result).events;
  }
  for (const LoggerEvent& event : *events)
    if (auto diagnostic = event_to_diagnostic(event)) out.push_back(std::move(*diagnostic));
  return out;
}

}  // namespace zoruz_compiler_bridge::diagnostics
