// The compiler end to end: the fixture project is bundled by `solvane bundle --platform web` with
// the compiler forced on and forced off, both bundles run in Node, and every fixture goes through
// the same steps in each. The rendered trees, effect logs and handler results must be equal after
// every step; the compiled build must really be compiled, write no cache slot and call no
// memoised probe on an equal re-render, return the same element, and recompute on a change only
// what depends on it. `compiler_report` (COMPILER_REPORT_EXE) shows what the bridge made of each
// module: the diagnostics of a function that was not compiled, the rule-breaking components left
// as written, and the reset block.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import crypto from "node:crypto";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const exe = process.env.SOLVANE_EXE;
const reporter = process.env.COMPILER_REPORT_EXE;
const stubs = path.join(here, "..", "fixtures", "packages");
const sources = path.join(here, "src");
const modulesIn = (dir) =>
    fs.readdirSync(dir).filter((name) => /\.(jsx|tsx)$/.test(name)).map((name) => path.join(dir, name));

// What the bridge made of each module: one record a module (see compiler_report.cpp).
function compilerReport(files, flags = []) {
    assert.ok(reporter, "COMPILER_REPORT_EXE names the compiler_report program");
    const out = execFileSync(reporter, [...flags, ...files], { encoding: "utf8", maxBuffer: 64 << 20 });
    return out.trim().split("\n").map((line) => JSON.parse(line));
}

const failures = (record) => record.events.filter((e) => e.kind === "CompileError" || e.kind === "CompileErrorInFunction");
const describe = (event) =>
    `${event.category}: ${event.reason}${event.description ? `. ${event.description}` : ""}` +
    (event.line ? ` (line ${event.line})` : "");

// The diagnostics the bridge gives for the module that declares `name`, for a failure message.
function diagnosticsOf(name) {
    const files = [...modulesIn(sources), ...["rules", "edges"].flatMap((dir) => modulesIn(path.join(sources, dir)))];
    const file = files.find((f) => new RegExp(`function ${name}\\b`).test(fs.readFileSync(f, "utf8")));
    if (!file) return "(no module declares it)";
    const [record] = compilerReport([file]);
    const found = failures(record).map(describe);
    return found.length ? found.join("; ") : "(the bridge reports nothing for it)";
}

// The function asked for a memo cache in the compiled build. The bridge's diagnostics for it are
// gathered only when it did not: they take a run of compiler_report.
function expectCompiled(compiled, name) {
    if (compiled.stats.callers.has(name)) return;
    assert.fail(`${name} was not compiled (it asked for no memo cache): ${diagnosticsOf(name)}`);
}

// A copy of the project with a node_modules holding the zoruz stub.
function project() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-compiler-e2e-"));
    fs.cpSync(here, dir, { recursive: true, filter: (source) => !source.endsWith(".test.mjs") });
    fs.mkdirSync(path.join(dir, "node_modules"));
    fs.symlinkSync(path.join(stubs, "zoruz"), path.join(dir, "node_modules", "zoruz"));
    return dir;
}

function bundle(dir, compiler, flags = []) {
    const output = path.join(dir, `bundle-${compiler ? "on" : "off"}.js`);
    const args = ["bundle", "--entry", "index.js", "--platform", "web", ...flags, "--output", output];
    const result = execFileSync(exe, args, {
        cwd: dir,
        env: { ...process.env, SOLVANE_ZORUZ_COMPILER: compiler ? "1" : "0" },
        encoding: "utf8",
        stdio: ["ignore", "pipe", "pipe"],
    });
    return { code: fs.readFileSync(output, "utf8"), log: result };
}

// Runs a bundle in a realm of its own and returns what its entry exposes.
function load(code) {
    const sandbox = { console, process, setTimeout, clearTimeout, queueMicrotask };
    vm.createContext(sandbox);
    new vm.Script(code).runInContext(sandbox);
    return sandbox.compilerFixtures;
}

