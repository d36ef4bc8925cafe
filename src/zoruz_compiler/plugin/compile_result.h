#pragma once
// What one compilation of a module gives back: the logged events, the renames made in compiled
// functions and, when a compiled function was kept, the rewritten program; or the failed
// compilation that the panic threshold asked for.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_bridge {

using zoruz_compiler_ast::SourceLocation;

// One entry of a diagnostic: kind "error" (with its location) or "hint" (always a message).
struct EventDetailItem {
  std::string kind;
  std::optional<std::string> message;
  std::optional<SourceLocation> loc;
  friend bool operator==(const EventDetailItem&, const EventDetailItem&) = default;
};

// One error item as the outside world sees it.
struct EventDetail {
  std::string category;
  std::string reason;
  std::string severity;  // "Error", "Warning" or "Hint"
  std::optional<std::string> description;
  std::optional<std::vector<zoruz_compiler_diagnostics::CompilerSuggestion>> suggestions;
  std::optional<std::vector<EventDetailItem>> details;
  std::optional<SourceLocation> loc;
  friend bool operator==(const EventDetail&, const EventDetail&) = default;
};

struct CompileSuccessEvent {
  std::uint32_t memo_slots = 0;
  std::uint32_t memo_blocks = 0;
  std::uint32_t memo_values = 0;
  std::uint32_t pruned_memo_blocks = 0;
  std::uint32_t pruned_memo_values = 0;
  std::optional<SourceLocation> fn_loc;
  std::optional<std::string> fn_name;
  friend bool operator==(const CompileSuccessEvent&, const CompileSuccessEvent&) = default;
};

struct CompileErrorEvent {
  std::optional<SourceLocation> fn_loc;  // always absent
  EventDetail detail;
  friend bool operator==(const CompileErrorEvent&, const CompileErrorEvent&) = default;
};

struct CompileErrorInFunctionEvent {
  std::optional<SourceLocation> fn_loc;  // always present
  EventDetail detail;
  friend bool operator==(const CompileErrorInFunctionEvent&, const CompileErrorInFunctionEvent&) = default;
};

struct CompileSkipEvent {
  std::optional<SourceLocation> fn_loc;
  std::optional<SourceLocation> loc;  // the opting-out directive
  std::string reason;
  friend bool operator==(const CompileSkipEvent&, const CompileSkipEvent&) = default;
};

struct UnexpectedErrorEvent {
  std::optional<SourceLocation> fn_loc;
  std::string data;
  friend bool operator==(const UnexpectedErrorEvent&, const UnexpectedErrorEvent&) = default;
};

struct PipelineErrorEvent {
  std::optional<SourceLocation> fn_loc;
  std::string data;
  friend bool operator==(const PipelineErrorEvent&, const PipelineErrorEvent&) = default;
};

struct DebugEvent {
  std::string name;
  std::string value;
  std::string kind = "debug";
  friend bool operator==(const DebugEvent&, const DebugEvent&) = default;
};

// The variant index is the event's tag (0 to 6).
using LoggerEvent = std::variant<CompileSuccessEvent, CompileErrorEvent, CompileErrorInFunctionEvent, CompileSkipEvent,
                                 UnexpectedErrorEvent, PipelineErrorEvent, DebugEvent>;

inline std::uint32_t event_tag(const LoggerEvent& event) { return static_cast<std::uint32_t>(event.index()); }

// A binding that a compiled function gave a new name; `start` is the start position of the
// binding's declaring identifier (0 when absent).
struct RenameRecord {
  std::string old_name;
  std::string new_name;
  std::uint32_t start = 0;
  friend bool operator==(const RenameRecord&, const RenameRecord&) = default;
};

struct TimingEntry {
  std::string name;
  std::chrono::nanoseconds duration{0};
  friend bool operator==(const TimingEntry&, const TimingEntry&) = default;
};

struct CompileSuccess {
  std::vector<LoggerEvent> events;
  std::vector<LoggerEvent> ordered_log;
  std::vector<RenameRecord> renames;
  std::vector<TimingEntry> timings;
  std::optional<zoruz_compiler_ast::File> ast;
};

struct CompileFailure {
  std::string reason;
  std::vector<EventDetail> details;
  std::optional<std::string> description;
  std::optional<std::string> raw_message;
  std::optional<std::string> formatted_message;
  std::vector<LoggerEvent> events;
  std::vector<LoggerEvent> ordered_log;
  std::vector<TimingEntry> timings;
};

using CompileResult = std::variant<CompileSuccess, CompileFailure>;

}  // namespace zoruz_compiler_bridge
