// Code generation of functions, blocks, scopes, terminals and nested functions: the generated
// function printed by our printer after the bridge's conversion back. Scope rows are built by
// hand (the pipeline's scopes carry no dependencies yet); the others go through compile_program
// with code generation switched on.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "compile_harness.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "support/digest.h"
#include "tree_fixture.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"
#include "zoruz_compiler/codegen/codegen.h"
#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace codegen_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace cg = zoruz_compiler_reactive_scopes::codegen_reactive_function;
namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace rs = zoruz_compiler_reactive_scopes;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;
namespace program = zoruz_compiler::entrypoint::program;
using tree_fixture::instruction;
using tree_fixture::plain;
using tree_fixture::Tree;

// A failed conversion comes back as text instead of an assertion, so the caller's string
// comparison fails and shows the reason.
std::string print_program(const ast::Program& program) {
  auto reversed = br::convert_ast_reverse::convert_program(program, {});
  if (!reversed) return "reverse conversion failed: " + reversed.error();
  auto printed = ecma::print_program(reversed->ast.program, ecma::PrintOptions{});
  return printed.code;
}

// The generated function as a declaration named `f` when it has no id.
std::string print_function(const rs::CodegenFunction& fn) {
  // The parts are copied out of `fn`, so the caller keeps its generated function. The declaration
  // is put in a program of one statement because the bridge converts, and the printer prints,
  // whole programs.
  ast::FunctionDeclaration decl;
  decl.base = ast::BaseNode::typed("FunctionDeclaration");
  decl.id = fn.id ? *fn.id : cg::make_identifier("f");
  decl.params = fn.params;
  decl.body = fn.body;
  decl.generator = fn.generator;
  decl.is_async = fn.is_async;
  ast::Program program;
  program.base = ast::BaseNode::typed("Program");
  program.body.push_back(ast::Statement::from_known(ast::KnownStatement(std::move(decl))));
  return print_program(program);
}

// Reads the first item alone, which is enough for rows that compare one reason. An error without
// items gives a fixed text, since the front of an empty list must not be read.
std::string first_reason(const diag::CompilerError& error) {
  return error.details.empty() ? std::string("(no items)") : diag::item_reason(error.details.front());
}

// The source through our parser, the bridge and compile_program, printed (a Flow module in
// Flow spelling), or why nothing changed.
std::string compiled(const std::string& source, ecma::Syntax syntax = ecma::Syntax::Tsx) {
  // Each way to fail has its own text: "parse error" when the parser refuses the source, and "not
  // compiled:" with the reasons when the bridge returns no module. A comparison with expected
  // program text then fails and shows the cause.
  auto options = compiler_test::default_options();
  ecma::ParseOptions parse;
  parse.syntax = syntax;
  parse.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto parsed = ecma::parse_program(source, parse, &comments);
  if (!parsed) return "parse error";
  options.source_code = source;
  auto result = br::transform(*parsed->program.get<ecma::Module>(), source, comments, options,
                              [](ast::File file, const ast::scope::ScopeInfo& scopes, br::PluginOptions o) {
                                return program::compile_program(std::move(file), scopes, std::move(o));
                              });
  if (!result.module) {
    std::string why = "not compiled:";
    // Reasons are joined in event order with a space before each. Events of other kinds add
    // nothing, so a run without error events gives just "not compiled:".
    for (const auto& event : result.events) {
      if (const auto* e = std::get_if<br::CompileErrorInFunctionEvent>(&event)) why += " " + e->detail.reason;
      if (const auto* e = std::get_if<br::CompileErrorEvent>(&event)) why += " " + e->detail.reason;
    }
    return why;
  }
  ecma::PrintOptions print;
  print.flow = ecma::syntax_is_flow(syntax);
  return ecma::print_program(result.module->program, print).code;
}

// A hand-built function with named places and scopes.
struct Built {
  // Places and scopes are entries of this tree's environment, and `fn` refers to them by id. A
  // place or scope made with one Built therefore has no meaning in the function of another.
  Tree t;
  rs::ReactiveFunction fn;
  // The lookup result is dereferenced twice without a check, so the id must be one that this
  // object's `t.scope()` returned.
  hir::ReactiveScope& scope(hir::ScopeId id) { return **t.env->scopes.get(id); }
  // Makes the place an output of the scope. The identifier is both the key and the declared
  // identifier, and the scope names itself as the declaring one. An output gets a cache slot and,
  // unless it is already declared, a `let` before the scope's `if`.
  void declare(hir::ScopeId id, const hir::Place& place) {
    scope(id).set_declaration(place.identifier, hir::ReactiveScopeDeclaration{place.identifier, id});
  }
  // An empty path means the variable itself: dep(a) is tested as `a`, while dep(a, {prop("c")}) is
  // tested as `a.c`.
  static hir::ReactiveScopeDependency dep(const hir::Place& root, std::vector<hir::DependencyPathEntry> path = {}) {
    return hir::ReactiveScopeDependency{root.identifier, true, std::move(path), std::nullopt};
  }
  // `fn` is passed as an lvalue, so the tree is still there afterwards and can be generated again.
  // The test that compares copying with consuming depends on this. `names` are the names already
  // in use, which the cache variable must avoid.
  diag::CompilerResult<rs::CodegenFunction> generate(const std::unordered_set<std::string>& names = {}) {
    return rs::codegen_function(fn, *t.env, names, {});
  }
  // The printed function, or the first reason of its error.
  std::string text(const std::unordered_set<std::string>& names = {}) {
    // Errors get the prefix "error: ", the same one the expected texts of failing rows start with,
    // so one string comparison covers both outcomes.
    auto generated = generate(names);
    return generated ? print_function(*generated) : "error: " + first_reason(generated.error());
  }
};

// A string step prints with a dot, as in `a.b`. With `optional` set the step prints as `a?.b`.
hir::DependencyPathEntry prop(std::string name, bool optional = false) {
  return hir::DependencyPathEntry{hir::PropertyLiteral{std::move(name)}, optional, std::nullopt};
}
// A numeric step prints in brackets: index(0) after `a.b` gives `a.b[0]`.
hir::DependencyPathEntry index(double n) {
  return hir::DependencyPathEntry{hir::PropertyLiteral{n}, false, std::nullopt};
}

// How this prints depends on the target. If a scope or the parameter list already declares it, the
// result is `x = 1;`, otherwise the instruction declares it itself and prints `const x = 1;`.
rs::ReactiveInstruction assign_number(std::uint32_t id, const hir::Place& target, double value) {
  return instruction(id, target, plain(hir::values::Primitive{value, std::nullopt}));
}

// The block carries just the scope's id and its statements. Outputs, dependencies and the early
// return value are stored in the environment's scope, so they must be set through `Built::scope`
// or `declare` before generating, though not necessarily before this call.
rs::ReactiveStatement scope_block(hir::ScopeId id, rs::ReactiveBlock block) {
  return rs::ReactiveStatement(rs::ReactiveScopeBlock{id, std::move(block)});
}
rs::ReactiveStatement return_of(const hir::Place& place) {
  return tree_fixture::statement(rs::terminals::Return{place, {}, std::nullopt});
}

// f(a, b) { scope declaring x = 1 with the dependencies; return x }
std::string scope_with_dependencies(
    const std::function<std::vector<hir::ReactiveScopeDependency>(const hir::Place& a, const hir::Place& b)>&
        dependencies) {
  // The places are made before the callback runs because dependencies hold identifiers of this
  // very tree. Both parameters are in the signature even when a row uses one of them, which keeps
  // `f(a, b)` constant across rows.
  Built b;
  const auto pa = b.t.named("a");
  const auto pb = b.t.named("b");
  const auto x = b.t.named("x");
  const auto s = b.t.scope();
  b.declare(s, x);
  b.scope(s).dependencies = dependencies(pa, pb);
  b.fn.params = {pa, pb};
  b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
  b.fn.body.push_back(return_of(x));
  return b.text();
}

}  // namespace

