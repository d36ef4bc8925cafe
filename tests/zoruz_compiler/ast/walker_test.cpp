// The read-only walk's hook trace and the rewriting walk, on modules parsed by Babel (node
// identities set to start offsets, as the bridge sets them) with a scope table built by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "babel_oracle.h"
#include "support/json.h"
#include "testlib/testlib.h"
#include "worker_stack.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/ast/visitor.h"

namespace {

using namespace zoruz_compiler_ast;
using visitor::ScopeStack;

// Babel's program body with every node's _nodeId set to its start, as a JSON array.
constexpr std::string_view parse_script = R"js(
const fs = require("fs");
const parser = require("@babel/parser");
const ast = parser.parse(fs.readFileSync(process.argv[2], "utf8"), { sourceType: "module", plugins: ["jsx"] });
(function mark(v) {
  if (Array.isArray(v)) return v.forEach(mark);
  if (v === null || typeof v !== "object") return;
  if (typeof v.type === "string" && typeof v.start === "number" && !/^Comment/.test(v.type)) v._nodeId = v.start;
  for (const k of Object.keys(v)) if (k !== "loc") mark(v[k]);
})(ast.program.body);
process.stdout.write(JSON.stringify(ast.program.body));
)js";

// Has Node parse the source from a temporary file and reads the resulting array item by item. A
// missing body or an unreadable statement is recorded with ADD_FAILURE and gives an empty vector,
// never a partial one, so callers assert the size before they index the result.
std::vector<Statement> parse_module(const std::string& source) {
  testlib::TempDir dir;
  const std::string file = dir.write("module.jsx", source);
  auto body = ast_test::parse_json(testlib::run_node(parse_script, {file}));
  std::vector<Statement> out;
  if (!body || !body->is_array()) {
    ADD_FAILURE() << "no program body";
    return out;
  }
  for (const auto& item : body->get_array()) {
    auto statement = json::read_statement(item);
    if (!statement) {
      ADD_FAILURE() << statement.error().message;
      return {};
    }
    out.push_back(std::move(*statement));
  }
  return out;
}

// Finds the first occurrence, so a needle must be long enough not to match earlier text. Byte
// offsets equal Babel's start values because the sources here are plain ASCII; Babel counts UTF-16
// units, and the two would part after a non-ASCII character. A missing needle fails the test but
// still returns a number, npos cut to 32 bits.
std::uint32_t offset_of(const std::string& source, std::string_view text) {
  const std::size_t at = source.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return static_cast<std::uint32_t>(at);
}

// Turns enter and leave hooks into text: the hook's name, some detail, and the size of the scope
// stack at that moment. A leading slash marks a leave hook, so a pair such as `call 5` and `/call
// 5` shows the stack as deep on the way out as on the way in.
struct Recorder : visitor::Visitor {
  // Borrowed, and set before the walk starts because the loop-head hooks read the depth through
  // it. After walk_program it points at a walker that is gone, so another walk has to set it
  // again.
  const visitor::AstWalker* walker = nullptr;
  std::vector<std::string> trace;
  bool skip_arrows = false;
  // Tells whether the function entered last was an arrow. Entering a plain function clears it, but
  // leaving an arrow does not, so it is meaningful just after an enter hook, not as a record of
  // the enclosing function.
  bool in_arrow = false;

  void note(std::string what, ScopeStack stack) { trace.push_back(what + " " + std::to_string(stack.size())); }

