// Constant propagation: phis over hand-built HIR, and whole functions through the pipeline, whose
// folded results are checked against Node.js evaluating the same source expressions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "driver_harness.h"
#include "node_values.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/entrypoint/debug_print.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace constant_propagation_test_file {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace t = zoruz_compiler_hir::terminals;
namespace opt = zoruz_compiler_optimization;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;
namespace imports = zoruz_compiler::entrypoint::imports;
using hir::BlockId;
using hir::PrimitiveValue;
using optimization_test::describe_value;
using optimization_test::same_value;

// NaN compares unequal to itself. Here it serves as a phi operand pair that must not merge and as
// a known falsy test.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// bb0 defines the two operands and branches on a parameter; bb1 and bb2 join in bb3, whose phi
// merges them; bb3 then loads the phi.
struct PhiFixture {
  // The constructor draws its identifiers from this environment and the test passes the same one
  // to the pass, so the ids in fn are ones the environment has handed out.
  hir::environment::Environment env = hir::environment::Environment::with_config({});
  hir::HirFunction fn;
  // Index of the bb3 load in fn.instructions. The test reads this slot before and after the pass,
  // so it relies on the pass rewriting instructions in place without renumbering them.
  hir::InstructionId load;

  PhiFixture(hir::InstructionValue left, hir::InstructionValue right) {
    // Each call takes a fresh identifier, so the five places below are distinct, as single
    // assignment form needs.
    auto place = [&] { return hir::Place{env.next_identifier_id()}; };
    hir::Place param = place(), a = place(), b = place(), phi = place(), loaded = place();
    fn.params.push_back(param);
    // Appends to the function's instruction table and returns the new slot's index. An instruction
    // belongs to a block only once that id is also put in the block's list.
    auto add = [&](hir::Place lvalue, hir::InstructionValue value) {
      fn.instructions.push_back(hir::Instruction{hir::EvaluationOrder(0), lvalue, std::move(value), {}, {}});
      return hir::InstructionId(static_cast<std::uint32_t>(fn.instructions.size() - 1));
    };
    // Predecessors are given by hand because nothing here derives them from the terminals. They
    // must mirror the edges: bb0 ends in an If to bb1 and bb2, so each of those lists 0, and bb3
    // lists both 1 and 2.
    auto block = [&](std::uint32_t id, std::vector<hir::InstructionId> instrs, hir::Terminal terminal,
                     std::vector<std::uint32_t> preds) {
      hir::BasicBlock bb;
      bb.id = BlockId(id);
      bb.instructions = std::move(instrs);
      bb.terminal = std::move(terminal);
      for (auto p : preds) bb.preds.insert(BlockId(p));
      fn.body.blocks.emplace(bb.id, std::move(bb));
    };
    fn.body.entry = BlockId(0);
    // The If tests the parameter, which no instruction defines, so the pass can't decide it and
    // both edges into the phi survive. The braced list is evaluated left to right, which puts the
    // left operand in slot 0 and the right one in slot 1.
    block(0, {add(a, std::move(left)), add(b, std::move(right))},
          t::If{param, BlockId(1), BlockId(2), BlockId(3), {}, {}}, {});
    block(1, {}, t::Goto{BlockId(3), hir::GotoVariant::Break, {}, {}}, {0});
    block(2, {}, t::Goto{BlockId(3), hir::GotoVariant::Break, {}, {}}, {0});
    // The load is created before its block because the block needs the instruction's id. It reads
    // the phi's place, so its value after the pass shows whether the phi was taken as a constant.
    load = add(loaded, v::LoadLocal{phi, {}});
    block(3, {load}, t::Return{hir::ReturnVariant::Explicit, loaded, {}, {}, {}}, {1, 2});
    // Operands are keyed by the predecessor they arrive from. Both a and b are defined in bb0,
    // which runs before either arm, so bb1 and bb2 can stay empty.
    hir::Phi join{phi, {}};
    join.operands.emplace(BlockId(1), a);
    join.operands.emplace(BlockId(2), b);
    // The phi is attached afterwards, since the block helper takes only instructions, a terminal
    // and predecessors; bb3 must already be in the map at this point.
    fn.body.blocks.find(BlockId(3)).value().phis.push_back(std::move(join));
  }
};

