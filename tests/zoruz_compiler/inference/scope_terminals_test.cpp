// Scope shaping on the HIR: fbt and macro operands pulled into their invocation's scope, scope
// ranges aligned to block scopes, overlapping scopes merged, scope terminals built and scopes
// around hook calls flattened. Dumps of small components against goldens, and range tables on
// HIR built by hand.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/verify.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/inference.h"

namespace scope_terminals_test_file {

namespace hir = zoruz_compiler_hir;
namespace verify = zoruz_compiler_hir::verify;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
namespace inf = zoruz_compiler_inference;
using hir::BlockId;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::ScopeId;

// A function built by hand: named scopes and identifiers, blocks of plain definitions and uses.
struct Hand {
  hir::environment::Environment env = hir::environment::Environment::with_config({});
  hir::HirFunction fn;
  std::map<std::string, ScopeId> scopes;
  std::map<std::string, IdentifierId> identifiers;

  ScopeId scope(const std::string& name, std::uint32_t start, std::uint32_t end) {
    auto id = *env.make_scope(std::nullopt);
    auto& range = (*env.scopes.get(id))->range;
    range.start = EvaluationOrder(start);
    range.end = EvaluationOrder(end);
    scopes[name] = id;
    return id;
  }
  // A member sharing its scope's range, or, with `own`, holding a range of its own.
  IdentifierId member(const std::string& name, const std::string& scope_name,
                      std::optional<std::pair<std::uint32_t, std::uint32_t>> own = std::nullopt) {
    auto id = env.next_identifier_id();
    auto scope = scopes.at(scope_name);
    (*env.identifiers.get(id))->scope = scope;
    auto range = (*env.scopes.get(scope))->range;
    if (own)
      range = hir::MutableRange{EvaluationOrder(own->first), EvaluationOrder(own->second), env.new_range_identity()};
    EXPECT_TRUE(env.set_identifier_range(id, range));
    identifiers[name] = id;
    return id;
  }
  IdentifierId temp() { return env.next_identifier_id(); }
  void block(std::uint32_t id, hir::BlockKind kind, std::vector<hir::Instruction> instructions,
             hir::Terminal terminal) {
    hir::BasicBlock block;
    block.id = BlockId(id);
    block.kind = kind;
    for (auto& instruction : instructions) {
      block.instructions.push_back(hir::InstructionId(static_cast<std::uint32_t>(fn.instructions.size())));
      fn.instructions.push_back(std::move(instruction));
    }
    block.terminal = std::move(terminal);
    fn.body.blocks.emplace(block.id, std::move(block));
    env.next_block_id = std::max(env.next_block_id, id + 1);
  }
  static hir::Place place(IdentifierId id) { return hir::Place{id}; }
  // An instruction at `id` writing `lvalue` (a fresh temporary when absent).
  hir::Instruction def(std::uint32_t id, std::optional<IdentifierId> lvalue = std::nullopt) {
    hir::Instruction instruction;
    instruction.id = EvaluationOrder(id);
    instruction.lvalue = place(lvalue ? *lvalue : temp());
    instruction.value = v::Primitive{hir::UndefinedValue{}, std::nullopt};
    return instruction;
  }
  // An instruction at `id` reading `operand` into a fresh temporary.
  hir::Instruction use(std::uint32_t id, IdentifierId operand) {
    auto instruction = def(id);
    instruction.value = v::LoadLocal{place(operand), std::nullopt};
    return instruction;
  }
  hir::Place test() { return place(temp()); }