  void enter_identifier(const expressions::Identifier& id, ScopeStack s) { note("id " + id.name, s); }
  void enter_call_expression(const expressions::CallExpression&, ScopeStack s) { note("call", s); }
  void leave_call_expression(const expressions::CallExpression&, ScopeStack s) { note("/call", s); }
  void enter_function_declaration(const statements::FunctionDeclaration& f, ScopeStack s) {
    // A function without a name leaves the name empty, and the entry then has two spaces, as in
    // `function  2`.
    note("function " + (f.id ? f.id->name : std::string()), s);
    in_arrow = false;
  }
  void leave_function_declaration(const statements::FunctionDeclaration&, ScopeStack s) { note("/function", s); }
  void enter_function_expression(const expressions::FunctionExpression&, ScopeStack s) {
    note("function-expression", s);
    in_arrow = false;
  }
  void leave_function_expression(const expressions::FunctionExpression&, ScopeStack s) {
    note("/function-expression", s);
  }
  void enter_arrow_function_expression(const expressions::ArrowFunctionExpression&, ScopeStack s) {
    note("arrow", s);
    in_arrow = true;
  }
  void leave_arrow_function_expression(const expressions::ArrowFunctionExpression&, ScopeStack s) { note("/arrow", s); }
  // The hook is not told which function is meant, so it answers from the flag that the preceding
  // enter hook set. Both conditions are needed: with skip_arrows on, plain function bodies are
  // still walked.
  bool skip_function_body() { return skip_arrows && in_arrow; }
  void enter_object_method(const expressions::ObjectMethod&, ScopeStack s) { note("method", s); }
  void leave_object_method(const expressions::ObjectMethod&, ScopeStack s) { note("/method", s); }
  void enter_variable_declarator(const statements::VariableDeclarator&, ScopeStack s) { note("declarator", s); }
  void leave_variable_declarator(const statements::VariableDeclarator&, ScopeStack s) { note("/declarator", s); }
  void enter_assignment_expression(const expressions::AssignmentExpression&, ScopeStack s) { note("assign", s); }
  void enter_update_expression(const expressions::UpdateExpression&, ScopeStack s) { note("update", s); }
  // The number after `#` is the walker's own count of open loop heads. It is 1 in both the enter
  // and the leave entry, so the count is raised before the first hook and lowered after the
  // second.
  void enter_loop_head(ScopeStack s) { note("loop-head#" + std::to_string(walker->loop_head_depth), s); }
  void leave_loop_head(ScopeStack s) { note("/loop-head#" + std::to_string(walker->loop_head_depth), s); }
  // A member name keeps just its last part: `<Foo.Bar>` becomes `jsx member.Bar`. A namespaced
  // name is joined with a colon.
  void enter_jsx_element(const jsx::JSXElement& e, ScopeStack s) {
    std::string name = std::visit(
        [](const auto& n) -> std::string {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, jsx::JSXIdentifier>)
            return n.name;
          else if constexpr (std::is_same_v<N, jsx::JSXNamespacedName>)
            return n.namespace_.name + ":" + n.name.name;
          else
            return "member." + n.property.name;
        },
        e.opening_element.name);
    note("jsx " + name, s);
  }
  void enter_class_declaration(const statements::ClassDeclaration&, ScopeStack s) { note("class", s); }
  void enter_class_expression(const expressions::ClassExpression&, ScopeStack s) { note("class-expression", s); }
};

// module_scopes finds its offsets by searching this text, so a change of spacing or order can move
// a needle onto another node. The leading comment line puts the function at offset 10, which keeps
// it apart from the program scope registered at 0.
const std::string module_source = R"js(// module
function outer(a) {
  const f = function () { inside(); };
  {
    const g = function () {};
  }
  while (a) { a--; }
  do { a = a - 1; } while (a);
  for (let i = 0; i < n; i++) {}
  for (const k in obj) {}
  class C extends Base { m() { hidden(); } }
  const c = class {};
  const o = { m(p) { return p; }, [key]: value, ...rest };
  const el = <Foo.Bar attr={x} {...s} str="t" ns:a=<i /> ><span>{child}</span>{/* empty */}<>{frag}</></Foo.Bar>;
  const skip = () => { skipped(); };
}
)js";

