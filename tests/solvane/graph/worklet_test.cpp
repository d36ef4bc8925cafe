// The worklet transform: which functions become worklets, in which order and under which
// names, what they capture, the factory text, the hash, and the code each worklet carries
// (run and checked in Node.js).
#include "solvane/graph/worklet/worklet.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "solvane/graph/worklet/factory.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace {

using namespace solvane_graph::worklet;

enum class Lang { Js, Jsx, Ts, Tsx, Flow };

// One generated worklet, read back from the factory call in the output tree.
struct Found {
  std::string name;                  // e.g. worklet_w1
  std::vector<std::string> closure;  // the factory's argument keys
  std::string code;                  // __initData.code
  std::string location;              // __initData.location
  std::string hash;                  // __workletHash as written
  long marker = 0;                   // the error marker of `_e`
};

struct Outcome {
  std::string printed;
  std::vector<Found> worklets;  // in generation order
  std::optional<std::string> error;
};

// Finds the factory calls `(function NAMEFactory({...}) {...})({...})`.
class FactoryFinder final : public ecma::Visit {
 public:
  std::vector<Found> found;

  void visit_call_expr(const ecma::CallExpr& n) override {
    ecma::Visit::visit_call_expr(n);
    const ecma::Expr* callee = n.callee.sub<ecma::Expr>();
    const ecma::ParenExpr* paren = callee ? callee->get<ecma::ParenExpr>() : nullptr;
    const ecma::FnExpr* fn = paren ? paren->expr.get<ecma::FnExpr>() : nullptr;
    if (fn == nullptr || !fn->ident || !fn->ident->sym.view().ends_with("Factory")) return;
    Found f;
    std::string_view factory = fn->ident->sym.view();
    f.name = std::string(factory.substr(0, factory.size() - 7));
    if (n.args.size() == 1)
      if (auto* obj = n.args[0].expr.get<ecma::ObjectLit>())
        for (auto& p : obj->props)
          if (auto* prop = p.sub<ecma::Prop>()) {
            if (auto* id = prop->get<ecma::Ident>()) f.closure.emplace_back(id->sym.view());
            // a hoisted declaration's closure: `get name() { return name; }`
            if (auto* getter = prop->get<ecma::GetterProp>())
              if (auto* key = getter->key.get<ecma::IdentName>()) f.closure.emplace_back(key->sym.view());
          }
    for (auto& st : fn->function->body->stmts) read_statement(st, f);
    found.push_back(std::move(f));
  }

 private:
  static std::string text_of(const ecma::Expr& e) {
    if (auto* s = e.get<ecma::Str>()) return std::string(s->value.view());
    if (auto* num = e.get<ecma::Num>()) return num->raw ? std::string(num->raw->view()) : "";
    return "";
  }
  static void read_statement(const ecma::Stmt& st, Found& f) {
    if (auto* decl = st.sub<ecma::Decl>()) {
      auto* var = decl->get<ecma::VarDecl>();
      if (var && var->decls.size() == 1)
        if (auto* id = var->decls[0].name.get<ecma::BindingIdent>(); id && id->id.sym.view() == "_e")
          if (auto* arr = var->decls[0].init->get<ecma::ArrayLit>()) {
            const ecma::Expr& m = arr->elems[1]->expr;
            if (auto* num = m.get<ecma::Num>()) f.marker = long(num->value);
            if (auto* un = m.get<ecma::UnaryExpr>()) f.marker = -long(un->arg.get<ecma::Num>()->value);
          }
      return;
    }
    auto* es = st.get<ecma::ExprStmt>();
    auto* assign = es ? es->expr.get<ecma::AssignExpr>() : nullptr;
    auto* target = assign ? assign->left.get<ecma::MemberExpr>() : nullptr;
    auto* prop = target ? target->prop.get<ecma::IdentName>() : nullptr;
    if (prop == nullptr) return;
    std::string_view key = prop->sym.view();
    if (key == "__workletHash") f.hash = text_of(assign->right);
    if (key == "__initData")
      if (auto* obj = assign->right.get<ecma::ObjectLit>())
        for (auto& p : obj->props) {
          auto* kv = p.sub<ecma::Prop>()->get<ecma::KeyValueProp>();
          std::string_view k = kv->key.get<ecma::IdentName>()->sym.view();
          if (k == "code") f.code = text_of(kv->value);
          if (k == "location") f.location = text_of(kv->value);
        }
  }
};

