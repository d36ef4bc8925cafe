// The shared compile harness (our parser, the bridge, compile_program with debug logging) and
// the levels of the HIR check: which broken graphs each step's checks catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "compile_harness.h"
#include "zoruz_compiler/hir/verify.h"

namespace compile_harness_test_file {

namespace hir = zoruz_compiler_hir;
namespace verify = zoruz_compiler_hir::verify;

constexpr const char* BRANCHY = "function Foo(props) { let x = 0; if (props.a) { x = 1; } return <div>{x}</div>; }";

TEST(CompileHarness, DumpsOneEntryPerFunctionForEachStep) {
  const auto compiled = compiler_test::compile(BRANCHY + std::string("\nfunction useBar(a) { return a + 1; }"));
  ASSERT_EQ(compiled.parse_error, "");
  for (const char* step :
       {"HIR", "SSA", "ConstantPropagation", "PropagateScopeDependenciesHIR", "BuildReactiveFunction"}) {
    const auto dumps = compiled.dumps(step);
    ASSERT_EQ(dumps.size(), 2u) << step;
    EXPECT_NE(dumps[0].find("Foo"), std::string::npos) << step << "\n" << dumps[0];
    EXPECT_NE(dumps[1].find("useBar"), std::string::npos) << step << "\n" << dumps[1];
  }
  const auto steps = compiled.steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "HIR"), steps.end());
}

TEST(CompileHarness, ErrorsOfAFunctionLoweringRefuses) {
  const auto compiled = compiler_test::compile("function Foo() { class C {} return <div />; }");
  const auto errors = compiled.errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "UnsupportedSyntax: Inline `class` declarations are not supported");
}

TEST(CompileHarness, SnippetOurParserRefuses) {
  const auto compiled = compiler_test::compile("function Foo( { return 1; }");
  EXPECT_NE(compiled.parse_error, "");
  EXPECT_TRUE(compiled.dumps("HIR").empty());
}

TEST(CompileHarness, ObserverViewAfterAnyStep) {
  struct Case {
    const char* step;
    bool hir;  // the view holds the lowered function, else the reactive function
  };
  for (const Case& c : {Case{"HIR", true}, Case{"SSA", true}, Case{"ConstantPropagation", true},
                        Case{"PropagateScopeDependenciesHIR", true}, Case{"BuildReactiveFunction", false},
                        Case{"PruneHoistedContexts", false}}) {
    int seen = 0;
    compiler_test::observe(BRANCHY, c.step, [&](const compiler_test::StepView& view) {
      ++seen;
      EXPECT_EQ(view.step, c.step);
      EXPECT_EQ(view.hir != nullptr, c.hir) << c.step;
      EXPECT_EQ(view.reactive != nullptr, !c.hir) << c.step;
      if (view.hir) {
        EXPECT_GT(view.hir->body.blocks.size(), 2u) << c.step;
      }
    });
    EXPECT_EQ(seen, 1) << c.step;
  }
}