// The scopes the bridge would register; the while loop's body block is left out on purpose.
scope::ScopeInfo module_scopes(const std::string& src) {
  using scope::ScopeKind;
  // Each scope is given its parent, its kind and the start offset of the node that opens it. The
  // walk finds scopes by that offset, so a needle has to begin exactly where Babel's node does: a
  // method at its key, an arrow at its parameter list.
  scope::ScopeInfo info;
  auto program = info.add_scope(std::nullopt, ScopeKind::Program, 0);
  auto outer = info.add_scope(program, ScopeKind::Function, offset_of(src, "function outer"));
  auto body = info.add_scope(outer, ScopeKind::Block, offset_of(src, "{\n  const f"));
  auto f = info.add_scope(body, ScopeKind::Function, offset_of(src, "function () { inside"));
  info.add_scope(f, ScopeKind::Block, offset_of(src, "{ inside"));
  auto inner = info.add_scope(body, ScopeKind::Block, offset_of(src, "{\n    const g"));
  auto g = info.add_scope(inner, ScopeKind::Function, offset_of(src, "function () {}"));
  // The brace of `function () {}` is its thirteenth character, hence 12 past the start. Searching
  // for `{}` alone would have to rely on no earlier empty block.
  info.add_scope(g, ScopeKind::Block, offset_of(src, "function () {}") + 12);
  // The do loop's body does get a scope, unlike the while loop's. That is why the trace has
  // `assign 4` for the first and `update 3` for the second.
  info.add_scope(body, ScopeKind::Block, offset_of(src, "{ a = a"));
  auto for_scope = info.add_scope(body, ScopeKind::For, offset_of(src, "for (let"));
  info.add_scope(for_scope, ScopeKind::Block, offset_of(src, "{}\n  for (const"));
  auto for_in = info.add_scope(body, ScopeKind::For, offset_of(src, "for (const"));
  info.add_scope(for_in, ScopeKind::Block, offset_of(src, "{}\n  class"));
  // The parameter in the needle tells this object method from the class method `m()`, which comes
  // earlier in the text and has no scope here.
  auto method = info.add_scope(body, ScopeKind::Function, offset_of(src, "m(p)"));
  info.add_scope(method, ScopeKind::Block, offset_of(src, "{ return p"));
  auto arrow = info.add_scope(body, ScopeKind::Function, offset_of(src, "() =>"));
  info.add_scope(arrow, ScopeKind::Block, offset_of(src, "{ skipped"));
  return info;
}

// Walks a whole module body statement by statement and returns a copy of the trace. The table must
// hold a scope for offset 0. The recorder is not cleared, so a second walk with the same one would
// append to the first trace.
std::vector<std::string> walk_program(const std::vector<Statement>& body, const scope::ScopeInfo& info,
                                      Recorder& recorder) {
  visitor::AstWalker walker(info);
  recorder.walker = &walker;
  // Statements are walked one at a time, so the program scope has to be opened by hand. It
  // accounts for the first 1 in the recorded depths: a top-level declarator is seen at 1.
  EXPECT_TRUE(walker.try_push_scope(0));
  for (const Statement& s : body) EXPECT_TRUE(walker.walk_statement(recorder, s));
  walker.pop_scope();
  // Both checks are about balance: a scope or loop head left open by some statement would shift
  // the depths of what follows and show up here.
  EXPECT_TRUE(walker.scope_stack.empty());
  EXPECT_EQ(walker.loop_head_depth, 0u);
  return recorder.trace;
}

