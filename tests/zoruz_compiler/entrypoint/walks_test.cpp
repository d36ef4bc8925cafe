// The program-level walks driven by recording visitors, on modules parsed by Babel with its scope
// table: the discovery walk as discover_functions runs it (the hooks the discovery visitor uses,
// with the scope depth and loop-head depth at each function), the replacement walk as the apply
// step runs it over the top-level statements, and the rename walk, which reaches the positions
// the replacement walk offers and leaves binding names alone. Each row also shows what the real
// discovery visitor queued from the same module.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "driver_harness.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace walks_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;
namespace program = zoruz_compiler::entrypoint::program;

using Trace = std::vector<std::string>;

// The discovery visitor's hooks, noted with the scope stack's size. A capitalised function
// declaration or named function expression is taken, as discovery takes a component: its body
// is skipped.
struct DiscoveryRecorder : vis::Visitor {
  const vis::AstWalker* walker = nullptr;
  Trace trace;
  bool skip = false;

  void function(const std::string& name, vis::ScopeStack stack) {
    std::string note = fmt::format("fn {} {}", name, stack.size());
    if (walker->loop_head_depth != 0) note += fmt::format(" loop {}", walker->loop_head_depth);
    trace.push_back(note);
    skip = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    if (skip) trace.emplace_back("skip");
  }
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack s) {
    function(f.id ? f.id->name : "-", s);
  }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack s) {
    function(f.id ? f.id->name : "-", s);
  }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression&, vis::ScopeStack s) { function("=>", s); }
  bool skip_function_body() { return std::exchange(skip, false); }
  void enter_call_expression(const ast::CallExpression&, vis::ScopeStack) { trace.emplace_back("call"); }
  void leave_call_expression(const ast::CallExpression&, vis::ScopeStack) { trace.emplace_back("/call"); }
  void enter_variable_declarator(const ast::VariableDeclarator& d, vis::ScopeStack) {
    const auto* id = std::get_if<ast::Identifier>(&d.id);
    trace.push_back("decl " + (id ? id->name : std::string("[pattern]")));
  }
  void leave_variable_declarator(const ast::VariableDeclarator&, vis::ScopeStack) { trace.emplace_back("/decl"); }
  void enter_class_declaration(const ast::ClassDeclaration&, vis::ScopeStack) { trace.emplace_back("class"); }
};

// What the replacement walk offers: identifier names, functions and JSX elements; it answers
// true at the identifier `stop`, when one is given.
struct ReplacementRecorder : vis::MutVisitor {
  std::optional<std::string> stop;
  Trace trace;
  bool visit_expression(ast::Expression& e) {
    if (const auto* id = std::get_if<ast::Identifier>(&e)) {
      trace.push_back(id->name);
      return stop && id->name == *stop;
    }
    if (std::holds_alternative<ast::NodeBox<ast::FunctionExpression>>(e)) trace.emplace_back("function");
    if (std::holds_alternative<ast::NodeBox<ast::ArrowFunctionExpression>>(e)) trace.emplace_back("=>");
    if (std::holds_alternative<ast::NodeBox<ast::JSXElement>>(e)) trace.emplace_back("<>");
    return false;
  }
};

// As discover_functions walks: the program scope pushed, every top-level statement, popped.
Trace discovery_trace(const ast::Program& program, const ast::scope::ScopeInfo& scopes) {
  vis::AstWalker walker(scopes);
  DiscoveryRecorder recorder;
  recorder.walker = &walker;
  const bool pushed = walker.try_push_scope(program.base.node_id);
  EXPECT_TRUE(pushed);
  for (const auto& statement : program.body) EXPECT_TRUE(walker.walk_statement(recorder, statement));
  if (pushed) walker.pop_scope();
  EXPECT_TRUE(walker.scope_stack.empty());
  EXPECT_EQ(walker.loop_head_depth, 0u);
  return recorder.trace;
}

// As the apply step runs a visitor: the top-level statements in order, up to the first true.
Trace replacement_trace(ast::Program& program, std::optional<std::string> stop) {
  ReplacementRecorder recorder;
  recorder.stop = std::move(stop);
  for (auto& statement : program.body) {
    auto walked = vis::walk_statement_mut(recorder, statement);
    EXPECT_TRUE(walked);
    if (walked && *walked) break;
  }
  return recorder.trace;
}

struct Walk {
  std::string source;
  std::string mode;
  Trace discovery;
  std::string discovered;
  Trace replacement;  // up to the identifier `stop`
};

