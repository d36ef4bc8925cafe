// The block orderings and predecessor marking against plain recursive walks written from the
// visitors' successor lists, on seeded random graphs over every terminal kind: dense and sparse
// block ids, repeated successors, missing targets, and stale predecessor sets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/visitors.h"

namespace cfg_test_file {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
using hir::BlockId;

namespace {

// Describes one family of random graphs. Block i gets the id first_id + i * id_step, so the
// "sparse ids" row (10 blocks, first 3, step 97) yields 3, 100, 197 and so on up to 876.
struct Shape {
  const char* name;
  int blocks;
  std::uint32_t first_id;
  std::uint32_t id_step;  // > 1 spreads the ids out
  // Out of 100, and drawn anew for each target, so 0 means that every target names a real block.
  int missing_percent;    // chance that a target names no block
};

// One engine makes all the choices, so the order of the draws is part of a seed's meaning: an
// added or moved draw changes the graphs that follow. The terminals are built with braces, which
// evaluate their target() calls from left to right.
class Generator {
 public:
  Generator(std::uint32_t seed, const Shape& shape) : rng_(seed), shape_(shape) {
    for (int i = 0; i < shape.blocks; ++i)
      ids_.push_back(BlockId(shape.first_id + static_cast<std::uint32_t>(i) * shape.id_step));
  }

  hir::HIR body() {
    hir::HIR body;
    std::vector<BlockId> order = ids_;
    // Sometimes already laid out in id order, sometimes shuffled (the entry stays first).
    if (pick(2) == 0) std::shuffle(order.begin() + 1, order.end(), rng_);
    body.entry = order.front();
    for (BlockId id : order) {
      hir::BasicBlock block;
      block.id = id;
      block.terminal = terminal();
      // Zero to two predecessors drawn without regard to the terminals. They may name blocks that
      // do not branch here, or no block at all, and mark_predecessors has to replace them.
      for (int k = pick(3); k > 0; --k) block.preds.insert(target());
      body.blocks.emplace(id, std::move(block));
    }
    return body;
  }

 private:
  // Uniform over 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  BlockId target() {
    // This id lies past the last block of each row in kShapes. For "missing targets" the blocks
    // are 40 to 55 and the missing id is 100040.
    if (pick(100) < shape_.missing_percent) return BlockId(shape_.first_id + 100000);
    return ids_[static_cast<std::size_t>(pick(static_cast<int>(ids_.size())))];
  }
  std::optional<BlockId> maybe() { return pick(2) == 0 ? std::nullopt : std::optional(target()); }

  hir::Terminal terminal() {
    const hir::Place p{};
    // Draws 0 to 21, so the default case stands for 21 alone and each kind is equally likely. A
    // new kind needs both a case and a larger bound.
    switch (pick(22)) {
      case 0:
        return t::Unsupported{};
      case 1:
        return t::Unreachable{};
      case 2:
        return t::Throw{p, {}, {}};
      case 3:
        return t::Return{hir::ReturnVariant::Explicit, p, std::nullopt, {}, {}};
      case 4:
        return t::Goto{target(), hir::GotoVariant::Break, {}, {}};
      case 5:
        return t::If{p, target(), target(), target(), {}, {}};
      case 6:
        return t::Branch{p, target(), target(), target(), {}, {}};
      case 7: {
        t::Switch s{p, {}, target(), {}, {}};
        // One to five cases with independent targets, so a switch often names the same block more
        // than once.
        for (int k = 1 + pick(5); k > 0; --k) s.cases.push_back(hir::Case{std::nullopt, target()});
        return s;
      }
      case 8:
        return t::DoWhile{target(), target(), target(), {}, {}};
      case 9:
        return t::While{target(), target(), target(), {}, {}};
      case 10:
        return t::For{target(), target(), maybe(), target(), target(), {}, {}};
      case 11:
        return t::ForOf{target(), target(), target(), target(), {}, {}};
      case 12:
        return t::ForIn{target(), target(), target(), {}, {}};
      case 13:
        return t::Logical{hir::LogicalOperator::And, target(), target(), {}, {}};
      case 14:
        return t::Ternary{target(), target(), {}, {}};
      case 15:
        return t::Optional{false, target(), target(), {}, {}};
      case 16:
        return t::Label{target(), target(), {}, {}};
      case 17:
        return t::Sequence{target(), target(), {}, {}};
      case 18:
        return t::MaybeThrow{target(), maybe(), std::nullopt, {}, {}};
      case 19:
        return t::Try{target(), target(), std::nullopt, target(), {}, {}};
      case 20:
        return t::Scope{hir::ScopeId(1), target(), target(), {}, {}};
      default:
        return t::PrunedScope{hir::ScopeId(2), target(), target(), {}, {}};
    }
  }