// Dependencies are sorted before they get slots, and the output takes the slot after the last of
// them. With b, a.c and a given in that order, the slots are a in 0, a.c in 1 and b in 2. The
// output x then takes 3, and the cache needs 4 slots.
TEST(CodegenScope, DependenciesSortedAndGivenSlotsInThatOrder) {
  using Dependencies = std::vector<hir::ReactiveScopeDependency>;
  struct Row {
    const char* name;
    std::function<Dependencies(const hir::Place&, const hir::Place&)> dependencies;
    std::string test;    // the change test
    std::string stores;  // the dependency stores
    int output;          // the output's slot
  };
  const Row rows[] = {
      {"prefix before longer, then by first byte",
       [](auto& a, auto& b) {
         // Given in an order that differs from the expected one, so leaving out the sort would
         // show. `a` comes before `a.c` because it is a prefix of it, and both come before `b`.
         return Dependencies{Built::dep(b), Built::dep(a, {prop("c")}), Built::dep(a)};
       },
       "$[0] !== a || $[1] !== a.c || $[2] !== b", "$[0] = a;\n        $[1] = a.c;\n        $[2] = b;\n", 3},
      {"optional entry below a name",
       [](auto& a, auto&) {
         // The two paths differ only in the optional mark, so that mark alone decides the order:
         // the optional one moves ahead of the plain one given first.
         return Dependencies{Built::dep(a, {prop("b")}), Built::dep(a, {prop("b", true)})};
       },
       "$[0] !== a?.b || $[1] !== a.b", "$[0] = a?.b;\n        $[1] = a.b;\n", 2},
      {"every entry of a chain with an optional one is optional-member",
       [](auto& a, auto&) {
         // The mark is on `b` alone and the output has one `?.`, yet the plain step `c` after it
         // must still belong to the same optional chain, without parentheses around `a?.b`.
         return Dependencies{Built::dep(a, {prop("b", true), prop("c")})};
       },
       "$[0] !== a?.b.c", "$[0] = a?.b.c;\n", 1},
      {"a chain keeps its steps in order, each computed or dotted by its own kind",
       [](auto& a, auto&) {
         // Sorting applies between dependencies, not inside a path: the steps b, 0, c must stay as
         // given, or the expression would read another property. Name steps get a dot and the
         // number step gets brackets.
         return Dependencies{Built::dep(a, {prop("b"), index(0), prop("c")})};
       },
       "$[0] !== a.b[0].c", "$[0] = a.b[0].c;\n", 1},
      {"numeric steps by their number text",
       [](auto& a, auto&) {
         // Compared as text, "10" comes before "9" because '1' is less than '9'. A numeric
         // comparison would put a[9] in slot 0.
         return Dependencies{Built::dep(a, {index(9)}), Built::dep(a, {index(10)})};
       },
       "$[0] !== a[10] || $[1] !== a[9]", "$[0] = a[10];\n        $[1] = a[9];\n", 2},
  };
  for (const auto& row : rows) {
    const std::string slot = std::to_string(row.output);
    // The rows differ in three pieces of this frame: the test, the dependency stores and the
    // output's slot. Since x is the single output, the cache size is its slot plus one.
    // Dependencies are stored after the body has run and before the output.
    EXPECT_EQ(scope_with_dependencies(row.dependencies),
              "function f(a, b) {\n    const $ = useMemoCache(" + std::to_string(row.output + 1) +
                  ");\n    let x;\n    if (" + row.test + ") {\n        x = 1;\n        " + row.stores + "        $[" +
                  slot + "] = x;\n    } else {\n        x = $[" + slot + "];\n    }\n    return x;\n}\n")
        << row.name;
  }
}

// One scope over x: the shapes of its test, stores, loads and what follows it.
TEST(CodegenScope, OutputsDeclarationsAndEarlyReturn) {
  struct Row {
    const char* name;
    // Fills in a fresh function: it sets up the scope `s` around x and appends the statements. The
    // loop below makes x first and passes it in.
    std::function<void(Built&, const hir::Place& x, hir::ScopeId s)> shape;
    const char* expected;
  };
  const Row rows[] = {
      {"no dependencies: the first output against the sentinel",
       [](Built& b, auto& x, auto s) {
         // Without dependencies there is no input to compare, so the output's own slot serves as
         // the test. While slot 0 holds the sentinel the body runs and x is stored there; after
         // that the else branch loads x from it. The cache therefore needs one slot, not two.
         b.declare(s, x);
         b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
         b.fn.body.push_back(return_of(x));
       },
       "function f() {\n    const $ = useMemoCache(1);\n    let x;\n    if ($[0] === "
       "Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n"
       "        x = 1;\n        $[0] = x;\n    } else {\n        x = $[0];\n    }\n    return x;\n}\n"},
      {"reassignments only: tested in the slot of the first, no let",
       [](Built& b, auto& x, auto s) {
         // x is a parameter and so is already bound. The scope lists it as a reassignment rather
         // than a declaration: it is still stored and loaded, but a `let x` would clash with the
         // parameter.
         b.fn.params = {x};
         b.scope(s).reassignments = {x.identifier};
         b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
         b.fn.body.push_back(return_of(x));
       },
       "function f(x) {\n    const $ = useMemoCache(1);\n    if ($[0] === Symbol.for(\"zoruz.memo_cache_sentinel\")) "
       "{\n"
       "        x = 1;\n        $[0] = x;\n    } else {\n        x = $[0];\n    }\n    return x;\n}\n"},
      {"an output an earlier scope declared gets no second let",
       [](Built& b, auto& x, auto s) {
         // Both scopes have x as an output, so each takes a slot of its own, 0 and 1, and the
         // cache size is 2. The `let` stands before the first scope; a second one in the same
         // block would be a redeclaration.
         const auto s2 = b.t.scope();
         b.declare(s, x);
         b.declare(s2, x);
         b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
         b.fn.body.push_back(scope_block(s2, {assign_number(2, x, 2)}));
         b.fn.body.push_back(return_of(x));
       },
       "function f() {\n    const $ = useMemoCache(2);\n    let x;\n    if ($[0] === "
       "Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n"
       "        x = 1;\n        $[0] = x;\n    } else {\n        x = $[0];\n    }\n"
       "    if ($[1] === Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n        x = 2;\n        $[1] = x;\n    } else "
       "{\n        x = $[1];\n    }\n"
       "    return x;\n}\n"},
      {"early return value checked after the scope",
       [](Built& b, auto& x, auto s) {
         b.declare(s, x);
         // The check follows the whole if/else, so it sees x whether it was just computed or
         // loaded from the cache. It compares with a different sentinel from the one for empty
         // slots: any other value means that the body returned early and x is the result. The
         // block id 7 leaves no trace in the output.
         b.scope(s).early_return_value = hir::ReactiveScopeEarlyReturn{x.identifier, std::nullopt, hir::BlockId(7)};
         b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
         b.fn.body.push_back(return_of(x));
       },
       "function f() {\n    const $ = useMemoCache(1);\n    let x;\n    if ($[0] === "
       "Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n"
       "        x = 1;\n        $[0] = x;\n    } else {\n        x = $[0];\n    }\n"
       "    if (x !== Symbol.for(\"zoruz.early_return_sentinel\")) {\n        return x;\n    }\n    return x;\n}\n"},
      {"a pruned scope's statements stand in the block, without slots",
       [](Built& b, auto& x, auto s) {
         // Nothing declares x ahead of the block, so the assignment itself becomes the `const`.
         // With no slot in use, the `useMemoCache` call is left out too.
         b.fn.body.push_back(rs::ReactiveStatement(rs::PrunedReactiveScopeBlock{s, {assign_number(1, x, 1)}}));
         b.fn.body.push_back(return_of(x));
       },
       "function f() {\n    const x = 1;\n    return x;\n}\n"},
  };
  for (const auto& row : rows) {
    Built b;
    const auto x = b.t.named("x");
    row.shape(b, x, b.t.scope());
    EXPECT_EQ(b.text(), row.expected) << row.name;
  }
}

// `$` is the cache variable's usual name. As it is passed in as taken, the next choice is `$0`,
// and the declaration and all slot reads and writes must switch to it together. The name `x` is in
// the set too, but does not matter for the choice.
TEST(CodegenScope, CacheNameAvoidsNamesInUse) {
  Built b;
  const auto x = b.t.named("x");
  const auto s = b.t.scope();
  b.declare(s, x);
  b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
  b.fn.body.push_back(return_of(x));
  EXPECT_EQ(b.text({"$", "x"}),
            "function f() {\n    const $0 = useMemoCache(1);\n    let x;\n"
            "    if ($0[0] === Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n        x = 1;\n        $0[0] = x;\n    } "
            "else {\n"
            "        x = $0[0];\n    }\n    return x;\n}\n");
}

// Each row builds a scope that breaks one rule of code generation. The result must be an error
// with a single diagnostic of the Invariant category, whose one detail repeats the reason as its
// message.
TEST(CodegenScope, InvariantTexts) {
  struct Row {
    std::function<void(Built&, hir::ScopeId s)> shape;
    const char* reason;
  };
  const Row rows[] = {
      {[](Built& b, auto s) {
         // This is the first identifier made in the tree, which is why the expected text ends in
         // id=0. Making another place before it would change that number.
         const auto t = b.t.temp();
         b.declare(s, t);
         b.fn.body.push_back(scope_block(s, {}));
       },
       "Expected scope declaration identifier to be named, id=0"},
      {[](Built& b, auto s) { b.fn.body.push_back(scope_block(s, {})); },
       "Expected scope to have at least one declaration"},
      {[](Built& b, auto s) {
         // x is a named output, so the two checks of the rows above pass. What fails is the early
         // return value, a temporary without a name that the check after the scope could print.
         const auto x = b.t.named("x");
         const auto t = b.t.temp();
         b.declare(s, x);
         b.scope(s).early_return_value = hir::ReactiveScopeEarlyReturn{t.identifier, std::nullopt, hir::BlockId(1)};
         b.fn.body.push_back(scope_block(s, {}));
       },
       "Expected early return value to be promoted to a named variable"},
  };
  for (const auto& row : rows) {
    Built b;
    row.shape(b, b.t.scope());
    auto generated = b.generate();
    ASSERT_FALSE(generated) << row.reason;
    ASSERT_EQ(generated.error().details.size(), 1u);
    const auto& diagnostic = std::get<diag::CompilerDiagnostic>(generated.error().details.front());
    EXPECT_EQ(diagnostic.category, diag::ErrorCategory::Invariant);
    EXPECT_EQ(diagnostic.reason, row.reason);
    ASSERT_EQ(diagnostic.details.size(), 1u);
    EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(diagnostic.details.front()).message, row.reason);
  }
}

