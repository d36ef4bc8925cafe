#include <gtest/gtest.h>

#include "parse_helper.h"
#include "zoruz_compiler/bridge/prefilter.h"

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

}  // namespace

}  // namespace prefilter_test_file