// The argument's C++ type picks the kind of JavaScript value: P(1.0) is a number and P(true) a
// boolean. Strings are passed as std::string so that a literal's pointer is never left to an
// implicit conversion.
v::Primitive P(PrimitiveValue value) { return v::Primitive{std::move(value), {}}; }

// Each case runs the pass on a fresh fixture and looks only at the load of the phi. Two operands
// of -0 turn that load into the primitive -0, while 0 with -0 leaves it a LoadLocal.
TEST(ConstantPropagation, PhiOperandsAgreeAsObjectIsSaysButNaNNever) {
  struct Case {
    const char* name;
    hir::InstructionValue left, right;
    // An empty optional means that the load must come out exactly as it went in.
    std::optional<hir::InstructionValue> folded;  // what the load of the phi becomes, if anything
  };
  // Two different kinds of binding that share the name Foo. The pass treats them as agreeing and
  // keeps the one from the first predecessor, so the expected load is the plain global and not the
  // import.
  const v::LoadGlobal foo_global{hir::binding::Global{"Foo"}, {}};
  const v::LoadGlobal foo_import{hir::binding::ImportDefault{"Foo", "m"}, {}};
  const std::vector<Case> cases = {
      {"0 and -0", P(0.0), P(-0.0), std::nullopt},
      {"-0 and 0", P(-0.0), P(0.0), std::nullopt},
      {"-0 and -0", P(-0.0), P(-0.0), P(-0.0)},
      {"NaN and NaN", P(NaN), P(NaN), std::nullopt},
      {"1 and 1", P(1.0), P(1.0), P(1.0)},
      {"1 and 2", P(1.0), P(2.0), std::nullopt},
      {"a and a", P(std::string("a")), P(std::string("a")), P(std::string("a"))},
      {"null and undefined", P(hir::NullValue{}), P(hir::UndefinedValue{}), std::nullopt},
      {"true and true", P(true), P(true), P(true)},
      {"1 and true", P(1.0), P(true), std::nullopt},
      {"globals of one name", foo_global, foo_import, foo_global},
      {"global and primitive", foo_global, P(1.0), std::nullopt},
  };
  for (const auto& c : cases) {
    PhiFixture fixture(c.left, c.right);
    // This has to be a copy: the pass rewrites the same slot, and a reference would compare the
    // new value with itself.
    const hir::InstructionValue before = fixture.fn.instructions[fixture.load.value].value;
    ASSERT_TRUE(opt::constant_propagation(fixture.fn, fixture.env)) << c.name;
    const auto& after = fixture.fn.instructions[fixture.load.value].value;
    if (!c.folded) {
      EXPECT_EQ(after, before) << c.name;
    } else if (const auto* p = std::get_if<v::Primitive>(&*c.folded)) {
      const auto* got = std::get_if<v::Primitive>(&after);
      ASSERT_TRUE(got) << c.name;
      // Primitives are compared with same_value because == on doubles holds for 0 and -0, and
      // would let a lost sign pass unnoticed.
      EXPECT_TRUE(same_value(got->value, p->value)) << c.name << ": " << describe_value(got->value);
    } else {
      EXPECT_EQ(after, *c.folded) << c.name;
    }
  }
}

// bb0 computes the test and ends in `kind` (If or Branch) to bb1 or bb2, which mark the way taken
// with a string and join in bb3.
struct BranchFixture {
  hir::environment::Environment env = hir::environment::Environment::with_config({});
  hir::HirFunction fn;

