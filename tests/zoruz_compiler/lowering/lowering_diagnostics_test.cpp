// Constructs lowering rejects or repairs, each with the exact errors it records (category and
// reason) and, where it matters, what the lowered graph holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lowering_harness.h"
#include "zoruz_compiler/ast/visitor.h"
#include "zoruz_compiler/hir/print.h"

namespace lowering_diagnostics_test_file {

namespace {

using lowering_test::Input;
using lowering_test::load_inputs;
using lowering_test::lower_input;

std::string schema_dump() { return std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json"; }

struct Case {
  const char* name;
  const char* source;
  std::vector<std::string> reasons;  // recorded, in order
  const char* returned = "";         // the returned error's reasons, when lowering fails
  const char* text_has = "";         // a piece of the printed graph
  const char* text_lacks = "";       // a piece the printed graph must not hold
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"const_reassign", "function f() { const y = 1; y = 2; }", {"Syntax: Cannot reassign a `const` variable"}},
      // A failure inside a block is swallowed there; it must still reach the recorded errors.
      {"discarded_break",
       "function f(x) { { break; } x(); }",
       {"Invariant: Expected a loop or switch to be in scope for break"},
       "",
       "CallExpression"},
      {"continue_label_block",
       "function f(x) { while (x) { l: { continue l; } } }",
       {"Invariant: Continue may only refer to a labeled loop"}},
      {"using", "function f() { using r = open(); }", {"Todo: (BuildHIR::lowerStatement) Handle using declarations"}},
      {"try_without_catch",
       "function f(x) { try { x(); } finally { x(); } }",
       {"Todo: (BuildHIR::lowerStatement) Handle TryStatement without a catch clause"}},
      {"try_finally",
       "function f(x) { try { x(); } catch (e) {} finally { x(); } }",
       {"Todo: (BuildHIR::lowerStatement) Handle TryStatement with a finalizer ('finally') clause"}},
      {"throw_in_try",
       "function f(x) { try { throw x; } catch (e) {} }",
       {"Todo: (BuildHIR::lowerStatement) Support ThrowStatement inside of try/catch"},
       "",
       "Throw"},
      {"catch_destructuring",
       "function f(x) { try { x(); } catch ({ m }) {} }",
       {"Invariant: (BuildHIR::lowerAssignment) Could not find binding for declaration."}},
      // A catch parameter a closure writes is a context variable, which a Catch store cannot write.
      {"catch_parameter_written_by_closure",
       "function f(x) { try { x(); } catch (e) { x(() => { e = 1; }); } }",
       {"Syntax: Unexpected context variable kind"},
       "",
       "UnsupportedNode Identifier"},
      // A `var` declared inside a nested statement is stored there as a local: a closure that
      // reads it later does not declare it again as context.
      {"var_in_nested_statement",
       "function f(x) { if (x) { var t = x(); } return () => t; }",
       {"Todo: (BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration"},
       "",
       "StoreLocal Let t$",
       "DeclareContext"},
      {"var",
       "function f() { var v = 1; return v; }",
       {"Todo: (BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration"},
       "",
       "StoreLocal Let v$"},
      // Loop heads without a test or with an expression as init are lowered, with nothing recorded.
      {"for_empty_test", "function f(x) { for (;;) { x(); } }", {}},
      {"for_expression_init", "function f(x) { for (x = 0; x; ) {} }", {}},
      {"two_defaults",
       "function f(x) { switch (x) { default: x(); case 1: default: } }",
       {"Syntax: Expected at most one `default` branch in a switch statement"}},
      {"this",
       "function f() { return this; }",
       {"Todo: (BuildHIR::lowerExpression) Handle ThisExpression expressions"},
       "",
       "UnsupportedNode ThisExpression"},
      {"bigint", "function f() { return 1n; }", {"Todo: (BuildHIR::lowerExpression) Handle BigIntLiteral expressions"}},
      {"yield", "function* f() { yield 1; }", {"Todo: (BuildHIR::lowerExpression) Handle YieldExpression expressions"}},
      {"dynamic_import",
       "function f(m) { return import(m); }",
       {"Todo: (BuildHIR::lowerExpression) Handle Import expressions"},
       "",
       "CallExpression $1($2)"},
      // A private name records the property's type name and JSON, and keeps the member node.
      {"private_member",
       "function f(a) { return a.#x; }",
       {"Todo: (BuildHIR::lowerMemberExpression) Handle PrivateName property ("
        "{\"type\":\"PrivateName\",\"start\":25,\"end\":27,\"loc\":{\"start\":{\"line\":1,\"column\":25,\"index\":25},"
        "\"end\":{\"line\":1,\"column\":27,\"index\":27}},\"_nodeId\":25,\"id\":{\"type\":\"Identifier\",\"start\":26,"
        "\"end\":27,\"loc\":{\"start\":{\"line\":1,\"column\":26,\"index\":26},\"end\":{\"line\":1,\"column\":27,"
        "\"index\":27},\"identifierName\":\"x\"},\"_nodeId\":26,\"name\":\"x\"}})"},
       "",
       "UnsupportedNode MemberExpression"},
      {"optional_private_member",
       "function f(a) { return a?.#x; }",
       {"Todo: (BuildHIR::lowerMemberExpression) Handle PrivateName property ("
        "{\"type\":\"PrivateName\",\"start\":26,\"end\":28,\"loc\":{\"start\":{\"line\":1,\"column\":26,\"index\":26},"
        "\"end\":{\"line\":1,\"column\":28,\"index\":28}},\"_nodeId\":26,\"id\":{\"type\":\"Identifier\",\"start\":27,"
        "\"end\":28,\"loc\":{\"start\":{\"line\":1,\"column\":27,\"index\":27},\"end\":{\"line\":1,\"column\":28,"
        "\"index\":28},\"identifierName\":\"x\"},\"_nodeId\":27,\"name\":\"x\"}})"},
       "",
       "UnsupportedNode OptionalMemberExpression"},
      {"tagged_interpolation",
       "function f(t, x) { return t`a${x}`; }",
       {"Todo: (BuildHIR::lowerExpression) Handle tagged template with interpolations"},
       "",
       "UnsupportedNode TaggedTemplateExpression"},
      {"tagged_cooked_differs",
       "function f() { return String.raw`a\\n`; }",
       {"Todo: (BuildHIR::lowerExpression) Handle tagged template where cooked value is different from raw value"}},
      {"tagged_plain", "function f(t) { return t`a`; }", {}, "", "TaggedTemplateExpression $1"},
      {"casts", "function f(x) { return [x as number[], x satisfies T]; }", {}, "", "TypeCastExpression"},
      // Case tests (lowered last case first) may move out of source order: locals and module-level reads may, a
      // property chain on a local, an await, a template or a hole may not.
      {"case_tests_reorderable",
       "const M = 1; function f(x, p) { switch (x) { case p: case -1: case Math.PI: case M.k: case g(1, 's'): "
       "case p ? 1 : M: case { k: p }: } }",
       {}},
      {"case_test_member_of_local",
       "function f(x, p) { switch (x) { case p.k: } }",
       {"Todo: (BuildHIR::node.lowerReorderableExpression) Expression type `MemberExpression` cannot be safely "
        "reordered"}},
      {"case_test_hole",
       "function f(x) { switch (x) { case [1, , 2]: case `t`: case typeof x: } }",
       {"Todo: (BuildHIR::node.lowerReorderableExpression) Expression type `UnaryExpression` cannot be safely "
        "reordered",
        "Todo: (BuildHIR::node.lowerReorderableExpression) Expression type `TemplateLiteral` cannot be safely "
        "reordered",
        "Todo: (BuildHIR::node.lowerReorderableExpression) Expression type `ArrayExpression` cannot be safely "
        "reordered"}},
      // Defaults of patterns and parameters are moved away from where they are written: a property chain on a local
      // or arithmetic records the Todo and is still lowered; literals, unary signs, module-level chains and calls of
      // globals pass.
      {"defaults_not_reorderable",
       "function f(p, {a = p.k}, [b = p + 1]) { return [a, b]; }",
       {"Todo: (BuildHIR::node.lowerReorderableExpression) Expression type `MemberExpression` cannot be safely "
        "reordered",
        "Todo: (BuildHIR::node.lowerReorderableExpression) Expression type `BinaryExpression` cannot be safely "
        "reordered"},
       "",
       "PropertyLoad $5.k"},
      {"defaults_reorderable",
       "const M = 1; function f(p, {a = 1, b = -p, c = M.k, d = g(p)} = {}) { return [a, b, c, d]; }",
       {},
       "",
       "CallExpression $40($41)"},
      // A JSX tag naming a context variable is loaded from the context. A tag inside a nested function hoists no
      // later function declaration, so it stays a plain store; a tag the statement evaluates itself does hoist it,
      // and is then read from the context.
      {"jsx_context_tag",
       "function f(Row) { const set = () => { Row = 1; }; return <Row />; }",
       {},
       "",
       "LoadContext Row$0\n  [4] $9 = JsxExpression <$8>"},
      {"jsx_tag_not_hoisting",
       "function f() { const el = () => <Row />; function Row() { return 1; } return el; }",
       {},
       "",
       "= StoreLocal Function Row$"},
      {"jsx_tag_direct_hoists",
       "function f() { const el = <Row />; function Row() { return 1; } return el; }",
       {},
       "",
       "[1] $1 = DeclareContext HoistedFunction Row$0\n  [2] $2 = LoadContext Row$0"},
      {"jsx_tag_direct_in_block",
       "function f(c) { if (c) { log(<Row />); } function Row() {} }",
       {},
       "",
       "DeclareContext HoistedFunction Row$"},
      // fbt: a module-level import passes, a local binding fails the element; repeated sub-tags are
      // reported once per kind, plural before pronoun.
      {"fbt_import",
       "import fbt from 'fbt'; function f(x) { return <fbt desc=\"d\">a {x}</fbt>; }",
       {},
       "",
       "JsxExpression"},
      {"fbt_local",
       "function f(x) { if (x) { log(<fbt desc=\"d\">a</fbt>); function fbt() {} } }",
       {"Invariant: <fbt> tags should be module-level imports"}},
      {"fbt_duplicates",
       "import fbt from 'fbt'; function f(x) { return <fbt desc=\"d\"><fbt:plural count={x} /><fbt:pronoun type={x} />"
       "{x ? <fbt:plural count={x} /> : <fbt:pronoun type={x} />}<b>{[<fbt:plural count={1} />]}</b></fbt>; }",
       {"Todo: Support duplicate fbt tags", "Todo: Support duplicate fbt tags"}},
      // A tag is a string only when it starts with a lower-case ASCII letter or holds a dash.
      {"jsx_tags",
       "function f(_Row, $x) { return [<_Row />, <$x />, <my-el />, <a:b />, <div />]; }",
       {},
       "",
       "LoadLocal _Row$0"},
      {"delete_identifier", "function f(x) { delete x; }", {"Syntax: Only object properties can be deleted"}},
      {"delete_member", "function f(x) { delete x.y; delete x[0]; }", {}, "", "PropertyDelete"},
      {"eval", "function f(x) { return eval(x); }", {"UnsupportedSyntax: The 'eval' function is not supported"}},
      {"new_target",
       "function f() { return new.target; }",
       {"Todo: (BuildHIR::lowerExpression) Handle MetaProperty expressions other than import.meta"}},
      {"logical_assignment",
       "function f(x) { x ||= 1; }",
       {"Todo: Logical assignment operators (||=, &&=, ?"
        "?=) are not yet supported"}},
      {"update_global",
       "function f() { g++; }",
       {"Todo: UpdateExpression where argument is a global is not yet supported"}},
      {"class",
       "function f() { class C {} }",
       {"UnsupportedSyntax: Inline `class` declarations are not supported"},
       "",
       "UnsupportedNode ClassDeclaration"},
      // The receiver of a call survives TypeScript wrappers around the member callee.
      {"non_null_callee", "function f(a, c) { return a.b!(c); }", {}, "", "MethodCall $2.$3($4)"},
      {"as_callee", "function f(a, c) { return (a.b as F)(c); }", {}, "", "MethodCall $2.$3($4)"},
      // The old value is converted first: "5"++ stores 6 and the postfix value is the number 5.
      {"member_increment", "function f(o) { o.n++; }", {}, "", "Unary + "},
      // A cast target is refused before lowering starts, in a pattern and in a loop head too.
      {"cast_target",
       "function f(a) { (a as any) = 1; }",
       {},
       "[FindContextIdentifiers] Cannot handle Object destructuring assignment target TSAsExpression"},
      {"cast_in_pattern",
       "function f(list) { let y; [(y as number)] = list; }",
       {},
       "[FindContextIdentifiers] Cannot handle Object destructuring assignment target TSAsExpression"},
      {"cast_loop_head",
       "function f(xs) { let x; for ((x as any) of xs) {} }",
       {},
       "[FindContextIdentifiers] Cannot handle Object destructuring assignment target TSAsExpression"},
      // Destructured catch parameters fail at their first identifier, also under defaults and rests.
      {"catch_default",
       "function f(x) { try { x(); } catch ([a = x()]) {} }",
       {"Invariant: (BuildHIR::lowerAssignment) Could not find binding for declaration."}},
      {"catch_rest",
       "function f(x) { try { x(); } catch ([...r]) {} }",
       {"Invariant: (BuildHIR::lowerAssignment) Could not find binding for declaration."}},
      {"catch_empty_pattern", "function f(x) { try { x(); } catch ({}) {} }", {}, "", "Try block="},
      {"getter",
       "function f(x) { return {get a() { return x; }, b: x}; }",
       {"Todo: (BuildHIR::lowerExpression) Handle get functions in ObjectExpression"},
       "",
       "ObjectExpression"},
      {"const_destructure_reassign",
       "function f() { const a = 0; let b; [a, b] = [1, 2]; }",
       {"Syntax: Cannot reassign a `const` variable"},
       "",
       "Destructure"},
      {"computed_pattern_key",
       "function f(o, k) { let v; ({[k]: v} = o); }",
       {"Todo: (BuildHIR::lowerAssignment) Handle computed properties in ObjectPattern"}},
      {"member_rest",
       "function f(o) { ({...o.x} = o); }",
       {"Todo: (BuildHIR::lowerAssignment) Handle MemberExpression rest element in ObjectPattern"}},
      {"const_context",
       "function f() { const x = 1; const g = () => { x = 2; }; }",
       {"Syntax: Expected `const` declaration not to be reassigned", "Syntax: Cannot reassign a `const` variable"}},
      {"for_in_var",
       "function f(o) { for (var k in o) {} }",
       {"Todo: (BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration"}},
      {"for_of_var",
       "function f(o) { for (var k of o) {} }",
       {"Todo: (BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration"}},
      {"for_await",
       "async function f(o) { for await (const k of o) {} }",
       {"Todo: (BuildHIR::lowerStatement) Handle for-await loops"}},
      {"object_literal", "function f(a, k) { return {a, 'b': 1, [k]: 2, 1e21: 3, ...a}; }", {}, "", "ObjectExpression"},
      // A hoisted function whose definition sits in a dropped fallthrough fails the function.
      {"definition_in_dropped_fallthrough",
       "function C(c) { if (c) return a(); else return b(); function a() {} }",
       {"Todo: Support functions with unreachable code that may contain hoisted declarations"}},
      {"hoisted_var",
       "function C() { const g = () => h; var h = 1; return g; }",
       {"Todo: (BuildHIR::lowerStatement) Handle var kinds in VariableDeclaration"},
       "",
       "DeclareContext HoistedConst h$"},
      {"hoisted_self_call",
       "function C() { function r() { r(); } return r; }",
       {},
       "",
       "DeclareContext HoistedFunction r$"},
      {"object_method", "function C(x) { return {m() { return x; }, n: 1}; }", {}, "", "ObjectMethod @0"},
      {"nested_failure_first_item",
       "function C(x) { const g = () => { x.y ||= 1; }; }",
       {"Todo: Logical assignment operators (||=, &&=, ?"
        "?=) are not yet supported"}},
      {"return_after_return", "function f(x) { return x; x(); }", {}, "", "Return Explicit $1\n"},
  };
  return table;
}

TEST(LoweringDiagnostics, RecordsExactlyTheExpectedErrors) {
  std::vector<std::string> sources;
  for (const auto& c : cases()) sources.emplace_back(c.source);
  const auto inputs = load_inputs(schema_dump(), sources);
  ASSERT_EQ(inputs.size(), cases().size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(std::string(c.name) + ": " + c.source);
    ASSERT_TRUE(inputs[i].error.empty()) << inputs[i].error;
    const auto lowered = lower_input(inputs[i]);
    EXPECT_EQ(lowered.reasons, c.reasons);
    if (*c.returned) {
      EXPECT_EQ(lowered.text, std::string("error: ") + c.returned);
    } else {
      EXPECT_TRUE(lowered.fn.has_value()) << lowered.text;
    }
    if (*c.text_has) {
      EXPECT_NE(lowered.text.find(c.text_has), std::string::npos) << lowered.text;
    }
    if (*c.text_lacks) {
      EXPECT_EQ(lowered.text.find(c.text_lacks), std::string::npos) << lowered.text;
    }
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
  }
}

// Generated code without positions cannot be matched to its binding: a read of a component local
// is refused instead of being taken for a global.
TEST(LoweringDiagnostics, IdentifierWithoutNodeIdInsideTheComponent) {
  const auto inputs = load_inputs(schema_dump(), {"function C(p) { const x = p; return () => x + y; }"});
  ASSERT_EQ(inputs.size(), 1u);
  ASSERT_TRUE(inputs[0].function.has_value()) << inputs[0].error;
  zoruz_compiler_ast::Statement copy = *inputs[0].function;
  struct Strip : zoruz_compiler_ast::visitor::MutVisitor {
    bool visit_statement(zoruz_compiler_ast::Statement&) { return false; }
    bool visit_expression(zoruz_compiler_ast::Expression& e) {
      if (auto* id = std::get_if<zoruz_compiler_ast::Identifier>(&e);
          id && (id->name == "x" || id->name == "y") && id->base.start && *id->base.start > 30) {
        id->base.node_id.reset();
      }
      return false;
    }
  } strip;
  ASSERT_TRUE(zoruz_compiler_ast::visitor::walk_statement_mut(strip, copy).has_value());
  const auto& fn = *std::get<zoruz_compiler_ast::NodeBox<zoruz_compiler_ast::FunctionDeclaration>>(
      std::get<zoruz_compiler_ast::KnownStatement>(copy));
  const auto lowered = lowering_test::lower_function(fn, inputs[0].scopes);
  // `y` is a global either way and records nothing.
  EXPECT_EQ(lowered.reasons, std::vector<std::string>{"Todo: [BuildHIR] Identifier `x` has no source position"});
}

// Sibling bindings of one name get suffixes; a suffix that a module-level or global name already
// holds is skipped, so the renamed binding cannot capture it.
TEST(LoweringDiagnostics, RenamesAvoidTakenAndKnownNames) {
  const auto inputs = load_inputs(
      schema_dump(), {"function f(a) { { const x = 1; a(x); } { const x = 2; a(x); } { const x = 3; a(x); } }"});
  ASSERT_EQ(inputs.size(), 1u);
  struct Seed {
    std::vector<std::string> known;
    std::vector<std::string> names;
  };
  for (const Seed& seed : {Seed{{}, {"x_0", "x_1"}}, Seed{{"x", "x_0"}, {"x_1", "x_2"}}}) {
    const auto lowered = lower_input(inputs[0], [&](zoruz_compiler_hir::environment::Environment& env) {
      if (!seed.known.empty()) env.known_names.emplace(seed.known.begin(), seed.known.end());
    });
    ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
    std::vector<std::string> renamed;
    for (const auto& r : lowered.env->renames) {
      EXPECT_EQ(r.source_name, "x");
      renamed.push_back(r.new_name);
    }
    EXPECT_EQ(renamed, seed.names);
  }
}

// A nested function that fails to lower (a local `fbt` tag) leaves no names behind: its sibling's
// shadowing parameter takes the suffix the failed one had taken.
TEST(LoweringDiagnostics, AFailedNestedFunctionLeavesNoNames) {
  const auto inputs = load_inputs(
      schema_dump(),
      {"function f(a) { const x = a; const fbt = a; { const g = (x) => <fbt>{x}</fbt>; } const h = (x) => x; "
       "return h(x); }"});
  ASSERT_EQ(inputs.size(), 1u);
  const auto lowered = lower_input(inputs[0]);
  ASSERT_TRUE(lowered.env);
  std::vector<std::string> renamed;
  for (const auto& r : lowered.env->renames) renamed.push_back(r.source_name + " " + r.new_name);
  EXPECT_EQ(renamed, (std::vector<std::string>{"x x_0", "x x_0"})) << lowered.text;
}

}  // namespace

namespace {

// Object literal keys in source order, a numeric key by JavaScript's own property name.
TEST(LoweringDiagnostics, ObjectLiteralKeys) {
  const auto inputs =
      load_inputs(schema_dump(), {"function f(a, k) { return {a, 'b': 1, [k]: 2, 1e21: 3, 0.5: 4, ...a}; }"});
  ASSERT_EQ(inputs.size(), 1u);
  const auto lowered = lower_input(inputs[0]);
  ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
  std::vector<std::string> keys;
  for (const auto& instruction : lowered.fn->instructions) {
    const auto* object = std::get_if<zoruz_compiler_hir::values::ObjectExpression>(&instruction.value);
    if (object == nullptr) continue;
    for (const auto& property : object->properties) {
      if (const auto* p = std::get_if<zoruz_compiler_hir::ObjectProperty>(&property)) {
        keys.push_back(zoruz_compiler_hir::print::format_object_property_key(p->key));
      } else {
        keys.push_back("...");
      }
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Identifier(\"a\")", "String(\"b\")", "Computed(4)",
                                            "Identifier(\"1e+21\")", "Identifier(\"0.5\")", "..."}));
}

}  // namespace

}  // namespace lowering_diagnostics_test_file