// A lowered function broken one way, checked as after a step: the structural checks catch what
// breaks the edges after any step; a gap in the ids is only a problem after lowering.
TEST(HirCheckLevels, EachStepCatchesWhatItMustKeep) {
  using Mutate = std::function<void(hir::HirFunction&)>;
  auto branch_block = [](hir::HirFunction& fn) -> hir::BasicBlock& {
    for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
      if (it->second.preds.size() > 1) return it.value();
    }
    return fn.body.blocks.begin().value();
  };
  struct Case {
    const char* name;
    Mutate mutate;
    const char* step;
    const char* problem;  // a part of the first problem, or "" for none
  };
  const Mutate drop_pred = [&](hir::HirFunction& fn) {
    auto& block = branch_block(fn);
    block.preds.erase(block.preds.begin());
  };
  const Mutate stray_phi = [&](hir::HirFunction& fn) {
    auto& block = branch_block(fn);
    hir::Phi phi;
    phi.operands.emplace(hir::BlockId{9999}, hir::Place{});
    block.phis.push_back(phi);
  };
  const Mutate bad_index = [](hir::HirFunction& fn) {
    fn.body.blocks.begin().value().instructions.push_back(hir::InstructionId{999999});
  };
  const Mutate id_gap = [](hir::HirFunction& fn) {
    auto& block = fn.body.blocks.begin().value();
    fn.instructions.at(block.instructions.at(0).value).id.value += 5;
  };
  const Mutate repeated_lvalue = [](hir::HirFunction& fn) {
    auto& block = fn.body.blocks.begin().value();
    fn.instructions.at(block.instructions.at(1).value).lvalue =
        fn.instructions.at(block.instructions.at(0).value).lvalue;
  };
  const Mutate none = [](hir::HirFunction&) {};
  const std::vector<Case> cases{
      {"intact", none, "HIR", ""},
      {"intact", none, "SSA", ""},
      {"dropped predecessor", drop_pred, "SSA", "predecessors of bb"},
      {"dropped predecessor", drop_pred, "BuildReactiveScopeTerminalsHIR", "predecessors of bb"},
      {"phi from no predecessor", stray_phi, "EliminateRedundantPhi", "has operands for other blocks"},
      {"instruction index out of range", bad_index, "InferTypes", "instruction index 999999 out of range"},
      // Block merging ends both passes and keeps the ids it finds, so gaps may follow them.
      {"instruction id gap", id_gap, "ConstantPropagation", ""},
      {"instruction id gap", id_gap, "PruneMaybeThrows", ""},
      {"instruction id gap", id_gap, "InferTypes", ""},
      {"instruction id gap", id_gap, "HIR", "instruction id gap"},
      // Where the pipeline asserts consistent identifiers, each temporary has one writer.
      {"repeated lvalue", repeated_lvalue, "MergeConsecutiveBlocks", "is the lvalue of more than one instruction"},
      {"repeated lvalue", repeated_lvalue, "EliminateRedundantPhi", "is the lvalue of more than one instruction"},
      {"repeated lvalue", repeated_lvalue, "InferTypes", ""},
  };
  for (const auto& c : cases) {
    bool checked = false;
    compiler_test::observe(BRANCHY, "HIR", [&](const compiler_test::StepView& view) {
      hir::HirFunction broken = *view.hir;
      c.mutate(broken);
      const auto problems = verify::check_after_step(c.step, view.env, broken);
      if (std::string(c.problem).empty()) {
        EXPECT_TRUE(problems.empty()) << c.name << " after " << c.step << ": " << problems.front();
      } else {
        ASSERT_FALSE(problems.empty()) << c.name << " after " << c.step;
        EXPECT_NE(problems.front().find(c.problem), std::string::npos) << c.name << ": " << problems.front();
      }
      checked = true;
    });
    EXPECT_TRUE(checked) << c.name;
  }
}

// After SSA a read must be dominated by what it names: a phi operand that names the phi itself
// reads it before the join writes it.
TEST(HirCheckLevels, SsaReadsNameADominatingWrite) {
  int joins = 0;
  compiler_test::observe(BRANCHY, "SSA", [&](const compiler_test::StepView& view) {
    EXPECT_EQ(verify::check_after_step("SSA", view.env, *view.hir), verify::Problems{});
    hir::HirFunction broken = *view.hir;
    for (auto it = broken.body.blocks.begin(); it != broken.body.blocks.end(); ++it) {
      if (it->second.phis.empty()) continue;
      auto& phi = it.value().phis.front();
      phi.operands.begin().value() = phi.place;
      ++joins;
      break;
    }
    const auto problems = verify::check_after_step("SSA", view.env, broken);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems.front().find("which no parameter, phi or dominating write defines"), std::string::npos)
        << problems.front();
    // Only the steps that build or keep SSA form run the level.
    EXPECT_EQ(verify::check_after_step("ConstantPropagation", view.env, broken), verify::Problems{});
  });
  EXPECT_EQ(joins, 1);
}