  // "A [s:e)" per scope, then "a [s:e) @A" per identifier, in name order.
  std::string ranges() {
    std::map<std::uint32_t, std::string> scope_names;
    for (const auto& [name, id] : scopes) scope_names[id.value] = name;
    std::string out;
    for (const auto& [name, id] : scopes) {
      const auto& r = (*env.scopes.get(id))->range;
      out += fmt::format("{} [{}:{}) ", name, r.start.value, r.end.value);
    }
    for (const auto& [name, id] : identifiers) {
      const auto& identifier = **env.identifiers.get(id);
      out +=
          fmt::format("{} [{}:{}) @{} ", name, identifier.mutable_range.start.value, identifier.mutable_range.end.value,
                      identifier.scope ? scope_names[identifier.scope->value] : "-");
    }
    if (!out.empty()) out.pop_back();
    return out;
  }
  // One line per block in order: its id, its instruction ids and its terminal.
  std::string blocks() {
    std::map<std::uint32_t, std::string> scope_names;
    for (const auto& [name, id] : scopes) scope_names[id.value] = name;
    std::string out;
    for (const auto& [id, block] : fn.body.blocks) {
      out += fmt::format("bb{} [", id.value);
      for (std::size_t i = 0; i < block.instructions.size(); ++i)
        out += fmt::format("{}{}", i ? "," : "", fn.instructions[block.instructions[i].value].id.value);
      out += "] ";
      if (const auto* scope = std::get_if<t::Scope>(&block.terminal))
        out += fmt::format("Scope @{} bb{} ft bb{}", scope_names[scope->scope.value], scope->block.value,
                           scope->fallthrough.value);
      else if (const auto* go = std::get_if<t::Goto>(&block.terminal))
        out += fmt::format("Goto bb{}", go->block.value);
      else
        out += hir::kind_name(block.terminal);
      out += fmt::format(" {}\n", hir::terminal_id(block.terminal).value);
    }
    return out;
  }
};

using Pass = zoruz_compiler_diagnostics::CompilerResult<void> (*)(hir::HirFunction&, hir::environment::Environment&);

struct RangeRow {
  std::string name;
  void (*build)(Hand&);
  std::string expected;
};

void expect_ranges(Pass pass, const std::vector<RangeRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand hand;
    row.build(hand);
    auto result = pass(hand.fn, hand.env);
    ASSERT_TRUE(result) << result.error().to_string_for_event();
    EXPECT_EQ(hand.ranges(), row.expected);
  }
}

// Builds a hand-made function, marks its predecessors as lowering leaves them, and builds the
// scope terminals, which must succeed.
void build_scope_terminals(Hand& hand, void (*build)(Hand&)) {
  build(hand);
  zoruz_compiler_hir::mark_predecessors(hand.fn.body);
  auto result = inf::build_reactive_scope_terminals_hir(hand.fn, hand.env);
  ASSERT_TRUE(result) << result.error().to_string_for_event();
}

