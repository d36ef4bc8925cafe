// The debug text of reactive trees built by hand: its fixed header, statement, value and
// terminal lines and depths. Places, scopes and instruction values are the HIR printer's texts.
#include <gtest/gtest.h>

#include "tree_fixture.h"

namespace print_reactive_function_test_file {

namespace {

using namespace tree_fixture;
namespace k = rs::terminals;
namespace v = rs::values;
using rs::ReactiveTerminalTargetKind;

// The lines every dump starts with, for a function named "f" without parameters or directives.
Lines header() {
  Lines lines;
  lines.add(1, "id: \"f\"").add(1, "name_hint: null").add(1, "generator: false").add(1, "is_async: false");
  lines.add(1, "loc: generated").add(1, "params:").add(1, "directives:").add(1, "").add(1, "Body:");
  return lines;
}
// Appends to the caller's Lines in place and returns the same object, so a test can chain .text()
// onto the call. Call it once per expectation: a second call on the same Lines would add the
// closing lines again.
Lines& footer(Lines& lines) { return lines.add(0, "").add(0, "Environment:").add(1, "Errors: []"); }

// Sets the id and the body only. The other fields keep their defaults, and header() spells those
// out as text, so a test that changes one of them has to write its own header lines.
rs::ReactiveFunction function_f(rs::ReactiveBlock body) {
  rs::ReactiveFunction fn;
  fn.id = "f";
  fn.body = std::move(body);
  return fn;
}

// Prints with the environment of the tree that made the places. The expected lines must be built
// from that same environment, because identifiers and scopes are looked up in it by id.
std::string print(const Tree& tree, const rs::ReactiveFunction& fn) {
  return rs::print_reactive_function(fn, *tree.env);
}

TEST(PrintReactiveFunction, EmptyBody) {
  Tree tree;
  const auto text = print(tree, function_f({}));
  Lines expected = header();
  // The body is empty, so nothing stands between the header and the footer: "Body:" is followed
  // directly by the blank line.
  EXPECT_EQ(text, footer(expected).text());
  // The line before "Body:" is two spaces, the one before "Environment:" empty, no final newline.
  EXPECT_NE(text.find("  directives:\n  \n  Body:\n\nEnvironment:\n  Errors: []"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
}

// Sets the header fields that header() assumes to be default and leaves the id unset, so the
// expectation is written out in full and the id line reads null without quotes.
TEST(PrintReactiveFunction, HeaderFieldsParamsAndDirectives) {
  Tree tree;
  rs::ReactiveFunction fn;
  fn.name_hint = "Foo[x]";
  fn.generator = true;
  fn.is_async = true;
  fn.loc = hir::SourceLocation{{2, 4, std::nullopt}, {3, 1, std::nullopt}};
  const auto a = tree.named("a");
  const auto rest = tree.named("rest");
  // A plain parameter uses its index as the label of the place, so "[0]" heads the place at depth
  // 2. A spread takes a line of its own for the index, and its place follows one level deeper
  // under the label "place".
  fn.params = {a, hir::SpreadPlace{rest}};
  fn.directives = {"use strict", "worklet"};
  Lines expected;
  expected.add(1, "id: null").add(1, "name_hint: \"Foo[x]\"").add(1, "generator: true").add(1, "is_async: true");
  expected.add(1, "loc: 2:4-3:1").add(1, "params:").raw(place_full(*tree.env, "[0]", a, 2)).add(2, "[1] Spread:");
  expected.raw(place_full(*tree.env, "place", rest, 3));
  // Directives are quoted and indexed at depth 2. The line of two spaces before "Body:" stays even
  // when the list above it has entries.
  expected.add(1, "directives:").add(2, "[0] \"use strict\"").add(2, "[1] \"worklet\"").add(1, "").add(1, "Body:");
  EXPECT_EQ(print(tree, fn), footer(expected).text());
}

// Fixes the depths the later tests build on: the statement at 2, its label and terminal at 3, the
// terminal's head at 4 and the terminal's own fields at 5.
TEST(PrintReactiveFunction, ReturnOfATemporary) {
  Tree tree;
  const auto t0 = tree.temp();
  rs::ReactiveBlock body;
  body.push_back(statement(k::Return{t0, at(3), std::nullopt}));
  Lines expected = header();
  expected.add(2, "ReactiveTerminalStatement {").add(3, "label: null").add(3, "terminal:").add(4, "Return {");
  expected.raw(place_full(*tree.env, "value", t0, 5)).add(5, "id: 3").add(5, "loc: generated").add(4, "}");
  expected.add(2, "}");
  EXPECT_EQ(print(tree, function_f(std::move(body))), footer(expected).text());
}

// The same identifier in full the first time, on one line after, across nested blocks.
TEST(PrintReactiveFunction, IdentifierMetTwice) {
  // The If tests x before its consequent returns x, and both places hold the same identifier. The
  // printer must therefore remember what it has printed when it goes down into a nested block.
  Tree tree;
  const auto x = tree.named("x");
  rs::ReactiveBlock consequent;
  consequent.push_back(statement(k::Return{x, at(2), std::nullopt}));
  rs::ReactiveBlock body;
  body.push_back(statement(k::If{x, std::move(consequent), std::nullopt, at(1), std::nullopt},
                           rs::ReactiveLabel{hir::BlockId(4), false}));
  Lines expected = header();
  expected.add(2, "ReactiveTerminalStatement {").add(3, "label: { id: bb4, implicit: false }").add(3, "terminal:");
  // The test is the first meeting with x and takes the full form at depth 5. Each nested block
  // adds four levels to a terminal's fields, so the return inside the consequent has its fields at
  // 9 and refers to x on one line.
  expected.add(4, "If {").raw(place_full(*tree.env, "test", x, 5)).add(5, "consequent:");
  expected.add(6, "ReactiveTerminalStatement {").add(7, "label: null").add(7, "terminal:").add(8, "Return {");
  expected.raw(place_line(*tree.env, "value", x, 9)).add(9, "id: 2").add(9, "loc: generated").add(8, "}").add(6, "}");
  // An alternate that is absent prints null on the line of its label. One that is present but
  // empty prints the bare label, as the If in EveryTerminalKindAndValueForm shows.
  expected.add(5, "alternate: null").add(5, "id: 1").add(5, "loc: generated").add(4, "}").add(2, "}");
  const auto text = print(tree, function_f(std::move(body)));
  EXPECT_EQ(text, footer(expected).text());
  // Keeps the test meaningful: if both helpers gave the same text at this depth, the comparison
  // above could not tell a full print from a short one.
  EXPECT_NE(place_full(*tree.env, "value", x, 9), place_line(*tree.env, "value", x, 9));
}

// Covers the three states of the effects field: not set prints null, set but empty prints the
// label alone, and a filled list prints indexed entries one level deeper.
TEST(PrintReactiveFunction, EffectsAbsentAndEmpty) {
  Tree tree;
  const auto t0 = tree.temp();
  const auto t1 = tree.temp();
  const auto t2 = tree.temp();
  rs::ReactiveBlock body;
  body.push_back(
      rs::ReactiveStatement(instruction(1, t0, plain(hir::values::Primitive{hir::PrimitiveValue{1.0}, std::nullopt}))));
  auto empty = instruction(2, t1, load(t0));
  // Engages the optional with an empty vector, which is a different state from leaving it unset as
  // the first instruction does.
  empty.effects.emplace();
  body.push_back(rs::ReactiveStatement(std::move(empty)));
  const hir::AliasingEffect freeze = hir::aliasing::Freeze{t0, hir::ValueReason::Other};
  auto one = instruction(3, t2, load(t0));
  one.effects = std::vector<hir::AliasingEffect>{freeze};
  // Without an lvalue the field prints null, so t2 is needed only to build the instruction and
  // does not appear in the expected text.
  one.lvalue.reset();
  body.push_back(rs::ReactiveStatement(std::move(one)));
  const auto text = print(tree, function_f(std::move(body)));
  // The wording of an effect is taken from the HIR formatter, so this test fixes only the index,
  // the depth and the place of the effect within the instruction.
  hir::print::PrintFormatter effects(*tree.env);
  Lines expected = header();
  expected.add(2, "ReactiveInstruction {").add(3, "id: 1").raw(place_full(*tree.env, "lvalue", t0, 3)).add(3, "value:");
  expected.raw(value_text(*tree.env, hir::values::Primitive{hir::PrimitiveValue{1.0}, std::nullopt}, 4));
  expected.add(3, "effects: null").add(3, "loc: generated").add(2, "}");
  expected.add(2, "ReactiveInstruction {").add(3, "id: 2").raw(place_full(*tree.env, "lvalue", t1, 3)).add(3, "value:");
  expected.raw(value_text(*tree.env, hir::values::LoadLocal{t0, std::nullopt}, 4));
  expected.add(3, "effects:").add(3, "loc: generated").add(2, "}");
  expected.add(2, "ReactiveInstruction {").add(3, "id: 3").add(3, "lvalue: null").add(3, "value:");
  expected.raw(value_text(*tree.env, hir::values::LoadLocal{t0, std::nullopt}, 4));
  expected.add(3, "effects:").add(4, "[0] " + effects.format_effect(freeze)).add(3, "loc: generated").add(2, "}");
  EXPECT_EQ(text, footer(expected).text());
}

// A scope around a switch with a default case and a case without a block.
TEST(PrintReactiveFunction, ScopeWithASwitch) {
  // The two cases leave out opposite halves: the first has a test but no block, the second a block
  // but no test, which makes it the default case.
  Tree tree;
  const auto x = tree.named("x");
  const auto scope = tree.scope();
  rs::ReactiveBlock first;
  first.push_back(statement(k::Break{hir::BlockId(3), ReactiveTerminalTargetKind::Implicit, at(2), std::nullopt}));
  std::vector<rs::ReactiveSwitchCase> cases;
  // A missing block prints "undefined" while a missing test prints "null". The two words are not
  // interchangeable in the expected text.
  cases.push_back(rs::ReactiveSwitchCase{x, std::nullopt});
  cases.push_back(rs::ReactiveSwitchCase{std::nullopt, std::move(first)});
  rs::ReactiveBlock inside;
  inside.push_back(
      statement(k::Switch{x, std::move(cases), at(1), std::nullopt}, rs::ReactiveLabel{hir::BlockId(3), false}));
  rs::ReactiveBlock body;
  body.push_back(rs::ReactiveStatement(rs::ReactiveScopeBlock{scope, std::move(inside)}));
  Lines expected = header();
  // The scope's own text and the "instructions:" label are siblings at depth 3, and the statements
  // inside start at 4. That is two levels deeper than the same statements directly in the body.
  expected.add(2, "ReactiveScopeBlock {").raw(scope_full(*tree.env, scope, 3)).add(3, "instructions:");
  expected.add(4, "ReactiveTerminalStatement {").add(5, "label: { id: bb3, implicit: false }").add(5, "terminal:");
  expected.add(6, "Switch {").raw(place_full(*tree.env, "test", x, 7)).add(7, "cases:");
  // The switch's own test has already printed x in full, so the case test refers to it on one
  // line.
  expected.add(8, "[0] {").raw(place_line(*tree.env, "test", x, 9)).add(9, "block: undefined").add(8, "}");
  expected.add(8, "[1] {").add(9, "test: null").add(9, "block:");
  expected.add(10, "ReactiveTerminalStatement {").add(11, "label: null").add(11, "terminal:").add(12, "Break {");
  // A break prints its targetKind between the id and the location, unlike the terminals that end
  // in id and loc directly.
  expected.add(13, "target: bb3").add(13, "id: 2").add(13, "targetKind: \"implicit\"").add(13, "loc: generated");
  expected.add(12, "}").add(10, "}").add(8, "}");
  expected.add(7, "id: 1").add(7, "loc: generated").add(6, "}").add(4, "}").add(2, "}");
  EXPECT_EQ(print(tree, function_f(std::move(body))), footer(expected).text());
}

// Every terminal kind once, with every value form; x is a parameter, so it prints in full there
// and on one line everywhere else.
TEST(PrintReactiveFunction, EveryTerminalKindAndValueForm) {
  Tree tree;
  const auto x = tree.named("x");
  const auto t = tree.temp();
  const auto& env = *tree.env;
  rs::ReactiveFunction fn = function_f({});
  fn.params = {x};
  // A reference into fn, so the statements go straight into the function that is printed. Their
  // order here must match the order of the open and close calls below.
  auto& body = fn.body;
  // Terminals are numbered 1 to 13 in order. Ids 20 to 22 belong to instructions and values inside
  // them, so a misplaced id shows up in the comparison.
  body.push_back(statement(k::Break{hir::BlockId(1), ReactiveTerminalTargetKind::Labeled, at(1), std::nullopt}));
  body.push_back(statement(k::Continue{hir::BlockId(2), ReactiveTerminalTargetKind::Unlabeled, at(2), std::nullopt},
                           rs::ReactiveLabel{hir::BlockId(7), true}));
  body.push_back(statement(k::Return{x, at(3), std::nullopt}));
  body.push_back(statement(k::Throw{x, at(4), std::nullopt}));
  // No cases at all: the "cases:" label is still printed, with nothing below it.
  body.push_back(statement(k::Switch{x, {}, at(5), std::nullopt}));
  body.push_back(statement(k::DoWhile{{}, load(x), at(6), std::nullopt}));
  body.push_back(statement(k::While{
      rs::ReactiveValue(v::LogicalExpression{hir::LogicalOperator::NullishCoalescing, load(x), load(x), std::nullopt}),
      {},
      at(7),
      std::nullopt}));
  std::vector<rs::ReactiveInstruction> seq;
  // This is the first place where t is met, so it prints in full as the lvalue of this instruction
  // and on one line in the loads of t that follow.
  seq.push_back(instruction(20, t, load(x)));
  // The init is a sequence, the test a conditional and the update is absent, so one loop covers
  // two nested value forms and the null update.
  body.push_back(
      statement(k::For{rs::ReactiveValue(v::SequenceExpression{std::move(seq), at(21), load(t), std::nullopt}),
                       rs::ReactiveValue(v::ConditionalExpression{load(x), load(t), load(x), std::nullopt}),
                       std::nullopt,
                       {},
                       at(8),
                       std::nullopt}));
  body.push_back(statement(k::ForOf{rs::ReactiveValue(v::OptionalExpression{at(22), load(x), true, std::nullopt}),
                                    load(x),
                                    {},
                                    at(9),
                                    std::nullopt}));
  body.push_back(statement(k::ForIn{load(x), {}, at(10), std::nullopt}));
  // The alternate is an empty block rather than nullopt, so the expected line is "alternate:"
  // without null.
  body.push_back(statement(k::If{x, {}, rs::ReactiveBlock{}, at(11), std::nullopt}));
  body.push_back(statement(k::Label{{}, at(12), std::nullopt}));
  body.push_back(statement(k::Try{{}, std::nullopt, {}, at(13), std::nullopt}));

  const auto load_x = [&](std::uint32_t depth) {
    return value_text(env, hir::values::LoadLocal{x, std::nullopt}, depth);
  };
  const auto load_t = [&](std::uint32_t depth) {
    return value_text(env, hir::values::LoadLocal{t, std::nullopt}, depth);
  };
  Lines e;
  e.add(1, "id: \"f\"").add(1, "name_hint: null").add(1, "generator: false").add(1, "is_async: false");
  e.add(1, "loc: generated").add(1, "params:").raw(place_full(env, "[0]", x, 2)).add(1, "directives:").add(1, "");
  e.add(1, "Body:");
  // Writes the lines shared by all terminals, down to the head at depth 4. Each open needs its
  // matching end, either through close or by hand, or the braces no longer balance.
  const auto open = [&](const char* label, const char* head) {
    e.add(2, "ReactiveTerminalStatement {").add(3, label).add(3, "terminal:").add(4, head);
  };
  const auto close = [&](std::uint32_t id) {
    e.add(5, "id: " + std::to_string(id)).add(5, "loc: generated").add(4, "}").add(2, "}");
  };
  open("label: null", "Break {");
  // Written by hand rather than with close, because targetKind has to come between the id and the
  // location. The Continue below needs the same.
  e.add(5, "target: bb1")
      .add(5, "id: 1")
      .add(5, "targetKind: \"labeled\"")
      .add(5, "loc: generated")
      .add(4, "}")
      .add(2, "}");
  open("label: { id: bb7, implicit: true }", "Continue {");
  e.add(5, "target: bb2")
      .add(5, "id: 2")
      .add(5, "targetKind: \"unlabeled\"")
      .add(5, "loc: generated")
      .add(4, "}")
      .add(2, "}");
  open("label: null", "Return {");
  e.raw(place_line(env, "value", x, 5));
  close(3);
  open("label: null", "Throw {");
  e.raw(place_line(env, "value", x, 5));
  close(4);
  open("label: null", "Switch {");
  e.raw(place_line(env, "test", x, 5)).add(5, "cases:");
  close(5);
  open("label: null", "DoWhile {");
  // A do-while prints its loop before its test, the reverse of the While below. The empty loop
  // leaves only its label.
  e.add(5, "loop:").add(5, "test:").raw(load_x(6));
  close(6);
  open("label: null", "While {");
  // The value's head stands one level below "test:", its fields at 7 and its operands at 8. The
  // operator prints as its quoted source symbol.
  e.add(5, "test:").add(6, "LogicalExpression {").add(7, "operator: \"??\"").add(7, "left:").raw(load_x(8));
  e.add(7, "right:").raw(load_x(8)).add(7, "loc: generated").add(6, "}").add(5, "loop:");
  close(7);
  open("label: null", "For {");
  // A sequence puts the index on a line of its own, "[0]:", and the instruction one level under
  // it. Depths run 7 for "instructions:", 8 for the index, 9 for the instruction, 10 for its
  // fields and 11 for its value.
  e.add(5, "init:").add(6, "SequenceExpression {").add(7, "instructions:").add(8, "[0]:");
  e.add(9, "ReactiveInstruction {")
      .add(10, "id: 20")
      .raw(place_full(env, "lvalue", t, 10))
      .add(10, "value:")
      .raw(load_x(11));
  e.add(10, "effects: null").add(10, "loc: generated").add(9, "}");
  // Id 21 is that of the sequence itself, not of the instruction inside it, which has 20.
  e.add(7, "id: 21").add(7, "value:").raw(load_t(8)).add(7, "loc: generated").add(6, "}");
  e.add(5, "test:")
      .add(6, "ConditionalExpression {")
      .add(7, "test:")
      .raw(load_x(8))
      .add(7, "consequent:")
      .raw(load_t(8));
  e.add(7, "alternate:").raw(load_x(8)).add(7, "loc: generated").add(6, "}");
  e.add(5, "update: null").add(5, "loop:");
  close(8);
  open("label: null", "ForOf {");
  e.add(5, "init:").add(6, "OptionalExpression {").add(7, "id: 22").add(7, "value:").raw(load_x(8));
  e.add(7, "optional: true").add(7, "loc: generated").add(6, "}").add(5, "test:").raw(load_x(6)).add(5, "loop:");
  close(9);
  open("label: null", "ForIn {");
  e.add(5, "init:").raw(load_x(6)).add(5, "loop:");
  close(10);
  open("label: null", "If {");
  e.raw(place_line(env, "test", x, 5)).add(5, "consequent:").add(5, "alternate:");
  close(11);
  open("label: null", "Label {");
  e.add(5, "block:");
  close(12);
  open("label: null", "Try {");
  // The absent handler binding prints null, while the handler, being an empty block, prints only
  // its label.
  e.add(5, "block:").add(5, "handlerBinding: null").add(5, "handler:");
  close(13);
  EXPECT_EQ(rs::print_reactive_function(fn, env), footer(e).text());
}

// Without a nested-function printer a function value prints as the HIR printer's placeholder;
// with one, the printer writes the lowered function in place.
TEST(PrintReactiveFunction, NestedFunctionsThroughTheFormatter) {
  Tree tree;
  const auto t0 = tree.temp();
  // The function is stored in the environment and the expression holds only its id. It is the
  // first one pushed, hence the 0 in the placeholder.
  const auto id = tree.env->functions.push(hir::HirFunction{});
  rs::ReactiveBlock body;
  body.push_back(rs::ReactiveStatement(
      instruction(1, t0, plain(hir::values::FunctionExpression{std::nullopt, std::nullopt, {}, id, std::nullopt}))));
  const auto fn = function_f(std::move(body));
  const auto without = rs::debug_reactive_function_with_formatter(fn, *tree.env, {}, {});
  EXPECT_NE(without.find("<function 0>"), std::string::npos) << without;
  int calls = 0;
  // The callback ignores the function it is given and writes one marker line through the
  // formatter, so finding the marker shows that its output landed in the dump.
  const auto with = rs::debug_reactive_function_with_formatter(
      fn, *tree.env, {}, [&](hir::print::PrintFormatter& p, const hir::HirFunction&) {
        ++calls;
        p.line("<nested here>");
      });
  // One function value in the body must lead to exactly one call; a second would mean the function
  // is visited twice.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(with.find("<nested here>"), std::string::npos) << with;
}

}  // namespace

}  // namespace print_reactive_function_test_file