unsigned number_of(const std::string& name) { return unsigned(std::stoul(name.substr(name.rfind("_w") + 2))); }

ecma::Syntax syntax_of(Lang lang) {
  switch (lang) {
    case Lang::Js:
      return ecma::Syntax::Es;
    case Lang::Jsx:
      return ecma::Syntax::EsJsx;
    case Lang::Ts:
      return ecma::Syntax::Ts;
    case Lang::Tsx:
      return ecma::Syntax::Tsx;
    case Lang::Flow:
      return ecma::Syntax::Flow;
  }
  return ecma::Syntax::Es;
}

Outcome workletize_source(std::string_view source, Lang lang = Lang::Js, std::string_view file = "/app/a.js") {
  Outcome out;
  ecma::ParseOptions parse;
  parse.syntax = syntax_of(lang);
  ecma::Comments comments;
  auto ast = ecma::parse_program(source, parse, &comments);
  if (!ast) {
    ADD_FAILURE() << "source does not parse: " << ast.error().display() << "\n" << source;
    return out;
  }
  WorkletizeOptions options;
  options.typescript = lang == Lang::Ts || lang == Lang::Tsx;
  options.jsx = lang == Lang::Jsx || lang == Lang::Tsx;
  options.flow = lang == Lang::Flow;
  options.filename = file;
  if (options.jsx) options.jsx_pragmas = ecma::transforms::read_jsx_pragmas(ast->program, comments);
  auto done = workletize(ast->program, ast->arena, options);
  if (!done) {
    out.error = done.error().message;
    return out;
  }
  ecma::PrintOptions print;
  print.flow = lang == Lang::Flow;
  out.printed = ecma::print_program(ast->program, print).code;
  FactoryFinder finder;
  finder.visit_program(ast->program);
  out.worklets = std::move(finder.found);
  std::stable_sort(out.worklets.begin(), out.worklets.end(),
                   [](const Found& a, const Found& b) { return number_of(a.name) < number_of(b.name); });
  return out;
}

// "name{a,b}" per worklet, in generation order.
std::string summary(const Outcome& o) {
  std::string s;
  for (const Found& f : o.worklets) {
    if (!s.empty()) s += " ";
    s += f.name + "{";
    for (std::size_t i = 0; i < f.closure.size(); ++i) s += (i ? "," : "") + f.closure[i];
    s += "}";
  }
  return s;
}

struct Case {
  std::string_view source;
  std::string_view expected;  // summary(): "name{closure}" per worklet in generation order
  Lang lang = Lang::Js;
  // Run in Node too (an assignment to a captured name cannot run: closure names are constants).
  bool run = true;
};