TEST(AlignReactiveScopesToBlockScopesHIR, RangeTable) {
  using K = hir::BlockKind;
  expect_ranges(
      inf::align_reactive_scopes_to_block_scopes_hir,
      {
          // S begins in the consequent and is open at the fallthrough: its start moves to the If;
          // T ends past the If: its end moves to the fallthrough; o keeps a range of its own.
          {"if_widening",
           [](Hand& h) {
             h.scope("S", 3, 7);
             h.scope("T", 1, 3);
             auto s = h.member("s", "S");
             auto t_ = h.member("t", "T");
             h.member("o", "S", std::pair{3u, 4u});
             h.block(0, K::Block, {h.def(1, t_)},
                     t::If{h.test(), BlockId(1), BlockId(2), BlockId(3), EvaluationOrder(2)});
             h.block(1, K::Block, {h.def(3, s)}, t::Goto{BlockId(3), hir::GotoVariant::Break, EvaluationOrder(4)});
             h.block(2, K::Block, {}, t::Goto{BlockId(3), hir::GotoVariant::Break, EvaluationOrder(5)});
             h.block(3, K::Block, {h.use(6, s)},
                     t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(7)});
           },
           "S [2:7) T [1:6) o [3:4) @S s [2:7) @S t [1:6) @T"},
          // First recorded in a ternary's branch: the whole ternary, from its terminal to its fallthrough.
          {"ternary_value_range",
           [](Hand& h) {
             h.scope("S", 4, 5);
             auto s = h.member("s", "S");
             h.block(0, K::Block, {}, t::Ternary{BlockId(1), BlockId(4), EvaluationOrder(1)});
             auto c = h.temp();
             h.block(1, K::Value, {h.def(2, c)},
                     t::Branch{h.place(c), BlockId(2), BlockId(3), BlockId(4), EvaluationOrder(3)});
             h.block(2, K::Value, {h.def(4, s)}, t::Goto{BlockId(4), hir::GotoVariant::Break, EvaluationOrder(5)});
             h.block(3, K::Value, {h.def(6)}, t::Goto{BlockId(4), hir::GotoVariant::Break, EvaluationOrder(7)});
             h.block(4, K::Block, {h.def(8)},
                     t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(9)});
           },
           "S [1:8) s [1:8) @S"},
          // A break from inside a loop to the label around it widens to the labelled statement.
          {"labelled_break_out_of_loop",
           [](Hand& h) {
             h.scope("S", 5, 8);
             auto s = h.member("s", "S");
             h.block(0, K::Block, {}, t::Label{BlockId(1), BlockId(5), EvaluationOrder(1)});
             h.block(1, K::Block, {}, t::While{BlockId(2), BlockId(3), BlockId(4), EvaluationOrder(2)});
             auto c = h.temp();
             h.block(2, K::Loop, {h.def(3, c)},
                     t::Branch{h.place(c), BlockId(3), BlockId(4), BlockId(4), EvaluationOrder(4)});
             h.block(3, K::Block, {h.def(5, s), h.def(6)},
                     t::Goto{BlockId(5), hir::GotoVariant::Break, EvaluationOrder(7)});
             h.block(4, K::Block, {}, t::Goto{BlockId(5), hir::GotoVariant::Break, EvaluationOrder(8)});
             h.block(5, K::Block, {h.def(9)},
                     t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(10)});
           },
           "S [1:9) s [1:9) @S"},
          // A break past two enclosing constructs widens to the outermost one it leaves, from its
          // terminal to its fallthrough; the breaks out of the inner ones that follow widen nothing.
          {"labelled_break_out_of_two_constructs",
           [](Hand& h) {
             h.scope("S", 6, 9);
             auto s = h.member("s", "S");
             h.block(0, K::Block, {}, t::Label{BlockId(1), BlockId(7), EvaluationOrder(1)});
             h.block(1, K::Block, {}, t::Label{BlockId(2), BlockId(6), EvaluationOrder(2)});
             h.block(2, K::Block, {}, t::While{BlockId(3), BlockId(4), BlockId(5), EvaluationOrder(3)});
             auto c = h.temp();
             h.block(3, K::Loop, {h.def(4, c)},
                     t::Branch{h.place(c), BlockId(4), BlockId(5), BlockId(5), EvaluationOrder(5)});
             h.block(4, K::Block, {h.def(6, s), h.def(7)},
                     t::Goto{BlockId(7), hir::GotoVariant::Break, EvaluationOrder(8)});
             h.block(5, K::Block, {}, t::Goto{BlockId(6), hir::GotoVariant::Break, EvaluationOrder(9)});
             h.block(6, K::Block, {}, t::Goto{BlockId(7), hir::GotoVariant::Break, EvaluationOrder(10)});
             h.block(7, K::Block, {h.def(11)},
                     t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(12)});
           },
           "S [1:11) s [1:11) @S"},
          // First recorded in a `For` init block (kind loop): the whole loop.
          {"for_loop_block",
           [](Hand& h) {
             h.scope("S", 2, 3);
             auto s = h.member("s", "S");
             h.block(0, K::Block, {},
                     t::For{BlockId(1), BlockId(2), std::nullopt, BlockId(3), BlockId(4), EvaluationOrder(1)});
             h.block(1, K::Loop, {h.def(2, s)}, t::Goto{BlockId(2), hir::GotoVariant::Break, EvaluationOrder(3)});
             auto c = h.temp();
             h.block(2, K::Loop, {h.def(4, c)},
                     t::Branch{h.place(c), BlockId(3), BlockId(4), BlockId(4), EvaluationOrder(5)});
             h.block(3, K::Block, {h.def(6)}, t::Goto{BlockId(2), hir::GotoVariant::Continue, EvaluationOrder(7)});
             h.block(4, K::Block, {h.def(8)},
                     t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(9)});
           },
           "S [1:8) s [1:8) @S"},
      });
}

TEST(AlignReactiveScopesToBlockScopesHIR, ValueBlockWithoutFallthroughIsAnInternalFault) {
  Hand h;
  h.block(0, hir::BlockKind::Block, {}, t::Goto{BlockId(1), hir::GotoVariant::Break, EvaluationOrder(1)});
  h.block(1, hir::BlockKind::Value, {}, t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(2)});
  auto result = inf::align_reactive_scopes_to_block_scopes_hir(h.fn, h.env);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().to_string_for_event().find("Expected a fallthrough for value block"), std::string::npos);
}

// One block of definitions at the given ids, ending in a return at `end`.
void straight(Hand& h, const std::vector<std::pair<std::uint32_t, std::optional<IdentifierId>>>& defs,
              std::uint32_t end) {
  std::vector<hir::Instruction> instructions;
  for (const auto& [id, lvalue] : defs) instructions.push_back(h.def(id, lvalue));
  h.block(0, hir::BlockKind::Block, std::move(instructions),
          t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(end)});
}

