#include <gtest/gtest.h>

#include "parse_helper.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/bridge/prefilter.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace prefilter_test_file {

namespace {

struct Case {
  const char* source;
  bool found;
};

const Case cases[] = {
    {"function App() {}", true},
    {"export function useTheme() {}", true},
    {"const Button = () => null", true},
    {"let Card = function () {}", true},
    {"Header = () => {}", true},
    {"export default function Page() {}", true},
    {"export default function () {}", false},
    {"export default () => null", false},
    {"const Foo = memo(function () {})", true},
    {"const input = forwardRef((props, ref) => null)", true},
    {"Zoruz.memo(() => null)", true},
    {"Zoruz.forwardRef(function named() {})", true},
    {"memo(Foo)", false},
    {"Zoruz[\"memo\"](() => null)", false},
    {"Lib.memo(() => null)", false},
    {"const Foo = someWrapper(() => null)", true},
    {"const foo = useCallback(() => {})", false},
    {"const useFoo = cond ? () => 1 : () => 2", true},
    {"const styles = { Foo: () => null }", false},
    {"const obj = { method() { return memo(() => null); } }", true},
    {"function outer() { function Inner() {} }", false},
    {"class App extends Zoruz.Component {}", false},
    {"const App = class {}", false},
    {"obj.Component = () => null", false},
    {"const { Foo } = x", false},
    {"const { Foo } = () => null", false},
    {"", false},
    {"import Zoruz from 'zoruz'; type Props = { a: string };", false},
    // Names are tested on bytes: "use" needs a capital or a digit behind it.
    {"function use() {}", false},
    {"function usefoo() {}", false},
    {"function use3d() {}", true},
    {"function _App() {}", false},
    {"function $App() {}", false},
    // Statements and expressions around a candidate are walked.
    {"if (x) { for (const Row = () => 1;;) {} }", true},
    {"namespace N { export function Widget() {} }", true},
    {"export default memo(() => null)", true},
    {"const x = f((useThing = () => 1))", true},
    {"let useA = function b() {}", false},
    {"const b = function UseNot() {}", true},
};

TEST(Prefilter, FindsCandidatesByTheRules) {
  for (const Case& c : cases) {
    auto parsed = bridge_test::parse_module(c.source);
    EXPECT_EQ(zoruz_compiler_bridge::prefilter::has_zoruz_like_function(parsed.module()), c.found) << c.source;
  }
}

TEST(Prefilter, NamesTheFirstItemWithACandidate) {
  struct ItemCase {
    const char* source;
    std::optional<std::size_t> item;
  };
  const ItemCase item_cases[] = {
      {"const a = 1; function App() {} function useB() {}", 1},
      {"export function useB() {} const a = 1;", 0},
      {"const a = 1; function b() {}", std::nullopt},
  };
  for (const ItemCase& c : item_cases) {
    auto parsed = bridge_test::parse_module(c.source);
    EXPECT_EQ(zoruz_compiler_bridge::prefilter::first_zoruz_like_item(parsed.module()), c.item) << c.source;
  }
}

// The whole-module search against the compiler itself: where the search finds nothing, the
// compilation (run here without the bridge's gates) must give nothing either, in every mode
// the search serves. The expected compilations show the signs at work.
struct WholeCase {
  const char* source;
  bool flow;
  bool found;     // what the search says
  bool compiled;  // whether the compiler, mode "infer", gives a new program
};

const WholeCase whole_cases[] = {
    // Plain code, a candidate name included: nothing the compiler queues.
    {"function ListCache(entries) { this.size = 0; }", false, false, false},
    {"'use strict'; export function Stack() { return new Map(); }", false, false, false},
    {"function Foo(props) { 'use strict'; return props.a; }", false, false, false},
    {"export const Card = (props) => props.title.toUpperCase();", false, false, false},
    {"class Widget { render() { return this.use; } }", false, false, false},
    {"const a = 1; function ListCache() { return a; } export const b = [a];", false, false, false},
    {"const x = user.name + used.value + use.x;", false, false, false},
    // JSX at any depth: in a component, nested in a plain function, in a class.
    {"function App() { return <div />; }", false, true, true},
    {"function outer() { function Inner() { return <></>; } return Inner; }", false, true, true},
    {"function App() { class C { m() { return <b />; } } return null; }", false, true, false},
    {"const el = <b />; export function ListCache() { return 1; } const c = 2;", false, true, false},
    {"const a = 1; export function ListCache() { return a; } const b = useMemo;", false, true, false},
    // Hook calls, by name, member, parenthesised or escaped.
    {"function useThing() { return useState(0); }", false, true, true},
    {"function useThing() { return Zoruz.useState(0); }", false, true, true},
    {"function useThing() { return (useState)(0); }", false, true, false},
    {"const x = use3.value;", false, true, false},
    {"function useThing() { return \\u0075seState(0); }", false, true, true},
    {"function useThing() { return lib?.useState(0); }", false, true, false},
    // An opt-in directive in a function of any name, and the directive forms around it.
    {"function helper() { 'use memo'; return [1]; }", false, true, true},
    {"function helper() { \"use rizize\"; const x = {}; return x; }", false, true, true},
    {"function helper() { 'use no memo'; return [1]; }", false, true, false},
    // Flow's component and hook keywords count, although the compiler reads these functions by
    // their names and bodies alone today.
    {"component Button(label: string) { return label; }", true, true, false},
    {"hook useLabel(x: string) { return x; }", true, true, false},
};

zoruz_compiler_bridge::CompileResult compile_ungated(const bridge_test::Parsed& parsed, const std::string& source,
                                                     const std::string& mode) {
  auto converted = zoruz_compiler_bridge::convert_ast::convert_module(parsed.module(), source, parsed.comments, true);
  const auto scopes = zoruz_compiler_bridge::convert_scope::build_scope_info(parsed.module());
  zoruz_compiler_bridge::PluginOptions options = zoruz_compiler_bridge::default_plugin_options();
  options.compilation_mode = mode;
  options.panic_threshold = "none";
  return zoruz_compiler::entrypoint::program::compile_program(std::move(converted.file), scopes, std::move(options));
}

TEST(Prefilter, WholeModuleSearchMissesNothingTheCompilerQueues) {
  for (const WholeCase& c : whole_cases) {
    const std::string source = c.source;
    auto parsed = bridge_test::parse_module(source, c.flow);
    const bool found = zoruz_compiler_bridge::prefilter::may_have_compiled_function(parsed.module());
    EXPECT_EQ(found, c.found) << source;
    // Whichever item is searched first, the whole module is.
    for (std::size_t first = 0; first <= parsed.module().body.size(); ++first)
      EXPECT_EQ(zoruz_compiler_bridge::prefilter::may_have_compiled_function(parsed.module(), first), found)
          << first << ": " << source;
    for (const std::string mode : {"infer", "syntax", "annotation"}) {
      auto result = compile_ungated(parsed, source, mode);
      const auto* success = std::get_if<zoruz_compiler_bridge::CompileSuccess>(&result);
      ASSERT_TRUE(success) << source;
      if (mode == "infer") {
        EXPECT_EQ(success->ast.has_value(), c.compiled) << source;
      }
      if (found) continue;
      EXPECT_FALSE(success->ast) << mode << ": " << source;
      EXPECT_TRUE(success->events.empty()) << mode << ": " << source;
      EXPECT_TRUE(success->renames.empty()) << mode << ": " << source;
    }
  }
}

}  // namespace

}  // namespace prefilter_test_file
