// The builder on its own: break and continue targets, temporaries, graphs finished by build
// (shells, dropped blocks, clean-ups) and a terminal naming a missing block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lowering_harness.h"
#include "zoruz_compiler/lowering/hir_builder.h"

namespace hir_builder_test_file {

namespace {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using namespace zoruz_compiler_lowering::hir_builder;
using zoruz_compiler_diagnostics::item_reason;

// The builder works on this env itself: block ids taken and errors reported show up in it after
// the builder is used. So the fixture has to outlive the builders made from it.
struct Fixture {
  Environment env = Environment::with_config(hir::environment::EnvironmentConfig{});
  ScopeInfo scopes;
  // builder() hands scopes.program_scope to the constructor twice, so a parentless program scope
  // is registered before a builder can be made.
  Fixture() { scopes.add_scope(std::nullopt, zoruz_compiler_ast::scope::ScopeKind::Program, std::nullopt); }
  HirBuilder builder() { return HirBuilder(env, scopes, scopes.program_scope, scopes.program_scope, {}); }
};

// An error without details gives an empty string, so a comparison fails with a readable mismatch
// instead of front() being called on an empty list.
std::string reason_of(const CompilerError& e) { return e.details.empty() ? "" : item_reason(e.details.front()); }

TEST(HirBuilder, BreakAndContinueTargets) {
  Fixture f;
  HirBuilder b = f.builder();
  // These ids belong to no real block. That is fine here because the test only looks targets up
  // and never calls build, which would reject a terminal naming them.
  const BlockId loop_continue{100}, loop_break{101}, label_break{102}, switch_break{103};
  auto r = b.loop_scope("outer", loop_continue, loop_break, [&]() -> CompilerResult<void> {
    return b.label_scope("l", label_break, [&]() -> CompilerResult<void> {
      return b.switch_scope(std::nullopt, switch_break, [&]() -> CompilerResult<void> {
        // With outer(100, 101), l(102) and the switch(103) nested in that order, an unlabeled
        // break takes the innermost one, 103, while a label reaches past the switch to its own
        // scope.
        EXPECT_EQ(*b.lookup_break(std::nullopt), switch_break);
        EXPECT_EQ(*b.lookup_break("l"), label_break);
        EXPECT_EQ(*b.lookup_break("outer"), loop_break);
        // A switch and a plain label cannot be continued, so the search passes both and ends at
        // the loop's continue block, 100.
        EXPECT_EQ(*b.lookup_continue(std::nullopt), loop_continue);
        // The label is found here but marks no loop, which gives a different message from a label
        // that no open scope carries.
        EXPECT_EQ(reason_of(b.lookup_continue("l").error()), "Continue may only refer to a labeled loop");
        EXPECT_EQ(reason_of(b.lookup_break("nowhere").error()), "Expected a loop or switch to be in scope for break");
        return {};
      });
    });
  });
  EXPECT_TRUE(r.has_value());
  // loop_scope popped its scope when the body returned, so the same lookup that gave 100 inside
  // now finds no loop.
  EXPECT_EQ(reason_of(b.lookup_continue(std::nullopt).error()), "Expected a loop to be in scope for continue");
  // A failing body still pops its scope.
  auto failed = b.loop_scope(std::nullopt, loop_continue, loop_break, [&]() -> CompilerResult<void> {
    return zoruz_compiler_diagnostics::internal_failure("x");
  });
  EXPECT_FALSE(failed.has_value());
  EXPECT_FALSE(b.lookup_break(std::nullopt).has_value());
}

TEST(HirBuilder, TemporaryOfATemporaryIsItself) {
  Fixture f;
  HirBuilder b = f.builder();
  const Place one = lower_value_to_temporary(b, v::Primitive{1.0, std::nullopt});
  // Loading a place that is already a temporary hands back that place and emits nothing, which is
  // why the built function below holds one instruction, the primitive, and not two.
  const Place same = lower_value_to_temporary(b, v::LoadLocal{one, std::nullopt});
  EXPECT_EQ(same, one);
  b.terminate(t::Return{hir::ReturnVariant::Void, one, std::nullopt, {}, std::nullopt}, std::nullopt);
  auto built = b.build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->instructions.size(), 1u);
}

// A block entered while another is being filled, and one whose body fails, leave the outer
// block's instructions whole and in order; the failed block's are dropped.
TEST(HirBuilder, EnteredBlocksKeepTheirOwnInstructions) {
  Fixture f;
  HirBuilder b = f.builder();
  // Each call appends a distinct constant to whichever block is current at that moment, so the
  // numbers later show where every instruction ended up.
  auto number = [&](double n) { return lower_value_to_temporary(b, v::Primitive{n, std::nullopt}); };
  number(1);
  // Reserving takes an id without switching to the block: 5 and 6 still go to the entry block, and
  // `after` starts filling once terminate_with_continuation makes it current.
  const WipBlock after = b.reserve(BlockKind::Block);
  auto inner = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
    number(2);
    // Nested once more, then the body moves on to another block before it ends.
    const WipBlock rest = b.reserve(BlockKind::Block);
    auto nested = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
      number(3);
      return t::Goto{rest.id, hir::GotoVariant::Break, {}, std::nullopt};
    });
    if (!nested) return std::unexpected(nested.error());
    // This closes the block holding 2 and makes `rest` current, so 4 lands there. The terminal
    // returned by the body then closes `rest`, not the block that was entered.
    b.terminate_with_continuation(t::Goto{*nested, hir::GotoVariant::Break, {}, std::nullopt}, rest);
    number(4);
    return t::Goto{after.id, hir::GotoVariant::Break, {}, std::nullopt};
  });
  ASSERT_TRUE(inner.has_value());
  number(5);
  auto failed = b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
    number(99);
    return std::unexpected(zoruz_compiler_diagnostics::internal_error("x"));
  });
  EXPECT_FALSE(failed.has_value());
  number(6);
  // The id from enter names the block where the body started, not the one where it ended. Jumping
  // to it keeps 2, 3 and 4 reachable: inner goes to nested, nested to rest, and rest to after.
  b.terminate_with_continuation(t::Goto{*inner, hir::GotoVariant::Break, {}, std::nullopt}, after);
  number(7);
  const Place u = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, std::nullopt});
  b.terminate(t::Return{hir::ReturnVariant::Void, u, std::nullopt, {}, std::nullopt}, std::nullopt);
  auto built = b.build();
  ASSERT_TRUE(built.has_value());
  // Each block's numbers, in block order.
  std::vector<std::vector<double>> numbers;
  for (const auto& [id, block] : built->body.blocks) {
    auto& own = numbers.emplace_back();
    // A block stores indices into the function's shared instruction table, so the values are read
    // through each block's own list.
    for (auto index : block.instructions) {
      const auto* primitive = std::get_if<v::Primitive>(&built->instructions[index.value].value);
      // The undefined primitive made for the return is no double and is left out, so the last
      // block shows just 7.
      if (primitive != nullptr && std::holds_alternative<double>(primitive->value))
        own.push_back(std::get<double>(primitive->value));
    }
  }
  // In order: the entry block, the entered block, the nested one, `rest` and `after`. The 99 is
  // absent, and 6 follows 5 because the failed enter made the outer block current again.
  EXPECT_EQ(numbers, (std::vector<std::vector<double>>{{1, 5, 6}, {2}, {3}, {4}, {7}}));
}