// C [1:10) holds c (own range [1:5), of `type`), D [2:6) opens inside C, and a function
// expression at 4 captures c.
void capture_row(Hand& h, hir::Type type) {
  h.scope("C", 1, 10);
  h.scope("D", 2, 6);
  auto c0 = h.member("c0", "C");
  auto c = h.member("c", "C", std::pair{1u, 5u});
  auto d = h.member("d", "D");
  **h.env.types.get((*h.env.identifiers.get(c))->type) = std::move(type);
  hir::HirFunction inner;
  inner.context.push_back(h.place(c));
  auto inner_id = h.env.functions.push(std::move(inner));
  auto capture = h.def(4);
  capture.value = v::FunctionExpression{std::nullopt, std::nullopt,
                                        hir::FunctionExpressionType::ArrowFunctionExpression, inner_id, std::nullopt};
  std::vector<hir::Instruction> instructions{h.def(1, c0), h.def(2, d), h.def(3), std::move(capture)};
  for (std::uint32_t id = 5; id < 10; ++id) instructions.push_back(h.def(id));
  h.block(0, hir::BlockKind::Block, std::move(instructions),
          t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(10)});
}

// A [1:4) holds a (defined at 1); the property of a method call is loaded at `load` into a
// temporary, and the call at 5 reads it; with `argument`, B [4:5) holds the call's argument b.
// With `far_property`, the property's id is 64 past that of the lvalue at 3, so both have one
// bit in the pass's filter of property ids.
void method_call_row(Hand& h, std::uint32_t load, bool argument, bool far_property = false) {
  h.scope("A", 1, 4);
  auto a = h.member("a", "A");
  std::optional<IdentifierId> b;
  if (argument) {
    h.scope("B", 4, 5);
    b = h.member("b", "B");
  }
  std::optional<IdentifierId> near;
  if (far_property) {
    near = h.temp();
    for (int i = 0; i < 63; ++i) h.temp();
  }
  const auto property = h.temp();
  if (near) {
    EXPECT_EQ(property.value, near->value + 64);
  }
  std::vector<hir::Instruction> instructions;
  for (std::uint32_t id = 1; id < 5; ++id) {
    if (id == 1)
      instructions.push_back(h.def(id, a));
    else if (id == load)
      instructions.push_back(h.def(id, property));
    else if (id == 4 && b)
      instructions.push_back(h.def(id, b));
    else if (id == 3 && near)
      instructions.push_back(h.def(id, near));
    else
      instructions.push_back(h.def(id));
  }
  auto call = h.def(5);
  call.value = v::MethodCall{h.place(a), h.place(property), {}, std::nullopt};
  instructions.push_back(std::move(call));
  h.block(0, hir::BlockKind::Block, std::move(instructions),
          t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(6)});
}

