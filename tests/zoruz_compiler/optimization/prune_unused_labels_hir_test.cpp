// Unused labels on HIR: the dump after the pass, through the compile harness, equals the reviewed
// golden in goldens/prune_unused_labels_hir/. A label whose block only breaks to its fallthrough
// goes and its three blocks become one (two in a row: five blocks become one); a label broken out
// of in its middle, or around a loop, stays. A phi after a removed fallthrough names the block that
// absorbed it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"

namespace prune_unused_labels_hir_test_file {

namespace {

namespace hir = zoruz_compiler_hir;

constexpr const char* kPhiAfterLabel = "function C(p) { let x = 0; l: { x = 1; } if (p.a) { x = 2; } return x; }";

TEST(PruneUnusedLabelsHIR, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"unused_label", "function f(a) { l: { a(); } return a; }"},
      {"two_labels_in_a_row", "function f(a) { l: { a(); } m: { a(1); } return a; }"},
      {"break_in_the_middle", "function f(a) { l: { if (a) break l; a(); } return a; }"},
      {"label_around_a_loop", "function f(a) { l: { while (a) { break l; } } return a; }"},
      {"phi_after_the_label", kPhiAfterLabel},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "PruneUnusedLabelsHIR"});
  compiler_test::expect_golden_dumps("optimization/goldens/prune_unused_labels_hir", goldens);
}

// The join after the if has one operand per predecessor, the block that absorbed the label's
// fallthrough among them; no block names the removed fallthrough.
TEST(PruneUnusedLabelsHIR, PhiOperandsFollowTheAbsorbingBlock) {
  bool seen = false;
  const auto compiled = compiler_test::observe(kPhiAfterLabel, "PruneUnusedLabelsHIR", [&](const auto& view) {
    seen = true;
    const auto& blocks = view.hir->body.blocks;
    std::size_t phis = 0;
    for (const auto& [id, block] : blocks) {
      EXPECT_FALSE(std::holds_alternative<hir::terminals::Label>(block.terminal));
      for (const auto& phi : block.phis) {
        ++phis;
        ASSERT_EQ(phi.operands.size(), block.preds.size());
        for (const auto& [pred, place] : phi.operands) {
          EXPECT_TRUE(block.preds.contains(pred)) << "bb" << pred.value;
          EXPECT_NE(blocks.find(pred), blocks.end()) << "bb" << pred.value;
        }
      }
    }
    EXPECT_EQ(phis, 1u);
  });
  EXPECT_TRUE(seen);
  EXPECT_TRUE(compiled.errors().empty() || compiled.errors().front().find("Invariant") == std::string::npos)
      << compiled.errors().front();
}

}  // namespace

}  // namespace prune_unused_labels_hir_test_file
