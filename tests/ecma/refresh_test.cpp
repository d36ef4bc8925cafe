// Zoruz Refresh registration: fixtures run in Node.js against a recording refresh runtime and
// register the same components under the same ids, and give the same functions signatures
// (with the same custom hooks and reset flags), as oxc-transform's refresh output.

#include <gtest/gtest.h>

#include <regex>

#include "jsx_helpers.h"

namespace refresh_test_file {

namespace {

using jsx_test::Fixture;

TEST(Refresh, RegistrationsAndSignaturesMatchTheOracle) {
  std::vector<Fixture> fixtures = {
      {"declarations", R"(import { useState } from 'zoruz';
export default function App() { const [n, setN] = useState(0); return <div>{n}</div>; }
function NoHooks() { return 1; }
function lower() { return <i />; }
const Arrow = () => <p />;
let Fn = function () { return <q />; };
export const Exported = () => { useState(1); return null; };
export function ExportedFn() { return null; }
const curried = () => () => null;
const Curried = () => () => null;
var A = () => null, B = () => null;
const NotAComponent = 42;
App(); Exported(); Arrow();)"},
      {"wrappers", R"(import { memo, forwardRef, useState } from 'zoruz';
import * as Z from 'zoruz';
export const Btn = memo(() => { const [v] = useState(); return <b />; });
const Fwd = forwardRef(function Inner(props, ref) { return <i />; });
const Nested = memo(Z.forwardRef(() => { useState(2); return null; }));
const ById = memo(NoHooksOuter);
function NoHooksOuter() { return null; }
const styled = () => function StyledComponent() {};
const importSomething = () => null;
const Required = require('./x');
const Imported = importSomething();
const Tagged = styled`x`;
const Styled = styled`y`;
const el = <Styled />;
export default memo(() => { useState(3); return null; });)"},
      {"anonymous default export", R"(import { useState } from 'zoruz';
export default () => { useState(); return null; };
function Later() {}
class Klass {})"},
      {"anonymous default function", R"(import { useState } from 'zoruz';
export default function () { useState(); return null; })"},
      {"default export of a wrapped identifier", R"(import { memo } from 'zoruz';
function Foo() { return null; }
export default memo(Foo);)"},
      {"hooks", R"(import { useState, useEffect, useReducer, useRef } from 'zoruz';
import useLocal from './local';
import * as Hooks from './local';
function useCustom() { const [s] = useState(); return s; }
export function Counter() {
  const [count, setCount] = useState(() => 0);
  const [state, dispatch] = useReducer((s) => s, 0);
  const ref = useRef();
  useEffect(() => {});
  useCustom();
  useLocal();
  Hooks.useFoo();
  return <div ref={ref}>{count}</div>;
}
// useMissing is bound nowhere: the signature forces a reset.
export function Unbound() { useMissing(); return null; }
Counter(); useCustom();)",
       "/app/src/Fixture.jsx", false},
      // Methods own the hooks they call but get no signature (oxc-transform also signs object
      // methods, which the runtime's own plugin does not; they are left out here).
      {"nested functions and hook owners", R"(import { useState } from 'zoruz';
function Outer() {
  const inner = () => { const [q] = useState(); };
  function NestedDecl() { useState(); }
  class K { m() { useState(); } }
  return [inner, NestedDecl, K];
}
const [x] = [() => { useState(); }];
foo(() => { useState(); });
function foo(f) { return f; }
const Y = Math.random() > 2 ? () => { useState(); } : null;
Outer();)"},
      {"hooks outside functions are not recorded", R"(import { useState } from 'zoruz';
const top = useState(0);
export function Comp() { return <i>{String(top)}</i>; })"},
  };
  jsx_test::expect_same_as_oracle(fixtures, true);
}

// oxc-transform's key text joins the hook entries differently from the refresh runtime's own
// scheme, so keys of functions with several hooks are compared by what they must do: stay the
// same for the same hooks, change when the list changes.
TEST(Refresh, SignatureKeysFollowTheHookList) {
  auto key_of = [](const std::string& body) {
    std::string out = jsx_test::transform("/k.jsx",
                                          "import { useState, useEffect } from 'zoruz';\n"
                                          "export function C() {\n" +
                                              body + "\nreturn null; }\n",
                                          {true});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(out, m, std::regex("_s\\(C, \"([^\"]*)\""))) << out;
    return m.size() > 1 ? m[1].str() : std::string();
  };
  std::string base = key_of("const [a, setA] = useState(0); useEffect(() => {});");
  EXPECT_FALSE(base.empty());
  EXPECT_EQ(base, key_of("const [a, setA] = useState(0); useEffect(() => { other(); });"));
  EXPECT_NE(base, key_of("const [a, setA] = useState(1); useEffect(() => {});"));
  EXPECT_NE(base, key_of("const [b, setB] = useState(0); useEffect(() => {});"));
  EXPECT_NE(base, key_of("useEffect(() => {}); const [a, setA] = useState(0);"));
  EXPECT_NE(base, key_of("const [a, setA] = useState(0);"));
  // The runtime's scheme: the SHA-1 (base64) of "name{key}" entries, one per line.
  EXPECT_EQ(key_of("useState();"), "VhlnxxH3xh7Qs17KADUJ8wvRSZs=");
}

TEST(Refresh, ResetCommentForcesReset) {
  jsx_test::expect_same_as_oracle(
      {{"no reset", "import { useState } from 'zoruz';\nexport function C() { useState(); return null; }\n"}}, true);
  std::string out = jsx_test::transform(
      "/r.jsx",
      "import { useState } from 'zoruz';\nexport function C() { useState(); return null; }\n// @refresh reset\n",
      {true});
  EXPECT_NE(out.find("_s(C, \"VhlnxxH3xh7Qs17KADUJ8wvRSZs=\", true)"), std::string::npos) << out;
}

TEST(Refresh, ScriptsAreLeftAlone) {
  std::string out = jsx_test::transform("/s.jsx", "function App() { useState(); return <div />; }\n", {true});
  EXPECT_EQ(out.find("$Refresh"), std::string::npos) << out;
}

TEST(Refresh, OutputDoesNotDependOnMarkNumbers) {
  const char* src =
      "import { memo, useState } from 'zoruz';\nconst _c = 1, _s = 2;\n"
      "export const A = memo(() => { useState(_c + _s); return <div />; });\n";
  EXPECT_EQ(jsx_test::transform("/a.jsx", src, {true}), jsx_test::transform("/a.jsx", src, {true, 9}));
}

}  // namespace

}  // namespace refresh_test_file
