// JSX: converted fixtures run in Node.js and make the same runtime calls (types, props, keys,
// static flags, source positions, self) as oxc-transform's development output of the same
// source; plus the parts the oracle cannot show (pure annotations, pragmas, determinism).

#include <gtest/gtest.h>

#include "ecma/ast/comments.h"
#include "ecma/parse/parse.h"
#include "ecma/transforms/jsx.h"
#include "jsx_helpers.h"

namespace jsx_test_file {

namespace {

using jsx_test::Fixture;

// Most sources are raw strings, but a few are ordinary literals because their exact bytes matter:
// the whitespace row needs real tabs and CRLF pairs, and the positions row puts accented letters
// and an emoji ahead of elements, where a column counted in bytes and one counted in characters
// come out different.
TEST(Jsx, CallsMatchTheOracle) {
  // The place of a key relative to a spread decides the call: `<div {...p} key="z">` takes the
  // createElement fallback, while `<div key="before" {...p} />` is there as the neighbouring
  // order.
  std::vector<Fixture> fixtures = {
      {"keys", R"(function Item() {}
const a = <div key="k" id="x" />;
const b = <Item key={1 + 1}>text</Item>;
const c = <div key>{b}</div>;
const d = <div key="first" key="last" />;)"},
      {"key after spread falls back to createElement", R"(const p = { a: 1 }, q = { b: 2 };
const a = <div {...p} key="z" x="1">one{2}<i /></div>;
const b = <div key="before" {...p} />;
const c = <span {...p} {...q} />;
const d = <span {...{ inline: true, n: 2 }} last />;
const e = <span {...{ __proto__: null, x: 1 }} />;)"},
      {"children", R"(const xs = [1, 2];
const a = <div>{1}</div>;
const b = <div>{1}{2}</div>;
const c = <div>{...xs}</div>;
const d = <div>a{...xs}</div>;
const e = <div>{/* nothing */}{}</div>;
const f = <div children="attr">child</div>;
const g = <ul><li>one</li><li>two</li></ul>;)"},
      {"fragments", R"(const a = <></>;
const b = <>one</>;
const c = <><b /><i /></>;
const d = <div><>nested</></div>;)"},
      {"entities",
       R"(const a = <div title="a &amp; b &lt; &#x41;&#66; &bogus; &#xZZ; &amp">&hellip; &nbsp;x &apos;&quot; &#x1F600; &#0; &#x110000; &amp &notanentity;</div>;
const b = <div t='&copy;'>&euro;&Alpha;&thetasym;&rsaquo;</div>;)"},
      {"whitespace",
       "const a = <div>  leading and trailing  </div>;\n"
       "const b = <div>\n    first line   \n\n   second line\t\n  </div>;\n"
       "const c = <div>\n  {1}  \n  text  {2}\n</div>;\n"
       "const d = <div>\n\n</div>;\n"
       "const e = <div>\r\n  crlf  \r\n  lines\r\n</div>;\n"},
      {"tags", R"(const A = { B: { C: function C() {} } };
function Upper() {}
const lower = 'ignored';
const a = <A.B.C x="1" />;
const b = <ns:tag ns:attr="v" data-x="1" aria-label="l" />;
const c = <custom-element />;
const d = <Upper />;
const e = <lower />;
const o = { Foo: function Foo() {}, m() { return <this.Foo />; } };
const f = o.m();)"},
      {"attribute strings over lines", R"(const a = <div title="one
     two" alt='x
  y &amp;
z' data-b="back\" />;)"
                                       "\nconst b = <div t=\"crlf\r\n  next\r\nlast\" />;\n"},
      {"attribute values", R"(const v = 5;
const a = <div a b="str" c={v} d={<i />} e={<>f</>} f={() => 1} />;
const b = <div class="c" for="f" />;)"},
      {"positions",
       "const a =\n  <div>\n    <span>\u00e9\u00fc</span>  <b\n  />\n</div>;\nconst \u00e9 = 1; const b = "
       "<i>{\u00e9}</i>;\n"
       "const s = \"\U0001F600\"; const c = <b />;\nfunction f(a = <i />) { return a; }\nf();\n"},
      {"self", R"(class Base { constructor(x) { this.x = x; } }
class Derived extends Base { constructor() { super(<i />); this.y = <b />; } m() { return <u />; } }
new Derived().m();
const o = { m() { return <s />; }, get g() { return <g />; } };
o.m(); o.g;
function f() { return <f />; }
f.call({});
const arrow = () => <a />;
arrow();
class Plain { constructor() { this.e = <e />; } }
new Plain();)"},
      {"module imports", R"(import { useState } from 'zoruz';
const a = <div>{typeof useState}</div>;
const b = <><span {...{ x: 1 }} key="k" /></>;
export default a;)",
       "/app/src/Module.jsx"},
      {"import source pragma", R"(/** @jsxImportSource preact */
import 'zoruz';
const a = <div {...{}} key="1" />;
const b = <><i /></>;)"},
      {"classic runtime", R"(/** @jsxRuntime classic */
const a = <div a="1" key="k">x<b /></div>;
const b = <>frag</>;
const c = <div {...{ s: 1 }} />;)"},
      {"classic pragmas", R"(/**
 * @jsxRuntime classic
 * @jsx h
 * @jsxFrag Frag
 */
const a = <div a="1">x<b /></div>;
const b = <>frag<i /></>;)"},
      {"pragma without classic runtime is ignored", R"(/** @jsx h */
const a = <div>x</div>;)"},
  };
  jsx_test::expect_same_as_oracle(fixtures, false);
}

TEST(Jsx, OutputDoesNotDependOnMarkNumbers) {
  // The source declares its own `_jsxDEV`, the name the runtime import also uses, so converting
  // the element has to tell two bindings apart. A mark number that leaked into a generated name
  // would show here.
  const char* src =
      "import { memo } from 'zoruz';\nconst _jsxDEV = 1;\nexport const A = memo(() => <div>{_jsxDEV}</div>);\n";
  EXPECT_EQ(jsx_test::transform("/a.jsx", src), jsx_test::transform("/a.jsx", src, {false, 7}));
}

// The three user names hold distinct strings and are rendered as children, so a name taken over by
// the runtime would change a child's value. In `g` the parameter shadows the outer binding: `g(3)`
// has to render 3, not 'mine'.
TEST(Jsx, RuntimeBindingsDoNotCaptureUserNames) {
  // A user binding named like the runtime import keeps its own value.
  jsx_test::expect_same_as_oracle({{"shadowing",
                                    "import 'zoruz';\nconst _jsxDEV = 'mine', _Fragment = 'frag', _jsxFileName = 'f';\n"
                                    "const a = <div>{_jsxDEV}{_Fragment}{_jsxFileName}</div>;\nconst b = <>x</>;\n"
                                    "function g(_jsxDEV) { return <i>{_jsxDEV}</i>; }\ng(3);\n"}},
                                  false);
}

// Tabs inside JSX text render as spaces (oxc-transform keeps them; Babel and swc do not).
TEST(Jsx, TabsInTextBecomeSpaces) {
  // The first line gives " a b": its leading tab stays as a space, being at the very start of the
  // text. The second gives "c ", losing its indentation but keeping the tab before the closing
  // tag. One space replaces the line break between them, which makes " a b c ".
  std::string out = jsx_test::transform("/a.jsx", "const a = <div>\ta\tb\n\tc\t</div>;\n");
  EXPECT_NE(out.find("children: \" a b c \""), std::string::npos) << out;
}

TEST(Jsx, PureAnnotations) {
  // `m` is a local alias, `Z` a default import and `D` a namespace import, so recognising these
  // calls means following the import and not matching the written name. `other.memo` has the right
  // property name but an object that was not imported.
  std::string out = jsx_test::transform("/a.jsx",
                                        "import Z, { memo as m, useState } from 'zoruz';\n"
                                        "import * as D from 'zoruz-dom';\n"
                                        "const A = m(() => null); const B = Z.forwardRef(() => null);\n"
                                        "const C = Z.createContext(); const P = D.createPortal(1, 2);\n"
                                        "const s = useState(); const o = other.memo(); const e = <div />;\n");
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
    return n;
  };
  // m, Z.forwardRef, Z.createContext, D.createPortal and the element; not useState nor other.memo.
  EXPECT_EQ(count("/*#__PURE__*/"), 5u) << out;
  // The total of five could also come from a wrong mix of calls, so these checks pin down which
  // ones carry the annotation.
  EXPECT_NE(out.find("/*#__PURE__*/ m("), std::string::npos) << out;
  EXPECT_NE(out.find("/*#__PURE__*/ _jsxDEV("), std::string::npos) << out;
  EXPECT_EQ(out.find("/*#__PURE__*/ useState"), std::string::npos) << out;
}

