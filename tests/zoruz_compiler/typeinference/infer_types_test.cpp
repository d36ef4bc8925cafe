// Type inference through the pipeline: the identifier types after "InferTypes" for small
// functions (Babel parses them), the same output from two runs, and deep input on a worker's
// stack.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "driver_harness.h"
#include "worker_stack.h"
#include "zoruz_compiler/entrypoint/debug_print.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/hir/print.h"

namespace infer_types_test_file {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;
namespace imports = zoruz_compiler::entrypoint::imports;
using hir::environment::EnvironmentConfig;
using Kind = hir::ZoruzFunctionType;

// Compiles small functions through the pipeline and captures, from a step observer, what type
// inference leaves on every identifier. infer loads a source and hands its first statement to
// compile, which installs the observer, runs compile_fn and returns a Typed with the text rendered
// at the InferTypes step. The rows of fixtures drive both tests: one checks chosen names against
// expected and forbidden types and then the whole table against golden, looked up by the row's
// name; the other runs each row twice and compares the text. Sources hands all row sources to the
// loader before the first test runs.
struct Typed {
  bool reached = false;  // the observer saw "InferTypes"
  std::string types;     // one line per identifier: "{id} {name}: {type}"
  std::string dump;      // the debug dump after the step
  std::string returns;   // the type of the returns place
  std::vector<std::string> steps;
  // Can be set together with reached, since a step after InferTypes may fail; the tests require
  // reached and use the error only as failure text.
  std::optional<diag::CompilerError> error;
};

// The type's text with generated shape ids as "<generated>": their numbers depend on what the
// process registered before.
std::string type_text(const hir::print::PrintFormatter& printer, const hir::Type& type) {
  std::string text = printer.format_type_value(type);
  // The replacement stops before the closing bracket: "<generated_12>" becomes "<generated>". The
  // new text has no underscore after the word, so it cannot match again and the search can go on
  // from the next character.
  for (auto at = text.find("<generated_"); at != std::string::npos; at = text.find("<generated_", at + 1)) {
    const auto end = text.find('>', at);
    text.replace(at, end - at, "<generated");
  }
  return text;
}

// "{id} {name or -}: {type}" for every identifier of the environment, in id order.
std::string type_table(const hir::environment::Environment& env) {
  hir::print::PrintFormatter printer(env);
  std::string out;
  for (const auto& identifier : env.identifiers) {
    auto type = env.types.get(identifier.type);
    out += fmt::format("{} {}: {}\n", identifier.id.value, identifier.name ? identifier.name->value : "-",
                       type ? type_text(printer, **type) : "?");
  }
  return out;
}

// Runs the node with an observer in place for this one call. The name passed on is "F", whatever
// the function is called in the source.
Typed compile(pipeline::FunctionNode node, const ast::scope::ScopeInfo& scopes, Kind kind,
              const EnvironmentConfig& config) {
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  Typed out;
  // Declared before the observer and captured by reference, because set_step_observer returns the
  // earlier observer only once the lambda that needs it is installed.
  pipeline::StepObserver previous;
  previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    out.steps.emplace_back(view.step);
    // The text is rendered inside the callback, so it shows the types as they stand after this
    // step and not what later steps make of them. A view without HIR is passed over, and reached
    // then stays false.
    if (view.step == "InferTypes" && view.hir != nullptr) {
      out.reached = true;
      out.types = type_table(view.env);
      out.dump = zoruz_compiler::debug_print::debug_hir(*view.hir, view.env);
      const auto* returns = *view.env.identifiers.get(view.hir->returns.identifier);
      out.returns = type_text(hir::print::PrintFormatter(view.env), **view.env.types.get(returns->type));
    }
    if (previous) previous(view);
  });
  auto result =
      pipeline::compile_fn(node, "F", scopes, kind, hir::environment::CompilerOutputMode::Client, config, context);
  // The lambda holds references to out and previous, so it must be uninstalled before this
  // function returns; a later compile would otherwise call it with dangling references.
  pipeline::set_step_observer(std::move(previous));
  if (!result) out.error = result.error();
  return out;
}