// A rendered tree as plain data: handlers become a marker, so trees of two builds compare.
function plain(node) {
    if (Array.isArray(node)) return node.map(plain);
    if (typeof node === "function") return "[function]";
    if (node === null || typeof node !== "object") return node;
    if (typeof node.$$typeof === "string" || typeof node.type === "function") return plainElement(node);
    return Object.fromEntries(Object.entries(node).map(([key, value]) => [key, plain(value)]));
}

// Whether component functions keep their names (not in minified builds).
let componentNames = true;

function plainElement(element) {
    const type = typeof element.type !== "function" ? element.type
        : componentNames ? `<${element.type.name}>` : "<component>";
    return { element: plain(type), key: element.key, props: plain(element.props) };
}

// Object.is on every leaf.
function same(a, b, where = "") {
    if (Object.is(a, b)) return;
    assert.ok(a !== null && b !== null && typeof a === "object" && typeof b === "object",
              `${where}: ${String(a)} against ${String(b)}`);
    assert.equal(Array.isArray(a), Array.isArray(b), `${where}: array against object`);
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const key of keys) same(a[key], b[key], `${where}.${key}`);
}

// The n-th host node of a type in the tree, depth first.
function find(tree, type, n) {
    const found = [];
    const walk = (node) => {
        if (Array.isArray(node)) return node.forEach(walk);
        if (!node || typeof node !== "object") return;
        if (node.type === type) found.push(node);
        walk(node.children);
    };
    walk(tree);
    assert.ok(found[n], `no ${type} #${n} in the tree`);
    return found[n];
}

// Each fixture: its first props; the steps after the first render (props to render with, or a
// handler to call: [host type, index, prop]); the probes an equal re-render must not call; and
// for a changed prop, the probes that must run again (the others must not).
const rows = [
    {
        component: "Conditionals",
        props: { mode: "a", count: 1, label: "x", extra: "more" },
        memoised: ["title", "badge", "note", "fallback"],
        change: { props: { count: 3 }, recomputed: ["badge"] },
    },
    {
        component: "Loops",
        props: { items: [1, 2, 3, 4], limit: 7, table: { a: 1, b: 2 } },
        memoised: ["list"],
        change: { props: { limit: 9 }, recomputed: [] },
    },
    {
        component: "EarlyReturn",
        props: { user: { name: "Ada", age: 36, hidden: false }, fallback: "nobody" },
        memoised: ["name"],
        steps: [{ props: { user: null } }, { props: { user: { name: "Bo", age: 2, hidden: true } } }],
    },
    {
        component: "JsxForms",
        props: { label: "leaf", rest: { id: "r" }, items: ["one", "three"] },
        memoised: ["rows"],
        change: { props: { label: "other" }, recomputed: [] },
    },
    {
        component: "ContextValue",
        props: { color: "red", size: 2 },
        memoised: ["value", "style"],
        change: { props: { color: "blue" }, recomputed: ["value", "style"] },
    },
    {
        component: "RefsAndEffects",
        props: { id: "a", step: 1 },
        memoised: ["box"],
        steps: [{ call: ["button", 0, "onClick"] }, { props: { id: "b" } }, { props: { step: 4 } }, { call: ["button", 0, "onClick"] }],
    },
    {
        component: "Callbacks",
        props: { step: 2, label: "n" },
        memoised: ["items"],
        steps: [
            { call: ["button", 0, "onClick"] },
            { call: ["output", 0, "onClick"] },
            { props: { step: 5 } },
            { call: ["button", 0, "onClick"] },
            { call: ["button", 1, "onClick"] },
        ],
    },
    {
        component: "Nested",
        props: { prefix: "<", values: ["a", "b"] },
        memoised: ["texts"],
        change: { props: { prefix: ">" }, recomputed: ["texts"] },
    },
    {
        component: "Mutation",
        props: { names: ["ada", "bo"], flag: false },
        memoised: ["shown"],
        change: { props: { flag: true }, recomputed: ["shown"] },
    },
    {
        component: "Summary",
        props: { prices: [1, 2.5], rate: 0.2, title: "Cart" },
        hooks: ["useTotal"],
        // `total` is kept by useMemo in both builds.
        memoised: ["taxed", "heading"],
        change: { props: { title: "Basket" }, recomputed: ["heading"] },
    },
    {
        component: "Control",
        props: { value: 3, numbers: { zero: -0 } },
        memoised: ["risky", "specials"],
        steps: [{ props: { value: 8 } }, { props: { value: -1 } }],
    },
    // Common forms the compiler once stopped on: a capture-free callback with a rest parameter,
    // loop heads without declarations, loops over variables declared before them, and a scope
    // across both branches of an `if` whose branches both return.
    {
        component: "RestCallback",
        props: { first: "a", second: "b" },
        memoised: ["label"],
        change: { props: { second: "c" }, recomputed: ["label"] },
        steps: [{ call: ["p", 0, "onClick"] }],
    },
    {
        component: "LoopHeads",
        props: { items: [1, 2, 3, 4, 5], start: 1 },
        memoised: ["list"],
        change: { props: { start: 3 }, recomputed: [] },
        steps: [{ props: { items: [7, 8] } }],
    },
    {
        component: "LoopTargets",
        props: { items: [1, 2, 3], table: { a: 1, b: 2 } },
        memoised: ["shown"],
        change: { props: { items: [4, 5] }, recomputed: ["shown"] },
        steps: [{ props: { items: [], table: {} } }],
    },
    {
        component: "Settled",
        props: { request: "q", primary: true, ready: true },
        hooks: ["useSettled"],
        memoised: ["heading"],
        steps: [{ props: { ready: false } }, { props: { primary: false } }, { props: { ready: true } }, { props: { request: "r" } }],
    },
];

