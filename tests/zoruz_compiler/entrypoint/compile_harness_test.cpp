// The shared compile harness (our parser, the bridge, compile_program with debug logging) and
// the levels of the HIR check: which broken graphs each step's checks catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "compile_harness.h"
#include "hir_check.h"

namespace compile_harness_test_file {

namespace hir = zoruz_compiler_hir;

constexpr const char* BRANCHY = "function Foo(props) { let x = 0; if (props.a) { x = 1; } return <div>{x}</div>; }";

TEST(CompileHarness, DumpsOneEntryPerFunctionForEachStep) {
  const auto compiled = compiler_test::compile(BRANCHY + std::string("\nfunction useBar(a) { return a + 1; }"));
  ASSERT_EQ(compiled.parse_error, "");
  for (const char* step : {"HIR", "SSA", "ConstantPropagation", "PropagateScopeDependenciesHIR", "BuildReactiveFunction"}) {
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
  };
  for (const auto& c : cases) {
    bool checked = false;
    compiler_test::observe(BRANCHY, "HIR", [&](const compiler_test::StepView& view) {
      hir::HirFunction broken = *view.hir;
      c.mutate(broken);
      const auto problems = hir_check::check_after_step(c.step, view.env, broken);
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
    EXPECT_EQ(hir_check::check_after_step("SSA", view.env, *view.hir), hir_check::Problems{});
    hir::HirFunction broken = *view.hir;
    for (auto it = broken.body.blocks.begin(); it != broken.body.blocks.end(); ++it) {
      if (it->second.phis.empty()) continue;
      auto& phi = it.value().phis.front();
      phi.operands.begin().value() = phi.place;
      ++joins;
      break;
    }
    const auto problems = hir_check::check_after_step("SSA", view.env, broken);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems.front().find("which no parameter, phi or dominating write defines"), std::string::npos)
        << problems.front();
    // Only the steps that build or keep SSA form run the level.
    EXPECT_EQ(hir_check::check_after_step("ConstantPropagation", view.env, broken), hir_check::Problems{});
  });
  EXPECT_EQ(joins, 1);
}

TEST(HirCheckLevels, TableNamesOnlyPipelineSteps) {
  // Every step a level names is one the pipeline logs, so a misspelt row cannot pass unnoticed.
  const auto steps = compiler_test::compile(BRANCHY).steps();
  for (const auto& level : hir_check::levels()) {
    for (auto step : level.steps) {
      EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << level.name << ": " << step;
    }
  }
}

}  // namespace compile_harness_test_file
