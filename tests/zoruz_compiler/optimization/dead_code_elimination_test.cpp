// Dead-code elimination on small hand-built SSA graphs (liveness by id and by name, patterns,
// block values, loops, unused phis, context places, hooks in server rendering), and the graph
// clean-ups on deep lowered input on a worker-sized stack, twice with the same text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "deep_inputs.h"
#include "graph_fixture.h"
#include "worker_stack.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace dead_code_elimination_test_file {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using graph_fixture::bb;
using graph_fixture::go;
using graph_fixture::Graph;
using graph_fixture::ret;
using hir::InstructionKind;
using Ids = std::vector<hir::InstructionId>;
using K = hir::BlockKind;
using Mode = hir::environment::CompilerOutputMode;

// Finishing comes first because the pass needs the entry, predecessors and evaluation order, so a
// builder must have inserted its last block by now. The surviving instructions keep the numbers
// given here, so a gap in the expected text marks a deleted instruction. A failing pass yields its
// first reason as text, which then shows up as an ordinary mismatch.
std::string eliminated_text(Graph& g) {
  g.finish();
  auto result = zoruz_compiler_optimization::dead_code_elimination(g.fn, *g.env);
  if (!result) return "error: " + zoruz_compiler_diagnostics::item_reason(result.error().details.at(0));
  return g.text();
}

// The target and the value are only referred to by their places; the caller still has to wrap the
// result in an instruction and put that in a block.
v::StoreLocal store(const hir::Place& target, InstructionKind kind, const hir::Place& value) {
  return v::StoreLocal{hir::LValue{target, kind}, value, std::nullopt, std::nullopt};
}
v::LoadLocal load(const hir::Place& place) { return v::LoadLocal{place, std::nullopt}; }
v::Destructure destructure(hir::Pattern pattern, InstructionKind kind, const hir::Place& value) {
  return v::Destructure{hir::LValuePattern{std::move(pattern), kind}, value, std::nullopt};
}
// The key is what is read from the object and the place is what it is bound to; only the place
// takes part in liveness.
hir::ObjectProperty property(const char* key, const hir::Place& place) {
  return hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{key}, hir::ObjectPropertyType::Property, place};
}

// A row holds a recipe rather than a finished graph, because the pass changes the graph it is
// given and the rows are used by more than one test.
struct Case {
  const char* name;
  // Must insert block 0, which becomes the entry, and leaves finishing to eliminated_text.
  std::function<void(Graph&)> build;
  const char* expected;
};