  // Both terminal kinds get the same test and the same successors, so any difference in the
  // outcome comes from the kind alone. The test value is defined in bb0, where the pass can see it
  // as a constant.
  BranchFixture(hir::InstructionValue test_value, bool branch) {
    auto place = [&] { return hir::Place{env.next_identifier_id()}; };
    auto add = [&](hir::Place lvalue, hir::InstructionValue value) {
      fn.instructions.push_back(hir::Instruction{hir::EvaluationOrder(0), lvalue, std::move(value), {}, {}});
      return hir::InstructionId(static_cast<std::uint32_t>(fn.instructions.size() - 1));
    };
    auto block = [&](std::uint32_t id, std::vector<hir::InstructionId> instrs, hir::Terminal terminal,
                     std::vector<std::uint32_t> preds) {
      hir::BasicBlock bb;
      bb.id = BlockId(id);
      bb.instructions = std::move(instrs);
      bb.terminal = std::move(terminal);
      for (auto p : preds) bb.preds.insert(BlockId(p));
      fn.body.blocks.emplace(bb.id, std::move(bb));
    };
    hir::Place test = place();
    fn.body.entry = BlockId(0);
    // Each arm is converted to hir::Terminal explicitly, because t::Branch and t::If are different
    // types and the conditional operator needs a common one.
    hir::Terminal end = branch ? hir::Terminal(t::Branch{test, BlockId(1), BlockId(2), BlockId(3), {}, {}})
                               : hir::Terminal(t::If{test, BlockId(1), BlockId(2), BlockId(3), {}, {}});
    block(0, {add(test, std::move(test_value))}, end, {});
    // The marks are written to fresh places that nothing reads. They show which arm's instructions
    // are still in a block once the graph has been cleaned.
    block(1, {add(place(), P(std::string("then")))}, t::Goto{BlockId(3), hir::GotoVariant::Break, {}, {}}, {0});
    block(2, {add(place(), P(std::string("else")))}, t::Goto{BlockId(3), hir::GotoVariant::Break, {}, {}}, {0});
    // Returning the test's own place keeps the return valid whichever arm is taken, since bb0
    // defines it ahead of both.
    block(3, {}, t::Return{hir::ReturnVariant::Explicit, test, {}, {}, {}}, {1, 2});
  }

  // The marks left in the blocks, in block order, and the terminal kinds.
  std::string shape() const {
    // An unfolded If gives "bb0:If bb1:then,Goto bb2:else,Goto bb3:Return ". The trailing space
    // belongs to the expected strings.
    std::string out;
    for (const auto& [id, bb] : fn.body.blocks) {
      out += "bb" + std::to_string(id.value) + ":";
      for (auto index : bb.instructions) {
        if (const auto* p = std::get_if<v::Primitive>(&fn.instructions[index.value].value)) {
          const auto* s = std::get_if<std::string>(&p->value);
          // The test value may itself be a string primitive, such as "0", so only the two marks
          // are written out.
          if (s && (*s == "then" || *s == "else")) out += *s + ",";
        }
      }
      out += std::string(hir::kind_name(bb.terminal)) + " ";
    }
    return out;
  }
};

// With the test true, the If becomes a Goto to bb1, bb2 can no longer be reached and is dropped,
// and bb1 and bb3 are merged into bb0. What remains is one block holding the "then" mark and the
// Return.
TEST(ConstantPropagation, IfWithAKnownTestBecomesAGotoAndTheGraphIsCleaned) {
  struct Case {
    const char* name;
    hir::InstructionValue test;
    bool branch;
    std::string shape;
  };
  const v::LoadGlobal global{hir::binding::Global{"g"}, {}};
  const std::string taken_then = "bb0:then,Return ";
  const std::string taken_else = "bb0:else,Return ";
  const std::string untouched_if = "bb0:If bb1:then,Goto bb2:else,Goto bb3:Return ";
  // The arm follows JavaScript truthiness: the string "0" is not empty and so is truthy, while
  // NaN, 0, -0, null and undefined are falsy. A global's value is unknown, so its If stays. A
  // Branch keeps its form and both its arms even when its test is known.
  const std::vector<Case> cases = {
      {"true", P(true), false, taken_then},
      {"the string 0", P(std::string("0")), false, taken_then},
      {"NaN", P(NaN), false, taken_else},
      {"0", P(0.0), false, taken_else},
      {"-0", P(-0.0), false, taken_else},
      {"the empty string", P(std::string()), false, taken_else},
      {"null", P(hir::NullValue{}), false, taken_else},
      {"undefined", P(hir::UndefinedValue{}), false, taken_else},
      {"a global", global, false, untouched_if},
      {"a Branch with a known test", P(true), true, "bb0:Branch bb1:then,Goto bb2:else,Goto bb3:Return "},
  };
  for (const auto& c : cases) {
    BranchFixture fixture(c.test, c.branch);
    ASSERT_TRUE(opt::constant_propagation(fixture.fn, fixture.env)) << c.name;
    EXPECT_EQ(fixture.shape(), c.shape) << c.name;
  }
}