  std::mt19937 rng_;
  Shape shape_;
  std::vector<BlockId> ids_;
};

// The ordering by the recursive walk: a block first reached only as a fallthrough is walked
// again when control reaches it later.
struct ReferenceOrder {
  // The first id the walk could not find. When it is set, `order` stays empty.
  std::optional<std::uint32_t> missing;
  // The flag is true for a block that control reaches, and false for one kept only because a
  // reached block names it as its fallthrough.
  std::vector<std::pair<BlockId, bool>> order;
};

ReferenceOrder reference_order(const hir::HIR& body) {
  std::set<BlockId> visited, used, used_fallthrough;
  std::vector<BlockId> postorder;
  ReferenceOrder out;
  // The lambda receives itself as `self` in order to recurse. A false result means a missing block
  // and unwinds the whole walk.
  auto visit = [&](auto& self, BlockId id, bool is_used) -> bool {
    auto it = body.blocks.find(id);
    if (it == body.blocks.end()) {
      out.missing = id.value;
      return false;
    }
    // Both flags are read before the inserts below, because the later tests need the state from
    // before this visit.
    const bool was_visited = visited.contains(id);
    const bool was_used = used.contains(id);
    visited.insert(id);
    if (is_used) used.insert(id);
    // A second walk happens only when a block seen as unused becomes used, so that its successors
    // are marked used too. That change happens once per block, which bounds the walk even on
    // cycles.
    if (was_visited && !(is_used && !was_used)) return true;
    const auto fallthrough = hir::visitors::terminal_fallthrough(it->second.terminal);
    auto successors = hir::visitors::each_terminal_successor(it->second.terminal);
    // Only a used block can keep its fallthrough alive.
    if (fallthrough && is_used) used_fallthrough.insert(*fallthrough);
    // The fallthrough goes first, so it finishes early and lands late once the postorder is
    // reversed.
    if (fallthrough && !self(self, *fallthrough, false)) return false;
    // Walking backwards restores the successor order after the reversal: with leaf successors B
    // and C of A, the postorder is C, B, A and the result is A, B, C.
    for (auto s = successors.rbegin(); s != successors.rend(); ++s) {
      if (!self(self, *s, is_used)) return false;
    }
    // Only the first walk adds the block, so a second walk neither repeats nor moves it.
    if (!was_visited) postorder.push_back(id);
    return true;
  };
  if (!visit(visit, body.entry, true)) return out;
  // Blocks in neither set are dropped. If a used block falls through to J, and J, itself unused,
  // falls through to K, then J is kept with false and K disappears unless something else uses it.
  for (auto id = postorder.rbegin(); id != postorder.rend(); ++id) {
    if (used.contains(*id)) {
      out.order.emplace_back(*id, true);
    } else if (used_fallthrough.contains(*id)) {
      out.order.emplace_back(*id, false);
    }
  }
  return out;
}

// Predecessor sets, in order, by the recursive walk.
std::map<BlockId, std::vector<BlockId>> reference_preds(const hir::HIR& body) {
  std::map<BlockId, std::vector<BlockId>> preds;
  // Unreached blocks get an empty list, so the result has the same keys as preds_of.
  for (const auto& [id, block] : body.blocks) preds[id];
  std::set<BlockId> visited;
  auto visit = [&](auto& self, BlockId id, std::optional<BlockId> pred) -> void {
    auto it = body.blocks.find(id);
    // A missing target is skipped here, whereas reference_order reports it.
    if (it == body.blocks.end()) return;
    auto& list = preds[id];
    // The edge is recorded before the visited test, since an edge into a block already walked
    // still counts. The search keeps a repeated successor from being listed twice.
    if (pred && std::find(list.begin(), list.end(), *pred) == list.end()) list.push_back(*pred);
    if (!visited.insert(id).second) return;
    for (BlockId s : hir::visitors::each_terminal_successor(it->second.terminal)) self(self, s, id);
  };
  visit(visit, body.entry, std::nullopt);
  return preds;
}

// Vectors rather than sets, so that the comparison also checks the order of the predecessors.
std::map<BlockId, std::vector<BlockId>> preds_of(const hir::HIR& body) {
  std::map<BlockId, std::vector<BlockId>> out;
  for (const auto& [id, block] : body.blocks) out[id] = std::vector<BlockId>(block.preds.begin(), block.preds.end());
  return out;
}

std::string message_of(const zoruz_compiler_diagnostics::CompilerError& error) { return error.to_string_for_event(); }

const Shape kShapes[] = {
    {"dense", 12, 0, 1, 0},       {"offset", 30, 5000, 1, 0},
    {"sparse ids", 10, 3, 97, 0}, {"missing targets", 16, 40, 1, 3},
    {"one block", 1, 7, 1, 0},
};

}  // namespace

