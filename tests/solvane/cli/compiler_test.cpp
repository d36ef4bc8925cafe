// `solvane bundle` with the Razoz Edavadur on, against the same bundle with it off: the bundle runs
// the same in Node, on the main thread and on the build's workers, however deep its components
// nest, and a module in which no function is compiled comes out byte for byte the same.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace compiler_test_file {

namespace {

using cli_test::Project;

// A development runtime that renders elements to text, so Node's output shows every element
// name, attribute and child, and the compiler runtime's memo caches.
void write_runtime(const Project& project) {
  project.write("node_modules/zoruz/package.json", R"({"name": "zoruz"})");
  project.write("node_modules/zoruz/index.js", "exports.Fragment = 'frag';\n");
  project.write("node_modules/zoruz/compiler-runtime.js",
                "exports.c = (n) => new Array(n).fill(Symbol.for('zoruz.memo_cache_sentinel'));\n");
  project.write("node_modules/zoruz/jsx-dev-runtime.js", R"(exports.Fragment = 'frag';
const show = (v) => Array.isArray(v) ? v.map(show).join('') : v === null || v === undefined || v === false ? '' : String(v);
exports.jsxDEV = (type, props) => {
  const { children, ...rest } = props;
  const name = typeof type === 'function' ? type.name : type;
  if (typeof type === 'function') return type(props);
  return '<' + name + Object.entries(rest).map(([k, v]) => ' ' + k + '=' + show(v)).join('') + '>' + show(children) + '</' + name + '>';
};
)");
}

struct Bundled {
  std::string code;
  std::string ran;
};

// Bundles the project's index.js with the compiler on or off, with the given extra environment,
// and runs the bundle under Node with a large stack (deep sources recurse in Node too).
Bundled bundle(const Project& project, bool compiler, std::vector<std::pair<std::string, std::string>> env = {}) {
  testlib::TempDir out;
  env.emplace_back("SOLVANE_ZORUZ_COMPILER", compiler ? "1" : "0");
  auto run =
      cli_test::solvane({"bundle", "--project-root", project.root(), "--entry", "index.js", "--output", out / "app.js"},
                        out.path(), std::move(env));
  EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
  EXPECT_EQ(run.err.find("degraded"), std::string::npos) << run.err.substr(0, 2000);
  testlib::RunOptions options;
  options.cwd = out.path();
  auto ran = testlib::run({"/bin/sh", "-c", "ulimit -s 1048576 && exec \"$0\" --stack-size=500000 \"$1\"",
                           testlib::node_exe(), out / "app.js"},
                          options);
  EXPECT_EQ(ran.exit_code, 0) << ran.err.substr(0, 2000);
  return {testlib::read_file(out / "app.js"), ran.out};
}

// Names shadowed inside a component, which lowering renames: compiled, the functions behave as
// written; not compiled (each declares a `var`, which the compiler does not support), nothing of
// the renames reaches the bundle.
TEST(BundleCompilerRoad, ShadowedNamesKeepTheirMeaningAndFunctionsNotCompiledTheirNames) {
  if (!cli_test::builtin_transform_available()) GTEST_SKIP() << "the built-in transform is not part of this build";
  for (const bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "not compiled");
    Project project;
    write_runtime(project);
    const std::string bail = compiled ? "" : "  var bail;\n";
    project.write("list.js", "export function List({ items }) {\n" + bail + R"(  const i = 0;
  return <ul title={i}>{items.map((i) => <i key={i}>{i}</i>)}</ul>;
}
)");
    project.write("evaluated.js", "export function useReading(value) {\n" + bail + R"(  const x = 'outer';
  return [x, ((x) => eval('x'))(value)].join();
}
)");
    project.write("named.js", "export function Named() {\n" + bail + R"(  function h() {}
  const f = () => { function h() { return 1; } return h.name + h(); };
  return <b title={h.name}>{f()}</b>;
}
)");
    project.write("label.js", "export function Label({ field }) {\n" + bail + R"(  const label = { name: 'outer' };
  const inner = (label) => label.name;
  return <span title={label.name}>{inner({ name: field })}</span>;
}
)");
    project.write("index.js", R"(import { List } from './list';
import { useReading } from './evaluated';
import { Named } from './named';
import { Label } from './label';
console.log(List({ items: [1, 2] }));
console.log(useReading('inner'));
console.log(Named());
console.log(Label({ field: 'given' }));
)");
    const Bundled off = bundle(project, false);
    EXPECT_EQ(off.ran,
              "<ul title=0><i>1</i><i>2</i></ul>\nouter,inner\n<b title=h>h1</b>\n<span title=outer>given</span>\n");
    const Bundled on = bundle(project, true);
    EXPECT_EQ(on.ran, off.ran);
    if (compiled) {
      EXPECT_NE(on.code.find("compiler-runtime"), std::string::npos);
    } else {
      EXPECT_EQ(on.code, off.code);
    }
  }
}