// The same two instructions run under three block kinds. The load of the constant 1 is the last
// instruction, and only in a Sequence block must it stay a LoadLocal; in Value and Block blocks it
// becomes a Primitive.
TEST(ConstantPropagation, LastInstructionOfASequenceBlockKeepsItsForm) {
  for (auto kind : {hir::BlockKind::Sequence, hir::BlockKind::Value, hir::BlockKind::Block}) {
    hir::environment::Environment env = hir::environment::Environment::with_config({});
    hir::HirFunction fn;
    hir::Place one{env.next_identifier_id()}, loaded{env.next_identifier_id()};
    fn.instructions.push_back(hir::Instruction{hir::EvaluationOrder(1), one, P(1.0), {}, {}});
    fn.instructions.push_back(hir::Instruction{hir::EvaluationOrder(2), loaded, v::LoadLocal{one, {}}, {}, {}});
    hir::BasicBlock bb;
    bb.kind = kind;
    bb.instructions = {hir::InstructionId(0), hir::InstructionId(1)};
    bb.terminal = t::Return{hir::ReturnVariant::Explicit, loaded, {}, hir::EvaluationOrder(3), {}};
    // Neither the block's id nor the body's entry is set here, so this one-block function relies
    // on their defaults.
    fn.body.blocks.emplace(bb.id, std::move(bb));
    ASSERT_TRUE(opt::constant_propagation(fn, env));
    EXPECT_EQ(hir::kind_name(fn.instructions[1].value), kind == hir::BlockKind::Sequence ? "LoadLocal" : "Primitive")
        << hir::display(kind);
  }
}

// --- Whole functions through the pipeline -------------------------------------------------------

const ast::FunctionDeclaration& first_function(const driver_test::Module& module) {
  // The source must begin with a function declaration: at() throws on an empty body and std::get
  // on any other kind of statement. The result refers into the module, which has to outlive it.
  return *std::get<ast::NodeBox<ast::FunctionDeclaration>>(
      std::get<ast::KnownStatement>(module.file.program.body.at(0)));
}

// The function as constant propagation left it (with its environment's dump), or the error.
struct Propagated {
  // Keeps the copied function's locations readable after its compilation ends.
  std::unique_ptr<hir::LocationScope> locations = std::make_unique<hir::LocationScope>();
  // Members are destroyed in reverse order, so declaring the location scope above this one keeps
  // it alive until the function is gone.
  hir::HirFunction fn;
  std::string dump;
  std::vector<hir::Identifier> identifiers;
  // Empty exactly when the pass was observed; otherwise fn and dump hold nothing useful, so
  // callers check this first.
  std::string error;
};

// Compiles the source's first function as a component with a step observer installed, and copies
// the HIR when the ConstantPropagation step is reported. The rest of the pipeline still runs, but
// what it does to the function doesn't reach the copy.
Propagated propagate(const std::string& source) {
  auto module = driver_test::load_module(source);
  Propagated out;
  if (!module.error.empty()) {
    out.error = module.error;
    return out;
  }
  imports::ProgramContext context(br::default_plugin_options(), std::nullopt, std::nullopt, {}, false, {});
  bool seen = false;
  // Declared before the observer is installed so that the lambda can capture it by reference. It
  // is filled by the call's return value, before compile_fn reports any step.
  pipeline::StepObserver previous;
  previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    // Passes the step on, so that an observer installed earlier keeps seeing every step while this
    // one is in place.
    if (previous) previous(view);
    // Only the first report with a HIR is kept; a later one under the same name would otherwise
    // overwrite it.
    if (view.step == "ConstantPropagation" && view.hir && !seen) {
      seen = true;
      // The view is only borrowed during the callback, so the function is copied and the dump is
      // made here, while its environment is at hand.
      out.fn = *view.hir;
      out.dump = zoruz_compiler::debug_print::debug_hir(*view.hir, view.env);
      for (const auto& identifier : view.env.identifiers) out.identifiers.push_back(identifier);
    }
  });
  auto result = pipeline::compile_fn(&first_function(module), "App", module.scopes, hir::ZoruzFunctionType::Component,
                                     hir::environment::CompilerOutputMode::Client, {}, context);
  // The lambda refers to locals of this function, so the earlier observer must be put back before
  // returning, or a later compilation would call into dead variables.
  pipeline::set_step_observer(std::move(previous));
  // A compilation that fails after the step was seen is not an error here. If the step never came,
  // the message tells a run that succeeded without it from one that failed, using the first detail
  // of the failure.
  if (!seen)
    out.error = result ? "no ConstantPropagation step"
                       : zoruz_compiler_diagnostics::item_headline(result.error().details.at(0));
  return out;
}