// Runs one row in one build; returns what each step showed, for the two builds to be compared.
function run(build, row, group = build.fixtures) {
    const { createElement, createRoot, stats, counts, resetCounts } = build;
    const fixtures = build.fixtures;
    const root = createRoot();
    const component = group[row.component];
    componentNames = build.named !== false;
    const seen = [];
    // Each build gets its own copy: a fixture may mutate what it is given.
    let props = structuredClone(row.props);
    const snapshot = (label, extra = {}) => {
        seen.push({
            label,
            tree: plain(root.tree),
            // Minified, the two builds name their components apart: the log keeps the order only.
            log: build.named === false ? root.log.map((line) => line.replace(/ \S+#/, " #")) : [...root.log],
            effects: [...(fixtures.effectLog || [])],
            counts: { ...counts },
            writes: stats.writes,
            output: root.rootOutput(),
            ...extra,
        });
    };
    resetCounts();
    root.render(createElement(component, props));
    snapshot("first render");
    props = { ...props };
    root.render(createElement(component, props));
    snapshot("equal props");
    if (row.change) {
        const before = structuredClone(row.props);
        props = { ...props, ...row.change.props };
        root.render(createElement(component, props));
        snapshot("one field changed");
        props = { ...before };
        root.render(createElement(component, props));
        snapshot("changed back");
    }
    for (const step of row.steps || []) {
        if (step.props) {
            props = { ...props, ...structuredClone(step.props) };
            root.render(createElement(component, props));
            snapshot(`props ${JSON.stringify(step.props)}`);
        } else {
            const [type, n, prop] = step.call;
            const handler = find(root.tree, type, n).props[prop];
            const result = root.act(() => handler());
            snapshot(`${type}#${n}.${prop}()`, { result: plain(result) });
        }
    }
    return seen;
}

const delta = (after, before, name) => (after.counts[name] || 0) - (before.counts[name] || 0);

// Both builds shown alike after every step (counts, cache writes and elements aside).
function expectSameSteps(a, b, component) {
    for (let i = 0; i < a.length; i++) {
        const { output: _a, counts: _ca, writes: _wa, ...shownA } = a[i];
        const { output: _b, counts: _cb, writes: _wb, ...shownB } = b[i];
        same(shownA, shownB, `${component} after ${a[i].label}`);
    }
}

// Components that break a rule, each with the category of the diagnostic that its check gives.
const ruleRows = [
    { component: "HookInCondition", props: { on: true }, steps: [{ props: { on: true } }], category: "Hooks" },
    { component: "SetStateInRender", props: { n: 1 }, steps: [{ props: { n: 2 } }], category: "RenderSetState" },
    { component: "RefReadInRender", props: { n: 1 }, steps: [{ props: { n: 2 } }], category: "Refs" },
    { component: "MutatesProps", props: { item: { seen: 1 } }, steps: [{ props: { item: { seen: 5 } } }], category: "Immutability" },
    { component: "ReassignsAfterRender", props: { n: 1 }, steps: [{ props: { n: 2 } }], category: "Immutability" },
    { component: "MissingMemoDependency", props: { a: 1, b: 2 }, steps: [{ props: { b: 5 } }, { props: { a: 3 } }],
      category: "MemoDependencies" },
];

// Components where memoisation meets reassignment and destructuring (src/edges): each must be
// compiled, show what the uncompiled build shows after every step, and write no cache slot on an
// equal re-render (unless it depends on the props object itself).
const edgeRows = [
    // A `let` reassigned inside the memoised block, in loops of each kind, a branch or straight-line.
    { component: "Total", props: { items: [1], start: 0 }, steps: [{ props: { start: 1 } }, { props: { start: 5 } }, { props: { start: 6 } }] },
    { component: "ForOfSum", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 2 } }] },
    { component: "WhileSum", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 2 } }] },
    { component: "ForInSum", props: { table: { p: 1 }, b: 0 }, steps: [{ props: { b: 1 } }, { props: { table: { p: 1, q: 2 } } }, { props: { b: 3 } }] },
    { component: "NestedLoops", props: { rows: [[1]], b: 0 }, steps: [{ props: { b: 1 } }, { props: { rows: [[1], [2, 3]] } }, { props: { b: 6 } }] },
    { component: "UpdateInLoop", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 2 } }] },
    { component: "ReadInClosure", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 2 } }] },
    { component: "DestructureInLoop", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 2 } }] },
    { component: "DoWhileSum", props: { a: 1, b: 0 }, steps: [{ props: { b: 2 } }, { props: { a: 2 } }, { props: { b: 4 } }] },
    { component: "ForCountedSum", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 3 } }] },
    { component: "LabelledLoops", props: { rows: [[1]], b: 0 }, steps: [{ props: { b: 1 } }, { props: { rows: [[1, -1, 2], [3, 20, 4]] } }, { props: { b: 4 } }] },
    { component: "InSwitch", props: { a: 1, b: 0 }, steps: [{ props: { b: 10 } }, { props: { a: 2 } }, { props: { b: 9 } }] },
    { component: "InTry", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 3 } }] },
    { component: "WrittenByClosure", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 3 } }] },
    { component: "NestedClosures", props: { a: 1, o: { v: 2, w: 3 } }, steps: [{ props: { o: { v: 5, w: 3 } } }, { props: { a: 4 } }, { props: { a: 4 } }] },
    { component: "DeepArrows", props: { a: 1, o: { t: "x" } }, steps: [{ props: { o: { t: "yz" } } }, { props: { a: 2 } }, { props: { a: 2 } }] },
    { component: "WrittenByEarlierClosure", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 3 } }, { props: { b: 3 } }] },
    { component: "PathOfReassigned", props: { a: 1, o: { v: 0 } }, steps: [{ props: { o: { v: 1 } } }, { props: { a: 2 } }, { props: { o: { v: 3 } } }] },
    { component: "Straight", props: { b: 1 }, steps: [{ props: { b: 2 } }, { props: { b: 4 } }, { props: { b: 8 } }] },
    { component: "StraightUpdate", props: { b: 1 }, steps: [{ props: { b: 2 } }, { props: { b: 3 } }, { props: { b: 3 } }] },
    { component: "InBranch", props: { a: true, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: false } }, { props: { b: 2 } }] },
    { component: "LoopInScope", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 2 } }, { props: { b: 2 } }] },
    { component: "BranchInScope", props: { a: 1, b: 0 }, steps: [{ props: { b: 1 } }, { props: { a: 0 } }, { props: { a: 2 } }] },
    // A variable read after the block that made it only by a read whose result is unused.
    { component: "UnusedRead", props: { b: 1 }, steps: [{ props: { b: 2 } }, { props: { b: 2 } }, { props: { b: 3 } }] },
    { component: "BareRead", props: { b: 1 }, steps: [{ props: { b: 2 } }, { props: { b: 2 } }, { props: { b: 3 } }] },
    { component: "UnusedSum", props: { b: 1 }, steps: [{ props: { b: 2 } }, { props: { b: 2 } }, { props: { b: 3 } }] },
    { component: "OptionalRead", props: { b: 1 }, steps: [{ props: { b: 2 } }, { props: { b: 2 } }, { props: { b: 3 } }] },
    // A rest of the props destructured again, and a property of the result modified.
    // These depend on the props object itself, which each render makes anew.
    { component: "RestAgain", props: { a: 1, b: { y: 2 }, c: 3 }, steps: [{ props: { a: 2 } }, { props: { b: { y: 5 } } }],
      wholeProps: true },
    { component: "RestNestedPattern", props: { a: 1, b: { items: [] } }, steps: [{ props: { a: 2 } }, { props: { b: { items: [0] } } }],
      wholeProps: true },
    // A method call whose property is read inside a memo block that ends before the call.
    { component: "SpreadOfCaptured", props: { b: 0 }, steps: [{ props: { b: 3 } }, { props: { b: 3 } }, { props: { b: 9 } }] },
];