std::string repeat_chain(int terms, std::string first, const std::vector<std::string>& links) {
  std::string out = std::move(first);
  for (int i = 1; i < terms; ++i) out += links[static_cast<std::size_t>(i) % links.size()];
  return out;
}

// Components holding long operator and member chains, long `else if` chains and deep nesting of
// JSX, loops and labels: the compiler runs on the main thread (sequential build) and on the
// workers, and the bundle runs as the compiler-off build does.
TEST(BundleCompilerRoad, DeepComponentsBundleAsWithTheCompilerOff) {
  if (!cli_test::builtin_transform_available()) GTEST_SKIP() << "the built-in transform is not part of this build";
  Project project;
  write_runtime(project);
  project.write("values.js", "export const a = 1, b = 'xy', z = 0;\nexport const o = { end: 'end' };\no.b = o;\n");
  auto component = [&](const std::string& file, const std::string& name, const std::string& body) {
    project.write(file, "import { a, b, z, o } from './values';\nexport function " + name + "() {\n" + body + "\n}\n");
  };
  component("plus.js", "Plus", "  return <b>{" + repeat_chain(7000, "a", {" + a", " + 2", " + b.length"}) + "}</b>;");
  component("either.js", "Either",
            "  return <b>{" + repeat_chain(8000, "z", {" || z", " || ''", " || null"}) + " || 'last'}</b>;");
  component("nullish.js", "Nullish",
            "  return <b>{" + repeat_chain(7000, "null", {" ?? null", " ?? undefined"}) + " ?? 'set'}</b>;");
  // Past the compiler's nesting limit: the module is left as it is.
  component("deeper.js", "Deeper", "  return <b>{" + repeat_chain(12000, "a", {" + a", " + 2"}) + "}</b>;");
  component("member.js", "Member", "  return <b>{" + repeat_chain(7000, "o", {".b"}) + ".end}</b>;");
  std::string arms;
  for (int i = 0; i < 1000; ++i)
    arms += (i ? "  else if (a === z + " : "  if (a === z + ") + std::to_string(i) + ") return <b>{" +
            std::to_string(i * 3) + "}</b>;\n";
  component("arms.js", "Arms", arms + "  else return null;");
  std::string open;
  std::string close;
  for (int i = 0; i < 900; ++i) {
    open += i % 2 ? "<i>" : "<u>";
    close = (i % 2 ? "</i>" : "</u>") + close;
  }
  component("nested.js", "Nested", "  return " + open + "{a}" + close + ";");
  // Loops nested 900 deep go through the conversions in a function the compiler does not compile
  // (redundant-phi elimination over that many nested loops takes minutes), and 150 deep in the
  // compiled component.
  auto nested_loops = [](int depth) {
    std::string loops = "  let n = 0;\n";
    for (int i = 0; i < depth; ++i) loops += "for (const v" + std::to_string(i) + " of [a]) ";
    return loops + "n += 1;\n";
  };
  project.write("loops.js", "import { a } from './values';\nfunction countLoops() {\n" + nested_loops(900) +
                                "  return n;\n}\nexport function Loops() {\n" + nested_loops(150) +
                                "  return <b>{n + countLoops()}</b>;\n}\n");
  std::string labels = "  let n = 0;\n";
  for (int i = 0; i < 990; ++i) labels += "l" + std::to_string(i) + ": ";
  labels += "{ n += 1; break l0; }\n  return <b>{n}</b>;";
  component("labels.js", "Labels", labels);
  project.write("index.js", R"(import { Plus } from './plus';
import { Either } from './either';
import { Nullish } from './nullish';
import { Member } from './member';
import { Deeper } from './deeper';
import { Arms } from './arms';
import { Nested } from './nested';
import { Loops } from './loops';
import { Labels } from './labels';
for (const C of [Plus, Either, Nullish, Member, Deeper, Arms, Loops, Labels]) console.log(C.name, C());
console.log(Nested().length);
)");
  const Bundled off = bundle(project, false);
  ASSERT_NE(off.ran.find("Either <b>last</b>\nNullish <b>set</b>\nMember <b>end</b>\n"), std::string::npos) << off.ran;
  for (const bool sequential : {true, false}) {
    SCOPED_TRACE(sequential ? "main thread" : "workers");
    std::vector<std::pair<std::string, std::string>> env;
    if (sequential) env.emplace_back("SOLVANE_SEQUENTIAL", "1");
    const Bundled on = bundle(project, true, env);
    EXPECT_EQ(on.ran, off.ran);
  }
}