TEST(HirBuilder, BlockIdsContinueAcrossBuilders) {
  Fixture f;
  HirBuilder first = f.builder();
  HirBuilder second = f.builder();
  EXPECT_NE(first.reserve(BlockKind::Block).id, second.reserve(BlockKind::Block).id);
  // Each builder takes one id for its entry block and one for its reserve, drawn from the shared
  // counter: 2 + 2 = 4.
  EXPECT_EQ(f.env.next_block_id, 4u);
}

// if (c) return; else return; <function definition> — the fallthrough survives as an empty
// shell, so the definition in it is lost and must be reported.
TEST(HirBuilder, DefinitionInAShellIsReported) {
  Fixture f;
  HirBuilder b = f.builder();
  const Place test = lower_value_to_temporary(b, v::Primitive{true, std::nullopt});
  const WipBlock fallthrough = b.reserve(BlockKind::Block);
  // Both arms return, so no jump leads to the fallthrough; only the `If` terminal still names it.
  auto arm = [&]() {
    return b.enter(BlockKind::Block, [&]() -> CompilerResult<Terminal> {
      const Place u = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, std::nullopt});
      return t::Return{hir::ReturnVariant::Explicit, u, std::nullopt, {}, std::nullopt};
    });
  };
  const BlockId consequent = *arm();
  const BlockId alternate = *arm();
  b.terminate_with_continuation(t::If{test, consequent, alternate, fallthrough.id, {}, std::nullopt}, fallthrough);
  // The fallthrough became current on the line above, so the function expression goes into the
  // block that build will empty.
  lower_value_to_temporary(b, v::FunctionExpression{});
  const Place u = lower_value_to_temporary(b, v::Primitive{hir::UndefinedValue{}, std::nullopt});
  b.terminate(t::Return{hir::ReturnVariant::Void, u, std::nullopt, {}, std::nullopt}, std::nullopt);
  auto built = b.build();
  ASSERT_TRUE(built.has_value());
  const auto& shell = built->body.blocks.at(fallthrough.id);
  EXPECT_TRUE(shell.instructions.empty());
  // The return written into this block is replaced as well, since nothing can reach it.
  EXPECT_TRUE(std::holds_alternative<t::Unreachable>(shell.terminal));
  // Build still succeeds; the problem is recorded in the environment rather than returned as the
  // error.
  ASSERT_EQ(f.env.errors.details.size(), 1u);
  EXPECT_EQ(item_reason(f.env.errors.details[0]),
            "Support functions with unreachable code that may contain hoisted declarations");
}

