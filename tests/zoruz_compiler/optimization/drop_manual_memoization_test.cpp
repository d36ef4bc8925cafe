// The optional places of manual-memoisation dropping on hand-built chains (lowering builds no
// chain with a statement terminal in it): the value a chain stores at its end, the value blocks
// a chain passes through, and the invariant, with the terminal kind's number, for any other
// terminal, before anything has changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graph_fixture.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace drop_manual_memoization_test_file {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using graph_fixture::bb;
using graph_fixture::go;
using graph_fixture::Graph;
using graph_fixture::ret;
using K = hir::BlockKind;

constexpr hir::EvaluationOrder no_id{0};

t::Optional optional_of(std::uint32_t test, std::uint32_t fallthrough, bool optional = true) {
  return t::Optional{optional, bb(test), bb(fallthrough), no_id, std::nullopt};
}

// bb0: x = <chain>; bb<first> onwards the chain's test blocks, built by `chain`; bb8 stores the
// read value and bb9 is the fallthrough, which returns. Returns the pass's outcome and checks
// that a failure left the function unchanged.
std::string run(const std::function<void(Graph&, const hir::Place& test)>& chain, bool optional = true) {
  Graph g;
  const hir::Place test = g.temp();
  const hir::Place read = g.temp();
  const hir::Place x = g.named("x");
  const auto store =
      g.add(g.temp(), v::StoreLocal{hir::LValue{x, hir::InstructionKind::Const}, read, std::nullopt, std::nullopt});
  g.block(0, K::Block, {}, optional_of(1, 9, optional));
  chain(g, test);
  g.block(8, K::Value, {store}, go(9));
  g.block(9, K::Block, {}, ret(x));
  g.finish();
  const std::string before = g.text();
  auto found = zoruz_compiler_optimization::find_optional_places(g.fn);
  auto result = zoruz_compiler_optimization::drop_manual_memoization(g.fn, *g.env);
  EXPECT_EQ(g.text(), before);
  if (!result) {
    if (found) return "the pass failed alone";
    // The pass fails with the search's diagnostic as its error.
    EXPECT_EQ(result.error(), zoruz_compiler_diagnostics::CompilerError::from_diagnostic(found.error()));
    return std::string(zoruz_compiler_diagnostics::category_name(found.error().category)) + ": " +
           found.error().reason + (found.error().details.empty() ? "" : " (with details)");
  }
  if (!found) return "find_optional_places failed alone";
  if (found->size() != 1) return std::to_string(found->size()) + " places";
  return found->contains(read.identifier) ? "the read value" : "another place";
}

// The chain's last test: a branch whose consequent stores the read value.
t::Branch last_branch(const hir::Place& test) { return t::Branch{test, bb(8), bb(9), bb(9), no_id, std::nullopt}; }

TEST(DropManualMemoization, OptionalChainsAndTheirTerminals) {
  struct Row {
    const char* name;
    std::function<void(Graph&, const hir::Place&)> chain;
    bool optional;
    const char* expected;
  };
  auto ends_in = [](hir::Terminal terminal) {
    return [terminal](Graph& g, const hir::Place&) { g.block(1, K::Value, {}, terminal); };
  };
  const hir::Place nowhere{};
  const std::vector<Row> rows = {
      {"a branch to the fallthrough",
       [](Graph& g, const hir::Place& test) { g.block(1, K::Value, {}, last_branch(test)); }, true, "the read value"},
      {"through a sequence, a maybe-throw, a logical, a ternary and an inner optional",
       [](Graph& g, const hir::Place& test) {
         g.block(1, K::Value, {}, t::Sequence{bb(7), bb(2), no_id, std::nullopt});
         g.block(2, K::Value, {}, t::MaybeThrow{bb(3), std::nullopt, std::nullopt, no_id, std::nullopt});
         g.block(3, K::Value, {}, t::Logical{hir::LogicalOperator::Or, bb(7), bb(4), no_id, std::nullopt});
         g.block(4, K::Value, {}, t::Ternary{bb(7), bb(5), no_id, std::nullopt});
         g.block(5, K::Value, {}, optional_of(7, 6, false));
         // A branch to another fallthrough is passed too.
         g.block(6, K::Value, {}, t::Branch{test, bb(7), bb(7), bb(10), no_id, std::nullopt});
         g.block(10, K::Value, {}, last_branch(test));
         g.block(7, K::Value, {}, go(9));
       },
       true, "the read value"},
      {"unreachable", ends_in(t::Unreachable{no_id, std::nullopt}), true,
       "Invariant: Unexpected terminal kind in optional: Discriminant(1)"},
      {"throw", ends_in(t::Throw{nowhere, no_id, std::nullopt}), true,
       "Invariant: Unexpected terminal kind in optional: Discriminant(2)"},
      {"return", ends_in(ret(nowhere)), true, "Invariant: Unexpected terminal kind in optional: Discriminant(3)"},
      {"goto", ends_in(go(9)), true, "Invariant: Unexpected terminal kind in optional: Discriminant(4)"},
      {"if", ends_in(t::If{nowhere, bb(9), bb(9), bb(9), no_id, std::nullopt}), true,
       "Invariant: Unexpected terminal kind in optional: Discriminant(5)"},
      {"label", ends_in(t::Label{bb(9), bb(9), no_id, std::nullopt}), true,
       "Invariant: Unexpected terminal kind in optional: Discriminant(16)"},
      {"try after a sequence",
       [](Graph& g, const hir::Place&) {
         g.block(1, K::Value, {}, t::Sequence{bb(9), bb(2), no_id, std::nullopt});
         g.block(2, K::Value, {}, t::Try{bb(9), bb(9), std::nullopt, bb(9), no_id, std::nullopt});
       },
       true, "Invariant: Unexpected terminal kind in optional: Discriminant(19)"},
      // Only chains read through `?.` are followed.
      {"not optional", ends_in(go(9)), false, "0 places"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run(row.chain, row.optional), row.expected);
  }
}

}  // namespace drop_manual_memoization_test_file