// The development bundle, and the production one plain and minified. Minified, the functions
// lose their names, so which of them asked for a cache is not checked there.
const variants = [
    { name: "development", flags: [], named: true },
    { name: "production", flags: ["--dev", "false"], named: true },
    { name: "minified production", flags: ["--dev", "false", "--minify"], named: false },
];

for (const variant of variants)
test(`${variant.name}: the fixtures behave alike compiled and uncompiled, and the compiled build memoises`, async (t) => {
    assert.ok(exe, "SOLVANE_EXE names the solvane program");
    const dir = project();
    try {
        const on = bundle(dir, true, variant.flags);
        const off = bundle(dir, false, variant.flags);
        const compiled = load(on.code);
        const uncompiled = load(off.code);
        compiled.named = uncompiled.named = variant.named;
        for (const row of rows) {
            await t.test(row.component, () => {
                const a = run(compiled, row);
                const b = run(uncompiled, row);
                expectSameSteps(a, b, row.component);
                for (const name of variant.named ? [row.component, ...(row.hooks || [])] : [])
                    expectCompiled(compiled, name);
                const [first, equal] = a;
                assert.equal(equal.writes - first.writes, 0, `${row.component}: an equal re-render wrote a cache slot`);
                assert.equal(equal.output, first.output, `${row.component}: an equal re-render made a new element`);
                for (const name of row.memoised) {
                    assert.equal(delta(equal, first, name), 0, `${row.component}: ${name} ran again with equal props`);
                    assert.ok(delta(b[1], b[0], name) > 0, `${row.component}: uncompiled, ${name} is not recomputed`);
                }
                if (row.change) {
                    const changed = a[2];
                    for (const name of row.memoised) {
                        const ran = delta(changed, equal, name) > 0;
                        assert.equal(ran, row.change.recomputed.includes(name),
                                     `${row.component}: ${name} ${ran ? "ran" : "did not run"} after the change`);
                    }
                }
            });
        }
        for (const row of edgeRows) {
            await t.test(`edge: ${row.component}`, () => {
                const a = run(compiled, row, compiled.fixtures.edges);
                const b = run(uncompiled, row, uncompiled.fixtures.edges);
                expectSameSteps(a, b, row.component);
                if (variant.named) expectCompiled(compiled, row.component);
                if (row.wholeProps) return;
                const [first, equal] = a;
                assert.equal(equal.writes - first.writes, 0, `${row.component}: an equal re-render wrote a cache slot`);
                assert.equal(equal.output, first.output, `${row.component}: an equal re-render made a new element`);
            });
        }
        for (const row of ruleRows) {
            await t.test(`rule broken: ${row.component}`, () => {
                const a = run(compiled, row, compiled.fixtures.rules);
                const b = run(uncompiled, row, uncompiled.fixtures.rules);
                expectSameSteps(a, b, row.component);
                if (variant.named) assert.ok(!compiled.stats.callers.has(row.component), `${row.component} was compiled`);
            });
        }
        // (The bundle's array belongs to its own realm: copied, it compares by value.)
        assert.deepEqual([...compiled.stats.outOfRange], [], "a slot at or past the cache size was touched");
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test("the validations report nothing on the fixtures, by default and with every validation key on", () => {
    const files = [...modulesIn(sources), ...modulesIn(path.join(sources, "edges"))];
    for (const flags of [[], ["--validation-keys"]]) {
        const compiledNames = new Set();
        for (const record of compilerReport(files, flags)) {
            assert.deepEqual(failures(record).map(describe), [], `${path.basename(record.file)} ${flags.join(" ")}`);
            assert.ok(record.changed, `${path.basename(record.file)} was not changed`);
            for (const event of record.events) if (event.kind === "CompileSuccess") compiledNames.add(event.fnName);
        }
        for (const row of [...rows, ...edgeRows])
            for (const name of [row.component, ...(row.hooks || [])]) assert.ok(compiledNames.has(name), name);
    }
});

test("with its check's key on, each rule-breaking component comes out as written, with its diagnostic", () => {
    const dir = path.join(sources, "rules");
    const records = compilerReport(ruleRows.map((row) => path.join(dir, `${row.component}.jsx`)), ["--validation-keys"]);
    ruleRows.forEach((row, i) => {
        const record = records[i];
        assert.equal(record.changed, false, `${row.component} was changed: ${record.code}`);
        const categories = failures(record).map((e) => e.category);
        assert.ok(categories.includes(row.category),
                  `${row.component}: no ${row.category} diagnostic among ${failures(record).map(describe).join("; ")}`);
    });
});

// A module compiled with the reset block: slot 0 holds the digest of the module's text, and a new
// version of the module running against the old version's cache recomputes every value once.
test("the reset block recomputes once for a changed module, then memoises", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-compiler-reset-"));
    try {
        const versionA = [
            'import { probe } from "./probe";',
            "export function useLabels(a, b) {",
            '    const first = probe("first", [a]);',
            '    const second = probe("second", { b });',
            "    return { first, second };",
            "}",
            "",
        ].join("\n");
        const versionB = versionA + "// version B\n";
        const files = [path.join(dir, "a.jsx"), path.join(dir, "b.jsx")];
        fs.writeFileSync(files[0], versionA);
        fs.writeFileSync(files[1], versionB);
        const [compiledA, compiledB] = compilerReport(files, ["--reset-cache", "--mode", "all"]);
        assert.ok(compiledA.changed && compiledB.changed, "the modules were not compiled");

        let cache = null;
        const counts = {};
        const context = vm.createContext({});
        const linked = async (code) => {
            const module = new vm.SourceTextModule(code, { context });
            await module.link((specifier) => {
                const exports = specifier === "zoruz/compiler-runtime"
                    ? { c: (n) => (cache ??= new Array(n).fill(Symbol.for("zoruz.memo_cache_sentinel"))) }
                    : { probe: (name, value) => ((counts[name] = (counts[name] || 0) + 1), value) };
                return new vm.SyntheticModule(Object.keys(exports), function () {
                    for (const [name, value] of Object.entries(exports)) this.setExport(name, value);
                }, { context });
            });
            await module.evaluate();
            return module.namespace.useLabels;
        };
        // HMAC-SHA256 keyed with the source text, over an empty message.
        const digest = (text) => crypto.createHmac("sha256", text).update("").digest("hex");
        const useA = await linked(compiledA.code);
        const useB = await linked(compiledB.code);

        const firstA = useA(1, 2);
        assert.equal(useA(1, 2), firstA, "version A did not memoise");
        assert.equal(cache[0], digest(versionA));
        assert.deepEqual(counts, { first: 1, second: 1 });
        const firstB = useB(1, 2);
        assert.equal(cache[0], digest(versionB));
        assert.deepEqual(counts, { first: 2, second: 2 }, "version B did not recompute every value once");
        assert.notEqual(firstB.first, firstA.first);
        assert.equal(useB(1, 2).first, firstB.first);
        assert.deepEqual(counts, { first: 2, second: 2 }, "version B did not memoise after its first run");
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

// JSX as calls of `h(type, props, ...children)`, through Babel's parser, types and generator, so
// that the source and the compiled module run alike in Node.
const corpusRequire = createRequire(path.join(here, "..", "..", "corpus", "noop.js"));
const babelParser = corpusRequire("@babel/parser");
const babelTypes = corpusRequire("@babel/types");
const babelGenerate = corpusRequire("@babel/generator").default;
const babelTraverse = corpusRequire("@babel/traverse").default;

function jsxToCalls(code) {
    const t = babelTypes;
    const ast = babelParser.parse(code, { sourceType: "module", plugins: ["jsx"] });
    const tagOf = (name) => {
        if (t.isJSXIdentifier(name)) return /^[a-z]/.test(name.name) ? t.stringLiteral(name.name) : t.identifier(name.name);
        if (t.isJSXMemberExpression(name)) return t.memberExpression(tagOf(name.object), t.identifier(name.property.name));
        return t.stringLiteral(`${name.namespace.name}:${name.name.name}`);
    };
    const children = (list) => list.flatMap((child) => {
        if (t.isJSXText(child)) return child.value.trim() ? [t.stringLiteral(child.value.trim())] : [];
        if (t.isJSXExpressionContainer(child)) return t.isJSXEmptyExpression(child.expression) ? [] : [child.expression];
        return [child];
    });
    babelTraverse(ast, {
        exit(p) {
            if (p.isJSXElement()) {
                const props = p.node.openingElement.attributes.map((a) => t.isJSXSpreadAttribute(a)
                    ? t.spreadElement(a.argument)
                    : t.objectProperty(t.stringLiteral(t.isJSXNamespacedName(a.name) ? `${a.name.namespace.name}:${a.name.name.name}` : a.name.name),
                                       a.value === null ? t.booleanLiteral(true)
                                       : t.isJSXExpressionContainer(a.value) ? a.value.expression : a.value));
                p.replaceWith(t.callExpression(t.identifier("h"),
                    [tagOf(p.node.openingElement.name), t.objectExpression(props), ...children(p.node.children)]));
            } else if (p.isJSXFragment()) {
                p.replaceWith(t.callExpression(t.identifier("h"), [t.stringLiteral("#fragment"), t.nullLiteral(), ...children(p.node.children)]));
            }
        },
    });
    return babelGenerate(ast).code;
}

// Evaluates a module (JSX as `h` calls) whose imports are the compiler runtime only; returns its
// namespace. Each cache request gets a fresh cache: the rows render once per cache.
async function evaluate(code) {
    const context = vm.createContext({
        h: (type, props, ...children) => ({ type, props: { ...props, children } }),
    });
    const module = new vm.SourceTextModule(jsxToCalls(code), { context });
    await module.link((specifier) => {
        assert.equal(specifier, "zoruz/compiler-runtime");
        const sentinel = Symbol.for("zoruz.memo_cache_sentinel");
        return new vm.SyntheticModule(["c"], function () {
            this.setExport("c", (n) => new Array(n).fill(sentinel));
        }, { context });
    });
    await module.evaluate();
    return module.namespace;
}

// An element tree with its function components rendered, as plain data.
function expand(node) {
    if (Array.isArray(node)) return node.map(expand);
    if (node === null || typeof node !== "object") return node;
    if (typeof node.type === "function") return expand(node.type(node.props));
    const props = Object.fromEntries(Object.entries(node.props).filter(([k]) => k !== "children"));
    return { type: node.type, props, children: expand(node.props.children) };
}

// Attribute names that are no identifier, reserved words, and names a local of the generated
// component could clash with (a second prop's made name, the tag the component renders).
const outliningRows = [
    ["data-id", "export function useRow(v) { return () => <div data-id={v}><span>{v}</span></div>; }"],
    ["aria-label", "export function useRow(v) { return () => <div><i aria-label={v + 1} /></div>; }"],
    ["xlink:href", "export function useRow(v) { return () => <svg><use xlink:href={'#' + v} /></svg>; }"],
    ["class", "export function useRow(v) { return () => <div class={v}><span class={v + 'x'} /></div>; }"],
    ["for", "export function useRow(v) { return () => <form><label for={v}>{v}</label></form>; }"],
    ["default and if", "export function useRow(v) { return () => <p default={v}><b if={!v} /></p>; }"],
    ["arguments", "export function useRow(v) { return () => <p arguments={v}><b /></p>; }"],
    ["data-id beside data_id", "export function useRow(v, w) { return () => <div data-id={v} data_id={w}><b /></div>; }"],
    ["a prop named as the tag",
     "function Item(props) { return <p title={props.Item}>{props.children}</p>; }\n" +
     "export function useRow(v) { return () => <Item Item={v}><span>{v}</span></Item>; }"],
];

test("JSX outlining gives valid modules that render as the source does, whatever the attribute names", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-compiler-outline-"));
    try {
        const files = outliningRows.map((_, i) => path.join(dir, `row${i}.jsx`));
        outliningRows.forEach(([, source], i) => fs.writeFileSync(files[i], source + "\n"));
        const records = compilerReport(files, ["--jsx-outlining", "--mode", "all"]);
        for (const [i, [name, source]] of outliningRows.entries()) {
            const record = records[i];
            assert.ok(record.changed, `${name}: not compiled: ${failures(record).map(describe).join("; ")}`);
            assert.doesNotThrow(() => babelParser.parse(record.code, { sourceType: "module", plugins: ["jsx"] }),
                                `${name}: the compiled module does not parse:\n${record.code}`);
            assert.deepEqual(failures(record).map(describe), [], name);
            const compiled = await evaluate(record.code);
            const original = await evaluate(source);
            for (const args of [["a", "b"], ["", 0]]) {
                const element = compiled.useRow(...args)();
                assert.equal(typeof element.type, "function", `${name}: nothing was outlined:\n${record.code}`);
                same(expand(element), expand(original.useRow(...args)()), `${name} (${args})`);
            }
            // The generated component is compiled too: it asks for a memo cache.
            assert.match(record.code, /function _temp[\s\S]*_c\(/, `${name}: the outlined component was not compiled`);
        }
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

// A loop whose body is a long chain of copies: each copy's value reaches the next copy only one
// trip around the loop later, so the aliasing fixpoint meets one more link per trip. The module
// compiles, and the compiled hook returns what the source returns, memoised.
test("a long chain of copies in a loop compiles and runs as its source", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "solvane-compiler-chain-"));
    try {
        const n = 120;
        const lines = ["export function useChain(xs, n) {"];
        for (let i = 0; i < n; i++) lines.push(`    let a${i} = [${i}];`);
        lines.push("    for (const x of xs) {");
        for (let i = 0; i + 1 < n; i++) lines.push(`        a${i} = a${i + 1};`);
        lines.push(`        a${n - 1} = [x];`, "    }", "    a0.push(n);", '    return a0.join(",");', "}", "");
        const source = lines.join("\n");
        const file = path.join(dir, "chain.jsx");
        fs.writeFileSync(file, source);
        const [record] = compilerReport([file], ["--mode", "all"]);
        assert.deepEqual(failures(record).map(describe), []);
        assert.ok(record.changed, "the module was not compiled");

        const linked = async (code) => {
            const context = vm.createContext({});
            let cache = null;
            const module = new vm.SourceTextModule(code, { context });
            await module.link(() => {
                const c = (size) => (cache ??= new Array(size).fill(Symbol.for("zoruz.memo_cache_sentinel")));
                return new vm.SyntheticModule(["c"], function () { this.setExport("c", c); }, { context });
            });
            await module.evaluate();
            return module.namespace.useChain;
        };
        const compiled = await linked(record.code);
        const original = await linked(source);
        for (const [xs, m] of [[[], 1], [[7, 8], 2], [Array.from({ length: 130 }, (_, i) => i * 3), 3], [[5], 4]])
            assert.equal(compiled(xs, m), original(xs, m), `${xs.length} items`);
        const xs = [1, 2, 3];
        assert.equal(compiled(xs, 9), compiled(xs, 9));
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