// The instruction in the function's blocks that writes the identifier.
const hir::Instruction* definition(const hir::HirFunction& fn, hir::IdentifierId id) {
  // Walks the blocks and not the instruction table, so an instruction that no block lists any more
  // isn't found. A place that no instruction writes, such as a parameter, gives null.
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      if (fn.instructions.at(index.value).lvalue.identifier == id) return &fn.instructions.at(index.value);
    }
  }
  return nullptr;
}

// Follows the first Return in block order to the instruction that defines its value. With several
// returns the others are ignored, so it suits straight-line sources like those below.
const hir::Instruction* returned(const hir::HirFunction& fn) {
  for (const auto& [block_id, block] : fn.body.blocks) {
    if (const auto* r = std::get_if<t::Return>(&block.terminal)) return definition(fn, r->value.identifier);
  }
  return nullptr;
}

// Every expression is evaluated by Node in a single run and compiled here on its own. A row that
// folds must return a Primitive equal to Node's value; for the others only the lack of a Primitive
// is checked.
TEST(ConstantPropagation, FoldedResultsEqualNode) {
  struct Row {
    std::string expression;
    bool folds;
  };
  // Several rows sit on edges of JavaScript arithmetic. Shift counts are taken modulo 32, so 1 <<
  // 32 is 1, while 1 << 31 is -2147483648. -1 >>> 0 is 4294967295, 4294967296 | 0 wraps to 0, -9
  // >> 1 is -5, and the remainder takes the dividend's sign, so 7 % -2 is 1 and -7 % 2 is -1. 1 **
  // (1 / 0) is NaN, unlike C's pow.
  const std::vector<Row> rows = {
      {"1 + 2 * 3", true},
      {"2 ** 10", true},
      {"2 ** -1", true},
      {"(-8) ** (1 / 3)", true},
      {"1 ** Infinity", false},  // Infinity is a global, not a literal
      {"1 ** (1 / 0)", true},
      {"1 << 31", true},
      {"1 << 32", true},
      {"-1 >>> 0", true},
      {"-9 >> 1", true},
      {"4294967296 | 0", true},
      {"1e21 | 0", true},
      {"7 % -2", true},
      {"-7 % 2", true},
      {"1 / -0", true},
      {"-(0)", true},
      {"0.1 + 0.2", true},
      {"`a${1e21}b${null}c${true}`", true},
      {"`${0.1 + 0.2}`", true},
      {"`${-0}|${1e-7}|${'x'}`", true},
      {"`plain`", true},
      {"'\\u{1F600}'.length", true},
      {"'abc'.length", true},
      {"'caf\\u00e9'.length", true},
      {"1 == '1'", true},
      {"0 == ''", true},
      {"1 == '0x1'", true},
      {"true == '1'", true},
      {"null == undefined", false},  // undefined is a global, not a literal
      {"null == null", true},
      {"null == 0", true},
      {"1 == '1px'", true},
      {"0 === -0", true},
      {"'a' + 'b'", true},
      {"!''", true},
      {"!'0'", true},
      {"'a' + 1", false},
      {"'a' < 'b'", false},
      {"typeof 1", false},
      {"~1", false},
      {"+'1'", false},
      {"`${undefined}`", false},
      {"'a' in {}", false},
  };
  std::vector<std::string> sources;
  for (const auto& row : rows) sources.push_back("function App() { const x = " + row.expression + "; return x; }");
  driver_test::preload(sources);
  std::string input;
  // Each expression travels as an encoded string on a line of its own, and line i of the answer
  // belongs to row i.
  for (const auto& row : rows) input += optimization_test::encode_value(PrimitiveValue{row.expression}) + "\n";
  testlib::RunOptions options;
  options.input = input;
  // Calling eval through (0, eval) makes it indirect, so an expression runs in the global scope
  // and can't see the script's own variables. map keeps the order of the input lines.
  const std::string node = testlib::run_node(std::string(optimization_test::NODE_VALUE_PRELUDE) + R"JS(
process.stdout.write(lines().map((l) => enc((0, eval)(dec(l)))).join('\n') + '\n');
)JS",
                                             {}, options);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The script ends its output with a newline, so the last row has one too. A missing newline
    // means that Node gave fewer results than there are rows.
    const auto nl = node.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    const PrimitiveValue expected = optimization_test::decode_value(std::string_view(node).substr(pos, nl - pos));
    pos = nl + 1;
    const auto got = propagate(sources[i]);
    ASSERT_TRUE(got.error.empty()) << rows[i].expression << ": " << got.error;
    const hir::Instruction* result = returned(got.fn);
    ASSERT_NE(result, nullptr) << rows[i].expression;
    const auto* primitive = std::get_if<v::Primitive>(&result->value);
    // Such a row must still compile and return a defined value; it just may not be a constant.
    // Node's answer for it is decoded but not compared.
    if (!rows[i].folds) {
      EXPECT_EQ(primitive, nullptr) << rows[i].expression << " must not fold";
      continue;
    }
    ASSERT_NE(primitive, nullptr) << rows[i].expression << "\n" << got.dump;
    EXPECT_TRUE(same_value(primitive->value, expected))
        << rows[i].expression << ": node " << describe_value(expected) << ", ours " << describe_value(primitive->value);
  }
}

