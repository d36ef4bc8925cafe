/*
 * Compares scope analysis with Babel on real packages. Each sampled source goes to the oracle
 * script in one Node run and is then parsed here, and both results become sets of rows: identifier
 * start, declaration start, kind. A row that only Babel has fails the test, while a row found only
 * here is just counted. The oracle's answers are matched to sources by index, so the two arrays
 * must keep the same order and length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "ecma/parse/parse.h"
#include "forward_oracle_helper.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/bridge/positions.h"

namespace scope_sweep_test_file {

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 1;

using namespace zoruz_compiler_ast::scope;
using Row = std::tuple<std::uint32_t, std::uint32_t, std::string>;  // UTF-16 offsets and kind

// The declaration type is tested first, since the switch would turn a class declaration's kind
// into "local" and its rows would not match.
std::string kind_name(const BindingData& binding) {
  // Babel names class declarations "let"; here they are "local" bindings.
  if (binding.declaration_type == "ClassDeclaration") return "let";
  switch (binding.kind) {
    case BindingKind::Var:
      return "var";
    case BindingKind::Let:
      return "let";
    case BindingKind::Const:
      return "const";
    case BindingKind::Param:
      return "param";
    case BindingKind::Module:
      return "module";
    case BindingKind::Hoisted:
      return "hoisted";
    case BindingKind::Local:
      return "local";
  }
  // Reached only by a value outside the enumerators; such a row then shows up as a mismatch.
  return "?";
}

// Every identifier Babel resolves on the corpus resolves here to the binding Babel names, with
// its kind; type-level names aside (scope_oracle.js).
TEST(ScopeInfoSweep, MatchesBabelTraverseOnTheCorpus) {
  const std::string modules = testlib::corpus_dir() + "/node_modules/";
  std::vector<bridge_test::OracleSource> sources;
  std::size_t found = 0;
  for (auto [dir, suffix, flow] :
       {std::tuple{modules + "@kobalte/core/dist", ".jsx", false},
        std::tuple{modules + "@solidjs/router/dist", ".jsx", false}, std::tuple{modules + "graphql", ".js.flow", true},
        std::tuple{modules + "immutable", ".js.flow", true}})
    for (auto& s : bridge_test::corpus_sources(dir, suffix, flow)) {
      // Counted before sampling, so the size check below does not depend on kSample.
      ++found;
      if (testlib::in_sample(dir + s.name, kSample)) sources.push_back(std::move(s));
    }
  testlib::print_sample("scope table", sources.size(), found, kSample);
  // Without this, an absent corpus would leave nothing to compare and the loop would pass.
  ASSERT_GT(found, 250u);
  boost::json::array input;
  for (const auto& s : sources) input.push_back(boost::json::object{{"code", s.code}, {"flow", s.flow}});
  testlib::RunOptions options;
  options.input = boost::json::serialize(input);
  const std::string script = testlib::read_file(testlib::source_dir() + "/tests/zoruz_compiler/bridge/scope_oracle.js");
  const boost::json::value babel = boost::json::parse(testlib::run_node(script, {}, options));
  // Fatal, because the loop below indexes both arrays with the same i.
  ASSERT_EQ(babel.as_array().size(), sources.size());
  // Stopping after 20 failing files keeps a broad breakage readable.
  std::size_t failed = 0, resolved = 0, extra = 0;
  for (std::size_t i = 0; i < sources.size() && failed < 20; ++i) {
    std::set<Row> expected;
    for (const auto& row : babel.as_array()[i].as_array()) {
      const auto& r = row.as_array();
      expected.emplace(static_cast<std::uint32_t>(r[0].to_number<std::uint64_t>()),
                       static_cast<std::uint32_t>(r[1].to_number<std::uint64_t>()), std::string(r[2].as_string()));
    }
    ecma::ParseOptions parse;
    parse.syntax = sources[i].flow ? ecma::Syntax::FlowJsx : ecma::Syntax::Tsx;
    parse.goal = ecma::Goal::Module;
    auto ast = ecma::parse_program(sources[i].code, parse);
    ASSERT_TRUE(ast) << sources[i].name;
    const auto context = zoruz_compiler_bridge::convert_ast::make_convert_context(sources[i].code, false);
    // Babel counts UTF-16 units and the parser counts bytes: in `"é"; a` the last name is at byte
    // 6 but at unit 5.
    auto utf16 = [&](std::uint32_t pos) {
      return zoruz_compiler_bridge::convert_ast::position_of(context, pos).index.value_or(0);
    };
    const ScopeInfo info = zoruz_compiler_bridge::convert_scope::build_scope_info(*ast->program.get<ecma::Module>());
    std::set<Row> ours;
    for (const auto& [start, id] : info.reference_to_binding) {
      const BindingData& binding = info.bindings[id.value];
      ours.emplace(utf16(start), utf16(*binding.declaration_start), kind_name(binding));
    }
    // Counts Babel's rows, matched or not, so it measures how much the oracle covered.
    resolved += expected.size();
    for (const Row& row : ours) {
      if (expected.count(row)) continue;
      // The increment comes first, so extra rows are counted even when SHOW_EXTRA is unset; the
      // variable only enables printing, for the first 12 over the whole run.
      if (++extra <= 12 && std::getenv("SHOW_EXTRA"))
        std::printf("%s: %u->%u %s '%s'\n", sources[i].name.c_str(), std::get<0>(row), std::get<1>(row),
                    std::get<2>(row).c_str(), sources[i].code.substr(std::get<0>(row), 16).c_str());
    }
    std::set<Row> missing;
    // set_difference needs both ranges in the same order, which std::set gives. A row that differs
    // only in kind is missing here too.
    std::set_difference(expected.begin(), expected.end(), ours.begin(), ours.end(),
                        std::inserter(missing, missing.end()));
    // Ours may resolve more (names Babel leaves to types); what Babel resolves must match.
    if (missing.empty()) continue;
    ++failed;
    std::string shown;
    std::size_t n = 0;
    for (const auto& [a, b, k] : missing) {
      // Lists at most ten rows for a file.
      if (++n > 10) break;
      shown +=
          " " + std::to_string(a) + "->" + std::to_string(b) + ":" + k + " '" + sources[i].code.substr(a, 12) + "'";
    }
    // Not fatal, so the remaining files are still compared.
    ADD_FAILURE() << sources[i].name << ": only Babel:" << shown;
  }
  // The oracle is not empty; what only we resolve is type-level (printed for the record).
  EXPECT_GT(resolved, testlib::sample_bound(20000, kSample));
  std::printf("identifiers Babel resolves: %zu; resolved only here: %zu\n", resolved, extra);
}

}  // namespace scope_sweep_test_file