// Sources to results: which functions become worklets, their order, names and closures.
const Case cases[] = {
    // directives in declarations, expressions, arrows and methods
    {"function spin(a) { 'worklet'; return a * speed; }", "spin_w1{speed}"},
    {"function f() { 'worklet'; return Math.PI + console.log(_WORKLET) + global.x + arguments[0] + this.y; }",
     "f_w1{}"},
    {"function f() { 'use strict'; 'worklet'; return a; }", ""},
    {"function f() { ('worklet'); return a; } function g() { `worklet`; return a; }", ""},
    {"function f() { \"worklet\"; return a; }", "f_w1{a}"},
    {"const x = function named(n) { 'worklet'; return n ? other : named(n); };", "named_w1{other}"},
    {"const x = function () { 'worklet'; return y; };", "worklet_w1{y}"},
    {"const a = () => { 'worklet'; return b + c + b; };", "worklet_w1{b,c}"},
    {"const a = () => b;", ""},
    {"const o = { onStart(e) { 'worklet'; return e + k; }, 'str'() { 'worklet'; return 1; }, [k]() { 'worklet'; },"
     " get g() { 'worklet'; return 1; }, set s(v) { 'worklet'; }, p: () => { 'worklet'; return q; } };",
     "worklet_w1{q} onStart_w2{k} worklet_w3{} worklet_w4{}"},
    {"class C { m() { 'worklet'; return () => { 'worklet'; return q; }; } get g() { 'worklet'; return 1; }"
     " constructor() { 'worklet'; } p = () => { 'worklet'; return r; }; }",
     "worklet_w1{q} worklet_w2{r}"},
    {"function fact(n) { 'worklet'; return n <= 1 ? 1 : n * fact(n - 1) + fact(0); }", "fact_w1{}"},
    {"const loop = () => { 'worklet'; loop(); };", "worklet_w1{loop}"},
    {"function h(a = dflt, { b } = {}) { 'worklet'; const c = 1; function inner() { return c; } inner();"
     " outer = a + b; return { shorthand, obj: obj.prop.deep }; }",
     "h_w1{dflt,outer,shorthand,obj}", Lang::Js, false},
    {"function h(a = dflt, { b } = {}) { 'worklet'; const c = 1; function inner() { return c; } inner();"
     " return { shorthand, obj: obj.prop.deep, sum: a + b }; }",
     "h_w1{dflt,shorthand,obj}"},
    {"switch (k) { case 1: { function inBlock() { 'worklet'; return q; } } }", "inBlock_w1{q}"},
    {"function caf\u00e9() { 'worklet'; } function $x() { 'worklet'; }", "caf__w1{} $x_w2{}"},
    // nested worklets: the inner one first; the outer captures what the inner takes from outside
    {"function outer() { 'worklet'; const local = 1; const inner = () => { 'worklet'; return local + ext; };"
     " return inner; }",
     "worklet_w1{local,ext} outer_w2{ext}"},
    {"const a = () => { 'worklet'; return [() => { 'worklet'; return x; }, () => { 'worklet'; return y; }]; };",
     "worklet_w1{x} worklet_w2{y} worklet_w3{x,y}"},
    // auto-workletizing calls: not at other positions, not for identifiers, spreads or member callees
    {"useAnimatedStyle(() => ({ opacity: sv.value }));", "worklet_w1{sv}"},
    {"runOnUI?.(() => a); new runOnUI(() => a); (runOnUI)(() => a);", ""},
    {"useAnimatedStyle(fn); withTiming(1, 2); withTiming(1, 2, ...cbs); lib.useAnimatedStyle(() => x);", ""},
    {"runOnUI(function named() { 'worklet'; return named; })();", "named_w1{}"},
    {"useAnimatedReaction(() => a, () => b);", "worklet_w1{a} worklet_w2{b}"},
    {"useAnimatedReaction(() => a, () => { 'worklet'; b; });", "worklet_w1{b} worklet_w2{a}"},
    {"useAnimatedScrollHandler({ onScroll: (e) => { s.value = e; }, onEnd(e) { t.value = e; }, get x() { return u; },"
     " ...rest, short, f: function () { return v; } });",
     "worklet_w1{s} worklet_w2{t} worklet_w3{v}"},
    {"useAnimatedScrollHandler({ onScroll(e) { 'worklet'; a; }, b: () => c });", "onScroll_w1{a} worklet_w2{c}"},
    {"useAnimatedScrollHandler((e) => { s.value = e; });", "worklet_w1{s}"},
    {"useAnimatedStyle({ a: () => x });", ""},
    {"usePanGesture({ onStart: () => a, onUpdate(e) { b; } });", "worklet_w1{a} worklet_w2{b}"},
    // gesture builder chains
    {"Gesture.Pan().minDistance(1).onUpdate((e) => { x.value = e; });", "worklet_w1{x}"},
    {"Gesture.Tap().onStart(() => a).onEnd(() => b);", "worklet_w1{a} worklet_w2{b}"},
    {"const g = Gesture.Pan(); g.onUpdate(() => a); Gesture.Foo().onStart(() => b); Other.Pan().onStart(() => c);"
     " Gesture.Pan().onStart({ a: () => d });",
     ""},
    // exports
    {"export function e1() { 'worklet'; return v; }", "e1_w1{v}"},
    {"import { a } from 'm'; function f() { 'worklet'; return a; } export { f };", "f_w1{a}"},
    {"export default function d() { 'worklet'; runOnUI(() => z)(); }", "worklet_w1{z} d_w2{runOnUI,z}"},
    {"export default function () { 'worklet'; return q; }", "worklet_w1{q}"},
    {"export default () => { 'worklet'; return w; };", "worklet_w1{w}"},
    // async and generator worklets: the keywords stay only where the body needs them
    {"runOnUI(async () => { await x; })(); async function a() { 'worklet'; return y; }", "worklet_w1{x} a_w2{y}"},
    {"function* g() { 'worklet'; yield v; } async function* ag() { 'worklet'; for await (const i of it) yield i; }",
     "g_w1{v} ag_w2{it}"},
    // JSX: converted in the code text too, where a lower-case tag is a string, not a free name;
    // the classic runtime's root is captured
    {"function j() { 'worklet'; return <div><Comp /></div>; }", "j_w1{Comp}", Lang::Jsx},
    {"/** @jsxRuntime classic */\nimport Zoruz from 'zoruz';\n"
     "const j = () => { 'worklet'; return <><b key=\"k\" {...p}>{t}</b></>; };",
     "worklet_w1{Zoruz,p,t}", Lang::Jsx},
    // TypeScript and Flow: types are stripped from the code and never captured
    {"function t(a: number, b: Foo): Bar { 'worklet'; const c: Baz = a as Qux; return c + (b satisfies Foo) + ext!; }",
     "t_w1{ext}", Lang::Ts},
    {"const g = <T>(x: T): T => { 'worklet'; return x as unknown as T; };", "worklet_w1{}", Lang::Ts},
    {"useAnimatedStyle((): Style => ({ w: width as number, h: <number>height }));", "worklet_w1{width,height}",
     Lang::Ts},
    {"export function e(p: Props): void { 'worklet'; let v: Array<Item> = list; }", "e_w1{list}", Lang::Ts},
    {"function f(a: number, b: ?Foo): Bar { 'worklet'; const c: Baz = (a: any); return c + ext; }", "f_w1{ext}",
     Lang::Flow},
    {"function g<T>(x: T): Array<T> { 'worklet'; return [x, (y: T), (z: Opaque)]; }", "g_w1{y,z}", Lang::Flow},
    {"usePanGesture({ onStart: (e: GestureEvent<Payload>): void => { s.value = (e.x: number); } });", "worklet_w1{s}",
     Lang::Flow},
    {"function j(p: Props) { 'worklet'; return <View style={s as any} />; }", "j_w1{View,s}", Lang::Tsx},
};