// The source must begin with a function declaration: at(0) throws on an empty program and std::get
// throws on any other kind of statement. fn refers into module, which therefore has to live until
// compile returns.
Typed infer(const std::string& source, Kind kind, const EnvironmentConfig& config = {}) {
  auto module = driver_test::load_module(source);
  const auto& fn =
      *std::get<ast::NodeBox<ast::FunctionDeclaration>>(std::get<ast::KnownStatement>(module.file.program.body.at(0)));
  return compile(&fn, module.scopes, kind, config);
}

// Changes this one flag and leaves the rest of the config at its defaults, so two rows that differ
// only in the argument show the flag's effect alone.
EnvironmentConfig set_state_config(bool on) {
  EnvironmentConfig config;
  config.enable_treat_set_identifiers_as_state_setters = on;
  return config;
}

// These four are whole printed types, quotes and closing brace included, so although they are
// compared as prefixes they do not match a shape whose id merely begins the same.
constexpr const char* kProps = "Object { shapeId: \"BuiltInProps\" }";
constexpr const char* kRef = "Object { shapeId: \"BuiltInUseRefId\" }";
constexpr const char* kRefValue = "Object { shapeId: \"BuiltInRefValue\" }";
constexpr const char* kArray = "Object { shapeId: \"BuiltInArray\" }";

// A named identifier and the start of a type's text: some identifier of that name has a type
// that starts so (SSA versions of one variable share its name).
struct Expect {
  const char* name;
  // Only the start is compared, so a row can leave out parts that depend on numbering: "Type("
  // accepts any unresolved variable.
  std::string type;
};

// One row of the table that both tests walk. name is also the key into golden, so a new row needs
// a table there or TypesAfterTheStep fails.
struct Fixture {
  const char* name;
  const char* source;
  Kind kind;
  EnvironmentConfig config;
  std::vector<Expect> expect;
  std::vector<Expect> never;      // no identifier of the name has such a type
  // Null skips the separate check of the returns place; its line in the golden table is still
  // compared.
  const char* returns = nullptr;  // the start of the type of the function's returns place
};

// One match is enough because a name can have several lines: props in the first fixture appears as
// Type(0) and as the BuiltInProps object. An empty list gives false, so a name that is not in the
// table fails under expect and passes under never.
bool has_type(const std::vector<std::string>& types, const std::string& start) {
  return std::any_of(types.begin(), types.end(), [&](const std::string& t) { return t.starts_with(start); });
}

// Cuts the lines of type_table apart again. Each line must end with a newline, as type_table
// writes it: without one, find gives npos, and end + 1 wraps to 0 and starts over.
std::vector<std::string> types_named(const std::string& table, const std::string& name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < table.size()) {
    auto end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    const auto space = line.find(' ');
    // The first ": " after the id ends the name; later ones belong to the type's text. For "15
    // props: Object ..." space is 2 and colon is 8, so the name is the 5 characters from 3 on and
    // the type starts at 10.
    const auto colon = line.find(": ", space);
    if (line.substr(space + 1, colon - space - 1) == name) out.push_back(line.substr(colon + 2));
  }
  return out;
}

// The caller passes the shape as it is printed, so a string id brings its own quotes and null has
// none. The prefix stops before the return type, which may hold a variable number such as
// Type(32).
std::string setter_of(const char* shape) { return fmt::format("Function {{ shapeId: {}, return: ", shape); }