// The table is built on the first call and shared by reference afterwards. The builders capture
// nothing, so running one twice gives two independent graphs. In the expected texts, $n counts the
// places in the order the builder creates them, and [n] is the position handed out by finish, with
// one number for each instruction and each terminal.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // let x = 1; x = 2; return x
      {"overwritten_initial_value",
       [](Graph& g) {
         Ids a;
         auto one = g.number(1, a);
         auto x1 = g.named("x");
         // Nothing reads x$1 itself, but a later version of x is read, so the Let cannot vanish
         // without leaving the reassignment undeclared. It shrinks to a declaration, which no
         // longer reads $0; the literal 1 at [1] then goes too, and the text starts at [2].
         a.push_back(g.add(g.temp(), store(x1, InstructionKind::Let, one)));
         auto two = g.number(2, a);
         // A new id with the same name and declaration as x1. Without that link the first store
         // would look like one to an unrelated, unread variable.
         auto x2 = g.version(x1);
         a.push_back(g.add(g.temp(), store(x2, InstructionKind::Reassign, two)));
         auto read = g.temp();
         a.push_back(g.add(read, load(x2)));
         g.block(0, K::Block, a, ret(read));
       },
       "bb0 (block) preds: -\n"
       "  [2] $2 = DeclareLocal Let x$1\n"
       "  [3] $3 = Primitive 2\n"
       "  [4] $5 = StoreLocal Reassign x$4 = $3\n"
       "  [5] $6 = LoadLocal x$4\n"
       "  [6] Return Explicit $6\n"},
      // const [a, b, c] = arr; return b
      {"array_pattern_keeps_the_read_items",
       [](Graph& g) {
         Ids a;
         auto arr = g.named("arr");
         // These become $1, $2 and $3. Only b$2 is read: the unread a in front of it must leave a
         // hole, or b would take item 0 instead of item 1, while the unread c behind it can be cut
         // off.
         auto pa = g.named("a"), pb = g.named("b"), pc = g.named("c");
         a.push_back(
             g.add(g.temp(), destructure(hir::ArrayPattern{{pa, pb, pc}, std::nullopt}, InstructionKind::Const, arr)));
         auto read = g.temp();
         a.push_back(g.add(read, load(pb)));
         g.block(0, K::Block, a, ret(read));
       },
       "bb0 (block) preds: -\n"
       "  [1] $4 = Destructure Const [_, b$2] = arr$0\n"
       "  [2] $5 = LoadLocal b$2\n"
       "  [3] Return Explicit $5\n"},
      // return ([a, b] = arr), with a and b never read
      {"array_pattern_with_nothing_read_keeps_one_hole",
       [](Graph& g) {
         Ids a;
         auto arr = g.named("arr");
         auto pa = g.named("a"), pb = g.named("b");
         // This place is returned, so the destructuring is live through its own result even though
         // neither a nor b is.
         auto result = g.temp();
         // Both items are unread, yet the pattern ends as a single hole and not as an empty list;
         // the second hole is trimmed.
         a.push_back(
             g.add(result, destructure(hir::ArrayPattern{{pa, pb}, std::nullopt}, InstructionKind::Reassign, arr)));
         g.block(0, K::Block, a, ret(result));
       },
       "bb0 (block) preds: -\n"
       "  [1] $3 = Destructure Reassign [_] = arr$0\n"
       "  [2] Return Explicit $3\n"},
      // const {a, ...rest} = obj; return rest
      {"object_pattern_with_read_rest_stays",
       [](Graph& g) {
         Ids a;
         auto obj = g.named("obj");
         auto pa = g.named("a"), rest = g.named("rest");
         // The unread a$1 has to stay here: a rest element collects whatever the pattern does not
         // list, so dropping the property would let a slip into rest and change the returned
         // object.
         a.push_back(
             g.add(g.temp(), destructure(hir::ObjectPattern{{property("a", pa), hir::SpreadPlace{rest}}, std::nullopt},
                                         InstructionKind::Const, obj)));
         auto read = g.temp();
         a.push_back(g.add(read, load(rest)));
         g.block(0, K::Block, a, ret(read));
       },
       "bb0 (block) preds: -\n"
       "  [1] $3 = Destructure Const {Identifier(\"a\"): a$1, ...rest$2} = obj$0\n"
       "  [2] $4 = LoadLocal rest$2\n"
       "  [3] Return Explicit $4\n"},
      // const {a, ...rest} = obj; return a
      {"object_pattern_keeps_the_read_properties",
       [](Graph& g) {
         Ids a;
         auto obj = g.named("obj");
         auto pa = g.named("a"), rest = g.named("rest");
         // Same pattern as in the case before, but now the rest is the unread part. With no rest
         // to feed, each property can be judged alone: a$1 is read and stays, and the rest element
         // goes.
         a.push_back(
             g.add(g.temp(), destructure(hir::ObjectPattern{{property("a", pa), hir::SpreadPlace{rest}}, std::nullopt},
                                         InstructionKind::Const, obj)));
         auto read = g.temp();
         a.push_back(g.add(read, load(pa)));
         g.block(0, K::Block, a, ret(read));
       },
       "bb0 (block) preds: -\n"
       "  [1] $3 = Destructure Const {Identifier(\"a\"): a$1} = obj$0\n"
       "  [2] $4 = LoadLocal a$1\n"
       "  [3] Return Explicit $4\n"},
      {"value_block_keeps_its_last_instruction",
       [](Graph& g) {
         // The places made for 1 and 2 are thrown away, so no instruction reads either. The
         // literal 2 still survives because the last instruction of a value block supplies that
         // block's value; the literal 1 before it has no such role, and [2] is missing from the
         // text.
         Ids value, after;
         g.number(1, value);
         g.number(2, value);
         auto three = g.number(3, after);
         g.block(0, K::Block, {}, go(1));
         g.block(1, K::Value, value, go(2));
         g.block(2, K::Block, after, ret(three));
       },
       "bb0 (block) preds: -\n"
       "  [1] Goto(Break) bb1\n"
       "bb1 (value) preds: bb0\n"
       "  [3] $1 = Primitive 2\n"
       "  [4] Goto(Break) bb2\n"
       "bb2 (block) preds: bb1\n"
       "  [5] $2 = Primitive 3\n"
       "  [6] Return Explicit $2\n"},
      {"debugger_and_unused_call_stay",
       [](Graph& g) {
         // A debugger statement and a call have effects beyond their results, so $0 and $2 stay
         // unread but present. The call in turn keeps the load of its callee alive. The literal 1
         // has neither a reader nor an effect, which is why [4] is missing.
         Ids a;
         a.push_back(g.add(g.temp(), v::Debugger{std::nullopt}));
         auto callee = g.temp();
         a.push_back(g.add(callee, v::LoadGlobal{hir::binding::Global{"g"}, std::nullopt}));
         a.push_back(g.add(g.temp(), v::CallExpression{callee, {}, std::nullopt}));
         g.number(1, a);
         auto zero = g.number(0, a);
         g.block(0, K::Block, a, ret(zero));
       },
       "bb0 (block) preds: -\n"
       "  [1] $0 = Debugger\n"
       "  [2] $1 = LoadGlobal Global { name: \"g\" }\n"
       "  [3] $2 = CallExpression $1()\n"
       "  [5] $4 = Primitive 0\n"
       "  [6] Return Explicit $4\n"},
      // The variable is read only in the next iteration: while (i) { i = i + 1; }
      {"loop_carried_value_stays",
       [](Graph& g) {
         // Walking backwards, bb2 comes before the phi in bb1 that reads i$4, so one walk cannot
         // yet know that the store at [9] is needed. If the pass stopped there it would delete the
         // increment, so liveness has to be carried round the back edge.
         Ids b0, b1, b2, b3;
         auto zero = g.number(0, b0);
         auto i1 = g.named("i");
         b0.push_back(g.add(g.temp(), store(i1, InstructionKind::Let, zero)));
         // The three versions of i are i$1 from before the loop, i$3 at the loop head and i$4
         // after the increment. Both are created before the loop's instructions, which fixes their
         // numbers in the expected text.
         auto i2 = g.version(i1);
         auto i3 = g.version(i1);
         auto test = g.temp();
         b1.push_back(g.add(test, load(i2)));
         auto current = g.temp();
         b2.push_back(g.add(current, load(i2)));
         auto one = g.number(1, b2);
         auto sum = g.temp();
         b2.push_back(g.add(sum, v::BinaryExpression{hir::BinaryOperator::Add, current, one, std::nullopt}));
         b2.push_back(g.add(g.temp(), store(i3, InstructionKind::Reassign, sum)));
         auto done = g.number(0, b3);
         g.block(0, K::Block, b0, t::While{bb(1), bb(2), bb(3), {}, {}});
         // Each operand is keyed by the predecessor it arrives from: bb0 brings the initial i$1
         // and bb2 the incremented i$4. The keys must agree with the predecessors that finish
         // computes from the terminals.
         hir::Phi phi;
         phi.place = i2;
         phi.operands.insert({bb(0), i1});
         phi.operands.insert({bb(2), i3});
         // The phis are set through the reference that block returns, in the same statement, so it
         // is not held across the next insertion into the block map.
         g.block(1, K::Loop, b1, t::Branch{test, bb(2), bb(3), bb(3), {}, {}}).phis = {phi};
         // This jump back is what makes bb2 the second predecessor of bb1 and gives the phi its
         // second operand.
         g.block(2, K::Block, b2, t::Goto{bb(1), hir::GotoVariant::Continue, {}, {}});
         g.block(3, K::Block, b3, ret(done));
       },
       "bb0 (block) preds: -\n"
       "  [1] $0 = Primitive 0\n"
       "  [2] $2 = StoreLocal Let i$1 = $0\n"
       "  [3] While bb1 bb2 bb3\n"
       "bb1 (loop) preds: bb0 bb2\n"
       "  i$3 = phi bb0: i$1 bb2: i$4\n"
       "  [4] $5 = LoadLocal i$3\n"
       "  [5] Branch $5 ? bb2 : bb3 fallthrough=bb3\n"
       "bb2 (block) preds: bb1\n"
       "  [6] $6 = LoadLocal i$3\n"
       "  [7] $7 = Primitive 1\n"
       "  [8] $8 = Binary $6 + $7\n"
       "  [9] $9 = StoreLocal Reassign i$4 = $8\n"
       "  [10] Goto(Continue) bb1\n"
       "bb3 (block) preds: bb1\n"
       "  [11] $10 = Primitive 0\n"
       "  [12] Return Explicit $10\n"},
      {"unused_phi_goes_though_its_operands_live",
       [](Graph& g) {
         Ids a;
         auto test = g.number(1, a);
         auto x = g.named("x");
         g.block(0, K::Block, a, t::If{test, bb(1), bb(2), bb(3), {}, {}});
         g.block(1, K::Block, {}, go(3));
         g.block(2, K::Block, {}, go(3));
         // Both operands are $0, which the If and the Return read anyway. A phi is kept for
         // readers of its own place, and x$1 has none, so it must go however live its operands
         // are.
         hir::Phi phi;
         phi.place = x;
         phi.operands.insert({bb(1), test});
         phi.operands.insert({bb(2), test});
         g.block(3, K::Block, {}, ret(test)).phis = {phi};
       },
       "bb0 (block) preds: -\n"
       "  [1] $0 = Primitive 1\n"
       "  [2] If $0 ? bb1 : bb2 fallthrough=bb3\n"
       "bb1 (block) preds: bb0\n"
       "  [3] Goto(Break) bb3\n"
       "bb2 (block) preds: bb0\n"
       "  [4] Goto(Break) bb3\n"
       "bb3 (block) preds: bb1 bb2\n"
       "  [5] Return Explicit $0\n"},
  };
  return table;
}