// The preface: the cache, and the reset block comparing the program's digest of its text (the
// program context computes it once; here Node's crypto.createHmac("sha256", "abc").update("").digest("hex")).
TEST(CodegenFunction, CachePrefaceWithAndWithoutResetSlot) {
  const std::string digest = "e2636077506729a8f61aff2441332e40e844a8ad44489efd80210ea6d1f51088";
  struct Row {
    const char* name;
    // The reset slot appears when the option is on and a digest is present; the rows below turn
    // off each of the two in turn.
    bool reset_on;
    std::optional<std::string> code_digest;
    bool with_scope;
    std::string expected;
    // `return;` last, which goes: the preface stays, and so does the rest of the body.
    bool bare_return = false;
  };
  // Slot 0 belongs to the digest here, so the scope's single output moves to slot 1. The row
  // without a reset slot spells out its own text, in which the same scope uses slot 0.
  const std::string scope_text =
      "    let x;\n    if ($[1] === Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n        x = 1;\n        $[1] = x;\n  "
      "  } else {\n"
      "        x = $[1];\n    }\n    return x;\n}\n";
  // The loop runs over all slots, slot 0 included, and the digest is stored after it. In the other
  // order the loop would overwrite the digest, and the next run would reset the cache again. The
  // bound 2 is the cache size: the digest's slot and the scope's one output.
  const std::string reset =
      "    if ($[0] !== \"" + digest +
      "\") {\n        for (let $i = 0; $i < 2; $i += 1) {\n"
      "            $[$i] = Symbol.for(\"zoruz.memo_cache_sentinel\");\n        }\n        $[0] = \"" +
      digest + "\";\n    }\n";
  // With no scope the reset slot still counts, so the cache size and the loop bound are 1. When
  // neither a scope nor a reset slot needs the cache, the `useMemoCache` call goes away as well.
  const Row rows[] = {
      {"reset slot 0, scopes from 1", true, digest, true,
       "function f() {\n    const $ = useMemoCache(2);\n" + reset + scope_text},
      {"no scopes, still the reset slot", true, digest, false,
       "function f() {\n    const $ = useMemoCache(1);\n    if ($[0] !== \"" + digest +
           "\") {\n        for (let $i = 0; $i < 1; $i += 1) {\n            $[$i] = "
           "Symbol.for(\"zoruz.memo_cache_sentinel\");\n"
           "        }\n        $[0] = \"" +
           digest + "\";\n    }\n    return x;\n}\n"},
      {"no digest: no reset slot", true, std::nullopt, false, "function f() {\n    return x;\n}\n"},
      {"option off: no reset slot", false, digest, false, "function f() {\n    return x;\n}\n"},
      {"a scope, then a bare return", false, std::nullopt, true,
       "function f() {\n    const $ = useMemoCache(1);\n    let x;\n    if ($[0] === "
       "Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n        x = 1;\n        $[0] = x;\n    } else {\n"
       "        x = $[0];\n    }\n}\n",
       true},
      {"the reset slot alone, then a bare return", true, digest, false,
       "function f() {\n    const $ = useMemoCache(1);\n    if ($[0] !== \"" + digest +
           "\") {\n        for (let $i = 0; $i < 1; $i += 1) {\n            $[$i] = "
           "Symbol.for(\"zoruz.memo_cache_sentinel\");\n"
           "        }\n        $[0] = \"" +
           digest + "\";\n    }\n}\n",
       true},
  };
  for (const auto& row : rows) {
    Built b;
    const auto x = b.t.named("x");
    // Both settings live in the environment and are read while generating, so they have to be in
    // place before `text` is called.
    b.t.env->config.enable_reset_cache_on_source_file_changes = row.reset_on;
    b.t.env->program_texts.code_digest = row.code_digest;
    if (row.with_scope) {
      const auto s = b.t.scope();
      b.declare(s, x);
      b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
    }
    // Returning the place named `undefined` produces a `return;` without argument, and as the last
    // statement of the function that is dropped. Its scope or reset block must survive the
    // removal, which is what the two rows with `bare_return` compare.
    b.fn.body.push_back(return_of(row.bare_return ? b.t.named("undefined") : x));
    EXPECT_EQ(b.text({"x"}), row.expected) << row.name;
  }
}

// The memo blocks and values a real compile reports for its function (its success event), and
// the memo blocks against the cache checks of the printed output: one `if` on a slot per block.
TEST(CodegenFunction, MemoCountsOfACompiledFunction) {
  // Expected numbers in the order of the event's fields: blocks and values that are memoized, then
  // blocks and values that were pruned.
  struct Row {
    const char* source;
    std::uint32_t blocks, values, pruned_blocks, pruned_values;
  };
  // Blocks and values are counted apart, because one block can store several values. In the second
  // row x, y and the element each get a block, giving 3 and 3. In the fifth, `x.y = y` is written
  // after both are built, and the result is 2 blocks with 3 values. Returning a parameter as it is
  // makes no block at all.
  const Row rows[] = {
      {"function C(props) { return <div>{props.a}</div>; }", 1, 1, 0, 0},
      {"function C({ a, b }) { const x = [a]; const y = { b }; return <div x={x} y={y} />; }", 3, 3, 0, 0},
      {"function C({ a }) { const x = []; const y = [x]; x.push(a); return <div y={y} />; }", 1, 1, 0, 0},
      {"function C({ items }) { const out = []; for (const i of items) { out.push({ i }); } return <ul>{out}</ul>; }",
       1, 1, 1, 1},
      {"function useH(a, b) { const x = { a }; const y = [b]; x.y = y; return x.k ? x : y; }", 2, 3, 0, 0},
      {"function useH(a, b) { const [p, q] = make(a); let r = 0; for (const n of b) { const o = { n }; r += use(o, p); "
       "} "
       "return [p, q, r]; }",
       2, 2, 2, 1},
      {"function useH(a) { const [s] = useState({ a }); return s; }", 1, 1, 0, 0},
      {"function useH(a) { return a; }", 0, 0, 0, 0},
  };
  // Matches an `if` whose condition starts with a slot comparison, with `!==` for dependencies or
  // `===` for the sentinel. A test such as `if ($[0] !== a || $[1] !== b)` counts once, because
  // the second comparison does not follow `if (`. Ordinary conditions in the source do not start
  // with a slot, so they are not counted.
  const std::regex check(R"(if \(+\$\[\d+\] [!=]==)");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    auto compiled = compiler_test::compile(row.source);
    const auto* success = std::get_if<br::CompileSuccess>(&compiled.result);
    ASSERT_NE(success, nullptr);
    // Success events are picked out from whatever else was logged. Each source holds one function,
    // so exactly one such event is expected.
    std::vector<br::CompileSuccessEvent> events;
    for (const auto& event : success->events)
      if (const auto* e = std::get_if<br::CompileSuccessEvent>(&event)) events.push_back(*e);
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events.front();
    // The four counts are compared as one list, so a failure prints them side by side instead of
    // stopping at the first.
    EXPECT_EQ(std::vector<std::uint32_t>({e.memo_blocks, e.memo_values, e.pruned_memo_blocks, e.pruned_memo_values}),
              std::vector<std::uint32_t>({row.blocks, row.values, row.pruned_blocks, row.pruned_values}));
    // The text needs a variable of its own: regex iterators point into the string they search, so
    // it has to outlive both the counting and the failure message.
    const std::string printed = compiled.printed();
    const auto checks =
        std::distance(std::sregex_iterator(printed.begin(), printed.end(), check), std::sregex_iterator());
    // Pruned blocks have no check in the output, so the number of matches must equal the memoized
    // blocks alone.
    EXPECT_EQ(static_cast<std::uint32_t>(checks), e.memo_blocks) << printed;
  }
}

