// The Flow snippet table against the npm flow-parser: both accept or both reject, and
// flow-parser reads our printed output (Flow print mode) as the same tree as the original.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "oracle_runner.h"
#include "testlib/testlib.h"

namespace flow_snippets_test_file {

namespace {

// Intended differences: Flow enums and decorators are fatal for us (the module takes the
// Babel route); inline interface types, write-only (`-`) members
// and internal slots are not parsed yet and fail the same way.
const std::set<std::string> kIntendedDifferences = {
    "enum-flow",
    "enum-flow-of",
    "decorator",
    "interfaces",
    "internal-slots",
    "variance",
    "tuple-variance",
    "declare-export-default",
    "declare-export-reexport",
    // flow-parser rejects `new C<T>()` (empty arguments after type arguments); we accept it
    "new-empty-type-args",
};

TEST(FlowSnippets, AcceptanceAndPrintedTreesAgreeWithFlowParser) {
  const auto snippets = ecma_test::read_snippets(testlib::source_dir() + "/tests/ecma/snippets/flow.txt", false);
  ASSERT_GT(snippets.size(), 40u);
  std::vector<ecma_test::OracleItem> items;
  std::vector<bool> ours_ok;
  for (const auto& s : snippets) {
    ecma::ParseOptions o;
    o.syntax = ecma::Syntax::FlowJsx;
    auto ours = ecma::parse_program(s.text, o);
    ours_ok.push_back(ours.has_value());
    std::optional<std::string> printed;
    if (ours) {
      ecma::PrintOptions po;
      po.flow = true;
      printed = ecma::print_program(ours->program, po).code;
    } else {
      std::cerr << s.name << ": " << ours.error().display() << "\n";
    }
    items.push_back(ecma_test::OracleItem{s.name, "", s.text, {}, printed, false});
  }
  const auto replies = ecma_test::run_flow_oracle(items);
  ASSERT_EQ(replies.size(), snippets.size());
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const auto& s = snippets[i];
    if (kIntendedDifferences.count(s.name)) {
      EXPECT_NE(ours_ok[i], replies[i].accepted) << s.name << ": listed as a difference but both agree";
      continue;
    }
    EXPECT_EQ(ours_ok[i], replies[i].accepted)
        << s.name << ": flow-parser " << (replies[i].messages.empty() ? "accepts" : replies[i].messages[0]) << "\n"
        << s.text;
    if (ours_ok[i] && replies[i].accepted) {
      EXPECT_TRUE(replies[i].printed_accepted.value_or(false))
          << s.name << ": printed output rejected: " << (replies[i].messages.empty() ? "" : replies[i].messages[0])
          << "\n"
          << *items[i].printed;
      EXPECT_TRUE(replies[i].same_tree.value_or(false)) << s.name << ": " << replies[i].difference << "\nprinted:\n"
                                                        << *items[i].printed;
    }
  }
}

}  // namespace

}  // namespace flow_snippets_test_file