TEST(HirCheckLevels, TableNamesOnlyPipelineSteps) {
  // Every step a level names is one the pipeline logs, so a misspelt row cannot pass unnoticed.
  const auto steps = compiler_test::compile(BRANCHY).steps();
  for (const auto& level : verify::levels()) {
    for (auto step : level.steps) {
      EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << level.name << ": " << step;
    }
  }
}

// With verification on (always in builds with assertions), the pipeline's assertion steps run the
// check: a graph broken by the step before one fails that function with an Invariant error and
// leaves it as written; nothing after the assertion runs.
TEST(PipelineVerification, ABrokenGraphFailsTheFunctionWithAnInvariant) {
  ::setenv("SOLVANE_COMPILER_VERIFY", "1", 1);
  // The only function compiles when nothing is broken, so the program is replaced.
  const std::string memoised = compiler_test::compile(BRANCHY).printed();
  ASSERT_NE(memoised.find("_c("), std::string::npos) << memoised;
  struct Case {
    const char* after;      // the step whose result is broken
    const char* assertion;  // the assertion that catches it
    const char* next;       // the step after the assertion, which must not run
  };
  for (const Case& c :
       {Case{"MergeConsecutiveBlocks", "AssertConsistentIdentifiers", "SSA"},
        Case{"EliminateRedundantPhi", "AssertConsistentIdentifiers", "ConstantPropagation"},
        Case{"FlattenScopesWithHooksOrUseHIR", "AssertTerminalSuccessorsExist", "PropagateScopeDependenciesHIR"}}) {
    const auto compiled = compiler_test::observe(BRANCHY, c.after, [](const compiler_test::StepView& view) {
      auto& fn = const_cast<hir::HirFunction&>(*view.hir);
      for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
        if (it->second.preds.size() < 2) continue;
        it.value().preds.erase(it.value().preds.begin());
        break;
      }
    });
    const auto errors = compiled.errors();
    ASSERT_EQ(errors.size(), 1u) << c.after;
    EXPECT_EQ(errors[0],
              std::string("Invariant: ") + c.assertion + ": the HIR after " + c.after + " is not well formed");
    const auto steps = compiled.steps();
    EXPECT_EQ(std::find(steps.begin(), steps.end(), c.next), steps.end()) << c.after;
    // Nothing compiled: the program is left as written.
    EXPECT_EQ(compiled.printed(), "(no program)") << c.after;
  }
  ::unsetenv("SOLVANE_COMPILER_VERIFY");
}

// SOLVANE_COMPILER_DUMP=Function:Step prints that function after that step to stderr, as the
// step's debug entry prints it; other functions and steps print nothing.
TEST(PipelineVerification, DumpPrintsTheNamedFunctionAfterTheNamedStep) {
  const std::string source = BRANCHY + std::string("\nfunction useBar(a) { return a + 1; }");
  struct Case {
    const char* request;
    const char* header;  // "" for no output
    const char* step;
  };
  for (const Case& c :
       {Case{"Foo:SSA", "== Foo after SSA ==\n", "SSA"},
        Case{"useBar:PruneHoistedContexts", "== useBar after PruneHoistedContexts ==\n", "PruneHoistedContexts"},
        Case{"Baz:SSA", "", "SSA"}, Case{"Foo:NoSuchStep", "", "SSA"}}) {
    ::setenv("SOLVANE_COMPILER_DUMP", c.request, 1);
    ::testing::internal::CaptureStderr();
    const auto compiled = compiler_test::compile(source);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("SOLVANE_COMPILER_DUMP");
    if (std::string(c.header).empty()) {
      EXPECT_EQ(err, "") << c.request;
      continue;
    }
    const auto dumps = compiled.dumps(c.step);
    ASSERT_EQ(dumps.size(), 2u);
    const auto& expected = std::string(c.request).starts_with("Foo") ? dumps[0] : dumps[1];
    EXPECT_EQ(err, c.header + expected + "\n") << c.request;
  }
}

}  // namespace compile_harness_test_file