// In client mode the whole body goes into a try block: guard(0) runs first, and guard(1) stands in
// `finally`, so it runs after a return and after a throw alike. The cache declaration stays in
// front of the try.
TEST(CodegenFunction, HookGuardsInClientModeOnly) {
  for (const auto mode : {hir::environment::CompilerOutputMode::Client, hir::environment::CompilerOutputMode::Ssr,
                          hir::environment::CompilerOutputMode::Lint}) {
    Built b;
    const auto x = b.t.named("x");
    // The guard name is set for all three modes, so a difference in the output can come from the
    // mode alone.
    b.t.env->program_texts.hook_guard_name = "guard";
    b.t.env->output_mode = mode;
    const auto s = b.t.scope();
    b.declare(s, x);
    b.fn.body.push_back(scope_block(s, {assign_number(1, x, 1)}));
    b.fn.body.push_back(return_of(x));
    const std::string body =
        "    let x;\n    if ($[0] === Symbol.for(\"zoruz.memo_cache_sentinel\")) {\n        x = 1;\n"
        "        $[0] = x;\n    } else {\n        x = $[0];\n    }\n    return x;\n";
    std::string indented;
    // Puts four spaces before each line, to match the extra nesting inside `try`. The prefix is
    // written when a line starts, that is at index 0 or after a newline, so the final newline of
    // the body adds no stray spaces.
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (i == 0 || body[i - 1] == '\n') indented += "    ";
      indented += body[i];
    }
    const std::string expected =
        mode == hir::environment::CompilerOutputMode::Client
            ? "function f() {\n    const $ = useMemoCache(1);\n    try {\n        guard(0);\n" + indented +
                  "    } finally {\n        guard(1);\n    }\n}\n"
            : "function f() {\n    const $ = useMemoCache(1);\n" + body + "}\n";
    EXPECT_EQ(b.text(), expected) << static_cast<int>(mode);
  }
}

// The tracing call needs three things: a function with an id, a mode other than server rendering,
// and at least one gate for its condition. The last row meets the first two but has no gate, which
// is an error rather than a call without a condition.
TEST(CodegenFunction, InstrumentationGates) {
  struct Row {
    const char* name;
    // The local name the gate is printed under; without a value the row has no such gate.
    std::optional<std::string> gating_name;
    std::optional<std::string> global_gating;
    bool with_id;
    hir::environment::CompilerOutputMode mode;
    const char* expected;
  };
  using Mode = hir::environment::CompilerOutputMode;
  const Row rows[] = {
      {"gating", "isOn", std::nullopt, true, Mode::Client,
       "function App() {\n    if (isOn) {\n        trace(\"App\", \"/src/App.js\");\n    }\n    return x;\n}\n"},
      {"global gating", std::nullopt, "DEV", true, Mode::Client,
       "function App() {\n    if (DEV) {\n        trace(\"App\", \"/src/App.js\");\n    }\n    return x;\n}\n"},
      {"both: global first", "isOn", "DEV", true, Mode::Client,
       "function App() {\n    if (DEV && isOn) {\n        trace(\"App\", \"/src/App.js\");\n    }\n    return x;\n}\n"},
      {"anonymous: none", "isOn", std::nullopt, false, Mode::Client, "function f() {\n    return x;\n}\n"},
      {"server rendering: none", "isOn", std::nullopt, true, Mode::Ssr, "function App() {\n    return x;\n}\n"},
      {"neither gate", std::nullopt, std::nullopt, true, Mode::Client,
       "error: InstrumentationConfig requires at least one of gating or globalGating"},
  };
  for (const auto& row : rows) {
    Built b;
    const auto x = b.t.named("x");
    hir::environment::InstrumentationConfig setting;
    setting.fn = {"tracing", "traceRender"};
    // The setting names the external functions, while `program_texts` holds the names they have in
    // the program. The output must use the latter: `isOn` and `trace` are printed, not `gate` and
    // `traceRender`. The global gate has no such pair and is printed as written in the setting.
    if (row.gating_name) setting.gating = hir::environment::ExternalFunction{"tracing", "gate"};
    setting.global_gating = row.global_gating;
    b.t.env->config.enable_emit_instrument_rizize = setting;
    b.t.env->program_texts.instrument_fn_name = "trace";
    b.t.env->program_texts.instrument_gating_name = row.gating_name;
    b.t.env->program_texts.filename = "/src/App.js";
    b.t.env->output_mode = row.mode;
    // Without this the function stays anonymous. The `f` in that row's output is added by
    // `print_function` after generating, so code generation has no name it could trace.
    if (row.with_id) b.fn.id = "App";
    b.fn.body.push_back(return_of(x));
    EXPECT_EQ(b.text(), row.expected) << row.name;
  }
}

namespace {

namespace t = rs::terminals;
using Kind = rs::ReactiveTerminalTargetKind;

// A label belongs to the statement around the terminal, not to the terminal, so it is passed on
// separately. Without one, nothing is printed in front of the statement.
rs::ReactiveStatement term(rs::ReactiveTerminal terminal, std::optional<rs::ReactiveLabel> label = std::nullopt) {
  return tree_fixture::statement(std::move(terminal), label);
}
// A block id n prints as `bbn`, so label(3) gives `bb3:`. An implicit label is not printed.
rs::ReactiveLabel label(std::uint32_t block, bool implicit = false) {
  return rs::ReactiveLabel{hir::BlockId(block), implicit};
}
rs::ReactiveInstruction primitive(std::uint32_t id, const hir::Place& lvalue, hir::PrimitiveValue value) {
  return instruction(id, lvalue, plain(hir::values::Primitive{std::move(value), std::nullopt}));
}
// A list of instructions followed by the value they lead to. The loop tests use it for inits and
// tests, where the instructions decide the output and the closing value is mostly a plain load of
// `a`.
rs::ReactiveValue sequence(std::vector<rs::ReactiveInstruction> instructions, rs::ReactiveValue value) {
  return rs::values::SequenceExpression{
      std::move(instructions), {}, hir::ValueBox<rs::ReactiveValue>(std::move(value)), std::nullopt};
}
// An instruction without a target: it stands for its effect, such as a store, and no temporary
// holds its result. The value given is a plain instruction value, so value blocks cannot be built
// with it.
rs::ReactiveInstruction bare(std::uint32_t id, hir::InstructionValue value) {
  return rs::ReactiveInstruction{tree_fixture::at(id), std::nullopt, plain(std::move(value)), std::nullopt,
                                 std::nullopt};
}
// The kind decides the spelling: Const and Let print a declaration, Reassign prints an assignment.
hir::InstructionValue store(const hir::Place& target, hir::InstructionKind kind, const hir::Place& value) {
  return hir::values::StoreLocal{hir::LValue{target, kind}, value, std::nullopt, std::nullopt};
}

// f(a, x): the statements given; x is a parameter, so writes to it are assignments.
struct Body {
  // The order of the members matters, because `a` and `x` are made from `b` by their initializers.
  // They are the first places in the tree and take the ids 0 and 1, so the first place a row adds
  // has id 2, the number one of the expected errors names.
  Built b;
  hir::Place a = b.t.named("a");
  hir::Place x = b.t.named("x");
  Body() { b.fn.params = {a, x}; }
  std::string text(rs::ReactiveBlock body) {
    // Replaces any earlier body, so one Body can generate several functions, all with the same two
    // parameters.
    b.fn.body = std::move(body);
    return b.text();
  }
};

// The frame that goes with Body: same name, same parameters. Rows therefore list just the lines
// between the braces, indented as printed.
std::string function_of(const std::string& body) { return "function f(a, x) {\n" + body + "}\n"; }

// A cast compiles to the compiler's `as` either way; on the way back a Flow cast `(x: T)` stays
// a Flow cast, and a TypeScript one an `as`.
TEST(CodegenFunction, CastsComeBackInTheirOwnSpelling) {
  // Searching for the cast alone leaves the rest of the output free to change. If the source
  // failed to parse, `compiled` would return "parse error", which lacks the cast, so the check
  // would fail then too.
  EXPECT_NE(
      compiled("// @flow\nfunction f(a) { return (a.b: number) + 1; }", ecma::Syntax::FlowJsx).find("(a.b: number)"),
      std::string::npos);
  EXPECT_NE(compiled("function f(a) { return (a.b as number) + 1; }").find("a.b as number"), std::string::npos);
}

// A temporary's value is inlined at every read: the last read by the count of the tree's operands
// takes it, the ones before (here inside an if) copy it.
TEST(CodegenFunction, TemporaryReadOnceOrMoreIsInlinedAtEachRead) {
  // `once` is read by one store, `twice` by two: the store inside the if and the one after it. If
  // the first read took the value away, the second would find nothing.
  Body f;
  const hir::Place once = f.b.t.temp();
  const hir::Place twice = f.b.t.temp();
  rs::ReactiveBlock inner;
  // This block is filled first but runs between instructions 3 and 5, so its store has the number
  // 4. Places are held by id, so a read can be built before the definition it refers to.
  inner.push_back(bare(4, store(f.x, hir::InstructionKind::Reassign, twice)));
  rs::ReactiveBlock body;
  body.push_back(primitive(1, once, hir::PrimitiveValue{1.0}));
  body.push_back(primitive(2, twice, hir::PrimitiveValue{2.0}));
  body.push_back(bare(3, store(f.x, hir::InstructionKind::Reassign, once)));
  body.push_back(term(t::If{f.a, std::move(inner), std::nullopt, {}, std::nullopt}));
  body.push_back(bare(5, store(f.x, hir::InstructionKind::Reassign, twice)));
  EXPECT_EQ(f.text(std::move(body)), function_of("    x = 1;\n    if (a) {\n        x = 2;\n    }\n    x = 2;\n"));
}

// Generating takes the tree apart as it goes (a block longer than two pieces is first moved into
// pieces, each freed once generated): it makes what generating a copy makes, temporaries read
// across the pieces' edges and a scope among them included, and leaves the tree empty.
TEST(CodegenFunction, TakingTheTreeApartMakesWhatACopyMakes) {
  // Each turn adds two statements, and the scope and the return add one each: the short body has 6
  // statements, the long one 10002.
  for (const std::uint32_t length : {2u, 5000u}) {
    Body f;
    const auto s = f.b.t.scope();
    const hir::Place y = f.b.t.named("y");
    f.b.declare(s, y);
    rs::ReactiveBlock body;
    std::uint32_t id = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
      const hir::Place value = f.b.t.temp();
      body.push_back(primitive(++id, value, hir::PrimitiveValue{static_cast<double>(i)}));
      // The scope is put between a temporary's definition and its read. The value must still be
      // known after the scope has been generated, and the store that follows it must read the same
      // number.
      if (i == length / 2) body.push_back(scope_block(s, {assign_number(++id, y, 1)}));
      body.push_back(bare(++id, store(f.x, hir::InstructionKind::Reassign, value)));
    }
    body.push_back(return_of(y));
    f.b.fn.body = std::move(body);
    // The copy has to be generated first, since the second call moves the function in and leaves
    // nothing to generate from. Both calls use the same environment, so the equal texts also show
    // that the first run left nothing behind in it that changes the second.
    const std::string copied = f.b.text();
    auto consumed = rs::codegen_function(std::move(f.b.fn), *f.b.t.env, {}, {});
    ASSERT_TRUE(consumed) << first_reason(consumed.error());
    EXPECT_EQ(print_function(*consumed), copied) << length;
    // The moved-from body is looked at on purpose: consuming must have emptied it, not copied it
    // and left the statements in place.
    EXPECT_TRUE(f.b.fn.body.empty()) << length;
    // These two searches guard against two equal but wrong texts. The last turn must store length
    // - 1, which is 4999 for the long body, directly before the return, and the scope must load y
    // from slot 0.
    EXPECT_NE(copied.find("x = " + std::to_string(length - 1) + ";\n    return y;"), std::string::npos) << length;
    EXPECT_NE(copied.find("y = $[0];"), std::string::npos) << length;
  }
}

}  // namespace