TEST(HirBuilder, MissingTargetIsAnInvariantError) {
  Fixture f;
  HirBuilder b = f.builder();
  // No block 77 was ever reserved, so build fails with an error naming the id.
  b.terminate(t::Goto{BlockId{77}, hir::GotoVariant::Break, {}, std::nullopt}, std::nullopt);
  auto built = b.build();
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(reason_of(built.error()), "[HIRBuilder] expected block 77 to exist");
}

TEST(HirBuilder, CleanUpsRepairTerminalsNamingDroppedBlocks) {
  HIR body;
  body.entry = BlockId{0};
  auto add = [&](std::uint32_t id, Terminal terminal) {
    BasicBlock block;
    block.id = BlockId{id};
    block.terminal = std::move(terminal);
    body.blocks.insert_or_assign(block.id, std::move(block));
  };
  // Ids 7, 8 and 9 are never added and stand for dropped blocks: the update of this `For`, the
  // test of the `DoWhile` and the handler of the `Try`.
  add(0, t::For{BlockId{1}, BlockId{1}, BlockId{9}, BlockId{1}, BlockId{2}, {}, std::nullopt});
  add(1, t::DoWhile{BlockId{2}, BlockId{8}, BlockId{2}, {}, std::nullopt});
  add(2, t::Try{BlockId{3}, BlockId{7}, std::nullopt, BlockId{3}, {}, std::nullopt});
  add(3, t::Unreachable{});
  hir::remove_unreachable_for_updates(body);
  hir::remove_dead_do_while_statements(body);
  hir::remove_unnecessary_try_catch(body);
  // Only the update is cleared. The `For` itself stays, as std::get would throw on another kind of
  // terminal.
  EXPECT_FALSE(std::get<t::For>(body.blocks.at(BlockId{0}).terminal).update.has_value());
  EXPECT_EQ(std::get<t::Goto>(body.blocks.at(BlockId{1}).terminal).block, BlockId{2});
  EXPECT_EQ(std::get<t::Goto>(body.blocks.at(BlockId{2}).terminal).block, BlockId{3});
  hir::mark_predecessors(body);
  // Predecessors are computed after the repairs, so block 3 has one: block 2, through the goto
  // that replaced its `Try`.
  EXPECT_EQ(body.blocks.at(BlockId{3}).preds.size(), 1u);
}

// The try block's closing `Try` goto into the fallthrough of a removed `Try` becomes a break; a
// `Try` goto of a try that stays is left alone.
TEST(HirBuilder, ClosingGotoOfARemovedTryBecomesABreak) {
  HIR body;
  body.entry = BlockId{0};
  auto add = [&](std::uint32_t id, Terminal terminal) {
    BasicBlock block;
    block.id = BlockId{id};
    block.terminal = std::move(terminal);
    body.blocks.insert_or_assign(block.id, std::move(block));
  };
  using hir::GotoVariant;
  // Handler 9 does not exist, so this `Try` is removed; the one in block 2 has its handler, block
  // 5, and stays.
  add(0, t::Try{BlockId{1}, BlockId{9}, std::nullopt, BlockId{2}, {}, std::nullopt});
  add(1, t::Goto{BlockId{2}, GotoVariant::Try, {}, std::nullopt});
  add(2, t::Try{BlockId{3}, BlockId{5}, std::nullopt, BlockId{4}, {}, std::nullopt});
  add(3, t::Goto{BlockId{4}, GotoVariant::Try, {}, std::nullopt});
  add(5, t::Goto{BlockId{4}, GotoVariant::Break, {}, std::nullopt});
  add(4, t::Unreachable{});
  hir::remove_unnecessary_try_catch(body);
  // The removed `Try` turns into a goto to its protected block, 1, whose own goto then leads on to
  // the fallthrough, 2.
  EXPECT_EQ(std::get<t::Goto>(body.blocks.at(BlockId{0}).terminal).block, BlockId{1});
  EXPECT_EQ(std::get<t::Goto>(body.blocks.at(BlockId{1}).terminal).variant, GotoVariant::Break);
  EXPECT_TRUE(std::holds_alternative<t::Try>(body.blocks.at(BlockId{2}).terminal));
  EXPECT_EQ(std::get<t::Goto>(body.blocks.at(BlockId{3}).terminal).variant, GotoVariant::Try);
}

}  // namespace

}  // namespace hir_builder_test_file