// `run`: the JSON text of { closure, args, expect } (see worklet_check.js), or empty.
void add_check_input(std::string& json, const Found& f, std::string_view run = {}) {
  if (json.back() != '[') json += ",";
  json += "{\"name\":";
  support::json::write_json_string(json, f.name);
  if (!run.empty()) {
    json += ",\"run\":";
    json += run;
  }
  json += ",\"code\":";
  support::json::write_json_string(json, f.code);
  json += ",\"closure\":[";
  for (std::size_t i = 0; i < f.closure.size(); ++i) {
    if (i) json += ",";
    support::json::write_json_string(json, f.closure[i]);
  }
  json += "]}";
}

// Every worklet's code, parsed by acorn (free names within the closure and the globals) and
// run in a fresh vm context, all in one Node process.
void check_in_node(const std::string& worklets_json) {
  std::string json = "{\"globals\":[";
  for (std::size_t i = 0; i < std::size(WORKLET_GLOBALS); ++i) {
    if (i) json += ",";
    support::json::write_json_string(json, WORKLET_GLOBALS[i]);
  }
  json += "],\"worklets\":" + worklets_json + "]}";
  testlib::TempDir dir;
  std::string input = dir.write("worklets.json", json);
  std::string script = testlib::read_file(testlib::source_dir() + "/tests/solvane/graph/worklet_check.js");
  auto result = testlib::run_node_result(script, {input});
  EXPECT_TRUE(result.ok()) << result.out << result.err;
}