TEST(DeadCodeElimination, HandBuiltGraphs) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // A fresh graph for each row restarts the place numbers at 0, which the expected texts depend
    // on.
    Graph g;
    c.build(g);
    EXPECT_EQ(eliminated_text(g), c.expected);
  }
}

TEST(DeadCodeElimination, ContextKeepsTheReferencedPlaces) {
  Graph g;
  auto a = g.named("a");
  auto b = g.named("b");
  auto read = g.temp();
  // Both places are listed as captured, but only a is loaded below, so b has to leave the list.
  // The context is not judged by the dump here but compared directly.
  g.fn.context = {a, b};
  g.block(0, K::Block, {g.add(read, v::LoadContext{a, std::nullopt})}, ret(read));
  eliminated_text(g);
  EXPECT_EQ(g.fn.context, std::vector<hir::Place>{a});
}

// const [s, setS] = useState(0) unread: deleted only in server rendering.
TEST(DeadCodeElimination, UnusedStateHookGoesOnlyInServerRendering) {
  // The same graph goes through both modes, so a difference in the text can only come from the
  // output mode.
  for (Mode mode : {Mode::Ssr, Mode::Client}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Graph g;
    g.env->output_mode = mode;
    Ids a;
    auto callee = g.temp();
    // No type inference runs on a hand-built graph, so the callee would carry no hook type. The
    // type registered for the global is copied into the callee's type slot to let the pass
    // recognise the call as a state hook.
    auto type = g.env->get_global_declaration(hir::binding::Global{"useState"}, std::nullopt);
    // Two layers are checked because the lookup can fail or can succeed without finding a type;
    // the copy below dereferences both.
    ASSERT_TRUE(type.has_value() && type->has_value());
    **g.env->types.get((*g.env->identifiers.get(callee.identifier))->type) = **type;
    a.push_back(g.add(callee, v::LoadGlobal{hir::binding::Global{"useState"}, std::nullopt}));
    a.push_back(g.add(g.temp(), v::CallExpression{callee, {}, std::nullopt}));
    auto zero = g.number(0, a);
    g.block(0, K::Block, a, ret(zero));
    const std::string text = eliminated_text(g);
    // Once the hook call is deleted nothing reads its callee, so the load goes as well: [1] and
    // [2] are both missing. In client mode the call stays and keeps the load.
    if (mode == Mode::Ssr) {
      EXPECT_EQ(text, "bb0 (block) preds: -\n  [3] $2 = Primitive 0\n  [4] Return Explicit $2\n");
    } else {
      EXPECT_EQ(
          text,
          "bb0 (block) preds: -\n  [1] $0 = LoadGlobal Global { name: \"useState\" }\n  [2] $1 = CallExpression $0()\n"
          "  [3] $2 = Primitive 0\n  [4] Return Explicit $2\n");
    }
  }
}