// What the instruction that writes the place of the returned JSX element's tag became.
TEST(ConstantPropagation, JsxTagLoadsKeepTheirFormForStrings) {
  struct Row {
    std::string source;
    // Compared only when the element is in the outer function; the row with the arrow function
    // takes the dump checks below instead.
    std::string tag_kind;  // the kind of the tag's defining instruction after the pass
  };
  // A string constant must not replace the load that feeds a tag, so those rows keep LoadLocal. A
  // global may, so with const Tag = Foo the tag's load itself becomes a LoadGlobal.
  const std::vector<Row> rows = {
      {"function App() { const Tag = 'Foo'; return <Tag />; }", "LoadLocal"},
      {"function App() { const Tag = 'a.b'; return <Tag />; }", "LoadLocal"},
      {"function App() { const Tag = Foo; return <Tag />; }", "LoadGlobal"},
      {"function App() { const Tag = 'Foo'; const f = () => <Tag />; return f; }", "LoadLocal"},
  };
  std::vector<std::string> sources;
  for (const auto& row : rows) sources.push_back(row.source);
  driver_test::preload(sources);
  for (const auto& row : rows) {
    const auto got = propagate(row.source);
    ASSERT_TRUE(got.error.empty()) << row.source << ": " << got.error;
    std::vector<std::string> kinds;
    // Looks at the outer function's own instructions only, so a JSX element inside a nested
    // function leaves kinds empty. Tags that are not held as a Place are skipped.
    auto scan = [&](const hir::HirFunction& fn) {
      for (const auto& instr : fn.instructions) {
        if (const auto* jsx = std::get_if<v::JsxExpression>(&instr.value)) {
          if (const auto* tag = std::get_if<hir::Place>(&jsx->tag)) {
            if (const auto* def = definition(fn, tag->identifier)) kinds.emplace_back(hir::kind_name(def->value));
          }
        }
      }
    };
    scan(got.fn);
    if (kinds.empty()) {
      // The element sits in the nested function, which the dump shows.
      EXPECT_NE(got.dump.find("LoadLocal"), std::string::npos) << got.dump;
      // Equal first and last positions mean that the text occurs at most once. The string assigned
      // to Tag accounts for one; a second would mean that a load of it had been turned into the
      // constant.
      EXPECT_EQ(got.dump.find("Primitive {value: \"Foo\"}"), got.dump.rfind("Primitive {value: \"Foo\"}")) << got.dump;
      continue;
    }
    // Comparing with a one-element list also demands that exactly one tag definition was found.
    EXPECT_EQ(kinds, std::vector<std::string>{row.tag_kind}) << row.source << "\n" << got.dump;
  }
}