TEST(MergeOverlappingReactiveScopesHIR, RangeTable) {
  expect_ranges(
      inf::merge_overlapping_reactive_scopes_hir,
      {
          // B is still open when A ends: B joins A, A covers both, b keeps B's range.
          {"overlap_1_5_and_3_8",
           [](Hand& h) {
             h.scope("A", 1, 5);
             h.scope("B", 3, 8);
             auto a = h.member("a", "A");
             auto b = h.member("b", "B");
             straight(h, {{1, a}, {2, {}}, {3, b}, {4, {}}, {5, {}}, {6, {}}, {7, {}}}, 8);
           },
           "A [1:8) B [3:8) a [1:8) @A b [3:8) @A"},
          {"equal_ranges_join_on_opening",
           [](Hand& h) {
             h.scope("A", 2, 6);
             h.scope("B", 2, 6);
             auto a = h.member("a", "A");
             auto b = h.member("b", "B");
             straight(h, {{1, {}}, {2, a}, {3, b}, {4, {}}, {5, {}}}, 6);
           },
           "A [2:6) B [2:6) a [2:6) @A b [2:6) @A"},
          // The same with B's member met first: the scope met first is the root.
          {"equal_ranges_keep_the_scope_met_first",
           [](Hand& h) {
             h.scope("A", 2, 6);
             h.scope("B", 2, 6);
             auto a = h.member("a", "A");
             auto b = h.member("b", "B");
             straight(h, {{1, {}}, {2, b}, {3, a}, {4, {}}, {5, {}}}, 6);
           },
           "A [2:6) B [2:6) a [2:6) @B b [2:6) @B"},
          // c of C is used at 4 while mutable, with D opened inside C: D joins C.
          {"use_while_mutable_inside_inner_scope",
           [](Hand& h) {
             h.scope("C", 1, 10);
             h.scope("D", 2, 6);
             auto c0 = h.member("c0", "C");
             auto c = h.member("c", "C", std::pair{1u, 5u});
             auto d = h.member("d", "D");
             std::vector<hir::Instruction> instructions{h.def(1, c0), h.def(2, d), h.def(3), h.use(4, c)};
             for (std::uint32_t id = 5; id < 10; ++id) instructions.push_back(h.def(id));
             h.block(0, hir::BlockKind::Block, std::move(instructions),
                     t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(10)});
           },
           "C [1:10) D [2:6) c [1:5) @C c0 [1:10) @C d [2:6) @C"},
          // The same use after c's range ended joins nothing.
          {"use_after_mutable_range_joins_nothing",
           [](Hand& h) {
             h.scope("C", 1, 10);
             h.scope("D", 2, 6);
             auto c0 = h.member("c0", "C");
             auto c = h.member("c", "C", std::pair{1u, 3u});
             auto d = h.member("d", "D");
             std::vector<hir::Instruction> instructions{h.def(1, c0), h.def(2, d), h.def(3), h.use(4, c)};
             for (std::uint32_t id = 5; id < 10; ++id) instructions.push_back(h.def(id));
             h.block(0, hir::BlockKind::Block, std::move(instructions),
                     t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(10)});
           },
           "C [1:10) D [2:6) c [1:3) @C c0 [1:10) @C d [2:6) @D"},
          // A function expression capturing c at 4: a primitive capture joins nothing, an object
          // capture joins D into C as any other operand would.
          {"primitive_capture_of_a_function_expression", [](Hand& h) { capture_row(h, hir::Type::primitive()); },
           "C [1:10) D [2:6) c [1:5) @C c0 [1:10) @C d [2:6) @D"},
          {"object_capture_of_a_function_expression",
           [](Hand& h) { capture_row(h, hir::Type::object("BuiltInObject")); },
           "C [1:10) D [2:6) c [1:5) @C c0 [1:10) @C d [2:6) @C"},
          // A and B end at 6: B (the later start) closes first, so nesting joins nothing.
          {"closed_by_descending_start",
           [](Hand& h) {
             h.scope("A", 1, 6);
             h.scope("B", 2, 6);
             auto a = h.member("a", "A");
             auto b = h.member("b", "B");
             straight(h, {{1, a}, {2, b}, {3, {}}, {4, {}}, {5, {}}}, 6);
           },
           "A [1:6) B [2:6) a [1:6) @A b [2:6) @B"},
          // Ids 3 and 4 are missing: at 5 only X's end entry (3) is taken, so A (ending at 4) is
          // still open when C opens at 5 and C joins A although the two are disjoint.
          {"id_gaps_keep_a_scope_open_one_id_longer",
           [](Hand& h) {
             h.scope("A", 1, 4);
             h.scope("X", 2, 3);
             h.scope("C", 5, 7);
             auto a = h.member("a", "A");
             auto x = h.member("x", "X");
             auto c = h.member("c", "C");
             straight(h, {{1, a}, {2, x}, {5, c}, {6, {}}}, 7);
           },
           "A [1:7) C [5:7) X [2:3) a [1:7) @A c [5:7) @A x [2:3) @X"},
          // A method call's property loaded at 2 while A is open, the call at 5 after A ended: A
          // (and its members' ranges) reach past the call, so load and call print together.
          {"method_call_after_its_property_extends_the_scope", [](Hand& h) { method_call_row(h, 2, false); },
           "A [1:6) a [1:6) @A"},
          // An argument's scope inside the extended range is nested in it and stays its own.
          {"method_call_argument_scope_stays_nested", [](Hand& h) { method_call_row(h, 2, true); },
           "A [1:6) B [4:5) a [1:6) @A b [4:5) @B"},
          // A property loaded after A ended leaves A as it was.
          {"method_call_property_after_the_scope_changes_nothing", [](Hand& h) { method_call_row(h, 4, false); },
           "A [1:4) a [1:4) @A"},
          // A property id past 64 is still found, and the lvalue sharing its filter bit is no
          // call's property: A reaches past the call once, as with small ids.
          {"method_call_property_sharing_a_filter_bit", [](Hand& h) { method_call_row(h, 2, false, true); },
           "A [1:6) a [1:6) @A"},
      });
}