// The position in this list is the index shown in the failure trace, so 4 is the 8,000-term chain.
// The two long try bodies differ in their statement: a call may throw and a literal cannot, so
// pruning sees both kinds.
std::vector<std::vector<ast::Statement>> deep_bodies() {
  std::vector<std::vector<ast::Statement>> out;
  out.push_back(deep_inputs::long_try_body(20000, deep_inputs::call_statement));
  out.push_back(deep_inputs::long_try_body(20000, deep_inputs::literal_statement));
  out.push_back(deep_inputs::nested_blocks(1000));
  for (int terms : {500, 8000}) out.push_back(deep_inputs::return_or_chain(terms));
  return out;
}

// Lowers the body, then prunes, merges and eliminates: "ok", or why lowering or a pass stopped.
std::string clean_up(std::vector<ast::Statement> body) {
  // The body is moved all the way in, which avoids copying a tree of up to 20,000 statements.
  auto lowered = lowering_test::lower_function(deep_inputs::function_of(std::move(body)), deep_inputs::program_scope());
  // The prefix is more than a label: the deep test tells a stop in lowering from a stop in a pass
  // by it.
  if (!lowered.fn) return "lowering " + lowered.text;
  namespace opt = zoruz_compiler_optimization;
  auto& env = *lowered.env;
  auto& f = *lowered.fn;
  // Each pass works on the graph the one before it left, so the first error ends the run and its
  // prefix names the pass.
  if (auto r = opt::prune_maybe_throws(f, env.functions); !r) return "prune: " + r.error().to_string_for_event();
  if (auto r = opt::merge_consecutive_blocks(f, env.functions); !r) return "merge: " + r.error().to_string_for_event();
  if (auto r = opt::dead_code_elimination(f, env); !r) return "dce: " + r.error().to_string_for_event();
  return "ok";
}