TEST(ConstantPropagation, ComputedAccessWithKnownKeys) {
  struct Row {
    std::string key;
    std::string kind;  // of the returned load after the pass
  };
  // A known key becomes a property access when it is a number or a string usable as an identifier.
  // 'foo-bar' has a hyphen and 'class' is a reserved word, so both stay computed; 'Class' differs
  // in case and is converted. The boolean true is a known constant too, yet stays computed.
  const std::vector<Row> rows = {{"'foo'", "PropertyLoad"},   {"1", "PropertyLoad"},    {"'foo-bar'", "ComputedLoad"},
                                 {"'class'", "ComputedLoad"}, {"true", "ComputedLoad"}, {"'Class'", "PropertyLoad"}};
  std::vector<std::string> sources;
  for (const auto& row : rows) sources.push_back("function App(o) { const k = " + row.key + "; return o[k]; }");
  driver_test::preload(sources);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto got = propagate(sources[i]);
    ASSERT_TRUE(got.error.empty()) << got.error;
    const hir::Instruction* result = returned(got.fn);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(hir::kind_name(result->value), rows[i].kind) << sources[i] << "\n" << got.dump;
  }
}

// The dump after the pass for small fixtures, through the compile harness, equals the reviewed
// golden in goldens/constant_propagation/.
TEST(ConstantPropagation, DumpsEqualGoldens) {
  // In template_and_length the template is "1e+21-null", 10 characters long, and the emoji counts
  // as 2 UTF-16 units, so the function returns 12.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"add_then_load", "function App() { const a = 1; const b = a + 2; return b; }"},
      {"if_true", "function App() { if (true) { return 1; } else { return 2; } }"},
      {"jsx_tag", "function App() { const Tag = 'Foo'; return <Tag />; }"},
      {"computed_keys", "function App(o) { return o['foo'] + o['foo-bar'] + o[1]; }"},
      {"template_and_length", "function App() { const s = `${1e21}-${null}`; return s.length + '\\u{1F600}'.length; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "ConstantPropagation"});
  compiler_test::expect_golden_dumps("optimization/goldens/constant_propagation", goldens);
}

// Ifs whose tests become known one after another, each once the one before is folded: the rounds
// that fold them (and the ones where a round changes more than the blocks of one `If`) give the
// dumps reviewed in goldens/constant_propagation/, instruction ids included.
TEST(ConstantPropagation, ChainedIfsDumpsEqualGoldens) {
  // Entered with x at 0, this takes each first arm in turn: 1, then 2, then 3. A test is known
  // only after the If before it has folded and its phi has lost the props operand. Entered with x
  // at 1, the first test is false, x becomes props.a, and the later tests are unknown.
  const std::string chain =
      "  if (x === 0) { x = 1; } else { x = props.a; }\n"
      "  if (x === 1) { x = 2; } else { x = props.b; }\n"
      "  if (x === 2) { x = 3; } else { x = props.c; }\n";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"chain", "function App(props) {\n  let x = 0;\n" + chain + "  return x;\n}"},
      {"chain_else_arms",
       "function App(props) {\n  let x = 0;\n"
       "  if (x !== 0) { x = props.a; } else { x = 1; }\n"
       "  if (x !== 1) { x = props.b; } else { x = 2; }\n"
       "  if (x !== 2) { x = props.c; } else { x = 3; }\n  return x;\n}"},
      {"chain_without_else",
       "function App(props) {\n  let x = 0;\n  if (x === 0) { x = 1; }\n"
       "  if (x === 1) { x = 2; }\n  if (x === 2) { x = 3; }\n  return x;\n}"},
      {"chain_with_nested_if",
       "function App(props) {\n  let x = 0;\n"
       "  if (x === 0) { x = 1; if (props.q) { props.f(); } } else { x = props.a; }\n" +
           chain + "  return x;\n}"},
      {"chain_read_by_a_later_phi",
       "function App(props) {\n  let x = 0;\n  let y = props.y;\n"
       "  if (x === 0) { x = 1; } else { x = props.a; }\n"
       "  if (x === 1) { x = 2; } else { x = props.b; }\n  if (props.c) { y = x; }\n"
       "  if (x === 2) { x = 3; } else { x = props.c; }\n  return [x, y];\n}"},
      {"chain_with_values_between",
       "function App(props) {\n  let x = 0;\n"
       "  if (x === 0) { x = 1; } else { x = props.a; }\n"
       "  const s = props.p ? 'ab' : 'cd';\n  const k = 'length';\n"
       "  if (x === 1) { x = s[k] + props.n; } else { x = props.b; }\n"
       "  const t = 'xyz';\n  if (x === 1) { x = 2; } else { x = t[k]; }\n" +
           chain + "  return x;\n}"},
      {"chain_in_a_loop",
       "function App(props) {\n  let total = 0;\n  for (let i = 0; i < props.n; i++) {\n"
       "    let x = 0;\n" +
           chain + "    total += x;\n  }\n  return total;\n}"},
      {"chain_with_an_arrow",
       "function App(props) {\n  let x = 0;\n" + chain + "  const f = () => x + 1;\n  return f;\n}"},
      {"chain_in_an_arrow",
       "function App(props) {\n  const f = () => {\n    let x = 0;\n" + chain + "    return x;\n  };\n  return f;\n}"},
      {"chain_with_a_switch",
       "function App(props) {\n  let x = 0;\n  if (x === 0) { x = 1; } else { x = props.a; }\n"
       "  switch (x) { case 1: x = 2; break; default: x = 3; }\n" +
           chain + "  return x;\n}"},
      {"two_chains_at_once",
       "function App(props) {\n  let x = 0;\n  let y = 0;\n"
       "  if (x === 0) { x = 1; } else { x = props.a; }\n"
       "  if (y === 0) { y = 1; } else { y = props.b; }\n"
       "  if (x === 1) { x = 2; } else { x = props.c; }\n"
       "  if (y === 1) { y = 2; } else { y = props.d; }\n  return x + y;\n}"},
      {"chain_decides_a_string",
       "function App(props) {\n  let x = 0;\n  let s = 'q';\n"
       "  if (x === 0) { x = 1; } else { x = props.a; }\n"
       "  if (x === 1) { x = 2; s = 'ab'; } else { x = props.b; s = props.s; }\n"
       "  const k = 'length';\n  const n = s[k];\n"
       "  if (x === 2) { x = n; } else { x = props.c; }\n"
       "  if (x === 2) { x = `${s}!`; } else { x = props.d; }\n"
       "  if (x === 'ab!') { x = 7; } else { x = props.e; }\n  return x;\n}"},
      {"long_mixed_chain", "function App(props) {\n  let x = 0;\n" + chain +
                               "  if (x !== 3) { x = props.d; } else { x = 4; }\n"
                               "  if (x === 4) { x = 5; } else { x = props.e; }\n"
                               "  if (x !== 5) { x = props.f; } else { x = 6; }\n"
                               "  if (x === 6) { x = -0; } else { x = props.g; }\n"
                               "  if (1 / x < 0) { x = 'neg'; } else { x = props.h; }\n"
                               "  if (x === 'neg') { x = null; } else { x = props.i; }\n"
                               "  if (x ?? true) { x = 9; } else { x = props.j; }\n  return x;\n}"},
      {"chain_with_try",
       "function App(props) {\n  let x = 0;\n  if (x === 0) { x = 1; } else { x = props.a; }\n"
       "  try { props.g(); } catch (e) { x = 5; }\n" +
           chain + "  return x;\n}"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "ConstantPropagation"});
  // The previous test reads the same golden directory, so a row's name should be unique across
  // both tables.
  compiler_test::expect_golden_dumps("optimization/goldens/constant_propagation", goldens);
}

}  // namespace constant_propagation_test_file
