// TypeScript corpus: every .d.ts of typescript's lib/ and the .ts sources of rxjs, immer, zod
// and effect parse, agree with TypeScript's parser on acceptance, and print(parse(x)) parses to
// an equal tree whose printed text is the same again.
#include <gtest/gtest.h>

#include <string>

#include "ecma/ast/dump.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "oracle_runner.h"
#include "testlib/testlib.h"

namespace ts_corpus_sweep_test_file {

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 4;

std::vector<std::string> corpus_files() {
  const std::string nm = testlib::corpus_dir() + "/node_modules/";
  std::vector<std::string> files;
  for (const auto& f : ecma_test::list_files(nm + "typescript/lib", {".d.ts"})) files.push_back(f);
  for (const char* dir : {"rxjs/src", "immer/src", "zod/src", "effect/src"})
    for (const auto& f : ecma_test::list_files(nm + dir, {".ts"})) files.push_back(f);
  return files;
}

std::string kind_of(const std::string& path) {
  if (path.ends_with(".d.ts")) return "dts";
  if (path.ends_with(".tsx")) return "tsx";
  return "ts";
}

TEST(TsCorpus, ParsesAgreesWithTypeScriptAndRoundTrips) {
  const auto all = corpus_files();
  ASSERT_GT(all.size(), 600u);
  const auto files = testlib::sample_files("TypeScript corpus", all, kSample).files;
  std::vector<ecma_test::OracleItem> items;
  for (const auto& f : files) items.push_back(ecma_test::OracleItem{f, kind_of(f), {}, f, {}, false});
  const auto replies = ecma_test::run_ts_oracle(items);
  ASSERT_EQ(replies.size(), files.size());
  std::size_t failures = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string text = testlib::read_file(files[i]);
    ecma::ParseOptions o;
    o.syntax = kind_of(files[i]) == "tsx" ? ecma::Syntax::Tsx : ecma::Syntax::Ts;
    o.dts = kind_of(files[i]) == "dts";
    auto ours = ecma::parse_program(text, o);
    EXPECT_TRUE(replies[i].accepted) << files[i] << ": TypeScript rejects it";
    if (!ours) {
      ADD_FAILURE() << files[i] << ": " << ours.error().display();
      if (++failures > 20) break;
      continue;
    }
    const std::string printed = ecma::print_program(ours->program).code;
    auto again = ecma::parse_program(printed, o);
    if (!again) {
      ADD_FAILURE() << files[i] << ": printed text does not parse: " << again.error().display();
      if (++failures > 20) break;
      continue;
    }
    const std::string d1 = ecma::dump_tree(ours->program), d2 = ecma::dump_tree(again->program);
    if (d1 != d2) {
      ADD_FAILURE() << files[i] << ": trees differ after printing: " << ecma::first_difference(d1, d2);
      if (++failures > 20) break;
      continue;
    }
    if (ecma::print_program(again->program).code != printed) {
      ADD_FAILURE() << files[i] << ": printing the reparsed tree gives a different text";
      if (++failures > 20) break;
    }
  }
}

}  // namespace ts_corpus_sweep_test_file