TEST(GraphCleanUpDeep, DeepInputPassesOnAWorkerStack) {
  // The bodies are built, used and destroyed inside the callback, so construction and destruction
  // of the deep trees also have to fit the worker's stack.
  ast_test::on_worker_stack([] {
    auto bodies = deep_bodies();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string outcome = clean_up(std::move(bodies[i]));
      // The 8,000-term chain may stop in lowering with its nesting diagnostic; nothing else stops.
      if (!outcome.starts_with("lowering ")) {
        EXPECT_EQ(outcome, "ok");
      }
    }
  });
}

// The dump after the pass for small functions, through the compile harness, equals the reviewed
// golden in goldens/dead_code_elimination/. With literals, constant propagation has already put
// the value in place of the read of x, so nothing reads x and both stores go; with a parameter's
// values the first store becomes a declaration. In a loop, liveness reaches back one copy per
// iteration.
TEST(DeadCodeElimination, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"overwritten_literal", "function f() { let x = 1; x = 2; return x; }"},
      {"overwritten_value", "function f(a) { let x = a; x = a + 1; return x; }"},
      {"array_pattern_middle_item", "function f(arr) { const [a, b, c] = arr; return b; }"},
      {"object_pattern_rest", "function f(o, p) { const {a, ...rest} = o; const {b, c} = p; return [rest, b]; }"},
      {"unused_call_kept", "function f(g) { g(); debugger; const t = g; return 1; }"},
      // Each store's value is read only by the store before it in the next iteration: all stay.
      {"copies_live_across_iterations",
       "function f(p) { let a = p.a; let b = p.b; let c = p.c; let d = p.d;"
       " while (p.n) { a = b; b = c; c = d; d = p.x; } return a; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  // The third field names the pass after which the dump is taken; it is the same for each row, so
  // the table above leaves it out.
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "DeadCodeElimination"});
  compiler_test::expect_golden_dumps("optimization/goldens/dead_code_elimination", goldens);
}

TEST(DeadCodeElimination, TwoRunsGiveTheSameText) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Both graphs are alive at once and so sit at different addresses. Output ordered by address
    // instead of by id could then differ between them, which a comparison with one fixed text may
    // miss.
    Graph first, second;
    c.build(first);
    c.build(second);
    EXPECT_EQ(eliminated_text(first), eliminated_text(second));
  }
}

}  // namespace dead_code_elimination_test_file
