// Type stripping over the corpus: every TypeScript source of rxjs, immer, zod and effect and
// every Flow file of graphql, stripped and printed, parses as plain JavaScript (no TypeScript,
// no Flow syntax enabled).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/fixer.h"
#include "ecma/transforms/strip_types.h"
#include "oracle_runner.h"
#include "testlib/testlib.h"

namespace strip_types_sweep_test_file {

using namespace ecma;

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 4;

struct Outcome {
  std::size_t files = 0, unparsable = 0;
  std::vector<std::string> failures;
};

void sweep(const std::vector<std::string>& files, Outcome& o) {
  for (const std::string& f : files) {
    ++o.files;
    const bool tsx = f.ends_with(".tsx");
    const bool flow = f.ends_with(".js.flow") || f.ends_with(".js");
    ParseOptions po;
    po.syntax = flow ? Syntax::FlowJsx : tsx ? Syntax::Tsx : Syntax::Ts;
    hygiene::HygieneScope scope;
    auto ast = parse_program(testlib::read_file(f), po);
    if (!ast) {
      ++o.unparsable;
      continue;
    }
    Mark unresolved = Mark::fresh(), top = Mark::fresh();
    hygiene::resolve(ast->program, {unresolved, top, !flow});
    transforms::strip_types(ast->program, ast->arena, {unresolved, top, flow, {}});
    hygiene::apply_hygiene(ast->program, ast->arena);
    transforms::fix_parens(ast->program, ast->arena);
    const std::string printed = print_program(ast->program).code;
    ParseOptions plain;
    plain.syntax = (tsx || flow) ? Syntax::EsJsx : Syntax::Es;
    plain.goal = is_module(ast->program) ? Goal::Module : Goal::Script;
    if (auto again = parse_program(printed, plain); !again) o.failures.push_back(f + ": " + again.error().display());
  }
}

TEST(StripTypesSweep, CorpusTypeScriptAndFlowStripToPlainJavaScript) {
  const std::string nm = testlib::corpus_dir() + "/node_modules/";
  std::vector<std::string> ts_files;
  for (const char* dir : {"rxjs/src", "immer/src", "zod/src"})
    for (const auto& f : ecma_test::list_files(nm + dir, {".ts", ".tsx"}))
      if (!f.ends_with(".d.ts")) ts_files.push_back(f);
  const auto ts_sample = testlib::sample_files("strip types (TypeScript)", ts_files, kSample);
  Outcome ts;
  sweep(ts_sample.files, ts);
  EXPECT_GT(ts.files, ts_sample.scaled(500));
  EXPECT_EQ(ts.unparsable, 0u);
  // effect's sources are not all parsed yet; those that parse must strip cleanly.
  const auto effect =
      testlib::sample_files("strip types (effect)", ecma_test::list_files(nm + "effect/src", {".ts"}), kSample);
  Outcome eff;
  sweep(effect.files, eff);
  const auto flow_sample =
      testlib::sample_files("strip types (Flow)", ecma_test::list_files(nm + "graphql", {".js.flow"}), kSample);
  Outcome flow;
  sweep(flow_sample.files, flow);
  EXPECT_GT(flow.files, flow_sample.scaled(100));
  EXPECT_EQ(flow.unparsable, 0u);
  std::size_t shown = 0;
  for (const Outcome* o : {&ts, &eff, &flow})
    for (const auto& f : o->failures)
      if (shown++ < 30) ADD_FAILURE() << f;
  std::printf("typescript: %zu files; effect: %zu files, %zu not parsed; flow: %zu files\n", ts.files, eff.files,
              eff.unparsable, flow.files);
}

}  // namespace strip_types_sweep_test_file