// The rows are built on the first call and shared from then on. Several work as contrasts. The two
// setCount rows have one source and differ in the flag, and reset keeps a null shape in both. In
// the comparisons row === leaves p and q unresolved while < makes r and s Primitive, and the ref
// attribute types x while the spread says nothing about y. Reading current types fooRef as a ref
// but not Ref.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> rows = {
      {"props and ref of a component",
       "function C(props, ref) { const a = props.x; const b = ref.current; return [a, b]; }",
       Kind::Component,
       {},
       {{"props", kProps}, {"ref", kRef}, {"b", kRefValue}},
       {}},
      {"a hook's parameters stay unknown",
       "function useC(props, ref) { const a = props.x; return [a, ref]; }",
       Kind::Hook,
       {},
       {},
       {{"props", kProps}, {"ref", kRef}}},
      {"array pattern with a hole",
       "function C() { const [, b] = useState(0); const [c, ...rest] = [1, 2, 3]; return [b, c, rest]; }",
       Kind::Component,
       {},
       {{"rest", kArray}, {"b", setter_of("\"BuiltInSetState\"")}},
       {}},
      {"setCount with the flag",
       "function C() { const setCount = g(); const reset = g(); setCount(1); reset(); return 1; }",
       Kind::Component,
       set_state_config(true),
       {{"setCount", setter_of("\"BuiltInSetState\"")}, {"reset", setter_of("null")}},
       {{"reset", setter_of("\"BuiltInSetState\"")}}},
      {"setCount without the flag",
       "function C() { const setCount = g(); const reset = g(); setCount(1); reset(); return 1; }",
       Kind::Component,
       set_state_config(false),
       {{"setCount", setter_of("null")}},
       {{"setCount", setter_of("\"BuiltInSetState\"")}}},
      {"fooRef.current against Ref.current",
       "function C({fooRef, Ref}) { const a = fooRef.current; const b = Ref.current; return [a, b]; }",
       Kind::Component,
       {},
       {{"fooRef", kRef}, {"a", kRefValue}},
       {{"Ref", kRef}, {"b", kRefValue}}},
      {"two primitive returns",
       "function useC(c) { if (c) { return 1; } return 'two'; }",
       Kind::Hook,
       {},
       {},
       {},
       "Primitive"},
      {"comparisons and a JSX ref",
       "function C({p, q, r, s, x, y}) { const a = p === q; const b = r < s; return <div ref={x} {...y}>{a}{b}</div>; "
       "}",
       Kind::Component,
       {},
       {{"r", "Primitive"}, {"s", "Primitive"}, {"a", "Primitive"}, {"b", "Primitive"}, {"x", kRef}},
       {{"p", "Primitive"}, {"q", "Primitive"}, {"y", kRef}}},
      {"a ref store, a computed key and an update",
       "function C({fooRef, k}) { fooRef.current = 1; const o = {[k]: 1}; let i = 0; i++; return [o, i]; }",
       Kind::Component,
       {},
       {{"fooRef", kRef}, {"k", "Primitive"}, {"o", "Object { shapeId: \"BuiltInObject\" }"}, {"i", "Primitive"}},
       {}},
      {"globals and a nested function",
       "function C() { const f = () => useState; const h = useThing; const u = unknownThing; return [f, h, u]; }",
       Kind::Component,
       {},
       {{"f",
         "Function { shapeId: \"BuiltInFunction\", return: Function { shapeId: \"<generated>\", return: Object { "
         "shapeId: \"BuiltInUseState\" }"},
        {"h", "Function { shapeId: \"DefaultNonmutatingHook\""},
        {"u", "Type("}},
       {}},
  };
  return rows;
}