TEST(CodegenTerminal, StatementPerKind) {
  struct Row {
    // Each row builds its statements against a fresh Body, so ids and names of one row cannot
    // affect another. An `expected` that starts with "error" is compared as it stands; anything
    // else is put into the frame of `function_of`.
    const char* name;
    std::function<rs::ReactiveBlock(Body&)> body;
    const char* expected;  // the function's body lines
  };
  const Row rows[] = {
      {"breaks: implicit none, unlabeled bare, labeled with bb and the block id",
       [](Body& f) {
         // How a break prints follows from its kind, not from the block it names. The break in the
         // loop is Unlabeled and prints bare. Of the two that target block 3, the Labeled one
         // prints `break bb3;` and the Implicit one prints nothing, since control gets there
         // anyway.
         rs::ReactiveBlock loop{term(t::Break{hir::BlockId(1), Kind::Unlabeled, {}, std::nullopt})};
         rs::ReactiveBlock inner{term(t::While{tree_fixture::load(f.a), std::move(loop), {}, std::nullopt}),
                                 term(t::Break{hir::BlockId(3), Kind::Labeled, {}, std::nullopt}),
                                 term(t::Break{hir::BlockId(3), Kind::Implicit, {}, std::nullopt})};
         return rs::ReactiveBlock{term(t::Label{std::move(inner), {}, std::nullopt}, label(3))};
       },
       "    bb3: {\n        while (a) {\n            break;\n        }\n        break bb3;\n    }\n"},
      {"continue to a label",
       [](Body& f) {
         // The label sits on the loop's own statement, so it prints directly before `while`, and
         // the continue inside names the same block id 2.
         rs::ReactiveBlock loop{term(t::Continue{hir::BlockId(2), Kind::Labeled, {}, std::nullopt})};
         return rs::ReactiveBlock{term(t::While{tree_fixture::load(f.a), std::move(loop), {}, std::nullopt}, label(2))};
       },
       "    bb2: while (a) {\n        continue bb2;\n    }\n"},
      {"return of undefined has no argument; the string \"undefined\" stays",
       [](Body& f) {
         // The undefined value and the string "undefined" must not be confused: the first gives
         // `return;`, the second a return with a string literal. The bare return stays here
         // because it is inside the if; as the function's last statement it would be dropped.
         const auto u = f.b.t.temp();
         const auto s = f.b.t.temp();
         rs::ReactiveBlock then{primitive(1, u, hir::UndefinedValue{}), term(t::Return{u, {}, std::nullopt})};
         return rs::ReactiveBlock{term(t::If{f.a, std::move(then), std::nullopt, {}, std::nullopt}),
                                  primitive(2, s, std::string("undefined")), term(t::Return{s, {}, std::nullopt})};
       },
       "    if (a) {\n        return;\n    }\n    return \"undefined\";\n"},
      {"an alternate that generates nothing is left out",
       [](Body& f) {
         // The else block only defines a temporary that nothing reads, so it yields no statement.
         // Whether to print `else` is therefore decided by the generated statements, not by the
         // block being present in the tree.
         const auto u = f.b.t.temp();
         rs::ReactiveBlock then{primitive(1, f.x, 1.0)};
         rs::ReactiveBlock otherwise{primitive(2, u, 2.0)};
         return rs::ReactiveBlock{term(t::If{f.a, std::move(then), std::move(otherwise), {}, std::nullopt})};
       },
       "    if (a) {\n        x = 1;\n    }\n"},
      {"switch: a case with a block, an empty case, the default",
       [](Body& f) {
         // A case with statements gets a block of its own inside the case. A case with an empty
         // block and one with no block print alike, with nothing after the colon. The entry
         // without a test value is the `default`.
         std::vector<rs::ReactiveSwitchCase> cases;
         cases.push_back(rs::ReactiveSwitchCase{f.x, rs::ReactiveBlock{primitive(1, f.x, 1.0)}});
         cases.push_back(rs::ReactiveSwitchCase{f.a, rs::ReactiveBlock{}});
         cases.push_back(rs::ReactiveSwitchCase{std::nullopt, std::nullopt});
         return rs::ReactiveBlock{term(t::Switch{f.a, std::move(cases), {}, std::nullopt})};
       },
       "    switch (a) {\n    case x:\n        {\n            x = 1;\n        }\n    case a:\n    default:\n    }\n"},
      {"try without a binding: catch without param",
       [](Body& f) {
         rs::ReactiveBlock block{primitive(1, f.x, 1.0)};
         rs::ReactiveBlock handler{primitive(2, f.x, 2.0)};
         return rs::ReactiveBlock{term(t::Try{std::move(block), std::nullopt, std::move(handler), {}, std::nullopt})};
       },
       "    try {\n        x = 1;\n    } catch {\n        x = 2;\n    }\n"},
      {"try with a binding",
       [](Body& f) {
         // The try block is empty yet still printed as `{}`, because the syntax requires it. The
         // binding appears as the catch parameter under its own name.
         const auto e = f.b.t.named("e");
         rs::ReactiveBlock handler{primitive(2, f.x, 2.0)};
         return rs::ReactiveBlock{term(t::Try{rs::ReactiveBlock{}, e, std::move(handler), {}, std::nullopt})};
       },
       "    try {} catch (e) {\n        x = 2;\n    }\n"},
      {"a label on a block of one statement goes on the statement; of several, on the block; implicit: spliced",
       [](Body& f) {
         // A label can stand before one statement, so a block that yields a single one needs no
         // braces. With two, the braces keep both under the label. The implicit label adds neither
         // label nor braces, and its statement joins the surrounding block.
         rs::ReactiveBlock one{primitive(1, f.x, 1.0)};
         rs::ReactiveBlock two{primitive(2, f.x, 2.0), primitive(3, f.x, 3.0)};
         rs::ReactiveBlock implicit{primitive(4, f.x, 4.0)};
         return rs::ReactiveBlock{term(t::Label{std::move(one), {}, std::nullopt}, label(1)),
                                  term(t::Label{std::move(two), {}, std::nullopt}, label(2)),
                                  term(t::Label{std::move(implicit), {}, std::nullopt}, label(5, true))};
       },
       "    bb1: x = 1;\n    bb2: {\n        x = 2;\n        x = 3;\n    }\n    x = 4;\n"},
      {"a temporary defined inside a block is not seen after it",
       [](Body& f) {
         // `a` and `x` have the ids 0 and 1, so `u` is 2, as the message says. Its value is known
         // within the if block and forgotten when that block ends, so the return after it finds
         // none and generation stops with an error.
         const auto u = f.b.t.temp();
         rs::ReactiveBlock then{primitive(1, u, 1.0)};
         return rs::ReactiveBlock{term(t::If{f.a, std::move(then), std::nullopt, {}, std::nullopt}),
                                  term(t::Return{u, {}, std::nullopt})};
       },
       "error: [Codegen] No value found for temporary, identifier id=2"},
  };
  for (const auto& row : rows) {
    Body f;
    // The row makes its places in `f` while it builds the body, so this has to come before `text`,
    // which takes the finished statements.
    auto body = row.body(f);
    const std::string expected =
        std::string(row.expected).starts_with("error") ? row.expected : function_of(row.expected);
    EXPECT_EQ(f.text(std::move(body)), expected) << row.name;
  }
}

