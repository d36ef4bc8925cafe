/*
 * Checks how compiler events and whole compile results turn into bridge diagnostics. One table
 * feeds single events to event_to_diagnostic and compares the outcome, where nullopt means the
 * event reports nothing. The second test passes whole results to compile_result_to_diagnostics and
 * checks which entries survive and in what order.
 */
#include <gtest/gtest.h>

#include "zoruz_compiler/bridge/diagnostics.h"

namespace diagnostics_test_file {

namespace {

using namespace zoruz_compiler_bridge;

// Category, reason and severity stay fixed, so expected messages differ only through the
// description; nullopt leaves that part out.
EventDetail detail(std::optional<std::string> description) {
  EventDetail d;
  d.category = "Hooks";
  d.reason = "Hooks must be called unconditionally";
  d.severity = "Error";
  d.description = std::move(description);
  return d;
}

TEST(Diagnostics, OneEventEach) {
  struct Case {
    LoggerEvent event;
    std::optional<BridgeDiagnostic> expected;
  };
  // A description is joined to the reason with ". " and is not trimmed: " spaced " gives two
  // spaces after the full stop and keeps its trailing one. Compile errors are expected as
  // warnings, unexpected and pipeline errors are not.
  const Case cases[] = {
      {CompileSuccessEvent{}, std::nullopt},
      {CompileErrorEvent{std::nullopt, detail(std::nullopt)},
       BridgeDiagnostic{"[ZoruzCompiler] Hooks: Hooks must be called unconditionally", std::nullopt, true}},
      {CompileErrorEvent{std::nullopt, detail("Move it up")},
       BridgeDiagnostic{"[ZoruzCompiler] Hooks: Hooks must be called unconditionally. Move it up", std::nullopt, true}},
      {CompileErrorInFunctionEvent{SourceLocation{}, detail(" spaced ")},
       BridgeDiagnostic{"[ZoruzCompiler] Hooks: Hooks must be called unconditionally.  spaced ", std::nullopt, true}},
      {CompileSkipEvent{std::nullopt, std::nullopt, "Skipped due to 'use no memo' directive."}, std::nullopt},
      {UnexpectedErrorEvent{std::nullopt, "Invariant: {x}"},
       BridgeDiagnostic{"[ZoruzCompiler] Unexpected error: Invariant: {x}", std::nullopt, false}},
      {PipelineErrorEvent{std::nullopt, "Error: unexpected error"},
       BridgeDiagnostic{"[ZoruzCompiler] Pipeline error: Error: unexpected error", std::nullopt, false}},
      {DebugEvent{"EnvironmentConfig", "{}"}, std::nullopt},
  };
  // The printed index tells the event type, not the row: both CompileErrorEvent rows show the same
  // number.
  for (const Case& c : cases) EXPECT_EQ(diagnostics::event_to_diagnostic(c.event), c.expected) << c.event.index();
}

TEST(Diagnostics, WholeResults) {
  EXPECT_TRUE(diagnostics::compile_result_to_diagnostics(CompileSuccess{}).empty());

  CompileSuccess success;
  success.events = {CompileSuccessEvent{}, CompileErrorEvent{std::nullopt, detail(std::nullopt)}, CompileSkipEvent{},
                    UnexpectedErrorEvent{std::nullopt, "boom"}};
  auto list = diagnostics::compile_result_to_diagnostics(success);
  // Fatal on purpose, since the next lines index into the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].is_warning);
  EXPECT_EQ(list[1].message, "[ZoruzCompiler] Unexpected error: boom");

  CompileFailure failure;
  failure.reason = "Compilation failed";
  failure.events = {CompileErrorInFunctionEvent{SourceLocation{}, detail(std::nullopt)}};
  // The failure's own message comes first as a non-warning, followed by those of its events.
  list = diagnostics::compile_result_to_diagnostics(failure);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (BridgeDiagnostic{"[ZoruzCompiler] Compilation failed", std::nullopt, false}));
  EXPECT_TRUE(list[1].is_warning);

  failure.description = "See the docs";
  // With the events gone, the single entry left must come from the failure itself.
  failure.events.clear();
  list = diagnostics::compile_result_to_diagnostics(failure);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].message, "[ZoruzCompiler] Compilation failed. See the docs");
  EXPECT_FALSE(list[0].span);
}

}  // namespace

}  // namespace diagnostics_test_file