// The source map of a compiled component, decoded by the npm `source-map` package: the names and
// calls of the compiled body map to where they stand in the source (UTF-16 columns, after
// non-ASCII text on the line), and no mapping points outside the source's text.
TEST(BundleCompilerRoad, SourceMapCoversTheCompiledBody) {
  if (!cli_test::builtin_transform_available()) GTEST_SKIP() << "the built-in transform is not part of this build";
  Project project;
  write_runtime(project);
  project.write("node_modules/zoruz/index.js", "exports.useState = (v) => [v, () => {}];\n");
  project.write("format.js", "export const format = (name, count) => name + ': ' + count;\n");
  const std::string source =
      "import { useState } from 'zoruz';\n"
      "import { format } from './format';\n"
      "// Shows a name and a count.\n"
      "export function Greeting({ name, count }) {\n"
      "  const [open] = useState(false);\n"
      "  const label = format(name, count);\n"
      "  return <b title={label}>\u00e9\U0001F600 {open ? name : count}</b>;\n"
      "}\n";
  project.write("greeting.js", source);
  project.write("index.js",
                "import { Greeting } from './greeting';\nconsole.log(Greeting({ name: 'a', count: 2 }));\n");
  testlib::TempDir out;
  auto run = cli_test::solvane(
      {"bundle", "--project-root", project.root(), "--entry", "index.js", "--output", out / "app.js", "--source-map"},
      out.path(), {{"SOLVANE_ZORUZ_COMPILER", "1"}});
  ASSERT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
  ASSERT_NE(testlib::read_file(out / "app.js").find("_zoruzCompilerRuntime.c)("), std::string::npos);
  // Each row: text in the compiled body (its first occurrence after the function's start) and
  // the source text that its first character maps to.
  const std::string mapped = testlib::run_node(R"JS(
const fs = require('fs');
const { SourceMapConsumer } = require('source-map');
const [codeFile, mapFile] = process.argv.slice(2);
const rows = [
  ['(0, _zoruz.useState)(false)', 'useState(false)'],
  ['[open] =', '[open] ='],
  ['open] =', 'open] ='],
  ['false)', 'false)'],
  ['(0, _format.format)(name, count)', 'format(name, count)'],
  ['name, count);', 'name, count);'],
  ['count);', 'count);'],
  ['count || $[1]', 'count })'],
  ['name) {', 'name, count })'],
  ['label = t1', 'label = '],
  ['open ? name : count', 'open ? name'],
  ['name : count', 'name : count'],
  ['label,', 'label}>'],
];
const code = fs.readFileSync(codeFile, 'utf8');
const at = (text, needle, from) => {
  const i = text.indexOf(needle, from);
  if (i < 0) return null;
  const before = text.slice(0, i).split('\n');
  return { line: before.length, column: before[before.length - 1].length };
};
SourceMapConsumer.with(JSON.parse(fs.readFileSync(mapFile, 'utf8')), null, (c) => {
  const file = c.sources.find((s) => s.endsWith('greeting.js'));
  const source = c.sourceContentFor(file);
  const lines = source.split('\n');
  const start = code.indexOf('function Greeting(');
  const wrong = [];
  for (const [generated, original] of rows) {
    const p = at(code, generated, start);
    const got = p && c.originalPositionFor(p);
    const want = at(source, original, 0);
    if (!got || got.source !== file || got.line !== want.line || got.column !== want.column)
      wrong.push(`${generated}: ${JSON.stringify(got)} want ${JSON.stringify(want)}`);
  }
  let outside = 0;
  c.eachMapping((m) => {
    if (m.source !== file) return;
    const line = lines[m.originalLine - 1];
    if (line === undefined || m.originalColumn >= line.length) ++outside;
  });
  process.stdout.write(JSON.stringify({ wrong, outside }));
});
)JS",
                                               {out / "app.js", out / "app.js.map"});
  EXPECT_EQ(mapped, R"({"wrong":[],"outside":0})");
}

}  // namespace

}  // namespace compiler_test_file