// A for loop has room for one declaration or one expression in its init. The instructions of the
// init sequence are generated as statements first and then merged to fit; statements that cannot
// be merged are an error.
TEST(CodegenTerminal, ForInitMerging) {
  struct Row {
    const char* name;
    std::function<rs::ReactiveValue(Body&)> init;
    const char* expected;
  };
  const Row rows[] = {
      {"a let without init and its assignment become one declarator",
       [](Body& f) {
         // The first instruction declares `i` without a value and the second assigns it. As both
         // concern the same variable, the assignment becomes the declarator's initializer, giving
         // `let i = a`.
         const auto i = f.b.t.named("i");
         return sequence(
             {bare(1, hir::values::DeclareLocal{hir::LValue{i, hir::InstructionKind::Let}, std::nullopt, std::nullopt}),
              bare(2, store(i, hir::InstructionKind::Reassign, f.a))},
             tree_fixture::load(f.a));
       },
       "    for (let i = a; a;) {}\n"},
      {"const and let together: one let declaration",
       [](Body& f) {
         // One declaration has one keyword, and `let` suits both variables: `i` has no
         // initializer, which `const` does not allow. The declarators keep the order of the
         // instructions, so `j` comes first.
         const auto i = f.b.t.named("i");
         const auto j = f.b.t.named("j");
         return sequence({bare(1, store(j, hir::InstructionKind::Const, f.a)),
                          bare(2, hir::values::DeclareLocal{hir::LValue{i, hir::InstructionKind::Let}, std::nullopt,
                                                            std::nullopt})},
                         tree_fixture::load(f.a));
       },
       "    for (let j = a, i; a;) {}\n"},
      {"an assignment only: the init is that expression",
       [](Body& f) {
         return sequence({bare(1, store(f.x, hir::InstructionKind::Reassign, f.a))}, tree_fixture::load(f.a));
       },
       "    for (x = a; a;) {}\n"},
      {"two assignments: one sequence expression",
       [](Body& f) {
         // Two expression statements cannot both stand in the init, so they are joined with a
         // comma. Their order must hold, since the second reads the `x` that the first has just
         // written.
         return sequence({bare(1, store(f.x, hir::InstructionKind::Reassign, f.a)),
                          bare(2, store(f.a, hir::InstructionKind::Reassign, f.x))},
                         tree_fixture::load(f.a));
       },
       "    for (x = a, a = x; a;) {}\n"},
      {"nothing generated: no init", [](Body& f) { return sequence({}, tree_fixture::load(f.a)); },
       "    for (; a;) {}\n"},
      {"the value undefined of a missing init: no init",
       [](Body& f) {
         // Such an init would print as the expression `undefined`, which has no effect, so the
         // place before the first semicolon stays empty.
         return sequence({bare(1, hir::values::Primitive{hir::PrimitiveValue{hir::UndefinedValue{}}, std::nullopt})},
                         tree_fixture::load(f.a));
       },
       "    for (; a;) {}\n"},
      {"a declaration and then an unrelated assignment",
       [](Body& f) {
         // The assignment concerns `x`, not the `i` just declared, so it cannot become that
         // declarator's initializer. A declaration and an expression have no common form in a for
         // init, so the whole function fails.
         const auto i = f.b.t.named("i");
         return sequence({bare(1, store(i, hir::InstructionKind::Let, f.a)),
                          bare(2, store(f.x, hir::InstructionKind::Reassign, f.a))},
                         tree_fixture::load(f.a));
       },
       "error: Expected a variable declaration"},
  };
  for (const auto& row : rows) {
    Body f;
    auto init = row.init(f);
    // The test is a load of `a`, there is no update and the body is empty. Rows therefore differ
    // in nothing but the part before the first semicolon.
    rs::ReactiveBlock body{term(t::For{std::move(init), tree_fixture::load(f.a), std::nullopt, {}, {}, std::nullopt})};
    const std::string expected =
        std::string(row.expected).starts_with("error") ? row.expected : function_of(row.expected);
    EXPECT_EQ(f.text(std::move(body)), expected) << row.name;
  }
}

TEST(CodegenTerminal, ForInitMixingDeclarationsAndExpressionsNamesTheStatement) {
  Body f;
  const auto i = f.b.t.named("i");
  rs::ReactiveBlock body{term(t::For{sequence({bare(1, store(i, hir::InstructionKind::Let, f.a)),
                                               bare(2, store(f.x, hir::InstructionKind::Reassign, f.a))},
                                              tree_fixture::load(f.a)),
                                     tree_fixture::load(f.a),
                                     std::nullopt,
                                     {},
                                     {},
                                     std::nullopt})};
  // Uses `generate` instead of `text`, because `text` returns just the reason, and this test is
  // about the description that names the offending statement's kind.
  f.b.fn.body = std::move(body);
  auto generated = f.b.generate();
  ASSERT_FALSE(generated);
  const auto& diagnostic = std::get<diag::CompilerDiagnostic>(generated.error().details.at(0));
  EXPECT_EQ(diagnostic.reason, "Expected a variable declaration");
  EXPECT_EQ(diagnostic.description, "Got ExpressionStatement");
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(diagnostic.details.at(0)).message, "Expected a variable declaration");
}