TEST(Worklet, SourcesToWorklets) {
  std::string checked = "[";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    Outcome o = workletize_source(c.source, c.lang);
    ASSERT_FALSE(o.error) << *o.error;
    EXPECT_EQ(summary(o), c.expected) << o.printed;
    for (const Found& f : o.worklets) {
      EXPECT_EQ(f.location, "/app/a.js");
      EXPECT_EQ(f.hash, std::to_string(worklet_hash(f.code)));
      EXPECT_EQ(f.marker, f.closure.empty() ? 1 : -long(f.closure.size() + 1));
      if (c.run) add_check_input(checked, f);
    }
  }
  check_in_node(checked);
}

// What a worklet computes on the UI runtime: its code, given closure values and arguments,
// returns what the source function returns.
TEST(Worklet, CodeComputesWhatTheSourceComputes) {
  struct Run {
    std::string_view source;
    std::string_view worklet;  // the name of the worklet that is run
    std::string_view run;      // { closure, args, expect } for worklet_check.js
  };
  const Run runs[] = {
      // A nested binding that shares the worklet's name is not its self-reference.
      {"function count(n) { 'worklet'; const f = (count) => count + 1; return n > 0 ? count(n - 1) + f(1) : 0; }",
       "count_w1", R"({"closure":{},"args":[2],"expect":"4"})"},
      // A shorthand property naming the worklet itself.
      {"function tick(n) { 'worklet'; const o = { tick }; return n ? o.tick(n - 1) + 1 : 0; }", "tick_w1",
       R"({"closure":{},"args":[3],"expect":"3"})"},
      // Defaults read captured names before the body runs.
      {"function scaled(x = d, { y } = { y: d }) { 'worklet'; return x * 2 + y; }", "scaled_w1",
       R"({"closure":{"d":5},"args":[],"expect":"15"})"},
      // A default-exported declaration is a worklet too.
      {"export default function w(a) { 'worklet'; return a + k; }", "w_w1",
       R"({"closure":{"k":1},"args":[1],"expect":"2"})"},
  };
  std::string checked = "[";
  for (const Run& r : runs) {
    SCOPED_TRACE(std::string(r.source));
    Outcome o = workletize_source(r.source);
    ASSERT_FALSE(o.error) << *o.error;
    auto it = std::find_if(o.worklets.begin(), o.worklets.end(), [&](const Found& f) { return f.name == r.worklet; });
    ASSERT_NE(it, o.worklets.end()) << summary(o) << "\n" << o.printed;
    add_check_input(checked, *it, r.run);
  }
  check_in_node(checked);
}

// Runs each source before and after the worklet transform and expects the same log, the
// transformed worklets rebuilt from their code text as the UI runtime does (worklet_run_check.js),
// closures read when the worklet is run. TypeScript sources run as typescript.transpileModule
// emits them (the transformed one keeps the module's types outside its worklets).
struct RunRow {
  std::string_view name;
  std::string_view source;
  bool module = false;
  Lang lang = Lang::Js;
};

void check_runs_like_source(const std::vector<RunRow>& rows) {
  std::string json = "[";
  for (const RunRow& r : rows) {
    SCOPED_TRACE(std::string(r.source));
    Outcome o = workletize_source(r.source, r.lang);
    ASSERT_FALSE(o.error) << *o.error;
    if (json.size() > 1) json += ",";
    json += "{\"name\":";
    support::json::write_json_string(json, r.name);
    json += ",\"module\":";
    json += r.module ? "true" : "false";
    json += ",\"typescript\":";
    json += r.lang == Lang::Ts ? "true" : "false";
    json += ",\"original\":";
    support::json::write_json_string(json, r.source);
    json += ",\"transformed\":";
    support::json::write_json_string(json, o.printed);
    json += "}";
  }
  json += "]";
  testlib::TempDir dir;
  std::string input = dir.write("runs.json", json);
  std::string script = testlib::read_file(testlib::source_dir() + "/tests/solvane/graph/worklet_run_check.js");
  auto result = testlib::run_node_result(script, {input});
  EXPECT_TRUE(result.ok()) << result.out << result.err;
}