TEST(AstWalker, HookTraceWithScopesAndLoopHeads) {
  auto body = parse_module(module_source);
  ASSERT_EQ(body.size(), 1u);
  auto info = module_scopes(module_source);
  Recorder recorder;
  recorder.skip_arrows = true;
  // Depths add up from the outside: program 1, `outer` 2, its body 3. The parameter `a` therefore
  // shows 2 and the declarators in the body 3. Names that are missing matter as well: the plain
  // key `m` is not visited while the computed `[key]` is, and neither `Foo` nor the `Base` and
  // `hidden` of the class appear.
  const std::vector<std::string> expected = {
      "function outer 2", "id a 2", "declarator 3", "id f 3",
      // At the top of the outer function's body: program, outer function, its body, f.
      "function-expression 4", "call 5", "id inside 5", "/call 5", "/function-expression 4", "/declarator 3",
      // One block deeper: five.
      "declarator 4", "id g 4", "function-expression 5", "/function-expression 5", "/declarator 4",
      // The loop head is the test only; the body block has no scope of its own.
      "loop-head#1 3", "id a 3", "/loop-head#1 3", "update 3", "id a 3", "assign 4", "id a 4", "id a 4",
      "loop-head#1 3", "id a 3", "/loop-head#1 3",
      // A for statement's test and update are no loop heads.
      "declarator 4", "id i 4", "/declarator 4", "id i 4", "id n 4", "update 4", "id i 4", "declarator 4", "id k 4",
      "/declarator 4", "loop-head#1 4", "id obj 4", "/loop-head#1 4",
      // Classes are not entered.
      "class 3", "declarator 3", "id c 3", "class-expression 3", "/declarator 3", "declarator 3", "id o 3", "method 4",
      "id p 4", "id p 5", "/method 4", "id key 3", "id value 3", "id rest 3", "/declarator 3", "declarator 3",
      "id el 3", "jsx member.Bar 3", "id x 3", "id s 3", "jsx i 3", "jsx span 3", "id child 3", "id frag 3",
      "/declarator 3",
      // A skipped body: its scope is still entered and left, nothing inside is visited.
      "declarator 3", "id skip 3", "arrow 4", "/arrow 4", "/declarator 3", "/function 2"};
  EXPECT_EQ(walk_program(body, info, recorder), expected);

  // Without the skip, the arrow's body is walked in its own scopes.
  Recorder full;
  auto trace = walk_program(body, info, full);
  // The seven last entries run from entering the arrow to leaving `outer`. The arrow's scope is 4
  // and its block 5, so the call inside is seen at 5.
  const std::vector<std::string> arrow_part(trace.end() - 7, trace.end());
  EXPECT_EQ(arrow_part, (std::vector<std::string>{"arrow 4", "call 5", "id skipped 5", "/call 5", "/arrow 4",
                                                  "/declarator 3", "/function 2"}));
}

// A catch clause's own scope holds its parameter, its body one more; an exported class and a
// label are not visited.
TEST(AstWalker, TrySwitchExportsAndLabels) {
  // The text again opens with a comment line, so the try statement starts at 5 and not at the
  // program's 0.
  const std::string src =
      "// m\ntry { a; } catch (e) { e; } finally { b; }\nswitch (d) { case 1: c; }\n"
      "export default function () { x; }\nexport const y = z;\nexport class K {}\nlabel: for (;;) { o; break label; "
      "}\n";
  auto body = parse_module(src);
  ASSERT_EQ(body.size(), 6u);
  using scope::ScopeKind;
  scope::ScopeInfo info;
  auto program = info.add_scope(std::nullopt, ScopeKind::Program, 0);
  info.add_scope(program, ScopeKind::Block, offset_of(src, "{ a"));
  auto handler = info.add_scope(program, ScopeKind::Catch, offset_of(src, "catch"));
  info.add_scope(handler, ScopeKind::Block, offset_of(src, "{ e"));
  info.add_scope(program, ScopeKind::Block, offset_of(src, "{ b"));
  // The switch scope is already open when the discriminant is visited, so `d` is recorded at 2,
  // the same depth as `c` in the case.
  info.add_scope(program, ScopeKind::Switch, offset_of(src, "switch"));
  // The scope belongs to the function, so the offset is that of `function`, not of the `export`
  // before it. The final loop gets no scope at all, which leaves `o` at the program's depth of 1.
  auto fn = info.add_scope(program, ScopeKind::Function, offset_of(src, "function ()"));
  info.add_scope(fn, ScopeKind::Block, offset_of(src, "{ x"));
  Recorder recorder;
  EXPECT_EQ(
      walk_program(body, info, recorder),
      (std::vector<std::string>{"id a 2", "id e 2", "id e 3", "id b 2", "id d 2", "id c 2", "function  2", "id x 3",
                                "/function 2", "declarator 1", "id y 1", "id z 1", "/declarator 1", "id o 1"}));
}