// for..of and for..in: the loop, the Todo placeholders and every invariant of their shapes.
TEST(CodegenTerminal, ForInAndForOf) {
  struct Row {
    const char* name;
    std::function<rs::ReactiveTerminal(Body&)> loop;
    const char* expected;  // body lines, or "error: " and the reason
    const char* todo;      // the Todo recorded, or ""
  };
  // The collection comes from the init and the item from the test, each as a sequence of
  // instructions. The load of `a` that closes both sequences does not reach the output. Rows pass
  // the instructions, so they can break the expected shape at one point each.
  auto of_loop = [](Body& f, std::vector<rs::ReactiveInstruction> init, std::vector<rs::ReactiveInstruction> test) {
    return rs::ReactiveTerminal(t::ForOf{sequence(std::move(init), tree_fixture::load(f.a)),
                                         sequence(std::move(test), tree_fixture::load(f.a)),
                                         rs::ReactiveBlock{},
                                         {},
                                         std::nullopt});
  };
  // The one instruction a for..of init must hold. Its operand is what prints after `of`. A new
  // temporary is made on each call, so a row can put two of these into one init.
  auto get_iterator = [](Body& f) {
    return instruction(1, f.b.t.temp(), plain(hir::values::GetIterator{f.a, std::nullopt}));
  };
  // Unlike for..of, for..in keeps both parts in its init: the first instruction loads the
  // collection, the second binds the item. The rows vary the second.
  auto in_loop = [](Body& f, hir::InstructionValue item) {
    return rs::ReactiveTerminal(
        t::ForIn{sequence({bare(1, hir::values::LoadLocal{f.a, std::nullopt}), bare(2, std::move(item))},
                          tree_fixture::load(f.a)),
                 rs::ReactiveBlock{},
                 {},
                 std::nullopt});
  };
  const Row rows[] = {
      {"for..of over a const item",
       [&](Body& f) {
         // The test holds exactly two instructions and the item is taken from the second. The
         // first is a mere filler here: a `debugger` statement that does not show up in the
         // output.
         const auto item = f.b.t.named("item");
         return of_loop(f, {get_iterator(f)},
                        {bare(2, hir::values::Debugger{}), bare(3, store(item, hir::InstructionKind::Const, f.a))});
       },
       "    for (const item of a) {}\n", ""},
      {"for..of whose test has three instructions",
       [&](Body& f) {
         return of_loop(
             f, {get_iterator(f)},
             {bare(2, hir::values::Debugger{}), bare(3, hir::values::Debugger{}), bare(4, hir::values::Debugger{})});
       },
       "    ;\n", "Support non-trivial for..of inits"},
      {"for..of item in a context variable",
       [&](Body& f) {
         return of_loop(
             f, {get_iterator(f)},
             {bare(2, hir::values::Debugger{}),
              bare(3, hir::values::StoreContext{hir::LValue{f.x, hir::InstructionKind::Let}, f.a, std::nullopt})});
       },
       "    for (let _ of a) {}\n", "Support non-trivial for..of inits"},
      {"for..in over a let item",
       [&](Body& f) { return in_loop(f, store(f.b.t.named("k"), hir::InstructionKind::Let, f.a)); },
       "    for (let k in a) {}\n", ""},
      {"for..in init of one instruction",
       [&](Body& f) {
         return rs::ReactiveTerminal(t::ForIn{sequence({bare(1, hir::values::Debugger{})}, tree_fixture::load(f.a)),
                                              rs::ReactiveBlock{},
                                              {},
                                              std::nullopt});
       },
       "    ;\n", "Support non-trivial for..in inits"},
      {"for..of init not a sequence",
       [&](Body& f) {
         return rs::ReactiveTerminal(
             t::ForOf{tree_fixture::load(f.a), tree_fixture::load(f.a), rs::ReactiveBlock{}, {}, std::nullopt});
       },
       "error: Expected a sequence expression init for for..of", ""},
      {"for..of init of two instructions",
       [&](Body& f) {
         // Both instructions are of the right kind, so the row fails for their number alone. The
         // init is checked before the test, which is why the empty test sequence does not matter.
         return of_loop(f, {get_iterator(f), get_iterator(f)}, {});
       },
       "error: Expected a single-expression sequence expression init for for..of", ""},
      {"for..of init without GetIterator", [&](Body& f) { return of_loop(f, {bare(1, hir::values::Debugger{})}, {}); },
       "error: Expected GetIterator in for..of init", ""},
      {"for..of test not a sequence",
       [&](Body& f) {
         return rs::ReactiveTerminal(t::ForOf{sequence({get_iterator(f)}, tree_fixture::load(f.a)),
                                              tree_fixture::load(f.a),
                                              rs::ReactiveBlock{},
                                              {},
                                              std::nullopt});
       },
       "error: Expected a sequence expression test for for..of", ""},
      {"for..in init not a sequence",
       [&](Body& f) {
         return rs::ReactiveTerminal(t::ForIn{tree_fixture::load(f.a), rs::ReactiveBlock{}, {}, std::nullopt});
       },
       "error: Expected a sequence expression init for for..in", ""},
      {"for..of item of another kind",
       [&](Body& f) {
         // The test has the right length, so the check reaches the second instruction and finds a
         // value that binds no item.
         return of_loop(f, {get_iterator(f)}, {bare(2, hir::values::Debugger{}), bare(3, hir::values::Debugger{})});
       },
       "error: Expected a StoreLocal or Destructure in for..of collection, found Discriminant(39)", ""},
      {"for..in item a method call",
       [&](Body& f) {
         return in_loop(f, hir::values::MethodCall{f.a, f.x, {}, std::nullopt});
       },
       "error: Expected a StoreLocal or Destructure in for..in collection, found Discriminant(12)", ""},
      {"for..in item reassigning", [&](Body& f) { return in_loop(f, store(f.x, hir::InstructionKind::Reassign, f.a)); },
       "error: Unexpected Reassign variable in for..in collection", ""},
      {"for..in item a value block",
       [&](Body& f) {
         // The item is built by hand because `bare` accepts plain instruction values only. An
         // optional expression is a value block, a different alternative of the reactive value,
         // and is refused before its kind is looked at.
         rs::ReactiveInstruction item{
             tree_fixture::at(2), std::nullopt,
             rs::values::OptionalExpression{
                 {}, hir::ValueBox<rs::ReactiveValue>(tree_fixture::load(f.a)), true, std::nullopt},
             std::nullopt, std::nullopt};
         return rs::ReactiveTerminal(t::ForIn{
             sequence({bare(1, hir::values::LoadLocal{f.a, std::nullopt}), std::move(item)}, tree_fixture::load(f.a)),
             rs::ReactiveBlock{},
             {},
             std::nullopt});
       },
       "error: Expected base instruction value", ""},
  };
  for (const auto& row : rows) {
    Body f;
    auto loop = row.loop(f);
    const std::string expected =
        std::string(row.expected).starts_with("error") ? row.expected : function_of(row.expected);
    EXPECT_EQ(f.text(rs::ReactiveBlock{term(std::move(loop))}), expected) << row.name;
    std::vector<std::string> todos;
    for (const auto& item : f.b.t.env->errors.details) {
      if (diag::item_category(item) == diag::ErrorCategory::Todo) todos.push_back(diag::item_reason(item));
    }
    EXPECT_EQ(todos, *row.todo ? std::vector<std::string>{row.todo} : std::vector<std::string>{}) << row.name;
  }
}

// Stored annotations: an identifier without node id takes the first record of its name; one with a
// rename node id takes the last record at or before its start; object type keys keep their names.
TEST(CodegenNested, TypeAnnotationRenamingByPosition) {
  // Each record has the old name, the new name and the position it applies from. For `T` with node
  // id 7, start 30 lies after 10 but before 40 and gives T_1, start 50 gives T_2, and start 5
  // precedes both records, so the name stays. Without a node id the start is ignored and the first
  // record wins, so T_1 even at 50. Node id 8 is not in the set, so that name is left alone.
  const std::vector<hir::environment::Rename> renames = {{"T", "T_1", 10}, {"T", "T_2", 40}, {"U", "U_1", 0}};
  const std::unordered_set<std::uint32_t> node_ids = {7};
  struct Row {
    const char* before;
    const char* after;
  };
  const Row rows[] = {
      {R"({"type":"Identifier","name":"T","_nodeId":7,"start":30})",
       R"({"type":"Identifier","name":"T_1","_nodeId":7,"start":30})"},
      {R"({"type":"Identifier","name":"T","_nodeId":7,"start":50})",
       R"({"type":"Identifier","name":"T_2","_nodeId":7,"start":50})"},
      {R"({"type":"Identifier","name":"T","_nodeId":7,"start":5})",
       R"({"type":"Identifier","name":"T","_nodeId":7,"start":5})"},
      {R"({"type":"Identifier","name":"T","start":50})", R"({"type":"Identifier","name":"T_1","start":50})"},
      {R"({"type":"Identifier","name":"T","_nodeId":8,"start":50})",
       R"({"type":"Identifier","name":"T","_nodeId":8,"start":50})"},
      {R"({"type":"GenericTypeAnnotation","id":{"type":"Identifier","name":"U"}})",
       R"({"type":"GenericTypeAnnotation","id":{"type":"Identifier","name":"U_1"}})"},
      {R"({"type":"ObjectTypeProperty","key":{"type":"Identifier","name":"U"},"value":{"type":"GenericTypeAnnotation","id":{"type":"Identifier","name":"U"}}})",
       R"({"type":"ObjectTypeProperty","key":{"type":"Identifier","name":"U"},"value":{"type":"GenericTypeAnnotation","id":{"type":"Identifier","name":"U_1"}}})"},
      {R"([{"type":"Identifier","name":"U"},{"name":"U"}])", R"([{"type":"Identifier","name":"U_1"},{"name":"U"}])"},
  };
  for (const auto& row : rows) {
    auto value = boost::json::parse(row.before);
    // The value is changed in place at any depth, through objects and arrays. In the last row the
    // second element has a matching `name` but no Identifier type, so it must stay.
    cg::rename_type_annotation_identifiers(value, renames, node_ids);
    EXPECT_EQ(value, boost::json::parse(row.after)) << row.before;
  }
  // The same input is renamed to T_1 in the first row, so with an empty list it is the missing
  // records that keep it as it is.
  auto untouched = boost::json::parse(rows[0].before);
  cg::rename_type_annotation_identifiers(untouched, {}, node_ids);
  EXPECT_EQ(untouched, boost::json::parse(rows[0].before));
}

// A call of a value typed as a hook is wrapped in client mode when guards are on; a plain
// function's call and every call in the other modes stay as they are.
TEST(CodegenNested, HookCallGuard) {
  using Mode = hir::environment::CompilerOutputMode;
  struct Row {
    bool hook;
    std::optional<std::string> guard;
    Mode mode;
    bool wrapped;
  };
  // The first row meets all three conditions: a hook type, a guard name and client mode. Each of
  // the others takes away one of them, and the call must then come back unwrapped.
  const Row rows[] = {{true, "guard", Mode::Client, true},
                      {false, "guard", Mode::Client, false},
                      {true, "guard", Mode::Ssr, false},
                      {true, "guard", Mode::Lint, false},
                      {true, std::nullopt, Mode::Client, false}};
  for (const auto& row : rows) {
    Tree t;
    const auto callee = t.named("useThing");
    auto& env = *t.env;
    // The type is replaced in the environment's table, where the identifier refers to it by id.
    // The callee is named `useThing` in all rows, including the one with a plain function type, so
    // the decision must come from the type and not from the name.
    const auto type = (*env.identifiers.get(callee.identifier))->type;
    **env.types.get(type) =
        row.hook ? env.get_custom_hook_type() : hir::Type::function(std::nullopt, hir::Type::object(std::nullopt));
    env.program_texts.hook_guard_name = row.guard;
    env.output_mode = row.mode;
    // Serves as a ready-made call with one string argument. Only its callee is replaced
    // afterwards, which leaves `useThing("x")`.
    auto call = std::get<ast::CallExpression>(cg::make_symbol_for_call("x"));
    call.callee = ast::NodeBox<ast::Expression>(ast::Expression(cg::make_identifier("useThing")));
    ast::ExpressionStatement stmt;
    stmt.base = ast::BaseNode::typed("ExpressionStatement");
    // The result must remain an expression, since a hook call can stand inside a larger one. A try
    // is a statement, so the wrapper is a function called on the spot that returns the call's
    // value. It uses guard(2) and guard(3), while the guard around a whole function body uses 0
    // and 1.
    stmt.expression = ast::NodeBox<ast::Expression>(cg::wrap_hook_call_with_guard(env, call, callee.identifier));
    ast::Program program;
    program.base = ast::BaseNode::typed("Program");
    program.body.push_back(ast::Statement::from_known(ast::KnownStatement(std::move(stmt))));
    EXPECT_EQ(print_program(program),
              row.wrapped ? "((function() {\n    try {\n        guard(2);\n        return useThing(\"x\");\n"
                            "    } finally {\n        guard(3);\n    }\n})());\n"
                          : "useThing(\"x\");\n")
        << row.hook << " " << static_cast<int>(row.mode);
  }
}

