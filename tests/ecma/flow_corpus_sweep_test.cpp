// Flow corpus: graphql's *.js.flow files and immutable's dist/immutable.js.flow parse in Flow
// mode, flow-parser accepts them too, and flow-parser reads our printed output (Flow print
// mode) as the same tree, locations aside.
#include <gtest/gtest.h>

#include <string>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "oracle_runner.h"
#include "testlib/testlib.h"

namespace flow_corpus_sweep_test_file {

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 1;

TEST(FlowCorpus, FlowFilesParseAndPrintToTheSameTree) {
  auto files = ecma_test::list_files(testlib::corpus_dir() + "/node_modules/graphql", {".js.flow"});
  ASSERT_GT(files.size(), 100u);
  files.push_back(testlib::corpus_dir() + "/node_modules/immutable/dist/immutable.js.flow");
  const auto sample = testlib::sample_files("flow corpus", files, kSample);
  std::vector<ecma_test::OracleItem> items;
  std::size_t failures = 0;
  for (const auto& f : sample.files) {
    ecma::ParseOptions o;
    o.syntax = ecma::Syntax::FlowJsx;
    auto ours = ecma::parse_program(testlib::read_file(f), o);
    std::optional<std::string> printed;
    if (ours) {
      ecma::PrintOptions po;
      po.flow = true;
      printed = ecma::print_program(ours->program, po).code;
    } else {
      ADD_FAILURE() << f << ": " << ours.error().display();
      if (++failures > 20) return;
    }
    items.push_back(ecma_test::OracleItem{f, "", {}, f, printed, false});
  }
  const auto replies = ecma_test::run_flow_oracle(items);
  ASSERT_EQ(replies.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_TRUE(replies[i].accepted) << items[i].id << ": flow-parser rejects it";
    if (!items[i].printed) continue;
    EXPECT_TRUE(replies[i].printed_accepted.value_or(false)) << items[i].id << ": printed output rejected";
    EXPECT_TRUE(replies[i].same_tree.value_or(false)) << items[i].id << ": " << replies[i].difference;
  }
}

}  // namespace flow_corpus_sweep_test_file