// The whole table of types after the step for each fixture, checked line by line against the
// equations of each instruction. Slots that print as their own variable are identifiers that
// nothing constrains or that no instruction refers to any more (the names lowering made before
// SSA gave each definition its own identifier).
const char* golden(const std::string& name) {
  // The raw strings end with a newline because the comparison is exact and type_table ends its
  // last line with one too. A printed variable tells where resolution ended, not the line's own
  // slot: in the first table 18, 19, 20 and 25 all print Type(18), as the value of props.x is
  // copied but not constrained. In the setCount tables Type(32) and Type(33) lie above the last
  // identifier id, 29: they are the return types of setCount and reset, so 26 and 28, which
  // receive the calls' results, print them too.
  static const std::vector<std::pair<std::string, const char*>> goldens = {
      {"props and ref of a component",
       R"(0 props: Type(0)
1 ref: Type(1)
2 -: Type(2)
3 -: Type(3)
4 a: Type(4)
5 -: Type(5)
6 -: Type(6)
7 -: Type(7)
8 b: Type(8)
9 -: Type(9)
10 -: Type(10)
11 -: Type(11)
12 -: Type(12)
13 -: Type(13)
14 -: Object { shapeId: "BuiltInArray" }
15 props: Object { shapeId: "BuiltInProps" }
16 ref: Object { shapeId: "BuiltInUseRefId" }
17 -: Object { shapeId: "BuiltInProps" }
18 -: Type(18)
19 a: Type(18)
20 -: Type(18)
21 -: Object { shapeId: "BuiltInUseRefId" }
22 -: Object { shapeId: "BuiltInRefValue" }
23 b: Object { shapeId: "BuiltInRefValue" }
24 -: Object { shapeId: "BuiltInRefValue" }
25 -: Type(18)
26 -: Object { shapeId: "BuiltInRefValue" }
27 -: Object { shapeId: "BuiltInArray" }
)"},
      {"a hook's parameters stay unknown",
       R"(0 props: Type(0)
1 ref: Type(1)
2 -: Type(2)
3 -: Type(3)
4 a: Type(4)
5 -: Type(5)
6 -: Type(6)
7 -: Type(7)
8 -: Type(8)
9 -: Type(9)
10 -: Object { shapeId: "BuiltInArray" }
11 props: Type(11)
12 ref: Type(12)
13 -: Type(11)
14 -: Type(14)
15 a: Type(14)
16 -: Type(14)
17 -: Type(14)
18 -: Type(12)
19 -: Object { shapeId: "BuiltInArray" }
)"},
      {"array pattern with a hole",
       R"(0 -: Type(0)
1 -: Type(1)
2 -: Type(2)
3 b: Type(3)
4 -: Type(4)
5 -: Type(5)
6 -: Type(6)
7 -: Type(7)
8 -: Type(8)
9 c: Type(9)
10 rest: Type(10)
11 -: Type(11)
12 -: Type(12)
13 -: Type(13)
14 -: Type(14)
15 -: Type(15)
16 -: Type(16)
17 -: Object { shapeId: "BuiltInArray" }
18 -: Function { shapeId: "<generated>", return: Object { shapeId: "BuiltInUseState" }, isConstructor: false }
19 -: Primitive
20 -: Object { shapeId: "BuiltInUseState" }
21 b: Function { shapeId: "BuiltInSetState", return: Primitive, isConstructor: false }
22 -: Type(22)
23 -: Primitive
24 -: Primitive
25 -: Primitive
26 -: Object { shapeId: "BuiltInArray" }
27 c: Type(27)
28 rest: Object { shapeId: "BuiltInArray" }
29 -: Type(29)
30 -: Function { shapeId: "BuiltInSetState", return: Primitive, isConstructor: false }
31 -: Type(27)
32 -: Object { shapeId: "BuiltInArray" }
33 -: Object { shapeId: "BuiltInArray" }
)"},
      {"setCount with the flag",
       R"(0 -: Type(0)
1 -: Type(1)
2 setCount: Type(2)
3 -: Type(3)
4 -: Type(4)
5 -: Type(5)
6 reset: Type(6)
7 -: Type(7)
8 -: Type(8)
9 -: Type(9)
10 -: Type(10)
11 -: Type(11)
12 -: Type(12)
13 -: Type(13)
14 -: Type(14)
15 -: Primitive
16 -: Function { shapeId: null, return: Function { shapeId: "BuiltInSetState", return: Type(32), isConstructor: false }, isConstructor: false }
17 -: Function { shapeId: "BuiltInSetState", return: Type(32), isConstructor: false }
18 setCount: Function { shapeId: "BuiltInSetState", return: Type(32), isConstructor: false }
19 -: Function { shapeId: "BuiltInSetState", return: Type(32), isConstructor: false }
20 -: Function { shapeId: null, return: Function { shapeId: null, return: Type(33), isConstructor: false }, isConstructor: false }
21 -: Function { shapeId: null, return: Type(33), isConstructor: false }
22 reset: Function { shapeId: null, return: Type(33), isConstructor: false }
23 -: Function { shapeId: null, return: Type(33), isConstructor: false }
24 -: Function { shapeId: "BuiltInSetState", return: Type(32), isConstructor: false }
25 -: Primitive
26 -: Type(32)
27 -: Function { shapeId: null, return: Type(33), isConstructor: false }
28 -: Type(33)
29 -: Primitive
)"},
      {"setCount without the flag",
       R"(0 -: Type(0)
1 -: Type(1)
2 setCount: Type(2)
3 -: Type(3)
4 -: Type(4)
5 -: Type(5)
6 reset: Type(6)
7 -: Type(7)
8 -: Type(8)
9 -: Type(9)
10 -: Type(10)
11 -: Type(11)
12 -: Type(12)
13 -: Type(13)
14 -: Type(14)
15 -: Primitive
16 -: Function { shapeId: null, return: Function { shapeId: null, return: Type(32), isConstructor: false }, isConstructor: false }
17 -: Function { shapeId: null, return: Type(32), isConstructor: false }
18 setCount: Function { shapeId: null, return: Type(32), isConstructor: false }
19 -: Function { shapeId: null, return: Type(32), isConstructor: false }
20 -: Function { shapeId: null, return: Function { shapeId: null, return: Type(33), isConstructor: false }, isConstructor: false }
21 -: Function { shapeId: null, return: Type(33), isConstructor: false }
22 reset: Function { shapeId: null, return: Type(33), isConstructor: false }
23 -: Function { shapeId: null, return: Type(33), isConstructor: false }
24 -: Function { shapeId: null, return: Type(32), isConstructor: false }
25 -: Primitive
26 -: Type(32)
27 -: Function { shapeId: null, return: Type(33), isConstructor: false }
28 -: Type(33)
29 -: Primitive
)"},
      {"fooRef.current against Ref.current",
       R"(0 #t0: Type(0)
1 fooRef: Type(1)
2 Ref: Type(2)
3 -: Type(3)
4 -: Type(4)
5 -: Type(5)
6 a: Type(6)
7 -: Type(7)
8 -: Type(8)
9 -: Type(9)
10 b: Type(10)
11 -: Type(11)
12 -: Type(12)
13 -: Type(13)
14 -: Type(14)
15 -: Type(15)
16 -: Object { shapeId: "BuiltInArray" }
17 #t0: Object { shapeId: "BuiltInProps" }
18 fooRef: Object { shapeId: "BuiltInUseRefId" }
19 Ref: Type(19)
20 -: Type(20)
21 -: Object { shapeId: "BuiltInUseRefId" }
22 -: Object { shapeId: "BuiltInRefValue" }
23 a: Object { shapeId: "BuiltInRefValue" }
24 -: Object { shapeId: "BuiltInRefValue" }
25 -: Type(19)
26 -: Type(26)
27 b: Type(26)
28 -: Type(26)
29 -: Object { shapeId: "BuiltInRefValue" }
30 -: Type(26)
31 -: Object { shapeId: "BuiltInArray" }
)"},
      {"two primitive returns",
       R"(0 c: Type(0)
1 -: Type(1)
2 -: Type(2)
3 -: Type(3)
4 -: Type(4)
5 -: Primitive
6 c: Type(6)
7 -: Type(6)
8 -: Primitive
9 -: Primitive
)"},
      {"comparisons and a JSX ref",
       R"(0 #t0: Type(0)
1 p: Type(1)
2 q: Type(2)
3 r: Type(3)
4 s: Type(4)
5 x: Type(5)
6 y: Type(6)
7 -: Type(7)
8 -: Type(8)
9 -: Type(9)
10 -: Type(10)
11 a: Type(11)
12 -: Type(12)
13 -: Type(13)
14 -: Type(14)
15 -: Type(15)
16 b: Type(16)
17 -: Type(17)
18 -: Type(18)
19 -: Type(19)
20 -: Type(20)
21 -: Type(21)
22 -: Type(22)
23 -: Type(23)
24 -: Object { shapeId: "BuiltInJsx" }
25 #t0: Object { shapeId: "BuiltInProps" }
26 p: Type(26)
27 q: Type(27)
28 r: Primitive
29 s: Primitive
30 x: Object { shapeId: "BuiltInUseRefId" }
31 y: Type(31)
32 -: Type(32)
33 -: Type(26)
34 -: Type(27)
35 -: Primitive
36 a: Primitive
37 -: Primitive
38 -: Primitive
39 -: Primitive
40 -: Primitive
41 b: Primitive
42 -: Primitive
43 -: Object { shapeId: "BuiltInUseRefId" }
44 -: Type(31)
45 -: Primitive
46 -: Primitive
47 -: Object { shapeId: "BuiltInJsx" }
)"},
      {"a ref store, a computed key and an update",
       R"(0 #t0: Type(0)
1 fooRef: Type(1)
2 k: Type(2)
3 -: Type(3)
4 -: Type(4)
5 -: Type(5)
6 -: Type(6)
7 -: Type(7)
8 -: Type(8)
9 -: Type(9)
10 o: Type(10)
11 -: Type(11)
12 -: Type(12)
13 i: Type(13)
14 -: Type(14)
15 -: Type(15)
16 -: Type(16)
17 -: Type(17)
18 -: Type(18)
19 -: Type(19)
20 -: Object { shapeId: "BuiltInArray" }
21 #t0: Object { shapeId: "BuiltInProps" }
22 fooRef: Object { shapeId: "BuiltInUseRefId" }
23 k: Primitive
24 -: Type(24)
25 -: Primitive
26 -: Object { shapeId: "BuiltInUseRefId" }
27 -: Type(27)
28 -: Primitive
29 -: Primitive
30 -: Object { shapeId: "BuiltInObject" }
31 o: Object { shapeId: "BuiltInObject" }
32 -: Object { shapeId: "BuiltInObject" }
33 -: Primitive
34 i: Primitive
35 -: Primitive
36 i: Primitive
37 -: Primitive
38 -: Object { shapeId: "BuiltInObject" }
39 -: Primitive
40 -: Object { shapeId: "BuiltInArray" }
)"},
      {"globals and a nested function",
       R"(0 -: Type(0)
1 -: Type(1)
2 -: Function { shapeId: "<generated>", return: Object { shapeId: "BuiltInUseState" }, isConstructor: false }
3 -: Type(3)
4 f: Type(4)
5 -: Type(5)
6 -: Type(6)
7 h: Type(7)
8 -: Type(8)
9 -: Type(9)
10 u: Type(10)
11 -: Type(11)
12 -: Type(12)
13 -: Type(13)
14 -: Type(14)
15 -: Type(15)
16 -: Type(16)
17 -: Object { shapeId: "BuiltInArray" }
18 -: Function { shapeId: "BuiltInFunction", return: Function { shapeId: "<generated>", return: Object { shapeId: "BuiltInUseState" }, isConstructor: false }, isConstructor: false }
19 -: Function { shapeId: "<generated>", return: Object { shapeId: "BuiltInUseState" }, isConstructor: false }
20 f: Function { shapeId: "BuiltInFunction", return: Function { shapeId: "<generated>", return: Object { shapeId: "BuiltInUseState" }, isConstructor: false }, isConstructor: false }
21 -: Function { shapeId: "BuiltInFunction", return: Function { shapeId: "<generated>", return: Object { shapeId: "BuiltInUseState" }, isConstructor: false }, isConstructor: false }
22 -: Function { shapeId: "DefaultNonmutatingHook", return: Poly, isConstructor: false }
23 h: Function { shapeId: "DefaultNonmutatingHook", return: Poly, isConstructor: false }
24 -: Function { shapeId: "DefaultNonmutatingHook", return: Poly, isConstructor: false }
25 -: Type(25)
26 u: Type(25)
27 -: Type(25)
28 -: Function { shapeId: "BuiltInFunction", return: Function { shapeId: "<generated>", return: Object { shapeId: "BuiltInUseState" }, isConstructor: false }, isConstructor: false }
29 -: Function { shapeId: "DefaultNonmutatingHook", return: Poly, isConstructor: false }
30 -: Type(30)
31 -: Object { shapeId: "BuiltInArray" }
)"},
  };
  for (const auto& [key, text] : goldens)
    if (key == name) return text;
  // Null tells the caller that the row has no table, and TypesAfterTheStep turns that into a
  // failure that prints the actual one.
  return nullptr;
}