TEST(AstWalker, FunctionWalkStartsInItsOwnScope) {
  const std::string src = "function f(a) { return a; }";
  auto body = parse_module(src);
  ASSERT_EQ(body.size(), 1u);
  scope::ScopeInfo info;
  // This source has no leading comment, so the function itself starts at 0. The program scope is
  // put at an offset far outside the text to keep the two from sharing a key.
  auto program = info.add_scope(std::nullopt, scope::ScopeKind::Program, 100000);
  auto f = info.add_scope(program, scope::ScopeKind::Function, 0);
  info.add_scope(f, scope::ScopeKind::Block, offset_of(src, "{"));
  const auto& fn = *std::get<NodeBox<statements::FunctionDeclaration>>(std::get<KnownStatement>(body[0]));
  // A caller that walks one function starts with a stack holding the scope that function opens.
  visitor::AstWalker walker(info, {*info.resolve_scope_for_node(fn.base.node_id)});
  Recorder recorder;
  recorder.walker = &walker;
  // Only the body is walked, so the parameter is not reported. The stack starts with one scope and
  // the block adds the second, which gives the single entry `id a 2`.
  ASSERT_TRUE(walker.walk_block_statement(recorder, fn.body));
  EXPECT_EQ(recorder.trace, (std::vector<std::string>{"id a 2"}));
  // The walk gives back the stack as the caller supplied it, with the function's scope still open.
  EXPECT_EQ(walker.scope_stack, (std::vector<AstScopeId>{f}));
  // A node without identity enters no scope.
  EXPECT_FALSE(walker.try_push_scope(std::nullopt));
  EXPECT_FALSE(walker.try_push_scope(12345));
  EXPECT_EQ(walker.scope_stack.size(), 1u);
}

// Records what the rewriting walk offers and stops at the statement whose expression is `stop`;
// renames every identifier `old` on the way.
struct Rewriter : visitor::MutVisitor {
  std::vector<std::string> seen;
  // Returning true ends the whole walk, not just this subtree. The kind is recorded before the
  // test for `stop`, so the stopping statement is itself in the list.
  bool visit_statement(Statement& s) {
    std::string kind = std::visit(
        [](const auto& alt) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, UnknownStatement>)
            return "unknown";
          else
            return std::string(statement_tag(alt));
        },
        s);
    seen.push_back(kind);
    if (auto* known = std::get_if<KnownStatement>(&s))
      if (auto* e = std::get_if<statements::ExpressionStatement>(known))
        if (auto* id = std::get_if<expressions::Identifier>(&*e->expression); id && id->name == "stop") return true;
    return false;
  }
  bool visit_expression(Expression& e) {
    // The name is recorded before it is changed, so the list shows `id old` although the tree
    // already holds `renamed` afterwards.
    if (auto* id = std::get_if<expressions::Identifier>(&e)) {
      seen.push_back("id " + id->name);
      if (id->name == "old") id->name = "renamed";
    } else {
      seen.push_back("expression");
    }
    return false;
  }
  // Names the first eleven alternatives of KnownStatement by their position, so the table has to
  // keep the variant's order. Later alternatives, such as the expression statements and function
  // declarations met here, come out as `other`.
  static std::string_view statement_tag(const KnownStatement& k) {
    static constexpr std::string_view tags[] = {"Block", "Return", "If",     "For",   "While", "DoWhile",
                                                "ForIn", "ForOf",  "Switch", "Throw", "Try"};
    return k.index() < std::size(tags) ? tags[k.index()] : "other";
  }
};