TEST(BuildReactiveScopeTerminalsHIR, BlockTable) {
  struct Row {
    std::string name;
    void (*build)(Hand&);
    std::string blocks;
    std::string ranges;
  };
  const std::vector<Row> rows{
      // At 5 the Goto out of A comes first; A's fallthrough then opens B.
      {"adjacent_1_5_and_5_8",
       [](Hand& h) {
         h.scope("A", 1, 5);
         h.scope("B", 5, 8);
         auto a = h.member("a", "A");
         auto b = h.member("b", "B");
         straight(h, {{1, a}, {2, {}}, {3, {}}, {4, {}}, {5, b}, {6, {}}, {7, {}}}, 8);
       },
       "bb0 [] Scope @A bb1 ft bb2 1\nbb1 [2,3,4,5] Goto bb2 6\nbb2 [] Scope @B bb3 ft bb4 7\n"
       "bb3 [8,9,10] Goto bb4 11\nbb4 [] Return 12\n",
       "A [1:7) B [7:12) a [1:7) @A b [7:12) @B"},
      // One start: the outer terminal first, its body empty and ending in the inner terminal.
      {"same_start",
       [](Hand& h) {
         h.scope("A", 1, 6);
         h.scope("B", 1, 3);
         auto a = h.member("a", "A");
         auto b = h.member("b", "B");
         straight(h, {{1, a}, {2, b}, {3, {}}, {4, {}}, {5, {}}}, 6);
       },
       "bb0 [] Scope @A bb1 ft bb2 1\nbb1 [] Scope @B bb3 ft bb4 2\nbb3 [3,4] Goto bb4 5\nbb4 [6,7,8] Goto bb2 9\n"
       "bb2 [] Return 10\n",
       "A [1:10) B [2:6) a [1:10) @A b [2:6) @B"},
      // One end: the inner Goto leads to an empty inner fallthrough that ends in the outer Goto.
      {"same_end",
       [](Hand& h) {
         h.scope("A", 1, 5);
         h.scope("B", 3, 5);
         auto a = h.member("a", "A");
         auto b = h.member("b", "B");
         straight(h, {{1, a}, {2, {}}, {3, b}, {4, {}}, {5, {}}}, 6);
       },
       "bb0 [] Scope @A bb1 ft bb2 1\nbb1 [2,3] Scope @B bb3 ft bb4 4\nbb3 [5,6] Goto bb4 7\nbb4 [] Goto bb2 8\n"
       "bb2 [9] Return 10\n",
       "A [1:9) B [4:8) a [1:9) @A b [4:8) @B"},
      // Equal ranges after merging: the lower ScopeId is the outer one.
      {"equal_ranges_by_scope_id",
       [](Hand& h) {
         h.scope("A", 2, 4);
         h.scope("B", 2, 4);
         auto b = h.member("b", "B");
         auto a = h.member("a", "A");
         straight(h, {{1, {}}, {2, b}, {3, a}}, 4);
       },
       "bb0 [1] Scope @A bb1 ft bb2 2\nbb1 [] Scope @B bb3 ft bb4 3\nbb3 [4,5] Goto bb4 6\nbb4 [] Goto bb2 7\n"
       "bb2 [] Return 8\n",
       "A [2:8) B [3:7) a [2:8) @A b [3:7) @B"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand hand;
    ASSERT_NO_FATAL_FAILURE(build_scope_terminals(hand, row.build));
    EXPECT_EQ(hand.blocks(), row.blocks);
    EXPECT_EQ(hand.ranges(), row.ranges);
    EXPECT_EQ(verify::check_after_step("BuildReactiveScopeTerminalsHIR", hand.env, hand.fn), verify::Problems{});
  }
}

// A scope that ends inside a branch or a loop body: its fallthrough is walked before its body, so
// the blocks are not the old order with each block replaced by its pieces. The result is what the
// general ordering and predecessor marking give for the split graph, whatever the layout.
TEST(BuildReactiveScopeTerminalsHIR, ScopeEndingInsideABranchOrLoopTakesTheWalksOrder) {
  using K = hir::BlockKind;
  struct Row {
    std::string name;
    void (*build)(Hand&);
    std::string blocks;
  };
  const std::vector<Row> rows{
      // A opens before the If and ends in its consequent: the alternate comes before A's fallthrough.
      {"ends_in_consequent",
       [](Hand& h) {
         h.scope("A", 1, 4);
         auto a = h.member("a", "A");
         h.block(0, K::Block, {h.def(1, a)}, t::If{h.test(), BlockId(1), BlockId(2), BlockId(3), EvaluationOrder(2)});
         h.block(1, K::Block, {h.def(3), h.use(4, a)}, t::Goto{BlockId(3), hir::GotoVariant::Break, EvaluationOrder(5)});
         h.block(2, K::Block, {h.def(6)}, t::Goto{BlockId(3), hir::GotoVariant::Break, EvaluationOrder(7)});
         h.block(3, K::Block, {h.def(8)}, t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(9)});
       },
       "bb0 [] Scope @A bb4 ft bb5 1\nbb4 [2] If 3\nbb1 [4] Goto bb5 5\nbb2 [6] Goto bb3 7\nbb5 [8] Goto bb3 9\n"
       "bb3 [10] Return 11\n"},
      // A opens before the loop and ends in its body: A's fallthrough leads the test and the body.
      {"ends_in_loop_body",
       [](Hand& h) {
         h.scope("A", 1, 6);
         auto a = h.member("a", "A");
         auto c = h.temp();
         h.block(0, K::Block, {h.def(1, a)}, t::While{BlockId(1), BlockId(2), BlockId(3), EvaluationOrder(2)});
         h.block(1, K::Loop, {h.def(3, c)},
                 t::Branch{h.place(c), BlockId(2), BlockId(3), BlockId(3), EvaluationOrder(4)});
         h.block(2, K::Block, {h.def(5), h.use(6, a)},
                 t::Goto{BlockId(1), hir::GotoVariant::Continue, EvaluationOrder(7)});
         h.block(3, K::Block, {h.def(8)}, t::Return{hir::ReturnVariant::Explicit, h.test(), {}, EvaluationOrder(9)});
       },
       "bb0 [] Scope @A bb4 ft bb5 1\nbb4 [2] While 3\nbb5 [4] Goto bb1 5\nbb1 [6] Branch 7\nbb2 [8] Goto bb5 9\n"
       "bb3 [10] Return 11\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hand hand;
    ASSERT_NO_FATAL_FAILURE(build_scope_terminals(hand, row.build));
    EXPECT_EQ(hand.blocks(), row.blocks);
    // The general routines, run again on the result, change nothing.
    auto again = hand.fn.body;
    auto ordered = hir::get_reverse_postordered_blocks(again);
    ASSERT_TRUE(ordered);
    again.blocks = std::move(*ordered);
    hir::mark_predecessors(again);
    EXPECT_EQ(again, hand.fn.body);
    EXPECT_EQ(verify::check_after_step("BuildReactiveScopeTerminalsHIR", hand.env, hand.fn), verify::Problems{});
  }
}

TEST(BuildReactiveScopeTerminalsHIR, OverlapWithoutNestingIsAnInternalFault) {
  Hand h;
  h.scope("A", 1, 4);
  h.scope("B", 2, 6);
  auto a = h.member("a", "A");
  auto b = h.member("b", "B");
  straight(h, {{1, a}, {2, b}, {3, {}}, {4, {}}, {5, {}}}, 6);
  zoruz_compiler_hir::mark_predecessors(h.fn.body);
  auto result = inf::build_reactive_scope_terminals_hir(h.fn, h.env);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().to_string_for_event().find("Invalid nesting in program blocks or scopes"),
            std::string::npos);
}