// Worklet declarations keep their hoisting.
TEST(Worklet, DeclarationsAreUsableBeforeTheirPlace) {
  check_runs_like_source({
      // a use before the declaration, of a worklet that captures a later declaration
      {"later",
       "const k = 3; log(runWorklet(twice, 4));\n"
       "function twice(x) { 'worklet'; return scale(x) * k; }\nfunction scale(x) { 'worklet'; return x * 2; }"},
      // an expression worklet's closure, taken where it stands, holds a later declaration
      {"eager",
       "const early = () => { 'worklet'; return scale(5) + 1; }; log(runWorklet(early));\n"
       "function scale(x) { 'worklet'; return x * 2; }"},
      // a direct call before the declaration
      {"direct", "log(scale(5));\nfunction scale(x) { 'worklet'; return x * 2; }"},
      // in a function body after its directive, and in a block
      {"nested",
       "function outer() { 'use strict'; log(runWorklet(inner, 2));"
       " { log(runWorklet(blocky)); function blocky() { 'worklet'; return 7 + z; } }"
       " function inner(v) { 'worklet'; return v + z; } }\nconst z = 1; outer();"},
      // a module: past its imports, exported and default-exported declarations
      {"module",
       "import { join } from 'node:path';\nlog(runWorklet(e, 2), runWorklet(d, 3), join('a', 'b'));\n"
       "export function e(x) { 'worklet'; return x + d(1); }\n"
       "export default function d(x) { 'worklet'; return x * 2; }",
       true},
  });
}

// A type parameter, a type or an ambient declaration in a worklet, named like a value it reads,
// does not hide that value: the worklet captures it (an import of it stays).
TEST(Worklet, TypesDoNotHideCapturedValues) {
  check_runs_like_source({
      {"type parameter of a function inside",
       "import { sep as A } from 'node:path';\n"
       "function w(x: number) { 'worklet'; const g = <A,>(v: A) => [A, v]; return g(x); }\nlog(runWorklet(w, 1));",
       true, Lang::Ts},
      {"inner types",
       "const B = 'outer B', I = 'outer I';\n"
       "function h(): unknown { 'worklet'; type B = number; interface I { b: B } return [B, I]; }\n"
       "log(runWorklet(h));",
       true, Lang::Ts},
      {"ambient declarations",
       "const g = () => 'outer g', k = 'outer k';\n"
       "function w(): unknown { 'worklet'; declare function g(): string; { declare const k: string; return [g(), k]; } "
       "}\n"
       "log(runWorklet(w));",
       true, Lang::Ts},
  });
}

struct Api {
  std::string_view name;
  std::vector<int> positions;
  bool object_literal;
};

const Api apis[] = {
    {"runOnUI", {0}, false},
    {"runOnUISync", {0}, false},
    {"runOnUIAsync", {0}, false},
    {"scheduleOnUI", {0}, false},
    {"executeOnUIRuntimeSync", {0}, false},
    {"runOnRuntime", {1}, false},
    {"runOnRuntimeSync", {1}, false},
    {"runOnRuntimeAsync", {1}, false},
    {"runOnRuntimeSyncWithId", {1}, false},
    {"scheduleOnRuntime", {1}, false},
    {"scheduleOnRuntimeWithId", {1}, false},
    {"withDecay", {1}, false},
    {"withTiming", {2}, false},
    {"withSpring", {2}, false},
    {"withRepeat", {3}, false},
    {"useAnimatedStyle", {0}, false},
    {"useAnimatedProps", {0}, false},
    {"useDerivedValue", {0}, false},
    {"useFrameCallback", {0}, false},
    {"useAnimatedReaction", {0, 1}, false},
    {"createAnimatedPropAdapter", {0}, false},
    {"useAnimatedScrollHandler", {0}, true},
    {"useTapGesture", {0}, true},
    {"usePanGesture", {0}, true},
    {"usePinchGesture", {0}, true},
    {"useRotationGesture", {0}, true},
    {"useFlingGesture", {0}, true},
    {"useLongPressGesture", {0}, true},
    {"useHoverGesture", {0}, true},
    {"useNativeGesture", {0}, true},
    {"useManualGesture", {0}, true},
};