const std::vector<Walk>& walks() {
  static const std::vector<Walk> table = {
      // The declarator's name and the wrapper's call are both open while the arrow is offered.
      {"const Foo = memo(() => <b />);",
       "infer",
       {"decl Foo", "call", "fn => 2", "/call", "/decl"},
       "Foo:Component",
       {"memo", "=>", "<>"}},
      // A function in a loop test is offered at loop-head depth 1, in a for-of's right side too;
      // its body is not.
      {"while (function w() { inner(); }) {}\nfor (const k of (() => list)()) { use(k); }",
       "all",
       {"fn w 2 loop 1", "call", "/call", "decl k", "/decl", "call", "fn => 3 loop 1", "/call", "call", "/call"},
       "",
       {"function", "inner", "=>", "list", "use", "k"}},
      // Class bodies are not searched; an object method is not offered, a function inside it is.
      {"class K extends Base { m() { function Hidden() {} } }\n"
       "const o = { m() { const Inner = () => <i />; return Inner; }, [key]: value };",
       "infer",
       {"class", "decl o", "decl Inner", "fn => 3", "/decl", "/decl"},
       "Inner:Component",
       {"Base", "=>", "<>", "Inner", "key", "value"}},
      // A taken function's body is not searched; one that is not taken is.
      {"function Outer() { function Inner() { return <b />; } return <Inner />; }\n"
       "function outer() { function Inner() { return <b />; } return Inner; }",
       "infer",
       {"fn Outer 2", "skip", "fn outer 2", "fn Inner 3", "skip"},
       "Outer:Component Inner:Component",
       {"<>", "<>", "<>", "Inner"}},
      // The replacement walk's children: a for-of's right side and body, initialisers only, a
      // function's body, a class's superclass, try blocks without the catch parameter,
      // assignments' right sides, JSX attribute values other than elements; nothing after the
      // identifier that ends the walk, in its statement or after it.
      {"for (const k of list) use(k);\nconst a = b;\nx = y;\nfunction f(p = d) { q; }\n"
       "class C extends Base { m() { hidden; } }\ntry { t; } catch (e) { h; } finally { z; }\n"
       "const el = <a b=<i>{no}</i> c={r}>{s}</a>;\n{ one; stop; two; }\nnever;",
       "infer",
       {"decl k", "/decl", "call", "/call", "decl a", "/decl", "fn f 2", "class", "decl el", "/decl"},
       "",
       {"list", "use", "k", "b", "y", "q", "Base", "t", "h", "z", "<>", "r", "s", "one", "stop"}},
  };
  return table;
}

class Modules : public ::testing::Environment {
 public:
  void SetUp() override {
    std::vector<std::string> sources;
    for (const auto& walk : walks()) sources.push_back(walk.source);
    driver_test::preload(sources);
  }
};
[[maybe_unused]] const auto* const modules_environment = ::testing::AddGlobalTestEnvironment(new Modules);

TEST(ProgramWalks, RecordedTraces) {
  for (const auto& walk : walks()) {
    SCOPED_TRACE(walk.source);
    auto module = driver_test::load_module(walk.source);
    EXPECT_EQ(discovery_trace(module.file.program, module.scopes), walk.discovery);
    EXPECT_EQ(driver_test::discovered(module, walk.mode), walk.discovered);
    EXPECT_EQ(replacement_trace(module.file.program, std::string("stop")), walk.replacement);

    // The rename walk: every name the replacement walk offers (without an early stop) gets a
    // suffix, so the same walk afterwards offers the renamed names at the same positions, and
    // the bindings the discovery walk reads keep theirs.
    const auto full = replacement_trace(module.file.program, std::nullopt);
    std::map<std::string, std::string> renamed;
    for (const auto& entry : full)
      if (entry != "function" && entry != "=>" && entry != "<>") renamed.emplace(entry, entry + "_r");
    for (auto& statement : module.file.program.body)
      for (const auto& [from, to] : renamed) EXPECT_TRUE(program::rename_identifiers(statement, from, to));
    Trace expected;
    for (const auto& entry : full) expected.push_back(renamed.contains(entry) ? renamed.at(entry) : entry);
    EXPECT_EQ(replacement_trace(module.file.program, std::nullopt), expected);
    EXPECT_EQ(discovery_trace(module.file.program, module.scopes), walk.discovery);
  }
}

}  // namespace

}  // namespace walks_test_file