// The first function's reactive tree as the pipeline leaves it, generated with its scopes taken
// as pruned, so that the output shows the nested functions' own form without a memo cache (a
// value a pruned scope makes is declared where it is made); nested functions take the reduced
// pipeline from their lowered form.
std::string generated_from_pipeline(const std::string& source, br::PluginOptions options) {
  // Stays empty if the observed step never runs, so a source without a compiled function fails the
  // comparison instead of passing by accident.
  std::string text;
  compiler_test::observe(
      source, "PruneHoistedContexts",
      [&](const compiler_test::StepView& view) {
        // The callback can run once per function. Text from the first call makes the later ones
        // return at once.
        if (!text.empty()) return;
        // The environment and the tree are taken by value, because the tree is rewritten below and
        // the view belongs to the running pipeline.
        auto env = view.env;
        auto fn = *view.reactive;
        // Goes over the top level of the body only. A scope nested in an if or a loop is left as
        // it is and would still print with its cache slots.
        for (auto& statement : fn.body) {
          if (auto* scope = std::get_if<rs::ReactiveScopeBlock>(&statement)) {
            // The pruned block is built in full, taking over the instructions, before the
            // assignment replaces the alternative that `scope` points into. After this line
            // `scope` must not be used again.
            statement = rs::PrunedReactiveScopeBlock{scope->scope, std::move(scope->instructions)};
          }
        }
        auto generated = rs::codegen_function(fn, env, {}, {});
        text = generated ? print_function(*generated) : "error: " + first_reason(generated.error());
      },
      std::move(options));
  return text;
}

// Nested functions: arrow expression bodies and the name-hint wrapper.
TEST(CodegenNested, FunctionExpressions) {
  struct Row {
    const char* name;
    const char* source;
    bool name_functions;
    const char* expected;
  };
  // The wrapper puts the function into an object under the hint and reads it straight back.
  // JavaScript names an anonymous function after the property it is defined in, so `() => a` gets
  // the name `Foo[g()]`. The hint is made of the enclosing function and the call that takes the
  // function as an argument. A function with a name of its own needs none of this.
  const Row rows[] = {
      {"an arrow returning an expression gets it as its body", "function f(a) { return () => a; }\n", false,
       "function f(a) {\n    const t0 = () => a;\n    return t0;\n}\n"},
      {"an arrow with a directive keeps its block", "function f(a) { return () => { \"use strict\"; return a; }; }\n",
       false,
       "function f(a) {\n    const t0 = () => {\n        \"use strict\";\n        return a;\n    };\n    return "
       "t0;\n}\n"},
      {"an anonymous function with a name hint is wrapped", "function Foo(a) { return g(() => a); }\n", true,
       "function Foo(a) {\n    const t0 = g({\n        \"Foo[g()]\": () => a\n    }[\"Foo[g()]\"]);\n    return "
       "t0;\n}\n"},
      {"a named function expression is not wrapped", "function f(a) { return [function h() { return a; }]; }\n", true,
       "function f(a) {\n    const t0 = [function h() {\n        return a;\n    }];\n    return t0;\n}\n"},
  };
  for (const auto& row : rows) {
    auto options = compiler_test::default_options();
    // Off for the first two rows, whose arrows would otherwise be candidates for a name hint. It
    // is on for the named function expression, to show that its own name is what prevents the
    // wrapper.
    options.environment.enable_name_anonymous_functions = row.name_functions;
    EXPECT_EQ(generated_from_pipeline(row.source, options), row.expected) << row.name;
  }
}

// A class declaration in a function: lowering keeps the class as the expression its name binds,
// and code generation writes it once, as that binding. The function still fails with the
// lowering's diagnostic, not with an internal error of code generation.
TEST(CodegenInstruction, ClassDeclarationBindsItsName) {
  const std::string source = "function f(a) {\n  class Test {}\n  return a(new Test());\n}\n";
  // This path generates from the tree of one step and does not ask whether a diagnostic was
  // recorded, so the class can be seen in the output. The check below runs the same source through
  // the full compile, where the diagnostic decides.
  EXPECT_EQ(generated_from_pipeline(source, compiler_test::default_options()),
            "function f(a) {\n    const Test = class Test {};\n    const t0 = a(new Test());\n    return t0;\n}\n");
  EXPECT_EQ(compiled(source), "not compiled: Inline `class` declarations are not supported");
}

// Type assertions keep their operand's extent inside a nested function, where the values are
// written inline: an arrow under `as` and an `as` under an access.
TEST(CodegenFunction, TypeAssertionsAroundArrowsAndAccesses) {
  // The parentheses carry the meaning. Without them `as any` would apply to the arrow's body `a +
  // x` instead of the arrow, and `.b` would attach to the type name instead of the value. The
  // inner arrow also loses its block, as it does nothing but return.
  const std::string printed =
      compiled("function f(a) { return () => [((x) => { return a + x; }) as any, (a as any).b]; }");
  EXPECT_NE(printed.find("(x => a + x) as any"), std::string::npos) << printed;
  EXPECT_NE(printed.find("(a as any).b"), std::string::npos) << printed;
}

// A value built under a test that only runs when a reactive test lets it (a loop's `continue`
// after a reactive `break`, a constant test inside a reactive one) is reactive: what is derived
// from it stays outside the element's scope and becomes its dependency.
TEST(CodegenFunction, ValuesUnderIndirectReactiveControl) {
  struct Row {
    const char* name;
    const char* source;
    const char* built;  // the generated code between the destructure and the element's scope
  };
  // In the first row `limit` decides when the loop ends and so how many numbers are pushed,
  // although `n % 3` itself never mentions it. In the second, `FLAG` is no input, but its test
  // runs only when `x` is true. In both, `taken` is rebuilt when the input changes, and the joined
  // string is computed outside any scope on each run.
  const Row rows[] = {
      {"a push after a `continue` in a loop that a reactive `break` ends",
       "export function A({ limit }) {\n"
       "    const taken = [];\n"
       "    let n = 0;\n"
       "    while (true) {\n"
       "        n++;\n"
       "        if (n > limit) break;\n"
       "        if (n % 3 === 0) continue;\n"
       "        taken.push(n);\n"
       "    }\n"
       "    return <p>{taken.join(\" \")}</p>;\n"
       "}\n",
       "    const { limit } = t0;\n    let taken;\n    if ($[0] !== limit) {\n        taken = [];\n"
       "        let n = 0;\n        while (true) {\n            n++;\n            if (n > limit) {\n"
       "                break;\n            }\n            if (n % 3 === 0) {\n                continue;\n"
       "            }\n            taken.push(n);\n        }\n        $[0] = limit;\n        $[1] = taken;\n"
       "    } else {\n        taken = $[1];\n    }\n    const t1 = taken.join(\" \");\n"},
      {"a push under a constant test inside a reactive one",
       "export function A({ x }) {\n"
       "    const taken = [];\n"
       "    if (x) {\n"
       "        if (FLAG) taken.push(1);\n"
       "    }\n"
       "    return <p>{taken.join(\" \")}</p>;\n"
       "}\n",
       "    const { x } = t0;\n    let taken;\n    if ($[0] !== x) {\n        taken = [];\n"
       "        if (x) {\n            if (FLAG) {\n                taken.push(1);\n            }\n        }\n"
       "        $[0] = x;\n        $[1] = taken;\n    } else {\n        taken = $[1];\n    }\n"
       "    const t1 = taken.join(\" \");\n"},
  };
  for (const auto& row : rows) {
    // The frame is the same for both rows and uses four slots: 0 for the input, 1 for `taken`, 2
    // for the joined text `t1` and 3 for the element. The element's test compares `t1`, so when a
    // changed input leads to the same text, the old element is loaded from slot 3.
    EXPECT_EQ(compiled(row.source),
              std::string("import { c as _c } from \"zoruz/compiler-runtime\";\nexport function A(t0) {\n"
                          "    const $ = _c(4);\n") +
                  row.built +
                  "    let t2;\n    if ($[2] !== t1) {\n        t2 = <p>{t1}</p>;\n        $[2] = t1;\n"
                  "        $[3] = t2;\n    } else {\n        t2 = $[3];\n    }\n    return t2;\n}\n")
        << row.name;
  }
}

}  // namespace codegen_test_file