// GoogleTest runs SetUp before the first test, so preload gets every fixture source in one call,
// and a row added to fixtures is covered without a change here.
class Sources : public ::testing::Environment {
 public:
  void SetUp() override {
    std::vector<std::string> sources;
    for (const auto& row : fixtures()) sources.emplace_back(row.source);
    driver_test::preload(sources);
  }
};
// The call matters for its side effect: registration happens during static initialization, before
// the tests start. GoogleTest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] const auto* const sources_environment = ::testing::AddGlobalTestEnvironment(new Sources);

TEST(InferTypes, TypesAfterTheStep) {
  for (const auto& row : fixtures()) {
    SCOPED_TRACE(row.name);
    const auto typed = infer(row.source, row.kind, row.config);
    // ASSERT leaves the test body, so a row that misses the step also keeps the later rows from
    // running, while the EXPECT checks below let the loop go on.
    ASSERT_TRUE(typed.reached) << (typed.error ? typed.error->to_string_for_event() : "");
    for (const auto& e : row.expect) {
      const auto types = types_named(typed.types, e.name);
      EXPECT_TRUE(has_type(types, e.type)) << e.name << " lacks " << e.type << "\n" << typed.types;
    }
    for (const auto& e : row.never) {
      const auto types = types_named(typed.types, e.name);
      EXPECT_FALSE(has_type(types, e.type)) << e.name << " has " << e.type << "\n" << typed.types;
    }
    if (row.returns != nullptr) {
      EXPECT_TRUE(typed.returns.starts_with(row.returns)) << typed.returns;
    }
    if (const char* text = golden(row.name)) {
      // A change in how many identifiers lowering or SSA makes, or in their order, shifts the ids
      // and fails here even when the types are right; the message carries the new table in full.
      EXPECT_EQ(typed.types, text) << "whole table:\n" << typed.types << "(end)";
    } else {
      ADD_FAILURE() << "no golden for " << row.name << ":\n" << typed.types;
    }
  }
}

// Each infer call loads the source and builds its context anew within one process, so a difference
// points to output that depends on state left by an earlier run or on an unstable order.
TEST(InferTypes, TwoRunsGiveTheSameDump) {
  for (const auto& row : fixtures()) {
    SCOPED_TRACE(row.name);
    const auto first = infer(row.source, row.kind, row.config);
    const auto second = infer(row.source, row.kind, row.config);
    // Checking the first run is enough: if the second missed the step, its text would be empty and
    // the comparisons below would fail.
    ASSERT_TRUE(first.reached);
    EXPECT_EQ(first.dump, second.dump);
    EXPECT_EQ(first.types, second.types);
  }
}

}  // namespace infer_types_test_file
