// The TypeScript snippet table against TypeScript's own parser: both accept or both reject,
// and what we accept prints back to text that parses to the same tree.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ecma/ast/dump.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "oracle_runner.h"
#include "testlib/testlib.h"

namespace ts_snippets_test_file {

namespace {

using ecma_test::OracleItem;

// Intended differences: decorators are fatal for us (such a module takes the Babel route), and
// TypeScript's parser accepts some forms that its checker rejects later.
const std::set<std::string> kIntendedDifferences = {
    "decorator",                // `@dec class A {}`
    "class-decorator-member",   // `class A { @dec m() {} }`
    "interface-extends-empty",  // `interface I extends {} {}`: not a type name
    "export-default-twice",     // two `export default` implementations: a duplicate export
    "call-empty-type-args",     // `f<>(x)`: TypeScript's checker rejects the empty list
};

ecma::ParseOptions options_for(const std::string& kind) {
  ecma::ParseOptions o;
  o.syntax = kind == "tsx" ? ecma::Syntax::Tsx : ecma::Syntax::Ts;
  o.dts = kind == "dts";
  return o;
}

TEST(TsSnippets, AcceptanceAgreesWithTypeScriptAndPrintingRoundTrips) {
  const auto snippets = ecma_test::read_snippets(testlib::source_dir() + "/tests/ecma/snippets/typescript.txt", true);
  ASSERT_GT(snippets.size(), 50u);
  std::vector<OracleItem> items;
  for (const auto& s : snippets) items.push_back(OracleItem{s.name, s.kind, s.text, {}, {}, true});
  const auto replies = ecma_test::run_ts_oracle(items);
  ASSERT_EQ(replies.size(), snippets.size());
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const auto& s = snippets[i];
    auto ours = ecma::parse_program(s.text, options_for(s.kind));
    const bool intended = kIntendedDifferences.count(s.name) > 0;
    if (intended) {
      EXPECT_NE(ours.has_value(), replies[i].accepted) << s.name << ": listed as a difference but both agree";
      continue;
    }
    EXPECT_EQ(ours.has_value(), replies[i].accepted)
        << s.kind << " " << s.name << ": ours " << (ours ? std::string("accepts") : ours.error().display())
        << "; TypeScript " << (replies[i].messages.empty() ? std::string("accepts") : replies[i].messages[0]) << "\n"
        << s.text;
    if (!ours) continue;
    const std::string printed = ecma::print_program(ours->program).code;
    auto again = ecma::parse_program(printed, options_for(s.kind));
    EXPECT_TRUE(again.has_value()) << s.name << ": printed text does not parse: " << again.error().display() << "\n"
                                   << printed;
    if (!again) continue;
    const std::string d1 = ecma::dump_tree(ours->program), d2 = ecma::dump_tree(again->program);
    EXPECT_EQ(d1, d2) << s.name << ": " << ecma::first_difference(d1, d2) << "\nprinted:\n" << printed;
  }
}

}  // namespace

}  // namespace ts_snippets_test_file