// Every auto-workletizing API converts exactly its positions (the callback at position i
// captures xi); object literals only where accepted.
TEST(Worklet, EveryApiPosition) {
  for (const Api& api : apis) {
    SCOPED_TRACE(std::string(api.name));
    std::string call = std::string(api.name) + "(() => x0, function () { return x1; }, () => x2, (a) => { x3; });";
    std::string expected;
    for (std::size_t i = 0; i < api.positions.size(); ++i)
      expected +=
          (i ? " worklet_w" : "worklet_w") + std::to_string(i + 1) + "{x" + std::to_string(api.positions[i]) + "}";
    EXPECT_EQ(summary(workletize_source(call)), expected);

    std::string objects = std::string(api.name) + "({ a: () => y0, b() { y1; } }, { a: () => y2 }, " +
                          "{ a: () => y3 }, { a: () => y4 });";
    std::string expected_objects;
    if (api.object_literal) expected_objects = "worklet_w1{y0} worklet_w2{y1}";
    EXPECT_EQ(summary(workletize_source(objects)), expected_objects);
  }
}

TEST(Worklet, EveryGestureBuilderAndCallback) {
  const char* builders[] = {"Tap",    "Pan",    "Pinch", "Rotation",     "Fling",     "LongPress", "ForceTouch",
                            "Native", "Manual", "Race",  "Simultaneous", "Exclusive", "Hover"};
  const char* callbacks[] = {"onBegin",    "onStart",       "onEnd",         "onUpdate",    "onChange",
                             "onFinalize", "onTouchesDown", "onTouchesMove", "onTouchesUp", "onTouchesCancelled"};
  for (const char* b : builders)
    for (const char* cb : callbacks) {
      std::string source = std::string("Gesture.") + b + "().enabled(true)." + cb + "((e) => h.value, () => z);";
      SCOPED_TRACE(source);
      EXPECT_EQ(summary(workletize_source(source)), "worklet_w1{h}");
    }
  EXPECT_FALSE(is_gesture_builder("tap"));
  EXPECT_EQ(summary(workletize_source("Gesture.Pan().onSomething(() => a); Gesture.Pan()[\"onStart\"](() => a);")), "");
}

TEST(Worklet, HashVectors) {
  EXPECT_EQ(worklet_hash("abc"), 794125932647u);
  EXPECT_EQ(worklet_hash("a"), 729205414u);
  EXPECT_EQ(worklet_hash(""), 22093287u);
  // The text is hashed as UTF-16 units: one unit for "é", a surrogate pair for U+1F600.
  std::uint32_t h1 = 5381, h2 = 52711;
  for (std::uint16_t u : {std::uint16_t(0xDE00), std::uint16_t(0xD83D), std::uint16_t(0xE9)}) {
    h1 = h1 * 33 ^ u;
    h2 = h2 * 33 ^ u;
  }
  EXPECT_EQ(worklet_hash("\u00e9\U0001F600"), std::uint64_t(h1) * 4096 + h2);
}

TEST(Worklet, NamesAreSanitised) {
  EXPECT_EQ(worklet_name("onScroll", 3), "onScroll_w3");
  EXPECT_EQ(worklet_name("2fast", 1), "_fast_w1");
  EXPECT_EQ(worklet_name("caf\u00e9", 1), "caf__w1");
  EXPECT_EQ(worklet_name("$x-y", 2), "$x_y_w2");
  EXPECT_EQ(worklet_name("", 1), "__w1");
  EXPECT_EQ(worklet_name("worklet", 4294967295u), "worklet_w4294967295");
}

