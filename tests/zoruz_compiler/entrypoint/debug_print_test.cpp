/*
 * Tests the textual dump of HIR functions. The first test assembles by hand a function whose
 * blocks carry many kinds of terminal, adds nested and outlined functions to the environment, and
 * compares the output of debug_hir with a golden file. The second calls format_hir_function_into
 * on a printer that is already indented and has already seen an identifier, and checks single
 * output lines. Small helpers build places, ids and blocks; the graph they make only has to be
 * printable, not to describe a real control flow.
 */
#include "zoruz_compiler/entrypoint/debug_print.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zoruz_compiler::debug_print {
namespace {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
using hir::environment::Environment;
using hir::environment::EnvironmentConfig;

// Arguments are start line, start column, end line and end column; the third member of each
// position stays empty.
hir::SourceLocation loc(std::uint32_t sl, std::uint32_t sc, std::uint32_t el, std::uint32_t ec) {
  return {{sl, sc, std::nullopt}, {el, ec, std::nullopt}};
}

// Places of identifier 0 are in the environment; higher ids are not and print in short form.
hir::Place place(std::uint32_t id) { return hir::Place{hir::IdentifierId(id), hir::Effect::Read, false, std::nullopt}; }
hir::BlockId bb(std::uint32_t id) { return hir::BlockId(id); }
hir::EvaluationOrder at(std::uint32_t id) { return hir::EvaluationOrder(id); }

// Files the block under the same id that it stores, which keeps map key and block.id in agreement.
// Blocks start without instructions, predecessors or phis; a test adds those afterwards through
// fn.body.blocks.
void add_block(hir::HirFunction& fn, std::uint32_t id, hir::Terminal terminal,
               hir::BlockKind kind = hir::BlockKind::Block) {
  hir::BasicBlock block;
  block.id = bb(id);
  block.kind = kind;
  block.terminal = std::move(terminal);
  fn.body.blocks.insert({bb(id), std::move(block)});
}

// The smallest function used here: block 0 ending in Unreachable, and no id, so the dump shows
// "id: null" unless the caller sets one.
hir::HirFunction empty_function() {
  hir::HirFunction fn;
  fn.returns = place(90);
  add_block(fn, 0, t::Unreachable{at(1), std::nullopt});
  return fn;
}

// A golden file that can't be opened yields an empty string, so the comparison in the caller fails
// and shows the whole dump.
std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(SOLVANE_SOURCE_DIR) + "/tests/zoruz_compiler/entrypoint/goldens/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DebugHir, EveryTerminalKind) {
  Environment env = Environment::with_config(EnvironmentConfig{});
  // The test allocates just this one identifier, so place(0) refers to x, while places such as 50
  // to 63 have no entry in the environment.
  auto x = env.next_identifier_id();
  (**env.identifiers.get(x)).name = hir::IdentifierName{hir::IdentifierName::Kind::Named, "x"};
  // A nested function that reads x again: printed in place, x by id only.
  hir::HirFunction inner = empty_function();
  inner.id = "inner";
  inner.context = {place(0)};
  // The function expression in the second instruction below refers to the nested function through
  // this id, so the push has to come first.
  auto inner_id = env.functions.push(std::move(inner));
  env.errors.push_error_detail(
      {zoruz_compiler_diagnostics::ErrorCategory::Todo, "Later", std::nullopt, loc(2, 0, 2, 4), std::nullopt});

  hir::HirFunction fn;
  fn.id = "Main";
  fn.name_hint = "hint";
  fn.fn_type = hir::ZoruzFunctionType::Component;
  fn.is_async = true;
  fn.loc = loc(1, 0, 9, 1);
  fn.params = {place(0), hir::SpreadPlace{place(50)}};
  fn.returns = place(51);
  fn.context = {place(52)};
  fn.aliasing_effects = std::vector<hir::AliasingEffect>{};
  fn.directives = {"use memo"};
  fn.return_type_annotation = "number";
  // The two instructions take evaluation orders 1 and 2. The terminals continue from there: block
  // n gets order n + 3, so block 0 has 3 and block 24 has 27.
  fn.instructions.push_back(hir::Instruction{
      at(1), place(53), hir::values::Primitive{hir::PrimitiveValue{1.0}, std::nullopt}, std::nullopt, loc(3, 2, 3, 3)});
  fn.instructions.push_back(hir::Instruction{
      at(2), place(54),
      hir::values::FunctionExpression{std::nullopt, std::nullopt, hir::FunctionExpressionType::ArrowFunctionExpression,
                                      inner_id, std::nullopt},
      std::vector<hir::AliasingEffect>{}, std::nullopt});