TEST(MemoizeFbtAndMacroOperandsInSameScope, DumpsEqualGoldens) {
  const std::string step = "MemoizeFbtAndMacroOperandsInSameScope";
  compiler_test::expect_golden_dumps(
      "inference/goldens/MemoizeFbtAndMacroOperandsInSameScope",
      {
          {"fbt_param_enum",
           "function Foo(props) { return <fbt desc=\"d\">Hi <fbt:param name=\"n\">{props.name}</fbt:param> "
           "<fbt:enum enum-range={['a', 'b']} value={props.v} /></fbt>; }",
           step},
          {"phi_of_two_macro_results",
           "function Foo(props) { const x = fbt(props.c ? fbt('a', 'd') : fbt('b', 'd'), 'e'); return <div>{x}</div>; "
           "}",
           step},
      });
  auto options = compiler_test::default_options();
  options.environment.custom_macros = std::vector<std::string>{"cx"};
  compiler_test::expect_golden_dumps(
      "inference/goldens/MemoizeFbtAndMacroOperandsInSameScope",
      {
          {"custom_macro_depth_two",
           "import cx from 'cx'; function Foo(props) { const c = cx.a.b({x: props.x}); return <div className={c} />; }",
           step},
      },
      options);
}

// The function and environment as InferReactiveScopeVariables left them.
struct Before {
  // Keeps the copied function's locations readable after its compilation ends.
  std::unique_ptr<hir::LocationScope> locations = std::make_unique<hir::LocationScope>();
  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;
};

Before after_scope_variables(const std::string& source) {
  Before out;
  compiler_test::observe(source, "InferReactiveScopeVariables", [&](const compiler_test::StepView& view) {
    if (out.env) return;
    out.env = std::make_unique<hir::environment::Environment>(view.env);
    out.fn = *view.hir;
  });
  return out;
}

std::vector<std::pair<std::optional<ScopeId>, hir::MutableRange>> scopes_and_ranges(
    const hir::environment::Environment& env) {
  std::vector<std::pair<std::optional<ScopeId>, hir::MutableRange>> out;
  for (const auto& identifier : env.identifiers) out.emplace_back(identifier.scope, identifier.mutable_range);
  return out;
}