TEST(Cfg, OrderingsMatchTheRecursiveWalk) {
  for (const Shape& shape : kShapes) {
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      SCOPED_TRACE(fmt::format("{} seed {}", shape.name, seed));
      Generator generator(seed, shape);
      hir::HIR body = generator.body();
      const ReferenceOrder expected = reference_order(body);

      auto order = hir::reverse_postorder(body);
      auto copied = hir::get_reverse_postordered_blocks(body);
      // Taking consumes its argument, so it gets a copy and `body` remains the source to compare
      // with.
      hir::HIR taken_from = body;
      auto taken = hir::take_reverse_postordered_blocks(taken_from);
      if (expected.missing) {
        const std::string message = fmt::format("[HIRBuilder] expected block {} to exist", *expected.missing);
        ASSERT_FALSE(order);
        EXPECT_NE(message_of(order.error()).find(message), std::string::npos) << message_of(order.error());
        ASSERT_FALSE(copied);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken_from, body);  // a failure moves nothing
        continue;
      }
      ASSERT_TRUE(order);
      EXPECT_EQ(*order, expected.order);
      for (const auto* blocks : {&*copied, &*taken}) {
        // The sizes must agree first, or the index k could run past the expected order.
        ASSERT_EQ(blocks->size(), expected.order.size());
        std::size_t k = 0;
        for (const auto& [id, block] : *blocks) {
          const auto& [want, kept] = expected.order[k++];
          ASSERT_EQ(id, want);
          const hir::BasicBlock& source = body.blocks.at(id);
          if (kept) {
            EXPECT_EQ(block, source);
          } else {
            // A block kept only as a fallthrough loses its terminal but keeps its predecessors as
            // they were, stale ones included.
            EXPECT_TRUE(std::holds_alternative<t::Unreachable>(block.terminal));
            EXPECT_EQ(block.preds, source.preds);
          }
        }
      }
    }
  }
}

TEST(Cfg, PredecessorsMatchTheRecursiveWalk) {
  for (const Shape& shape : kShapes) {
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      SCOPED_TRACE(fmt::format("{} seed {}", shape.name, seed));
      // The offset gives this test other seeds than the ordering test, which uses 0 to 299.
      Generator generator(seed + 1000, shape);
      hir::HIR body = generator.body();
      // Computed from the terminals alone, so it stays valid while the predecessor sets are
      // spoiled and rebuilt below.
      const auto expected = reference_preds(body);
      hir::mark_predecessors(body);  // from stale sets
      EXPECT_EQ(preds_of(body), expected);
      hir::mark_predecessors(body);  // from sets already right
      EXPECT_EQ(preds_of(body), expected);
      // One set right but for its order, one missing an entry.
      for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
        auto& preds = it.value().preds;
        if (preds.size() >= 2) {
          // Same members in another order, so a check of membership or size alone would miss the
          // difference.
          std::vector<BlockId> reversed(preds.rbegin(), preds.rend());
          preds.clear();
          for (BlockId id : reversed) preds.insert(id);
          break;
        }
      }
      // May hit the block that was just reversed: [a, b] becomes [b, a] and then [a].
      for (auto it = body.blocks.begin(); it != body.blocks.end(); ++it) {
        if (!it.value().preds.empty()) {
          it.value().preds.erase(*it.value().preds.begin());
          break;
        }
      }
      hir::mark_predecessors(body);
      EXPECT_EQ(preds_of(body), expected);
    }
  }
}

}  // namespace cfg_test_file