// The whole factory for one fixed input, as the module's printer shows it.
TEST(Worklet, FactoryText) {
  Outcome o = workletize_source("function spin(a) { 'worklet'; return a * speed; }\n", Lang::Js, "/app/we\"ird\n.js");
  ASSERT_FALSE(o.error);
  EXPECT_EQ(o.printed, R"(const spin = (function spin_w1Factory(__closure) {
    const _e = [new global.Error(), -2, -27];
    const spin_w1 = function spin_w1(a) {
        const { speed } = this.__closure;
        return a * speed;
    };
    spin_w1.__closure = __closure;
    spin_w1.__workletHash = 7458252481187;
    spin_w1.__pluginVersion = "0.8.3";
    spin_w1.__initData = {
        code: "function spin_w1(a){const{speed}=this.__closure;return a*speed}",
        location: "/app/we\"ird\n.js"
    };
    spin_w1.__stackDetails = _e;
    return spin_w1;
})({
    get speed() {
        return speed;
    }
});
)");
  // A worklet expression reads its closure where it stands.
  Outcome expression = workletize_source("const spin = function (a) { 'worklet'; return a * speed; };\n");
  EXPECT_NE(expression.printed.find("(function worklet_w1Factory({ speed }) {"), std::string::npos)
      << expression.printed;
  EXPECT_NE(expression.printed.find("    worklet_w1.__closure = {\n        speed\n    };\n"), std::string::npos)
      << expression.printed;
  EXPECT_NE(expression.printed.find("})({\n    speed\n});\n"), std::string::npos) << expression.printed;
  ASSERT_EQ(o.worklets.size(), 1u);
  EXPECT_EQ(o.worklets[0].hash, std::to_string(worklet_hash(o.worklets[0].code)));
}

// `async` and `*` are kept exactly when the body itself awaits or yields.
TEST(Worklet, AsyncAndGeneratorKeywords) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"runOnUI(async () => { await x; });", "async function worklet_w1(){"},
      {"async function a() { 'worklet'; return 1; }", "function a_w1(){"},
      {"async function a() { 'worklet'; for await (const v of xs); }", "async function a_w1(){"},
      {"async function a() { 'worklet'; return async () => { await y; }; }", "function a_w1(){"},
      {"function* g() { 'worklet'; return 1; }", "function g_w1(){"},
      {"function* g() { 'worklet'; yield 1; }", "function*g_w1(){"},
      {"async function* g() { 'worklet'; yield await 1; }", "async function*g_w1(){"},
      {"async function* g() { 'worklet'; yield 1; }", "function*g_w1(){"},
      {"const o = { async m() { 'worklet'; await z; } };", "async function m_w1(){"},
  };
  for (auto [source, prefix] : table) {
    SCOPED_TRACE(std::string(source));
    Outcome o = workletize_source(source);
    ASSERT_FALSE(o.error) << *o.error;
    ASSERT_EQ(o.worklets.size(), 1u);
    EXPECT_TRUE(o.worklets[0].code.starts_with(prefix)) << o.worklets[0].code;
  }
}

// A worklet whose factory cannot be parsed back (here: `super` outside its method) fails the
// module instead of leaving a broken function in it.
TEST(Worklet, UngeneratableWorkletFails) {
  Outcome o = workletize_source("const ok = () => { 'worklet'; };\nconst o = { m() { 'worklet'; return super.x; } };",
                                Lang::Js, "/app/b.js");
  ASSERT_TRUE(o.error);
  EXPECT_NE(o.error->find("m_w2"), std::string::npos) << *o.error;
  EXPECT_NE(o.error->find("/app/b.js"), std::string::npos) << *o.error;
}

// Declarations become `const` declarations of the same name, exported ones stay exported; a
// default-exported declaration keeps its local name and is exported after it.
TEST(Worklet, DeclarationsBecomeConstants) {
  Outcome o = workletize_source(
      "export function e() { 'worklet'; }\nexport default function d() { 'worklet'; }\n"
      "{ function b() { 'worklet'; } }\n");
  ASSERT_FALSE(o.error);
  EXPECT_NE(o.printed.find("export const e = (function e_w1Factory({}) {"), std::string::npos) << o.printed;
  EXPECT_NE(o.printed.find("const d = (function d_w2Factory({}) {"), std::string::npos) << o.printed;
  EXPECT_NE(o.printed.find("})({});\nexport default d;\n"), std::string::npos) << o.printed;
  EXPECT_EQ(o.printed.find("'worklet'"), std::string::npos) << o.printed;
  EXPECT_NE(o.printed.find("{\n    const b = (function b_w3Factory({}) {"), std::string::npos) << o.printed;
}

}  // namespace