TEST(Jsx, DisplayNames) {
  // The name comes from what the class is assigned to: a variable, a member's property or an
  // object key. The default export has none of these, and since the file is called index.jsx its
  // directory supplies the name, here Widget.
  std::string out = jsx_test::transform("/app/Widget/index.jsx",
                                        "const Named = Zoruz.createClass({ render() {} });\n"
                                        "let o = {}; o.Prop = createZoruzClass({});\n"
                                        "const Keep = Zoruz.createClass({ displayName: 'Own' });\n"
                                        "const obj = { InObject: createZoruzClass({}) };\n"
                                        "export default createZoruzClass({});\n");
  EXPECT_NE(out.find("displayName: \"Named\""), std::string::npos) << out;
  EXPECT_NE(out.find("displayName: \"Prop\""), std::string::npos) << out;
  EXPECT_NE(out.find("displayName: \"InObject\""), std::string::npos) << out;
  EXPECT_NE(out.find("displayName: \"Widget\""), std::string::npos) << out;
  // A class that brings its own displayName keeps it; a second property would override or repeat
  // 'Own'.
  EXPECT_EQ(out.find("displayName: \"Keep\""), std::string::npos) << out;
}

TEST(Jsx, ReadsPragmasUntilTheRuntimeIsChosen) {
  struct Case {
    const char* source;
    ecma::transforms::JsxRuntime runtime;
    const char* pragma;
    const char* frag;
    const char* import_source;
  };
  using R = ecma::transforms::JsxRuntime;
  const Case cases[] = {
      {"/** @jsxRuntime classic @jsx h @jsxFrag F */ x;", R::Classic, "h", "F", ""},
      {"// @jsxRuntime automatic\n// @jsxImportSource preact\nx;", R::Automatic, "", "", ""},
      {"// @jsxImportSource preact\n// @jsxRuntime automatic\nx;", R::Automatic, "", "", "preact"},
      {"/* @jsx h */ x;", R::Unset, "", "", ""},
      {"a;\n/** @jsxRuntime classic */\nb;", R::Classic, "", "", ""},
      {"a; /* @jsxRuntime classic */", R::Unset, "", "", ""},
      {"/**\n * @jsxImportSource @scope/ui\n */\nx;", R::Unset, "", "", "@scope/ui"},
      {"/** @jsxRuntime classic */\na;\n/** @jsx late */\nb;", R::Classic, "", "", ""},
      {"/** @jsx */ x;", R::Unset, "", "", ""},
  };
  for (const Case& c : cases) {
    ecma::Comments comments;
    auto ast = ecma::parse_program(c.source, {}, &comments);
    ASSERT_TRUE(ast.has_value()) << c.source;
    auto p = ecma::transforms::read_jsx_pragmas(ast->program, comments);
    EXPECT_EQ(p.runtime, c.runtime) << c.source;
    EXPECT_EQ(p.pragma, c.pragma) << c.source;
    EXPECT_EQ(p.pragma_frag, c.frag) << c.source;
    EXPECT_EQ(p.import_source, c.import_source) << c.source;
  }
}

}  // namespace

}  // namespace jsx_test_file