TEST(MemoizeFbtAndMacroOperandsInSameScope, WithoutMacrosTheSetIsEmptyAndNothingChanges) {
  auto before = after_scope_variables("function Foo(props) { const o = [props.a]; o.push(1); return <div>{o}</div>; }");
  ASSERT_TRUE(before.env);
  const auto identifiers = scopes_and_ranges(*before.env);
  const auto fn = before.fn;
  auto operands = inf::memoize_fbt_and_macro_operands_in_same_scope(before.fn, *before.env);
  ASSERT_TRUE(operands);
  EXPECT_TRUE(operands->empty());
  EXPECT_EQ(scopes_and_ranges(*before.env), identifiers);
  EXPECT_EQ(before.fn, fn);
}

// `fbt.param` has no property entry of its own: "*" makes it Shallow, so its arguments join the
// set and keep their scopes; `fbt.enum` is Deep and pulls them into the call's scope.
TEST(MemoizeFbtAndMacroOperandsInSameScope, FbtParamIsShallowAndFbtEnumDeep) {
  for (const auto& [member, moves] : {std::pair{"param", false}, std::pair{"enum", true}}) {
    SCOPED_TRACE(member);
    auto before = after_scope_variables(
        fmt::format("function Foo(props) {{ const p = fbt.{}(props.a, props.b); return [p]; }}", member));
    ASSERT_TRUE(before.env);
    const auto identifiers = scopes_and_ranges(*before.env);
    auto operands = inf::memoize_fbt_and_macro_operands_in_same_scope(before.fn, *before.env);
    ASSERT_TRUE(operands);
    EXPECT_GE(operands->size(), 4u);  // the global, the member, the call and its arguments at least
    EXPECT_EQ(scopes_and_ranges(*before.env) != identifiers, moves);
  }
}

TEST(AlignReactiveScopesToBlockScopesHIR, DumpsEqualGoldens) {
  compiler_test::expect_golden_dumps(
      "inference/goldens/AlignReactiveScopesToBlockScopesHIR",
      {
          {"scope_ending_inside_consequent_stays",
           "function Foo(props) { let x = null; if (props.c) { x = []; x.push(props.a); } return x; }",
           "AlignReactiveScopesToBlockScopesHIR"},
          {"scope_in_ternary_branch", "function Foo(props) { const x = props.c ? [props.a] : null; return x; }",
           "AlignReactiveScopesToBlockScopesHIR"},
      });
}

TEST(MergeOverlappingReactiveScopesHIR, DumpsEqualGoldens) {
  compiler_test::expect_golden_dumps(
      "inference/goldens/MergeOverlappingReactiveScopesHIR",
      {
          {"interleaved_mutations",
           "function Foo(props) { const a = []; const b = []; a.push(props.x); b.push(props.y); a.push(b.length); "
           "return [a, b]; }",
           "MergeOverlappingReactiveScopesHIR"},
      });
}

TEST(BuildReactiveScopeTerminalsHIR, DumpsEqualGoldens) {
  const std::string step = "BuildReactiveScopeTerminalsHIR";
  compiler_test::expect_golden_dumps(
      "inference/goldens/BuildReactiveScopeTerminalsHIR",
      {
          {"split_at_first_instruction", "function Foo(props) { const a = []; a.push(props.x); return a; }", step},
          {"split_at_terminal",
           "function Foo(props) { if (props.c) { const x = []; x.push(props.a); foo(x); } return null; }", step},
          {"phi_operand_repointed",
           "function Foo(props) { let x; if (props.c) { x = [props.a]; } else { x = [props.b]; } return x; }", step},
          {"body_always_returns",
           "function Foo(props) { const x = []; if (props.c) { x.push(1); return x; } else { x.push(2); return x; } }",
           step},
      });
}

TEST(FlattenScopesWithHooksOrUseHIR, DumpsEqualGoldens) {
  const std::string step = "FlattenScopesWithHooksOrUseHIR";
  compiler_test::expect_golden_dumps(
      "inference/goldens/FlattenScopesWithHooksOrUseHIR",
      {
          {"hook_in_two_nested_scopes",
           "function useFoo(props) { const x = []; if (props.c) { const y = []; useBar(); y.push(props.a); foo(y); } "
           "x.push(1); return x; }",
           step},
          {"one_instruction_hook_scope", "function useFoo(props) { const x = useBar(props.a); return x; }", step},
          {"method_call_by_property_type",
           "import Zoruz from 'zoruz'; function useFoo(props) { const x = []; const s = Zoruz.useState(0); x.push(s); "
           "return x; }",
           step},
      });
}

}  // namespace scope_terminals_test_file