  add_block(fn, 0, t::Goto{bb(1), hir::GotoVariant::Break, at(3), std::nullopt});
  // The reference is used up before the next add_block call, so it does not matter whether an
  // insert moves the stored blocks. The same holds for second below.
  auto& first = fn.body.blocks.at(bb(0));
  first.instructions = {hir::InstructionId(0), hir::InstructionId(1)};
  add_block(fn, 1, t::If{place(55), bb(2), bb(3), bb(4), at(4), loc(4, 0, 4, 9)});
  auto& second = fn.body.blocks.at(bb(1));
  second.preds.insert(bb(0));
  // Block 7 is added only later, and its For terminal does not name block 1. The predecessors are
  // here to be printed and to pair with the two phi operands, which come from blocks 0 and 7 too.
  second.preds.insert(bb(7));
  second.instructions = {hir::InstructionId(0)};
  hir::Phi phi;
  phi.place = place(56);
  phi.operands.insert({bb(0), place(57)});
  phi.operands.insert({bb(7), place(58)});
  second.phis.push_back(phi);
  add_block(fn, 2, t::Branch{place(55), bb(3), bb(4), bb(5), at(5), std::nullopt}, hir::BlockKind::Value);
  // The second case has no test value, which is the form of a default case.
  add_block(fn, 3, t::Switch{place(59), {{place(60), bb(4)}, {std::nullopt, bb(5)}}, bb(6), at(6), std::nullopt});
  add_block(fn, 4, t::DoWhile{bb(5), bb(6), bb(7), at(7), std::nullopt}, hir::BlockKind::Loop);
  add_block(fn, 5, t::While{bb(6), bb(7), bb(8), at(8), std::nullopt}, hir::BlockKind::Loop);
  // Blocks 6 and 7 differ in the optional third target of For, absent here and block 11 in the
  // next one. MaybeThrow, Try and Return are likewise added twice to cover their optional parts.
  add_block(fn, 6, t::For{bb(7), bb(8), std::nullopt, bb(9), bb(10), at(9), std::nullopt});
  add_block(fn, 7, t::For{bb(7), bb(8), bb(11), bb(9), bb(10), at(10), std::nullopt});
  add_block(fn, 8, t::ForOf{bb(1), bb(2), bb(3), bb(4), at(11), std::nullopt});
  add_block(fn, 9, t::ForIn{bb(1), bb(2), bb(3), at(12), std::nullopt});
  add_block(fn, 10, t::Logical{hir::LogicalOperator::NullishCoalescing, bb(1), bb(2), at(13), std::nullopt},
            hir::BlockKind::Sequence);
  add_block(fn, 11, t::Ternary{bb(1), bb(2), at(14), std::nullopt});
  add_block(fn, 12, t::Optional{true, bb(1), bb(2), at(15), std::nullopt});
  add_block(fn, 13, t::Label{bb(1), bb(2), at(16), std::nullopt});
  add_block(fn, 14, t::Sequence{bb(1), bb(2), at(17), std::nullopt});
  add_block(fn, 15, t::MaybeThrow{bb(1), std::nullopt, std::nullopt, at(18), std::nullopt});
  add_block(fn, 16, t::MaybeThrow{bb(1), bb(2), std::vector<hir::AliasingEffect>{}, at(19), std::nullopt});
  add_block(fn, 17, t::Try{bb(1), bb(2), std::nullopt, bb(3), at(20), std::nullopt});
  add_block(fn, 18, t::Try{bb(1), bb(2), place(61), bb(3), at(21), std::nullopt}, hir::BlockKind::Catch);
  add_block(fn, 19, t::Scope{hir::ScopeId(7), bb(1), bb(2), at(22), std::nullopt});
  add_block(fn, 20, t::PrunedScope{hir::ScopeId(8), bb(1), bb(2), at(23), std::nullopt});
  add_block(fn, 21, t::Throw{place(62), at(24), std::nullopt});
  add_block(fn, 22, t::Return{hir::ReturnVariant::Implicit, place(63), std::nullopt, at(25), std::nullopt});
  add_block(
      fn, 23,
      t::Return{hir::ReturnVariant::Explicit, place(0), std::vector<hir::AliasingEffect>{}, at(26), std::nullopt});
  add_block(fn, 24, t::Unsupported{at(27), loc(8, 0, 8, 2)});

  // Two outlined functions follow the main one.
  hir::HirFunction outlined = empty_function();
  outlined.id = "_temp";
  env.outlined_functions.emplace_back(std::move(outlined), hir::ZoruzFunctionType::Component);
  // Has neither an id nor a function type, in contrast to the outlined function before it.
  env.outlined_functions.emplace_back(empty_function(), std::nullopt);

  auto text = debug_hir(fn, env);
  // With WRITE_GOLDEN set, the actual text goes to /tmp and not over the golden file, so an
  // intended change still has to be copied into the goldens directory by hand.
  if (std::getenv("WRITE_GOLDEN")) std::ofstream("/tmp/every_terminal_kind.txt") << text;
  EXPECT_EQ(text, read_golden("every_terminal_kind.txt"));
}

TEST(DebugHir, FormatIntoKeepsDepthAndSeenIdentifiers) {
  Environment env = Environment::with_config(EnvironmentConfig{});
  // Identifier 0 has to exist in the environment. Otherwise it would print in short form anyway,
  // and the test would say nothing about seen_identifiers.
  env.next_identifier_id();
  hir::HirFunction fn = empty_function();
  fn.params = {place(0)};
  hir::print::PrintFormatter printer(env);
  // Fields are expected one level deeper than the caller's indent, at two spaces a level: (3 + 1)
  // * 2 = 8 spaces before "id", and 10 before the entries of params.
  printer.indent = 3;
  printer.seen_identifiers.insert(hir::IdentifierId(0));
  format_hir_function_into(printer, fn);
  // The caller's depth must be back in place, or whatever it prints next would be shifted.
  EXPECT_EQ(printer.indent, 3u);
  // Guards the indexing below, which reaches output[7]; the printer keeps one string per line.
  ASSERT_GT(printer.output.size(), 7u);
  EXPECT_EQ(printer.output[0], "        id: null");
  EXPECT_EQ(printer.output[6], "        params:");
  // As identifier 0 was marked as seen beforehand, the place shows only Identifier(0) and not the
  // identifier's details.
  EXPECT_EQ(printer.output[7],
            "          [0]: Place { identifier: Identifier(0), effect: read, reactive: false, loc: generated }");
}

}  // namespace
}  // namespace zoruz_compiler::debug_print