TEST(MutWalk, StopsEarlyAndRewritesInPlace) {
  const std::string src = "{ old; function g(x) { old(x); } stop; after(); }\nnever;";
  auto body = parse_module(src);
  ASSERT_EQ(body.size(), 2u);
  Rewriter rewriter;
  auto ended = visitor::walk_statement_mut(rewriter, body[0]);
  ASSERT_TRUE(ended);
  // True means that the visitor stopped the walk, which is different from a walk that failed: that
  // would leave no value to read.
  EXPECT_TRUE(*ended);
  // Pre-order; a function declaration's parameters are not offered; nothing after `stop`.
  EXPECT_EQ(rewriter.seen, (std::vector<std::string>{"Block", "other", "id old", "other", "other", "expression",
                                                     "id old", "id x", "other"}));
  auto written = json::write_statement(body[0]);
  ASSERT_TRUE(written);
  const std::string text = support::json::to_compact(*written);
  // Both uses of `old`, the bare statement and the callee inside `g`, come before `stop`, so none
  // may remain in the written tree.
  EXPECT_EQ(text.find("\"name\":\"old\""), std::string::npos);
  EXPECT_NE(text.find("\"name\":\"renamed\""), std::string::npos);

  Rewriter again;
  auto finished = visitor::walk_statement_mut(again, body[1]);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(*finished);
}

// `!!!...x`, `depth` operators deep.
Expression nested_not(std::uint32_t depth) {
  // Built from the inside out in a loop, so making the tree needs no recursion. The result has
  // depth + 1 expressions: a depth of 3 gives three operators and the identifier.
  Expression e = expressions::Identifier{common::BaseNode::typed("Identifier"), "x", {}};
  for (std::uint32_t i = 0; i < depth; ++i) {
    expressions::UnaryExpression u;
    u.operator_ = operators::UnaryOperator::Not;
    u.prefix = true;
    // The tree so far moves into the new operator before `e` is assigned again; the other order
    // would lose it.
    u.argument = NodeBox<Expression>(std::move(e));
    e = Expression(std::move(u));
  }
  return e;
}

struct Counter : visitor::Visitor {
  std::uint32_t identifiers = 0;
  void enter_identifier(const expressions::Identifier&, ScopeStack) { ++identifiers; }
};

struct CountingRewriter : visitor::MutVisitor {
  std::uint32_t expressions = 0;
  bool visit_expression(Expression&) {
    ++expressions;
    return false;
  }
};

TEST(AstWalker, DeepTreesWalkUpToTheLimitAndAreRefusedPastIt) {
  // The ASSERT checks inside leave just this lambda, so a failure also ends the loop over the
  // depths.
  ast_test::on_worker_stack([] {
    scope::ScopeInfo info;
    // One depth on either side of the limit. With max_nesting_depth - 1 operators the tree has
    // exactly max_nesting_depth expressions and is accepted; with two operators more it is
    // refused.
    for (std::uint32_t depth : {max_nesting_depth - 1, max_nesting_depth + 1}) {
      Expression e = nested_not(depth);
      visitor::AstWalker walker(info);
      Counter counter;
      auto walked = walker.walk_expression(counter, e);
      CountingRewriter rewriter;
      auto rewritten = visitor::walk_expression_mut(rewriter, e);
      if (depth < max_nesting_depth) {
        EXPECT_TRUE(walked);
        EXPECT_EQ(counter.identifiers, 1u);
        ASSERT_TRUE(rewritten);
        EXPECT_FALSE(*rewritten);
        EXPECT_EQ(rewriter.expressions, depth + 1);
      } else {
        ASSERT_FALSE(walked);
        EXPECT_EQ(walked.error().message, "recursion limit exceeded");
        // The identifier is the deepest node, so a count of 0 shows that the refusal came before
        // the walk reached it.
        EXPECT_EQ(counter.identifiers, 0u);
        ASSERT_FALSE(rewritten);
        EXPECT_EQ(rewritten.error().message, "recursion limit exceeded");
      }
      // The walker can be used again after a refusal.
      Expression small = nested_not(3);
      EXPECT_TRUE(walker.walk_expression(counter, small));
    }
  });
}

}  // namespace
